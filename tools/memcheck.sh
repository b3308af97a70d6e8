#!/usr/bin/env bash
# Runs kelvane's tests under valgrind's memcheck and summarises what it finds:
# invalid reads and writes, uses of uninitialised values and definitely lost
# memory, split into errors whose stack passes through kelvane's own module
# and errors from R or other libraries alone.
#
# Two runs, each one R process under valgrind:
#   1. the testthat suite, all files but test-reliability.R (its fuzz slice and
#      interrupt test run in child processes that valgrind does not follow, and
#      1600 fits add long minutes under valgrind without adding code paths),
#      and test-fuzz-api.R (its hostile calls run in forked children under
#      time limits meant for native speed; the fits they reach are small
#      versions of those the other files make);
#   2. a slice of the fuzz harness called in-process (MEMCHECK_FUZZ cases,
#      default 200), so that memory errors that do not crash are seen too.
#      Cases that crash the process end the run early; the summary says so.
# On a 2-core machine run 1 takes about 25 minutes and run 2 about 20.
# Exit status: 1 when any error context passes through kelvane's code.
#
# Usage: bash tools/memcheck.sh        (from the package root; `make memcheck`)
# Env:   MEMCHECK_FUZZ=N   fuzz cases in run 2 (0 skips it)
#        MEMCHECK_TESTS="engine sparse"  only these test files in run 1
#        MEMCHECK_OUT=dir  where logs go (default $TMPDIR/kelvane-memcheck)
set -uo pipefail
cd "$(dirname "$0")/.."

if ! command -v valgrind >/dev/null 2>&1; then
  echo "Installing valgrind"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends valgrind
fi

root=$(pwd)
out=${MEMCHECK_OUT:-${TMPDIR:-/tmp}/kelvane-memcheck}
rm -rf "$out"
mkdir -p "$out"
export R_LIBS="$root/.lib"
fuzz_cases=${MEMCHECK_FUZZ:-200}

vg="valgrind --tool=memcheck --error-limit=no --num-callers=40 --track-origins=yes"
vg="$vg --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite"
vg="$vg --fullpath-after= --log-file=$out/valgrind-%q{MEMCHECK_RUN}.log"

# Run 1: the test suite.
cat >"$out/tests.R" <<'EOF'
suppressPackageStartupMessages(library(testthat))
files <- list.files("tests/testthat", "^test-.*\\.R$")
# Left out: child-process tests whose time limits are set for native speed,
# and comparisons of results computed inside valgrind with results of R
# processes outside it (parallel workers, a fresh process reading a saved
# fit), whose floating point differs from valgrind's in the last bits.
files <- setdiff(files, c("test-reliability.R", "test-fuzz-api.R", "test-parallel.R",
                          "test-serialize.R"))
