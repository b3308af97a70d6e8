#!/usr/bin/env bash
# Installs the Debian packages kelvane needs to build, test, document and
# benchmark, skipping the update and install when all are already present.
set -euo pipefail
pkgs=(make r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-matrix r-cran-slam
      r-cran-testthat r-cran-survival r-cran-nnet r-cran-roxygen2 r-cran-bench
      r-cran-glmnet r-cran-cli r-cran-future r-cran-future.apply r-cran-png r-cran-generics)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
