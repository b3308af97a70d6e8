# Reliability: hostile arguments, memory, interrupts and size limits.

test_that("a deterministic slice of the fuzz harness ends every call in a result or an R error", {
  skip_without_child_tools()
  fuzz_file <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(fuzz_file), "fuzz harness not found")
  options(kelvane.fuzz.file = normalizePath(fuzz_file))
  on.exit(options(kelvane.fuzz.file = NULL))
  fz <- new.env()
  sys.source(fuzz_file, envir = fz)
  res <- fz$fuzz_run(200L, seed = 20261213L, batch = 100L, timeout = 120)
  expect_equal(nrow(res), 200L)
  expect_false(anyNA(res$outcome))
  bad <- res[!res$outcome %in% c("result", "error"), ]
  expect(nrow(bad) == 0,
         paste0("fuzz cases that crashed, hung or returned a malformed value ",
                "(reproduce with fuzz_case(id, 20261213)):\n",
                paste(sprintf("  case %d [%s] %s: %s", bad$id, bad$label, bad$outcome,
                              bad$message), collapse = "\n")))
  # The slice exercises both outcomes, so it is not vacuous.
  expect_true(all(c("result", "error") %in% res$outcome))
})

test_that("fuzz cases are reproducible from their id and seed", {
  fuzz_file <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(fuzz_file), "fuzz harness not found")
  fz <- new.env()
  sys.source(fuzz_file, envir = fz)
  set.seed(5)
  before <- .Random.seed
  a <- fz$fuzz_case(17L, 3L)
  b <- fz$fuzz_case(17L, 3L)
  expect_identical(a, b)
  expect_identical(.Random.seed, before)  # building a case leaves the caller's stream alone
  expect_false(identical(fz$fuzz_case(18L, 3L)$args, a$args))
})

test_that("the fuzz work bound caps endless fits but keeps huge n_iter that runs no epoch", {
  fuzz_file <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(fuzz_file), "fuzz harness not found")
  fz <- new.env()
  sys.source(fuzz_file, envir = fz)
  x <- matrix(1, 10, 3)
  base <- list(x = x, y = matrix(1, 10, 1), weights = rep(1, 10), k_seq = 2L,
               n_iter = .Machine$integer.max, n_warmup = 0L, batch_size = 0L)
  capped <- fz$bound_fit_work(base)
  expect_lt(capped$n_iter, 1e6)
  no_epochs <- fz$bound_fit_work(modifyList(base, list(n_warmup = -.Machine$integer.max)))
  expect_identical(no_epochs$n_iter, .Machine$integer.max)
  empty_path <- fz$bound_fit_work(modifyList(base, list(k_seq = integer(0))))
  expect_identical(empty_path$n_iter, .Machine$integer.max)
})

test_that("extreme counts that run no epoch return at once without overflowing", {
  set.seed(1)
  x <- matrix(rnorm(40), 10, 4)
  y <- matrix(rnorm(10), 10, 1)
  big <- .Machine$integer.max
  # First epoch 1 - n_warmup = 2^31 lies beyond any int n_iter.
  f <- native_fit(x, y, n_iter = big, n_warmup = -big)
  expect_identical(f$npasses, 0L)
  expect_identical(f$df, 4L)
  f <- native_fit(x, y, n_iter = big, k_seq = integer(0))
  expect_identical(f$npasses, 0L)
  expect_length(f$selected, 0)
  f <- native_fit(x, y, n_iter = -big, n_warmup = 3L)
  expect_identical(f$npasses, 0L)
  f <- native_fit(x, y, n_iter = 3L, batch_size = big, family = 0L)
  expect_identical(f$npasses, 3L)
})

