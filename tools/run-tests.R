# Runs the testthat suite against the package installed in .lib, then checks
# that README.md is what README.Rmd prints (counted as one expectation), and
# ends with "N passed, N failed"; exits non-zero on any failure or error. Just before
# that line it says what passed: under `make test` also the R CMD check that
# ran before (its Status line, read from the file KELVANE_CHECK_STATUS names).
.libPaths(c(file.path(getwd(), ".lib"), .libPaths()))
started <- proc.time()[["elapsed"]]
suppressPackageStartupMessages(library(testthat))
files <- list.files("tests/testthat", pattern = "^test.*[.][rR]$")
cat(sprintf("==> test suite: %d files of tests/testthat against kelvane in ./.lib (a few minutes)\n",
            length(files)))
res <- test_dir("tests/testthat", package = "kelvane", load_package = "installed",
                reporter = ProgressReporter$new(show_praise = FALSE),
                stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
# README.md must be what README.Rmd prints (tools/readme.R --check, in its
# own R process): one more expectation, which shows the difference when it
# fails.
cat("==> README.md against README.Rmd knitted now (tools/readme.R --check)\n")
readme_ok <- system2(file.path(R.home("bin"), "Rscript"), c("tools/readme.R", "--check")) == 0
if (readme_ok) passed <- passed + 1 else failed <- failed + 1
skipped <- sum(df$skipped)
status_file <- Sys.getenv("KELVANE_CHECK_STATUS")
check <- if (nzchar(status_file) && file.exists(status_file)) {
  sprintf("R CMD check passed (%s); ", trimws(readLines(status_file, n = 1)))
} else ""
suite <- sprintf("test suite %s in %.0f s: %d expectations passed, %d failed%s",
                 if (failed == 0) "passed" else "FAILED",
                 proc.time()[["elapsed"]] - started, passed, failed,
                 if (skipped > 0) sprintf(", %d tests skipped", skipped) else "")
readme <- if (readme_ok) "README.md matches README.Rmd; " else "README.md DIFFERS from README.Rmd (run make readme); "
cat(sprintf("==> %s%s%s\n", check, readme, suite))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
