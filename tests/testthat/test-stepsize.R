# Step-size control of full-data epochs: a non-finite loss quarters the rate
# and restarts from zero, the fifth rise halves it, and losses within the
# tolerance of the best one leave it alone.

one_column <- function(n = 30, seed = 13) {
  set.seed(seed)
  x <- matrix(rnorm(n), n, 1)
  y <- 2 * x[, 1] + rnorm(n)
  list(x = x, y = y - mean(y))
}

test_that("a non-finite loss quarters eta, restarts from zero and does not count the epoch", {
  sd <- score_design(c(5, 3, 2, 1))
  # epoch 1 steps to coefficients of order 1e200, so the loss of epoch 2 overflows;
  # epoch 3 starts again from zero and epoch 4 overflows again
  f <- fit_dense(sd$x, sd$y, k_seq = 1, n_iter = 4, mu = 0, eta = 1e200, standardize = FALSE,
                 adapt_eta = TRUE, trace = TRUE)
  expect_identical(f$nshrink, 2L)
  expect_identical(f$eta_final, 1e200 * 0.25 * 0.25)
  expect_identical(f$npasses, 2L)
  # only epochs 1 and 3 are recorded, and no pruning followed epoch 2: epoch 3
  # still has the two features that the pruning after epoch 1 kept
  expect_identical(unique(f$trace$iter), c(1L, 3L))
  expect_identical(f$trace$size, c(4L, 2L))
  expect_identical(f$df, 1L)
  # the last epoch reset the coefficients and the intercept
  expect_identical(f$coefs[[1]][, 1], 0)
  expect_identical(f$a0[1, 1], 0)
  expect_equal(f$loss, 0.5 * mean(sd$y^2))
})

test_that("a loss that is never finite shrinks eta every epoch and never prunes", {
  set.seed(14)
  x <- matrix(rnorm(60), 20, 3)
  y <- rnorm(20)
  for (bad in c(Inf, -Inf, NaN, NA)) {
    off <- matrix(c(bad, rep(0, 19)))
    f <- fit_dense(x, y, offset = off, k_seq = 1, n_iter = 5, eta = 0.5, adapt_eta = TRUE,
                   trace = TRUE)
    expect_identical(f$nshrink, 5L)
    expect_equal(f$eta_final, 0.5 * 0.25^5)
    expect_identical(f$npasses, 0L)
    expect_identical(f$df, 3L)
    expect_length(f$trace$loss, 0)
    expect_identical(f$coefs[[1]][, 1], c(0, 0, 0))
    # without the control the epochs run and the non-finite values flow on
    g <- fit_dense(x, y, offset = off, k_seq = 3, n_iter = 5, eta = 0.5, adapt_eta = FALSE)
    expect_identical(g$nshrink, 0L)
    expect_identical(g$npasses, 5L)
    expect_false(any(is.finite(g$coefs[[1]])))
    # mini-batch epochs never shrink the rate
    h <- fit_dense(x, y, offset = off, k_seq = 3, n_iter = 5, eta = 0.5, adapt_eta = TRUE,
                   batch_size = 20)
    expect_identical(h$nshrink, 0L)
    expect_identical(h$eta_final, 0.5)
  }
})