test_that("designs with more than 4294967295 cells are refused with a clear error", {
  n <- 1e5
  x <- Matrix::sparseMatrix(i = c(1, 2, 3), j = c(1, 2, 2), x = c(1, 2, 3), dims = c(n, n))
  y <- matrix(rnorm(n), n, 1)
  expect_error(native_fit(x, y, sparse = TRUE, n_iter = 2L),
               "requested size is too large; suggest to enable ARMA_64BIT_WORD", fixed = TRUE)
  # Just past the limit: 65536 x 65537 = 2^32 + 65536 cells.
  x2 <- Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(65536, 65537))
  expect_error(native_fit(x2, matrix(0, 65536, 1), sparse = TRUE, n_iter = 2L),
               "requested size is too large", fixed = TRUE)
  # A triplet matrix of the same size takes the same road.
  stm <- structure(list(i = c(1L, 2L), j = c(1L, 3L), v = c(1, 2), nrow = n, ncol = n),
                   class = "simple_triplet_matrix")
  expect_error(native_fit(stm, y, weights = rep(1, n), sparse = TRUE, n_iter = 2L),
               "requested size is too large", fixed = TRUE)
  # Just below the limit the design is accepted and fitted.
  x3 <- Matrix::sparseMatrix(i = c(1, 2, 3, 4), j = c(1, 2, 2, 3), x = c(1, 2, 3, 4),
                             dims = c(65536, 65535))
  f <- native_fit(x3, matrix(c(1, 2, 3, 4, rep(0, 65532)), 65536, 1), sparse = TRUE,
                  n_iter = 2L, k_seq = 2L)
  expect_identical(f$df, 2L)
})

test_that("fsa() without the search refuses a design with more than 4294967295 cells before any native call", {
  skip_if_not(exists("fsa", envir = asNamespace("kelvane")), "fsa() not available")
  n <- 1e5
  x <- Matrix::sparseMatrix(i = c(1, 2, 3), j = c(1, 2, 2), x = c(1, 2, 3), dims = c(n, n))
  expect_error(kelvane::fsa(x, rnorm(n), k = 2, search = "none"),
               "more than the 4294967295 a native matrix can hold", fixed = TRUE)
  expect_error(kelvane::fsa(x, rnorm(n), k = 2, search = "none"), "100,000 x 100,000",
               fixed = TRUE)
})

test_that("a warning turned into an error inside a conversion leaves the random-number scope balanced", {
  set.seed(1)
  x <- matrix(rnorm(200), 40, 5)
  y <- matrix(rnorm(40), 40, 1)
  # 1e10 does not fit an int: R's coercion warns, and the handler below turns
  # the warning into a jump out of the routine.
  w <- tryCatch(native_fit(x, y, k_seq = 1e10), warning = function(w) conditionMessage(w))
  expect_match(w, "NAs introduced by coercion to integer range", fixed = TRUE)
  # Mini-batch fits still store the generator state they advanced.
  set.seed(2)
  seeded <- .Random.seed
  a <- native_fit(x, y, batch_size = 8L, n_iter = 5L)
  expect_false(identical(.Random.seed, seeded))
  set.seed(2)
  b <- native_fit(x, y, batch_size = 8L, n_iter = 5L)
  expect_identical(a, b)
})

