# Shared helpers of the benchmarks: raw calls of the fit routines, epoch
# timing by differences of fits, peak memory measured in a child process,
# machine description and Markdown output. Sourced by bench/run.R and by the
# child processes that measure memory.

suppressPackageStartupMessages({
  library(kelvane)
  library(Matrix)
  library(bench)
})

bench_dir <- function() {
  d <- getOption("kelvane.bench_dir", "bench")
  if (!dir.exists(d)) stop("run the benchmarks from the package root (bench/ not found)", call. = FALSE)
  dir.create(file.path(d, "results"), showWarnings = FALSE)
  d
}

# One call of the dense or sparse fit routine (chosen by the class of x),
# through kelvane:::call_fit_routine(), the package's one list of the 24
# arguments; the benchmark defaults are those of fsa(). The routine converts
# the values itself.
raw_fit <- function(x, y, k_seq, ...) {
  a <- list(weights = rep(1, nrow(x)), offset = matrix(0, 0, 0), family = 0L,
            loss_type = 0L, ridge = 0, n_iter = 100L, mu = 10, eta = 1, momentum = 0.9,
            nesterov = TRUE, batch_size = 0L, schedule = 0L, decay = 0.9,
            standardize = TRUE, intercept = TRUE, keep = integer(0), n_warmup = 0L,
            adapt_eta = TRUE, cap_eta = TRUE, trace = FALSE, verbose = 0L)
  over <- list(...)
  a[names(over)] <- over
  do.call(kelvane:::call_fit_routine,
          c(list(x = x, y = as.matrix(y), k_seq = k_seq), a,
            list(sparse = inherits(x, "sparseMatrix"))))
}

# Timings are process CPU times from bench::bench_time(), the minimum over
# repeated runs. The machine is shared (2 cores, other builds and tests run
# beside the benchmarks), so elapsed times include waiting for a core and
# differences of elapsed times can even come out negative; the CPU time of
# this single-threaded process (the reference BLAS and Debian's
# libopenblas0-serial use one thread) is not inflated by waiting, and the
# minimum is the run least disturbed by cache and memory-bandwidth
# contention.
cpu_time <- function(fun, iterations = 5L, inner = 1L) {
  t <- vapply(seq_len(iterations), function(i) {
    bt <- bench::bench_time(for (j in seq_len(inner)) fun())
    as.numeric(bt[["process"]]) / inner
  }, 0)
  c(min = min(t), median = stats::median(t))
}

# Time of one epoch: the difference between fits with 1 + K and 1 epochs on
# the same data, divided by K, so that conversion, copying, standardization
# and the step bound (all set-up) cancel. With k = p nothing is pruned, so
# every epoch works on the whole design.
epoch_time <- function(x, y, K = 5L, iterations = 5L, ...) {
  p <- ncol(x)
  t1 <- cpu_time(function() raw_fit(x, y, p, n_iter = 1L, ...), iterations)
  tK <- cpu_time(function() raw_fit(x, y, p, n_iter = 1L + K, ...), iterations)
  list(epoch = (tK[["min"]] - t1[["min"]]) / K, setup = t1[["min"]], total = tK[["min"]])
}

# Two matrix-vector products of the design's size: x %*% b and crossprod(x, r).
# For a dense matrix R is asked to call the BLAS directly (no NaN pre-scan).
two_products_time <- function(x, iterations = 10L) {
  b <- rnorm(ncol(x)); r <- rnorm(nrow(x))
  old <- options(matprod = "blas"); on.exit(options(old))
  inner <- max(1L, as.integer(ceiling(2e7 / max(1, if (inherits(x, "sparseMatrix")) length(x@x) else length(x)))))
  inner <- min(inner, 50L)
  t1 <- cpu_time(function() x %*% b, iterations, inner)
  t2 <- cpu_time(function() crossprod(x, r), iterations, inner)
  list(xb = t1[["min"]], xtr = t2[["min"]], both = t1[["min"]] + t2[["min"]])
}

