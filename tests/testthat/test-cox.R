# The Cox family: negative log partial likelihood with Breslow ties.

cox_probe <- function(lp, time, status, weights = NULL) {
  family_probe(lp, cbind(time, status), family = 5, weights = weights)
}

test_that("the worked cases give their losses and derivatives", {
  # no events
  none <- cox_probe(c(0.5, -1, 2), c(1, 2, 3), c(0, 0.5, 0))
  expect_identical(none$loss, 0)
  expect_equal(none$dloss[, 1], c(0, 0, 0))
  # one row, an event, with weight w: loss w log w, derivative 0
  for (w in c(1, 2.5)) {
    one <- cox_probe(0, 4, 1, weights = w)
    expect_equal(one$loss, w * log(w), tolerance = 1e-14)
    expect_equal(one$dloss[, 1], 0)
  }
  # two tied events: both risk sums are 2
  tied <- cox_probe(c(0, 0), c(5, 5), c(1, 1))
  expect_equal(tied$loss, 2 * log(2))
  expect_equal(tied$dloss[, 1], c(0, 0))
  # times 1, 2, 3, all events
  three <- cox_probe(c(0, 0, 0), c(1, 2, 3), c(1, 1, 1))
  expect_equal(three$loss, log(3) + log(2))
  expect_equal(three$dloss[, 1], c(1 / 3 - 1, 1 / 3 + 1 / 2 - 1, 1 / 3 + 1 / 2 + 1 - 1))
  # status 0.5 is censored, status 2 an event
  st <- cox_probe(c(0, 0, 0), c(1, 2, 3), c(2, 0.5, 2))
  ref <- cox_probe(c(0, 0, 0), c(1, 2, 3), c(1, 0, 1))
  expect_equal(st, ref)
  expect_equal(st$loss, log(3))
})

test_that("the general formulas hold with ties, weights and a clamped predictor", {
  lp <- c(0.3, -0.2, 100, 1, -0.5, 0.7)
  time <- c(2, 1, 2, 3, 1, 2)
  status <- c(1, 1, 0, 1, 1, 1)
  w <- c(1, 2, 0.5, 1.5, 1, 0.25)
  pr <- cox_probe(lp, time, status, w)
  z <- pmin(pmax(lp, -30), 30)
  risk <- vapply(time, function(t) sum((w * exp(z))[time >= t]), 0)
  ev <- status > 0.5
  expect_equal(pr$loss, -sum((w * (z - log(risk)))[ev]), tolerance = 1e-12)
  haz <- vapply(time, function(t) sum((w / risk)[ev & time <= t]), 0)
  expect_equal(pr$dloss[, 1], w * exp(z) * haz - w * ev, tolerance = 1e-10)
  # a predictor of 100 is treated as 30
  expect_equal(pr, cox_probe(replace(lp, 3, 30), time, status, w))
})

test_that("tied rows in any input order give the same tie groups", {
  lp <- c(0.1, 0.4, -0.3, 0.2, 0)
  time <- c(3, 1, 3, 2, 3)
  status <- c(1, 0, 1, 1, 0)
  base <- cox_probe(lp, time, status)
  for (perm in list(c(5, 4, 3, 2, 1), c(2, 3, 1, 5, 4), c(3, 5, 1, 4, 2))) {
    pr <- cox_probe(lp[perm], time[perm], status[perm])
    expect_equal(pr$loss, base$loss, tolerance = 1e-14)
    expect_equal(pr$dloss[, 1], base$dloss[perm, 1], tolerance = 1e-12)
  }
  # -0 and +0 are the same time
  expect_equal(cox_probe(c(0, 0), c(-0, 0), c(1, 1))$loss, 2 * log(2))
})

test_that("the latest rows with weight 0 have a zero risk sum and stay finite", {
  pr <- cox_probe(c(0, 0, 0), c(1, 2, 3), c(1, 1, 1), weights = c(1, 0, 0))
  expect_identical(pr$loss, 0)
  expect_equal(pr$dloss[, 1], c(0, 0, 0))
  expect_true(all(is.finite(pr$dloss)))
})