test_that("the fifth rising loss halves eta and the new best loss holds afterwards", {
  d <- one_column()
  # eta 2.5 on a standardized column multiplies the error by -1.5 every epoch
  run <- function(n_iter) {
    fit_dense(d$x, d$y, n_iter = n_iter, eta = 2.5, intercept = FALSE, adapt_eta = TRUE,
              trace = TRUE)
  }
  f5 <- run(5)
  expect_true(all(diff(f5$trace$loss) > 0))
  expect_identical(f5$nshrink, 0L)
  expect_identical(f5$eta_final, 2.5)
  f6 <- run(6)
  expect_true(all(diff(f6$trace$loss) > 0))
  expect_identical(f6$nshrink, 1L)
  expect_identical(f6$eta_final, 1.25)
  # the halved rate contracts (factor -0.25): no rise after the new best loss
  f30 <- run(30)
  expect_identical(f30$nshrink, 1L)
  expect_true(all(diff(f30$trace$loss[6:30]) <= 1e-15))
  expect_identical(f30$npasses, 30L)
  # with momentum, the halving also clears the momentum buffer: the step after it is
  # a plain gradient step at the halved rate
  m6 <- fit_dense(d$x, d$y, n_iter = 7, eta = 3.5, momentum = 0.2, intercept = FALSE,
                  adapt_eta = TRUE, trace = TRUE)
  m5 <- fit_dense(d$x, d$y, n_iter = 6, eta = 3.5, momentum = 0.2, intercept = FALSE,
                  adapt_eta = TRUE, trace = TRUE)
  expect_identical(m5$nshrink, 1L)
  b6 <- m5$coefs[[1]][1, 1] * m5$xsd[1, 1]  # working coefficient after epoch 6
  b5 <- m5$trace$value[5] * m5$xsd[1, 1]     # working coefficient after epoch 5
  z <- (d$x[, 1] - mean(d$x)) / m5$xsd[1, 1]
  grad_at <- function(b) sum(z * (z * b - d$y)) / length(z)
  # epoch 6 saw the fifth rise: velocity cleared before its own gradient was added
  expect_equal(b6, b5 - 1.75 * 0.8 * grad_at(b5), tolerance = 1e-10)
  expect_equal(m6$coefs[[1]][1, 1] * m6$xsd[1, 1],
               b6 - 1.75 * (0.2 * 0.8 * grad_at(b5) + 0.8 * grad_at(b6)), tolerance = 1e-10)
})

test_that("losses within the tolerance of the best loss never shrink eta", {
  d <- one_column()
  # eta just above 2: the error flips sign and grows by 1e-10 per epoch
  f <- fit_dense(d$x, d$y, n_iter = 200, eta = 2 + 1e-10, intercept = FALSE, adapt_eta = TRUE,
                 trace = TRUE)
  expect_identical(f$nshrink, 0L)
  expect_identical(f$eta_final, 2 + 1e-10)
  expect_gt(max(f$trace$loss), f$trace$loss[1])
  # the same oscillation growing faster is stopped
  g <- fit_dense(d$x, d$y, n_iter = 200, eta = 2.05, intercept = FALSE, adapt_eta = TRUE)
  expect_gte(g$nshrink, 1L)
  # an exactly constant loss
  h <- fit_dense(d$x, rep(0, 30), n_iter = 50, eta = 1, adapt_eta = TRUE)
  expect_identical(c(h$nshrink, h$eta_final), c(0, 1))
})

test_that("a pruning that removes features restarts the count of rises", {
  set.seed(19)
  x <- matrix(rnorm(80), 40, 2)
  y <- drop(x %*% c(2, 1)) + rnorm(40)
  y <- y - mean(y)
  # the linear schedule prunes 2 -> 1 after epoch 3 only
  expect_identical(schedule_cpp(1:10, n_iter = 10, k = 1, start_size = 2, schedule = 2),
                   c(2L, 2L, rep(1L, 8)))
  f <- fit_dense(x, y, k_seq = 1, n_iter = 10, schedule = 2, eta = 2.5, intercept = FALSE,
                 adapt_eta = TRUE, trace = TRUE)
  loss <- f$trace$loss
  expect_identical(f$trace$size, c(2L, 2L, 2L, rep(1L, 7)))
  # losses rise through epoch 9: the fifth rise counted after the pruning (epoch 9),
  # not the fifth rise of the size (epoch 6), halves eta
  expect_true(all(diff(loss[1:9]) > 0))
  expect_lt(loss[10], loss[9])
  expect_identical(c(f$nshrink, f$eta_final), c(1, 1.25))
})
