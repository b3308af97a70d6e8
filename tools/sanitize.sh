#!/usr/bin/env bash
# Builds kelvane with gcc's AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the testthat suite and a slice of the fuzz harness against that
# build. R itself stays unsanitized: the sanitizer runtimes are preloaded into
# every R process (children included, through the environment) and leak
# detection is off so R's own allocations are not reported.
#
# The package is copied to a scratch folder and installed from there into
# .lib-san, so that no sanitized object file lands in src/ or in .lib.
#
# The last line counts the sanitizer reports (AddressSanitizer errors and
# UBSan "runtime error" lines); the exit status is non-zero when there are
# any, or when a test failed or a fuzz case crashed, hung or was malformed.
#
# Usage: bash tools/sanitize.sh      (from the package root; `make sanitize`)
# Env:   SANITIZE_FUZZ=N          fuzz cases (default 500; 0 skips them)
#        SANITIZE_TESTS="fit cv"  only these test files (default: all)
#        SANITIZE_OUT=dir         where logs go (default $TMPDIR/kelvane-sanitize)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${SANITIZE_OUT:-${TMPDIR:-/tmp}/kelvane-sanitize}
lib="$root/.lib-san"
fuzz_cases=${SANITIZE_FUZZ:-500}
rm -rf "$out"
mkdir -p "$out/logs" "$out/pkg" "$lib"

san="-fsanitize=address,undefined -fno-omit-frame-pointer"
cat >"$out/Makevars" <<EOF
CXXFLAGS = -g -O1 $san
CXX11FLAGS = -g -O1 $san
CXX14FLAGS = -g -O1 $san
CXX17FLAGS = -g -O1 $san
LDFLAGS = $san
EOF

echo "sanitize: building with $san (logs in $out)"
cp -R DESCRIPTION NAMESPACE R man src "$out/pkg/"
[ -d data ] && cp -R data "$out/pkg/"
rm -f "$out/pkg/src/"*.o "$out/pkg/src/"*.so
if ! R_MAKEVARS_USER="$out/Makevars" R CMD INSTALL --no-multiarch --no-test-load \
     --library="$lib" "$out/pkg" >"$out/install.log" 2>&1; then
  tail -n 40 "$out/install.log"
  echo "sanitize: the sanitized build failed"
  exit 2
fi
grep -q -- "-fsanitize=address" "$out/install.log" || {
  echo "sanitize: the sanitizer flags did not reach the compiler"; exit 2; }

# Where the reports go. gcc 12's runtimes, preloaded in the usual order
# (ASan first), write UBSan's reports to stderr whatever log_path says, and
# stderr of child processes is not kept. Preloaded with UBSan's runtime
# first, UBSan honours log_path: its reports, which do not stop the process,
# land in $out/logs/ubsan.<pid>. ASan's reports then go to stderr; each ends
# its process, so it also shows as a failed test or a crashed fuzz case, and
# the count below finds it in the captured output of the runs.
# verify_asan_link_order=0 allows that order: libubsan defines none of the
# functions ASan intercepts, so ASan still sees every allocation.
asan_rt=$(gcc -print-file-name=libasan.so)
ubsan_rt=$(gcc -print-file-name=libubsan.so)
export LD_PRELOAD="$ubsan_rt $asan_rt"
# allocator_may_return_null and max_allocation_size_mb stand in for the
# address-space limit the fuzz harness normally sets (ulimit -v cannot be
# used with ASan's shadow memory): a huge allocation fails like an ordinary
# out-of-memory error instead of being attempted.
export ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0:allocator_may_return_null=1:max_allocation_size_mb=4000:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=0:log_path=$out/logs/ubsan"
export R_LIBS="$lib"
export KELVANE_SANITIZE=1

cat >"$out/tests.R" <<'EOF'
.libPaths(c(Sys.getenv("R_LIBS"), .libPaths()))
suppressPackageStartupMessages(library(testthat))
files <- list.files("tests/testthat", "^test-.*\\.R$")
only <- strsplit(Sys.getenv("SANITIZE_TESTS"), "[ ,]+")[[1]]
if (length(only) && any(nzchar(only))) files <- files[sub("^test-(.*)\\.R$", "\\1", files) %in% only]
filter <- paste0("^(", paste(sub("^test-(.*)\\.R$", "\\1", files), collapse = "|"), ")$")
res <- test_dir("tests/testthat", filter = filter, package = "kelvane",
                load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("tests under sanitizers: %d passed, %d failed\n", sum(df$passed), failed))
quit(status = if (failed > 0) 1 else 0)
EOF

echo "sanitize: test suite"
Rscript --vanilla "$out/tests.R" >"$out/tests.out" 2>&1
status_tests=$?
tail -n 1 "$out/tests.out"

status_fuzz=0
if [ "$fuzz_cases" -gt 0 ]; then
  echo "sanitize: $fuzz_cases fuzz cases"
  cat >"$out/fuzz.R" <<EOF
.libPaths(c(Sys.getenv("R_LIBS"), .libPaths()))
options(kelvane.fuzz.file = normalizePath("tests/fuzz/fuzz.R"))
source("tests/fuzz/fuzz.R")
# No address-space limit under ASan (fuzz_default_mem_mb); ASAN_OPTIONS caps allocations.
res <- fuzz_run($fuzz_cases, seed = 7L, batch = 100L, timeout = 300)
bad <- fuzz_summary(res)
quit(status = if (nrow(bad) > 0) 1 else 0)
EOF
  Rscript --vanilla "$out/fuzz.R" >"$out/fuzz.out" 2>&1
  status_fuzz=$?
  head -n 1 "$out/fuzz.out"
  [ $status_fuzz -eq 0 ] || sed -n '/^Failures/,/^$/p' "$out/fuzz.out"
fi
unset LD_PRELOAD

# One report per AddressSanitizer error and per UBSan runtime error.
captured=("$out"/logs/* "$out"/tests.out)
[ -f "$out/fuzz.out" ] && captured+=("$out/fuzz.out")
reports=$(cat "${captured[@]}" 2>/dev/null | grep -cE "ERROR: AddressSanitizer|runtime error:")
if [ "$reports" -gt 0 ]; then
  echo "first reports:"
  cat "${captured[@]}" 2>/dev/null | grep -E -A 12 "ERROR: AddressSanitizer|runtime error:" | head -n 60
fi
[ $status_tests -eq 0 ] || echo "note: the test run failed (status $status_tests); see $out/tests.out"
[ $status_fuzz -eq 0 ] || echo "note: the fuzz run failed (status $status_fuzz); see $out/fuzz.out"
echo "sanitizer reports: $reports"
[ "$reports" -eq 0 ] && [ $status_tests -eq 0 ] && [ $status_fuzz -eq 0 ]