test_that("the loss and the fitted coefficients agree with coxph using Breslow ties", {
  skip_if_not_installed("survival")
  set.seed(17)
  n <- 100
  x <- matrix(rnorm(n * 4), n, 4)
  w <- runif(n, 0.5, 2)
  o <- rnorm(n, sd = 0.3)
  tm <- sample(1:12, n, replace = TRUE)
  st <- rbinom(n, 1, 0.7)
  y <- cbind(tm, st)
  ref <- survival::coxph(survival::Surv(tm, st) ~ x + offset(o), weights = w, ties = "breslow",
                         control = survival::coxph.control(eps = 1e-10, iter.max = 100))
  f0 <- fit_dense(x, y, family = 5, weights = w, offset = matrix(o), n_iter = 0)
  expect_equal(f0$loss, -ref$loglik[1] / sum(w), tolerance = 1e-12)
  f <- fit_dense(x, y, family = 5, weights = w, offset = matrix(o), n_iter = 2000, eta = 100,
                 momentum = 0.8, cap_eta = TRUE, intercept = FALSE)
  expect_lt(max(abs(f$coefs[[1]][, 1] - coef(ref)) / abs(coef(ref))), 1e-4)
  expect_equal(f$loss, -ref$loglik[2] / sum(w), tolerance = 1e-8)
  expect_equal(f$eta_cap, 1.9 / (power_bound(x, w) * 0.25), tolerance = 1e-8)
  # the intercept gradient of the partial likelihood is zero: with an intercept the
  # working intercept stays 0
  g <- fit_dense(x, y, family = 5, weights = w, offset = matrix(o), n_iter = 50, eta = 0.5)
  expect_equal(g$a0[1, 1], -sum(g$xm * g$coefs[[1]][, 1]), tolerance = 1e-10)
})

test_that("Cox fits never use mini-batches, but the initial bound takes the row blocks", {
  set.seed(18)
  n <- 60
  x <- matrix(rnorm(n * 5), n, 5)
  x[41:60, ] <- 3 * x[41:60, ]
  y <- cbind(rexp(n), rbinom(n, 1, 0.8))
  full <- fit_dense(x, y, family = 5, n_iter = 5, eta = 0.01)
  mb <- fit_dense(x, y, family = 5, n_iter = 5, eta = 0.01, batch_size = 10)
  expect_identical(mb, full)
  capped <- fit_dense(x, y, family = 5, n_iter = 5, eta = 100, cap_eta = TRUE, batch_size = 10)
  z <- standardized(x, rep(1, n))
  starts <- trunc((0:2 / 3) * (n - 10))
  blocks <- vapply(starts, function(s) power_iter(z[s + 1:10, ], rep(1, 10), 8), 0)
  lmax <- max(power_iter(z, rep(1, n)), blocks)
  expect_gt(max(blocks), power_iter(z, rep(1, n)))
  expect_equal(capped$eta_cap, 1.9 / (lmax * 0.25), tolerance = 1e-8)
  expect_identical(capped$npasses, 5L)
  no_blocks <- fit_dense(x, y, family = 5, n_iter = 5, eta = 100, cap_eta = TRUE)
  expect_equal(no_blocks$eta_cap, 1.9 / (power_iter(z, rep(1, n)) * 0.25), tolerance = 1e-8)
})

test_that("Cox failures reach R with their messages", {
  x <- matrix(rnorm(20), 10, 2)
  expect_error(fit_dense(x, cbind(c(1:9, NaN), 1), family = 5, n_iter = 1),
               "sort_index(): detected NaN", fixed = TRUE)
  expect_error(fit_dense(x, cbind(c(1:9, NA), 1), family = 5, n_iter = 0),
               "sort_index(): detected NaN", fixed = TRUE)
  expect_error(fit_dense(x, matrix(1:10, 10, 1), family = 5, n_iter = 1),
               "Mat::col(): index out of bounds", fixed = TRUE)
  expect_error(fit_dense(x, matrix(0, 10, 0), weights = rep(1, 10), family = 5, n_iter = 1),
               "Mat::col(): index out of bounds", fixed = TRUE)
})