only <- strsplit(Sys.getenv("MEMCHECK_TESTS"), "[ ,]+")[[1]]
if (length(only) && any(nzchar(only))) files <- files[sub("^test-(.*)\\.R$", "\\1", files) %in% only]
res <- list()
for (f in files) {
  cat("== ", f, "\n", sep = "")
  r <- test_file(file.path("tests/testthat", f), package = "kelvane",
                 load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
  res[[f]] <- as.data.frame(r)
}
df <- do.call(rbind, res)
cat(sprintf("tests under valgrind: %d passed, %d failed\n", sum(df$passed),
            sum(df$failed) + sum(df$error)))
EOF

# Run 2: fuzz cases called in this process.
cat >"$out/fuzz.R" <<'EOF'
options(kelvane.fuzz.file = normalizePath("tests/fuzz/fuzz.R"))
source("tests/fuzz/fuzz.R")
suppressPackageStartupMessages({ requireNamespace("Matrix"); loadNamespace("kelvane") })
n <- as.integer(Sys.getenv("MEMCHECK_FUZZ", "200"))
log <- Sys.getenv("MEMCHECK_FUZZ_LOG")
# Cells the design claims to have. Valgrind aborts instead of failing an
# allocation, so designs that would make the engine allocate gigabytes (a
# claimed size below the 32-bit limit but far beyond the data) are left to
# the fuzz harness, which runs them under an address-space limit.
declared_cells <- function(x) {
  d <- if (methods::is(x, "Matrix")) x@Dim else
    if (inherits(x, "simple_triplet_matrix") && is.list(x)) c(x$nrow[1], x$ncol[1]) else dim(x)
  d <- suppressWarnings(as.numeric(d))
  if (length(d) < 2 || anyNA(d[1:2])) return(0)
  prod(abs(d[1:2]))
}
for (i in seq_len(n)) {
  case <- fuzz_case(i, 1L)
  cells <- if (case$routine == "schedule") 0 else declared_cells(case$args$x)
  if (cells > 1e7 && cells <= 4294967295) {
    cat("skip", i, case$label, "\n", file = log, append = TRUE)
    next
  }
  cat("start", i, case$label, "\n", file = log, append = TRUE)
  r <- fuzz_call(case)
  invisible(gc(verbose = FALSE))
  cat("end", i, r$outcome, "\n", file = log, append = TRUE)
}
cat(sprintf("fuzz under valgrind: %d cases\n", n))
EOF

echo "memcheck run 1: test suite under valgrind (slow; logs in $out)"
MEMCHECK_RUN=tests timeout 3600 R -d "$vg" --vanilla --no-echo -f "$out/tests.R" >"$out/tests.out" 2>&1
status_tests=$?
tail -n 1 "$out/tests.out"

status_fuzz=0
if [ "$fuzz_cases" -gt 0 ]; then
  echo "memcheck run 2: $fuzz_cases fuzz cases in-process under valgrind"
  MEMCHECK_RUN=fuzz MEMCHECK_FUZZ_LOG="$out/fuzz-cases.log" \
    timeout 3600 R -d "$vg" --vanilla --no-echo -f "$out/fuzz.R" >"$out/fuzz.out" 2>&1
  status_fuzz=$?
  if [ $status_fuzz -ne 0 ]; then
    last=$(grep '^start' "$out/fuzz-cases.log" | tail -n 1)
    echo "  fuzz run ended early (status $status_fuzz) in: $last"
  else
    tail -n 1 "$out/fuzz.out"
  fi
fi

# Summary: one record per valgrind error context, split by whether any frame
# of its stacks (the access and the allocation or origin) lies in kelvane's
# module or in the Rcpp/RcppArmadillo code compiled into it.
cat >"$out/summary.R" <<'EOF'
logs <- commandArgs(TRUE)
own <- "kelvane|RcppArmadillo|/Rcpp/include|/src/(registration|engine|families|numerics|schedule)\\.(cpp|h)"
kinds <- c("invalid read" = "Invalid read", "invalid write" = "Invalid write",
           "invalid free" = "Invalid free|Mismatched free",
           "uninitialised value" = "uninitialised",
           "definitely lost" = "definitely lost", "other" = ".")
head_re <- paste0("^(Invalid|Mismatched|Conditional jump|Use of uninitialised|Syscall param|",
                  "Source and destination|Argument .* fishy|",
                  "[0-9,]+ (\\([0-9,]+ direct, [0-9,]+ indirect\\) )?bytes in [0-9,]+ blocks ",
                  "are definitely lost)")
recs <- list()
for (f in logs) {
  l <- sub("^==[0-9]+== ?", "", readLines(f, warn = FALSE))
  run <- sub("^valgrind-(.*)\\.log$", "\\1", basename(f))
  for (s in grep(head_re, l)) {
    e <- s
    while (e < length(l) && nzchar(l[e + 1])) e <- e + 1
    # The allocation or origin stack follows after a blank line.
    while (e + 2 <= length(l) &&
           grepl("^ *(Address|Uninitialised value was created|Block was alloc)", l[e + 2])) {
      e <- e + 2
      while (e < length(l) && nzchar(l[e + 1])) e <- e + 1
    }
    body <- l[s:e]
    kind <- names(kinds)[which(vapply(kinds, grepl, logical(1), x = body[1]))[1]]
    bytes <- if (kind == "definitely lost") as.numeric(gsub(",", "", sub(" .*", "", body[1]))) else 0
    recs[[length(recs) + 1]] <- list(run = run, kind = kind, own = any(grepl(own, body)),
                                      body = body, bytes = bytes)
  }
}
cat("\nvalgrind summary (error contexts; runs: ", paste(basename(logs), collapse = ", "), ")\n",
    sep = "")
if (!length(recs)) {
  cat("  none: no invalid reads or writes, no uninitialised values, nothing definitely lost\n")
  quit(status = 0)
}
tab <- table(factor(vapply(recs, `[[`, "", "kind"), levels = names(kinds)),
             factor(ifelse(vapply(recs, `[[`, TRUE, "own"), "kelvane", "R or other"),
                    levels = c("kelvane", "R or other")))
print(tab)
lost <- vapply(recs, function(r) if (r$own) r$bytes else 0, 0)
cat(sprintf("definitely lost through kelvane: %.0f bytes\n", sum(lost)))
mine <- Filter(function(r) r$own, recs)
if (length(mine)) {
  cat("\nFirst contexts through kelvane:\n")
  for (r in utils::head(mine, 5)) {
    cat(sprintf("[%s] %s\n", r$run, r$body[1]))
    frames <- grep("^ *(at|by) 0x", r$body, value = TRUE)
    cat(paste0("    ", utils::head(sub("^ *", "", frames), 10), collapse = "\n"), "\n")
  }
}
quit(status = if (length(mine)) 1 else 0)
EOF
Rscript --vanilla "$out/summary.R" "$out"/valgrind-*.log
summary_status=$?
echo "logs: $out"
[ $status_tests -eq 0 ] || echo "note: the test run exited with status $status_tests"
exit $summary_status
