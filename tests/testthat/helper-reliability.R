# Helpers for the reliability tests: a direct native fit with the defaults of
# these tests (a short path to 2 features, 20 epochs, the adaptive and capped
# rate), and child R processes run under a time limit.

native_fit <- function(x, y, ..., sparse = FALSE) {
  a <- list(k_seq = 2L, n_iter = 20L, adapt_eta = TRUE, cap_eta = TRUE)
  over <- list(...)
  a[names(over)] <- over
  call_fit(do.call(fit_args, c(list(x, y), a)), sparse = sparse)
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
