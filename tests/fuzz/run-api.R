# Runs the hostile-input harness of the R interface (fuzz-api.R) and fails if
# any case crashed, hung or returned non-finite numbers without a warning.
#   Rscript tests/fuzz/run-api.R [n_cases=1000] [seed=1] [timeout=30]
args <- commandArgs(trailingOnly = TRUE)
num <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default
n_cases <- num(1, 1000)
seed <- as.integer(num(2, 1))
timeout <- num(3, 30)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                       value = TRUE)[1])))
source(file.path(here, "fuzz-api.R"))

t0 <- proc.time()[["elapsed"]]
res <- api_run(n_cases, seed = seed, timeout = timeout, verbose = TRUE)
bad <- api_summary(res, seed)
cat(sprintf("\nseed %d, %.0f s\n", seed, proc.time()[["elapsed"]] - t0))
quit(status = if (nrow(bad) > 0) 1 else 0)
