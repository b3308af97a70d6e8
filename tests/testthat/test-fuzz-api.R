# The hostile-input harness of the R interface (tests/fuzz/fuzz-api.R):
# its classifier on calls of known outcome, and a small random slice.

load_fuzz_api <- function() {
  file <- test_path("..", "fuzz", "fuzz-api.R")
  skip_if_not(file.exists(file), "fuzz-api harness not found")
  env <- new.env()
  sys.source(file, envir = env)
  env
}

test_that("the classifier tells results, clean errors, silent non-finite values, crashes and hangs apart", {
  skip_on_os("windows")
  fz <- load_fuzz_api()
  set.seed(1)
  x <- matrix(rnorm(60), 20, 3)
  y <- x[, 1] + rnorm(20)
  # Callers of known behaviour, added to the harness's table.
  fz$api_callers <- c(fz$api_callers, list(
    nan_silent = list(run = function(f, a) list(a = 1, b = list(c(1, NaN)))),
    nan_warned = list(run = function(f, a) {
      warning("had to give up")
      c(1, Inf)
    }),
    inf_in_s4 = list(run = function(f, a) Matrix::sparseMatrix(i = 1, j = 1, x = Inf)),
    unclear = list(run = function(f, a) stop("something went wrong")),
    # Killed rather than segfaulted: R's segfault handler would remove the
    # temporary folder this process shares with the forked child.
    killed = list(run = function(f, a) tools::pskill(Sys.getpid(), tools::SIGKILL)),
    sleeper = list(run = function(f, a) Sys.sleep(60))
  ))
  cases <- list(
    list(caller = "fsa", fit = list(x = x, y = y, k = 2, n_iter = 10), outcome = "result"),
    list(caller = "fsa", fit = list(x = x, y = y, k = -1), outcome = "error"),
    list(caller = "predict", fit = list(x = x, y = y, k = 2, n_iter = 10),
         args = list(newx = x[, 1:2]), outcome = "error"),
    list(caller = "fsa_schedule", args = list(epochs = 0:5, n_iter = 5, k = 2, start_size = 9),
         outcome = "result"),
    list(caller = "nan_silent", outcome = "nonfinite"),
    list(caller = "nan_warned", outcome = "warning"),
    list(caller = "inf_in_s4", outcome = "nonfinite"),
    list(caller = "unclear", outcome = "unclear"),
    list(caller = "killed", outcome = "crash"),
    list(caller = "sleeper", outcome = "hang")
  )
  for (cs in cases) {
    case <- list(id = 1L, caller = cs$caller, fit = cs$fit,
                 args = if (is.null(cs$args)) list() else cs$args)
    r <- fz$api_run_case(case, timeout = 3)
    expect_identical(r$outcome, cs$outcome, label = paste(cs$caller, r$message))
  }
})

test_that("hostile cases are reproducible from their id and seed and cover every caller", {
  fz <- load_fuzz_api()
  set.seed(5)
  before <- .Random.seed
  expect_identical(fz$api_case(12L, 3L), fz$api_case(12L, 3L))
  expect_identical(.Random.seed, before)
  expect_false(identical(fz$api_case(13L, 3L)$label, fz$api_case(12L, 3L)$label))
  callers <- vapply(1:300, function(i) fz$api_case(i, 1L)$caller, "")
  expect_setequal(unique(callers), names(fz$api_callers))
})

test_that("a random slice of hostile calls neither crashes, hangs, returns silent non-finite values nor fails unclearly", {
  skip_on_os("windows")
  fz <- load_fuzz_api()
  res <- fz$api_run(30L, seed = 20260318L, timeout = 30)
  expect_false(anyNA(res$outcome))
  bad <- res[res$outcome %in% c("crash", "hang", "nonfinite", "unclear"), ]
  expect(nrow(bad) == 0,
         paste0("hostile calls that failed (reproduce with ",
                "api_eval(api_case(id, 20260318))):\n",
                paste(sprintf("  case %d [%s] %s: %s", bad$id, bad$label, bad$outcome,
                              bad$message), collapse = "\n")))
  # The slice reaches both fits and refusals, so it is not vacuous.
  expect_true(any(res$outcome %in% c("result", "warning")))
  expect_true(any(res$outcome == "error"))
})