# Runs a child R process that holds the design `design` (R code), limits its
# address space to `room_mb` MB more than it then uses, fits, lifts the limit
# and fits a small design: returns the first fit's outcome ("fitted" or its
# error message) and the second fit's df, or nothing if the child did not
# finish within two minutes. Freed memory goes back to the system at once
# (the malloc settings), so that the limit measures what the fit allocates.
run_limited <- function(design, room_mb) {
  dir <- tempfile("oom-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  child <- file.path(dir, "child.R")
  report <- file.path(dir, "report")
  writeLines(c(
    "suppressPackageStartupMessages(library(kelvane))",
    "set.seed(1)",
    paste0("x <- ", design),
    "y <- x[, 1] + rnorm(nrow(x))",
    "invisible(gc())",
    "vm <- grep('^VmSize:', readLines('/proc/self/status'), value = TRUE)",
    "vm <- as.numeric(gsub('[^0-9]', '', vm))",
    sprintf("system(sprintf('prlimit --pid %%d --as=%%.0f:unlimited', Sys.getpid(), (vm + %d * 1024) * 1024))",
            as.integer(room_mb)),
    "out <- tryCatch({fsa(x, y, k = 5, n_iter = 5); 'fitted'},",
    "                error = function(e) conditionMessage(e))",
    "system(sprintf('prlimit --pid %d --as=unlimited:unlimited', Sys.getpid()))",
    "after <- fsa(x[1:100, 1:10], y[1:100], k = 2)$df",
    sprintf("writeLines(c(out, after), %s)", deparse(report))
  ), child)
  cmd <- sprintf(paste("MALLOC_MMAP_THRESHOLD_=65536 MALLOC_TRIM_THRESHOLD_=0 R_LIBS=%s",
                       "timeout -s KILL 120 %s --vanilla %s"),
                 shQuote(child_libs()), shQuote(rscript_path()), shQuote(child))
  system2("bash", c("-c", shQuote(cmd)), stdout = FALSE, stderr = FALSE)
  if (file.exists(report)) readLines(report) else character(0)
}

skip_without_limits <- function() {
  skip_without_child_tools()
  skip_if(!nzchar(Sys.which("prlimit")) || !file.exists("/proc/self/status"),
          "needs Linux and prlimit")
  skip_if(under_asan(), "AddressSanitizer reserves the address space")
}

test_that("a fit that runs out of memory says so and how much it needs; the session goes on", {
  skip_without_limits()
  # 12 MB more than the child uses: the design fits in R, the fit's copies
  # of it do not
  cases <- list(
    list(design = "matrix(rnorm(2000 * 1500), 2000, 1500)",  # 24 MB, copies ~34 MB
         words = "about 34.3 MB besides what R holds, for a dense 2,000 x 1,500 design"),
    list(design = "Matrix::rsparsematrix(20000, 2000, nnz = 2e6)",  # 23 MB, copies ~92 MB
         words = paste("about 91.6 MB besides what R holds, for a sparse design with",
                       "2,000,000 stored entries"))
  )
  for (cs in cases) {
    out <- run_limited(cs$design, 12)
    expect_length(out, 2)
    expect_match(out[1], paste0("^the fit ran out of memory: its working copies of the design ",
                                "need ", cs$words, "; free memory, or fit fewer rows or columns$"),
                 info = cs$design)
    expect_identical(out[2], "2", info = cs$design)
  }
})

test_that("no room for the BLAS's work buffer is an out-of-memory error, not a hang", {
  skip_without_limits()
  # The copies of a 4 MB design fit in 64 MB, the 128 MB that OpenBLAS maps
  # at its first product do not: it used to retry that mapping for ever,
  # from the column means, until the child was killed (no report). With
  # 400 MB of room the same fit runs. Dense and sparse designs alike.
  designs <- c("matrix(rnorm(1000 * 500), 1000, 500)",
               "Matrix::rsparsematrix(5000, 500, nnz = 2e5)")
  for (design in designs) {
    out <- run_limited(design, 64)
    expect_length(out, 2)
    expect_match(out[1], "^the fit ran out of memory: ", info = design)
    expect_identical(out[2], "2", info = design)
    expect_identical(run_limited(design, 400), c("fitted", "2"), info = design)
  }
})

test_that("1000 small fits leave the resident memory flat", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc (Linux)")
  skip_if(under_asan(), "resident size is no measure of leaks under AddressSanitizer")
  set.seed(3)
  n <- 100
  p <- 50
  x <- matrix(rnorm(n * p), n, p)
  xs <- Matrix::rsparsematrix(n, p, 0.2)
  y <- matrix(x[, 1] - x[, 2] + rnorm(n), n, 1)
  yc <- cbind(rexp(n), rbinom(n, 1, 0.7))
  one_round <- function(i) {
    switch(i %% 5 + 1,
           native_fit(x, y, k_seq = c(10L, 3L), n_iter = 10L, trace = TRUE),
           native_fit(xs, y, k_seq = c(10L, 3L), n_iter = 10L, batch_size = 16L,
                      sparse = TRUE),
           native_fit(x, yc, family = 5L, k_seq = 5L, n_iter = 10L),
           # Errors thrown deep in the engine unwind through its containers.
           tryCatch(native_fit(x, y, offset = matrix(0, n, 2)), error = function(e) NULL),
           tryCatch(native_fit(xs, y, keep = p + 1, sparse = TRUE), error = function(e) NULL))
  }
  for (i in 1:600) one_round(i)  # warm-up: R's heap reaches its working size
  invisible(gc())
  before <- vm_rss_kb()
  for (i in 1:1000) one_round(i)
  invisible(gc())
  after <- vm_rss_kb()
  # A leak of one design copy per fit would add 1000 x 40 kB = 40 MB.
  expect_lt(after - before, 8 * 1024)
})

