#!/usr/bin/env bash
# The opt-in build with 64-bit Armadillo words and its tests (make check-64bit).
# The package sources are mirrored into .build64/kelvane (file times kept, so
# an unchanged object is not compiled again; all objects are rebuilt when a
# header changed, as make install does), installed with KELVANE_64BIT_WORDS=1
# into .lib64, and tests/testthat/test-large-designs.R runs against that
# library with KELVANE_EXPECT_64BIT=1, under which the test of a 1e5 x 1e5
# design fails instead of skipping when the installed build has 32-bit words.
# Ends with one summary line; exits non-zero on a failed install or test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lib="$root/.lib64"
build="$root/.build64/kelvane"
mkdir -p "$lib" "$build"
stamp="$lib/.installed"
if [ -f "$stamp" ] && [ -n "$(find src -name '*.h' -newer "$stamp")" ]; then
  rm -f "$build"/src/*.o "$build"/src/*.so
fi
# Mirror what R CMD INSTALL reads; files gone from the sources go from the copy.
rm -rf "$build/R" "$build/man" "$build/data"
for f in DESCRIPTION NAMESPACE configure cleanup R man data src/Makevars.in; do
  [ -e "$f" ] || continue
  mkdir -p "$build/$(dirname "$f")"
  cp -pR "$f" "$build/$(dirname "$f")/"
done
for f in src/*.cpp src/*.h; do
  cmp -s "$f" "$build/$f" 2>/dev/null || cp -p "$f" "$build/$f"
done
for f in "$build"/src/*.cpp "$build"/src/*.h; do
  [ -e "src/$(basename "$f")" ] || rm -f "$f"
done
touch "$stamp.started"
echo "==> compiling and installing kelvane with 64-bit Armadillo words into ./.lib64 (log in .lib64/install.log)"
if ! KELVANE_64BIT_WORDS=1 R CMD INSTALL --no-multiarch --no-test-load --library="$lib" "$build" \
    >"$lib/install.log" 2>&1; then
  cat "$lib/install.log"
  echo "==> 64-bit build: install FAILED"
  exit 1
fi
mv "$stamp.started" "$stamp"
echo "==> tests of large designs against the 64-bit build"
KELVANE_EXPECT_64BIT=1 R_LIBS="$lib" Rscript -e '
  suppressPackageStartupMessages(library(testthat))
  res <- as.data.frame(test_file("tests/testthat/test-large-designs.R", package = "kelvane",
                                 load_package = "installed",
                                 reporter = ProgressReporter$new(show_praise = FALSE),
                                 stop_on_failure = FALSE))
  failed <- sum(res$failed) + sum(res$error)
  cat(sprintf("==> 64-bit build (%s): %d expectations passed, %d failed, %d tests skipped\n",
              find.package("kelvane"), sum(res$passed), failed, sum(res$skipped)))
  quit(status = if (failed > 0 || sum(res$passed) == 0) 1 else 0)'
