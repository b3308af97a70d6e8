# Runs the testthat suite against the package installed in .lib and ends with
# "N passed, N failed"; exits non-zero on any failure or error.
.libPaths(c(file.path(getwd(), ".lib"), .libPaths()))
suppressPackageStartupMessages(library(testthat))
res <- test_dir("tests/testthat", package = "kelvane", load_package = "installed",
                reporter = ProgressReporter$new(show_praise = FALSE),
                stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
