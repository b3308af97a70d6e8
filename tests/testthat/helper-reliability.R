# Helpers for the reliability tests: a direct native fit with defaults that
# individual tests override, and child R processes run under a time limit.

native_fit <- function(x, y, ..., sparse = FALSE) {
  n <- NROW(y)
  a <- list(x = x, y = y, weights = rep(1, n), offset = matrix(0, 0, 0), k_seq = 2L,
            family = 0L, loss_type = 0L, ridge = 0, n_iter = 20L, mu = 100, eta = 0.1,
            momentum = 0, nesterov = FALSE, batch_size = 0L, schedule = 0L, decay = 0.9,
            standardize = TRUE, intercept = TRUE, keep = numeric(0), n_warmup = 0L,
            adapt_eta = TRUE, cap_eta = TRUE, trace = FALSE, verbose = 0L)
  over <- list(...)
  a[names(over)] <- over
  routine <- if (sparse) "_kelvane_fsa_fit_sparse" else "_kelvane_fsa_fit_dense"
  do.call(.Call, c(list(get(routine, envir = asNamespace("kelvane"))), unname(a)))
}

# Child processes need a POSIX shell with `timeout`.
skip_without_child_tools <- function() {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("timeout")) || !nzchar(Sys.which("bash")),
          "needs bash and timeout")
}

# Resident set size of this process in kB (Linux only).
vm_rss_kb <- function() {
  status <- readLines("/proc/self/status")
  line <- grep("^VmRSS:", status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

rscript_path <- function() file.path(R.home("bin"), "Rscript")

# The environment a child R process needs to find this installed package.
child_libs <- function() paste(.libPaths(), collapse = .Platform$path.sep)

# Whether this process runs with AddressSanitizer's runtime preloaded (make
# sanitize): its quarantine of freed memory and its shadow memory make the
# resident size no measure of leaks.
under_asan <- function() grepl("libasan", Sys.getenv("LD_PRELOAD"))
