# Fuzzes the three native routines with malformed arguments in child R
# processes and fails if any call crashes, hangs or returns a malformed value.
#   Rscript tests/fuzz/run.R [n_cases=5000] [seed=1] [batch=250]
args <- commandArgs(trailingOnly = TRUE)
num <- function(i, default) if (length(args) >= i) as.integer(args[i]) else default
n_cases <- num(1, 5000L)
seed <- num(2, 1L)
batch <- num(3, 250L)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                       value = TRUE)[1])))
fuzz_file <- file.path(here, "fuzz.R")
options(kelvane.fuzz.file = fuzz_file)
source(fuzz_file)

t0 <- proc.time()[["elapsed"]]
res <- fuzz_run(n_cases, seed = seed, batch = batch, timeout = max(60, batch), verbose = TRUE)
bad <- fuzz_summary(res)
cat(sprintf("\nseed %d, %.0f s\n", seed, proc.time()[["elapsed"]] - t0))
quit(status = if (nrow(bad) > 0) 1 else 0)