test_that("an interrupt during a long fit returns control to R with the generator state stored", {
  skip_without_child_tools()
  dir <- tempfile("interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  report <- file.path(dir, "report")
  pid_file <- file.path(dir, "pid")
  child <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(kelvane))",
    "fit <- get('call_fit_routine', asNamespace('kelvane'))",
    "set.seed(42)",
    "n <- 500; p <- 40",
    "x <- matrix(rnorm(n * p), n, p); y <- matrix(x[, 1] + rnorm(n), n, 1)",
    "seeded <- .Random.seed",
    sprintf("writeLines('started', %s)", deparse(started)),
    "outcome <- tryCatch({",
    "  # Mini-batches of 10 rows for 10^7 epochs: hours unless interrupted.",
    "  fit(x, y, rep(1, n), matrix(0, 0, 0), 5L, 0L, 0L, 0, 10000000L, 100, 0.01, 0,",
    "      FALSE, 10L, 0L, 0.9, TRUE, TRUE, numeric(0), 0L, TRUE, TRUE, FALSE, 0L)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupt', error = function(e) conditionMessage(e))",
    "advanced <- !identical(.Random.seed, seeded)",
    "small <- fit(x[1:50, 1:5], y[1:50, , drop = FALSE], rep(1, 50), matrix(0, 0, 0),",
    "             2L, 0L, 0L, 0, 20L, 100, 0.1, 0, FALSE, 0L, 0L, 0.9, TRUE, TRUE,",
    "             numeric(0), 0L, TRUE, TRUE, FALSE, 0L)",
    "draw <- runif(1)",
    sprintf("writeLines(c(outcome, advanced, small$df, is.finite(draw)), %s)", deparse(report))
  ), child)
  cmd <- sprintf("R_LIBS=%s timeout -s KILL 120 %s --vanilla %s & echo $! > %s; wait",
                 shQuote(child_libs()), shQuote(rscript_path()), shQuote(child),
                 shQuote(pid_file))
  system2("bash", c("-c", shQuote(cmd)), wait = FALSE, stdout = FALSE, stderr = FALSE)
  wait_for <- function(path, seconds) {
    t0 <- Sys.time()
    while (!file.exists(path) && difftime(Sys.time(), t0, units = "secs") < seconds) {
      Sys.sleep(0.05)
    }
    file.exists(path)
  }
  expect_true(wait_for(started, 60))
  expect_true(wait_for(pid_file, 10))
  Sys.sleep(1)  # let the fit get well under way
  pid <- as.integer(readLines(pid_file))
  # The pid is that of the timeout command, which passes SIGINT on to R.
  tools::pskill(pid, tools::SIGINT)
  # Without the interrupt the fit would run for hours; with it the report
  # comes within the child's time limit.
  expect_true(wait_for(report, 100))
  out <- readLines(report)
  expect_identical(out[1], "interrupt")
  expect_identical(out[2], "TRUE")   # the stored generator state advanced
  expect_identical(out[3], "2")      # a fit afterwards works
  expect_identical(out[4], "TRUE")   # and so does R's generator
})
