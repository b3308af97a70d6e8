#!/usr/bin/env bash
# Installs the Debian packages kelvane needs to build, test, document and
# benchmark, skipping the update and install when all are already present.
# `bash tools/deps.sh site` adds what the website needs (`make site`,
# `make site-check`): pkgdown, knitr, rmarkdown, pandoc, MathJax and a
# headless Chromium, which `make test` and `make demo` do not pull in.
# libopenblas0-serial is Debian's single-threaded OpenBLAS: once installed it
# is R's BLAS (Debian's alternatives prefer it to the reference BLAS), on
# which the support search's matrix products run several times faster;
# `update-alternatives --config libblas.so.3-x86_64-linux-gnu` switches back.
set -euo pipefail
pkgs=(make ccache r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-matrix r-cran-slam
      r-cran-testthat r-cran-survival r-cran-nnet r-cran-roxygen2 r-cran-bench
      r-cran-glmnet r-cran-leaps r-cran-cli r-cran-future r-cran-future.apply r-cran-png r-cran-generics r-cran-mass
      r-cran-knitr r-cran-rmarkdown pandoc libopenblas0-serial)
what="kelvane needs"
if [ "${1:-}" = "site" ]; then
  pkgs+=(r-cran-pkgdown r-cran-xml2 r-cran-yaml libjs-mathjax chromium)
  what="kelvane and its website need"
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "==> installing system packages with apt-get (once; a few minutes): ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "==> system packages: all ${#pkgs[@]} Debian packages $what are installed"
fi