# Peak resident memory of a fit, measured in a fresh child R process: the child
# builds the data, collects garbage, resets the kernel's high-water mark
# (writing 5 to /proc/self/clear_refs) and reads VmHWM after the fit. The
# result is the peak above the resident size just before the fit, so it
# counts the native module's allocations as well as R's.
child_peak_memory <- function(make_data, run_fit, lib = .libPaths()) {
  callr::r(function(make_data, run_fit, bdir) {
    options(kelvane.bench_dir = bdir)
    source(file.path(bdir, "common.R"))
    d <- make_data()
    data_bytes <- as.numeric(utils::object.size(d$x))
    gc(full = TRUE); gc(full = TRUE)
    reset_ok <- reset_peak()
    before <- proc_status_bytes("VmRSS")
    t0 <- proc.time()
    res <- run_fit(d)
    tt <- proc.time() - t0
    elapsed <- tt[["user.self"]] + tt[["sys.self"]]   # CPU time, see cpu_time()
    peak <- proc_status_bytes("VmHWM")
    list(data_bytes = data_bytes, rss_before = before, peak = peak,
         extra = peak - before, reset_ok = reset_ok, elapsed = elapsed,
         df = if (is.list(res)) res$df else NULL,
         info = if (is.list(res)) res$info else NULL)
  }, args = list(make_data = make_data, run_fit = run_fit, bdir = bench_dir()),
  libpath = lib)
}

