# Plots of paths, traces and schedules draw on a null device and restore the
# graphics state; the schedule plot returns the counts it drew.

set.seed(40)
n <- 80
p <- 15
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rnorm(n)

with_null_device <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  old <- graphics::par("mfrow")
  force(code)
  expect_equal(graphics::par("mfrow"), old)
}

test_that("plot_schedule draws the three schedules and returns their counts", {
  with_null_device({
    counts <- plot_schedule(n_iter = 100, k = 10, start_size = 1000)
  })
  expect_equal(dim(counts), c(101L, 3L))
  expect_equal(colnames(counts), c("inverse", "geometric", "linear"))
  for (s in colnames(counts)) {
    expect_equal(unname(counts[, s]),
                 fsa_schedule(0:100, n_iter = 100, k = 10, start_size = 1000, schedule = s))
  }
  # the shapes: all start at start_size; inverse reaches k at n_iter / 2
  expect_equal(unname(counts["0", ]), rep(1000L, 3))
  expect_equal(unname(counts["50", "inverse"]), 10L)
  expect_true(all(diff(counts[, "linear"]) <= 0))
  expect_gt(counts["50", "geometric"], 10L)
  # a subset, and mu = 0 makes inverse a straight line from start_size to k
  with_null_device({
    lin <- plot_schedule(n_iter = 100, k = 10, start_size = 1000, mu = 0, schedules = "inverse")
  })
  expect_equal(colnames(lin), "inverse")
  expect_equal(unname(lin[c("1", "25"), 1]), c(980L, 505L))
  expect_error(plot_schedule(schedules = "cosine"), "schedules = \"cosine\" is not available")
  expect_error(plot_schedule(n_iter = -1), "n_iter must be a single whole number")
})

test_that("plot(fit) draws the coefficient path for one and several responses", {
  fit <- fsa(x, y, k = c(10, 5, 3, 1), n_iter = 40)
  with_null_device(expect_invisible(plot(fit)))
  with_null_device(expect_no_error(plot(fit, label = TRUE)))
  single <- fsa(x, y, k = 2, n_iter = 40)
  with_null_device(expect_no_error(plot(single)))
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  multi <- fsa(x, g, family = "multinomial", k = c(6, 2), n_iter = 40)
  with_null_device(expect_no_error(plot(multi)))
  expect_error(plot(fit, type = "curves"), "type = \"curves\" is not available; use one of \"path\"")
})

test_that("plot titles and labels given by the user replace the defaults", {
  fit <- fsa(x, y, k = c(5, 2), n_iter = 30, trace = TRUE)
  with_null_device(expect_no_error(plot(fit, main = "Path", xlab = "k", col = 1:3)))
  with_null_device(expect_no_error(plot(fit, type = "trace", main = "Annealing", ylab = "b")))
})

test_that("the trace records the annealing and plot(type = 'trace') draws it", {
  # the trace records the annealing, before any refinement of the coefficients
  fit <- fsa(x, y, k = c(3, 1), n_iter = 30, n_warmup = 2, trace = TRUE, refine = FALSE)
  tr <- fit$trace
  expect_length(tr$size, 32L)
  expect_equal(tr$size[1], p)
  expect_equal(tr$size[32], 3L)
  expect_true(all(diff(tr$size) <= 0))
  expect_equal(length(tr$iter), sum(tr$size))
  # the last recorded coefficients are those of the first path point
  last <- tr$iter == 32
  expect_equal(tr$value[last], unname(as.vector(fit$beta[tr$index[last], 1])), tolerance = 1e-6)
  with_null_device(expect_invisible(plot(fit, type = "trace")))
  with_null_device(expect_no_error(plot(fit, type = "trace", label = TRUE)))
})

test_that("a fit over several ridge values plots the trace of the annealing its values share", {
  grid <- fsa(x, y, k = c(3, 1), n_iter = 30, ridge = c(0, 0.1, 1), trace = TRUE)
  # one annealing, at the smallest value, serves every value
  expect_equal(vapply(grid$trace, `[[`, numeric(1), "ridge"), c(0, 0, 0))
  expect_identical(grid$trace[[1]]$value, grid$trace[[3]]$value)
  with_null_device(expect_invisible(plot(grid, type = "trace")))
  with_null_device(expect_no_error(plot(grid, type = "trace", ridge = 1)))
  expect_error(plot(grid), "give ridge = one of 0, 0.1, 1")
  # without the search each value anneals its own path: its trace needs ridge
  own <- fsa(x, y, k = c(3, 1), n_iter = 30, ridge = c(0, 1), trace = TRUE, search = "none")
  expect_equal(vapply(own$trace, `[[`, numeric(1), "ridge"), c(0, 1))
  expect_error(plot(own, type = "trace"), "give ridge = one of 0, 1")
  with_null_device(expect_no_error(plot(own, type = "trace", ridge = 1)))
})

test_that("a trace plot without a recorded trace says how to get one", {
  plain <- fsa(x, y, k = 2, n_iter = 20)
  expect_error(plot(plain, type = "trace"), "refit with trace = TRUE")
  set.seed(1)
  batched <- fsa(x, y, k = 2, n_iter = 20, batch_size = 20, trace = TRUE)
  expect_length(batched$trace$size, 0)
  expect_error(plot(batched, type = "trace"), "trace is empty.*batch_size = 0")
})

test_that("fsa_schedule's defaults describe the schedule fsa() runs by default", {
  fit <- fsa(x, y, k = 3, n_iter = 10, trace = TRUE)
  # size[e] is the number of features active during epoch e, so the counts
  # kept after epochs 1 to 9 are its elements 2 to 10
  expect_equal(fit$trace$size[-1], fsa_schedule(1:9, n_iter = 10, k = 3, start_size = p))
  expect_equal(formals(fsa_schedule)$mu, formals(kelvane:::fsa.default)$mu)
  expect_equal(formals(plot_schedule)$mu, formals(kelvane:::fsa.default)$mu)
})