proc_status_bytes <- function(field) {
  s <- readLines("/proc/self/status")
  line <- grep(paste0("^", field, ":"), s, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

reset_peak <- function() {
  ok <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                 error = function(e) FALSE, warning = function(w) FALSE)
  ok
}

# Data generators.
gaussian_data <- function(n, p, s = 10, snr = 3, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  beta <- numeric(p); beta[seq_len(s)] <- 1
  mu <- drop(x[, seq_len(s), drop = FALSE] %*% beta[seq_len(s)])
  y <- mu + rnorm(n, sd = sd(mu) / sqrt(snr))
  list(x = x, y = y, beta = beta)
}

sparse_data <- function(n, p, density, s = 10, seed = 1) {
  set.seed(seed)
  x <- Matrix::rsparsematrix(as.double(n), as.double(p), density, rand.x = stats::rnorm)
  beta <- numeric(p); beta[seq_len(s)] <- 1
  mu <- as.numeric(x[, seq_len(s), drop = FALSE] %*% beta[seq_len(s)])
  y <- mu + rnorm(n, sd = max(sd(mu), 1e-3))
  list(x = x, y = y, beta = beta)
}

# Machine description for the results file.
machine_info <- function() {
  cpu <- tryCatch({
    l <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
    trimws(sub("^model name\\s*:", "", l[1]))
  }, error = function(e) "unknown")
  mem <- tryCatch(proc_meminfo_gib(), error = function(e) NA)
  # extSoftVersion() and La_library() rather than sessionInfo(), which reads
  # every attached package's DESCRIPTION and fails while one is reinstalled.
  blas <- tryCatch(unname(extSoftVersion()["BLAS"]), error = function(e) "unknown")
  lapack <- tryCatch(La_library(), error = function(e) "unknown")
  kv <- tryCatch(as.character(utils::packageVersion("kelvane")), error = function(e) "?")
  c(`cores (nproc)` = as.character(parallel::detectCores(logical = TRUE)),
    CPU = cpu,
    memory = if (is.na(mem)) "unknown" else sprintf("%.1f GiB", mem),
    R = R.version.string,
    BLAS = blas, LAPACK = lapack,
    kelvane = kv,
    bench = as.character(utils::packageVersion("bench")),
    date = format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
}

proc_meminfo_gib <- function() {
  l <- grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", l)) / 1024^2
}

# Markdown helpers.
md_table <- function(df, digits = 3) {
  fmt <- function(v) {
    if (is.numeric(v) && all(is.na(v) | v == round(v))) {
      ifelse(is.na(v), "NA", format(v, scientific = FALSE, trim = TRUE))
    } else if (is.numeric(v)) {
      ifelse(is.na(v), "NA", formatC(v, digits = digits, format = "fg", flag = "#"))
    } else as.character(v)
  }
  cols <- lapply(df, fmt)
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  sep <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  rows <- vapply(seq_len(nrow(df)), function(i)
    paste0("| ", paste(vapply(cols, `[`, "", i), collapse = " | "), " |"), "")
  c(head, sep, rows)
}

fmt_bytes <- function(b) {
  u <- c("B", "KB", "MB", "GB"); i <- 1
  while (!is.na(b) && abs(b) >= 1000 && i < length(u)) { b <- b / 1000; i <- i + 1 }
  sprintf("%.1f %s", b, u[i])
}
fmt_ms <- function(s) sprintf("%.2f", 1000 * s)

# A BLAS library by its folder and file (Debian's reference BLAS and its
# OpenBLAS builds share the file name libblas.so.3).
blas_name <- function(path) {
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  paste(utils::tail(parts, 2), collapse = "/")
}

# A section of RESULTS.md is a Markdown fragment in bench/results/NAME.md;
# run.R joins the fragments that exist, so a partial run refreshes only its
# own sections.
write_section <- function(name, lines) {
  d <- file.path(bench_dir(), "results")
  dir.create(d, showWarnings = FALSE)
  mi <- machine_info()
  load <- tryCatch(scan("/proc/loadavg", what = "", n = 1, quiet = TRUE), error = function(e) "?")
  stamp <- sprintf("_Measured %s on %s (%s cores), %s, BLAS %s; load average at the end: %s (other work shared the machine)._",
                   mi[["date"]], mi[["CPU"]], mi[["cores (nproc)"]], mi[["R"]], blas_name(mi[["BLAS"]]), load)
  writeLines(c(lines, stamp, produced_by(), ""), file.path(d, paste0(name, ".md")))
  invisible(lines)
}

# The checked-out commit (short hash), "+" when the sources differ from it.
bench_commit <- function() {
  git <- function(...) tryCatch(suppressWarnings(system2("git", c(...), stdout = TRUE, stderr = FALSE)),
                                error = function(e) character(0))
  hash <- git("rev-parse", "--short", "HEAD")
  if (!length(hash)) return("unknown")
  dirty <- length(git("status", "--porcelain", "--", "R", "src", "DESCRIPTION", "bench/*.R")) > 0
  paste0(hash[1], if (dirty) "+")
}

# The command and commit behind a section, so that its figures can be
# reproduced: the arguments this run was started with and the checked-out
# commit, marked when the package or benchmark sources differ from it.
produced_by <- function() {
  cmd <- paste(c("Rscript bench/run.R", commandArgs(trailingOnly = TRUE)), collapse = " ")
  commit <- bench_commit()
  if (commit == "unknown") return(sprintf("Produced by `%s` outside a git checkout.", cmd))
  sprintf("Produced by `%s` at commit %s%s.", cmd, sub("+", "", commit, fixed = TRUE),
          if (endsWith(commit, "+")) " with uncommitted changes to the sources" else "")
}

# Least-squares slope of log(time) on log(n).
loglog_slope <- function(n, t) unname(coef(lm(log(t) ~ log(n)))[2])

png_plot <- function(name, code, width = 800, height = 600) {
  f <- file.path(bench_dir(), paste0(name, ".png"))
  grDevices::png(f, width = width, height = height, res = 110)
  on.exit(grDevices::dev.off())
  code
  invisible(f)
}

say <- function(...) { cat(format(Sys.time(), "%H:%M:%S"), ..., "\n"); flush.console() }
