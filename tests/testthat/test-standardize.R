# Weighted column centring and scaling, and the mapping back to the input scale.

test_that("the worked example: weighted mean, population scale and mapping back", {
  x <- matrix(c(1, 3))
  w <- c(3, 1)
  f0 <- fit_dense(x, c(0, 0), weights = w, n_iter = 0)
  expect_equal(f0$xm, matrix(1.5, 1, 1))
  expect_equal(f0$xsd, matrix(sqrt(0.75), 1, 1))
  # one step from zero with eta 1 leaves beta = z' W r / 4 and a0 = sum(W r) / 4;
  # the residuals r solve beta = 2 and a0 = 0.5 on the working scale
  z <- (c(1, 3) - 1.5) / sqrt(0.75)
  expect_equal(z, c(-0.5773503, 1.7320508), tolerance = 1e-7)
  r <- solve(rbind(w, w * z) / 4, c(0.5, 2))
  f <- fit_dense(x, r, weights = w, n_iter = 1, eta = 1, trace = TRUE)
  expect_equal(f$coefs[[1]][1, 1], 2 / sqrt(0.75))
  expect_equal(f$coefs[[1]][1, 1], 2.3094011, tolerance = 1e-7)
  expect_equal(f$a0[1, 1], 0.5 - 1.5 * 2 / sqrt(0.75))
  expect_equal(f$a0[1, 1], -2.9641016, tolerance = 1e-7)
  # the trace reports the coefficient on the input scale as well
  expect_equal(f$trace$value, 2 / sqrt(0.75))
})

test_that("a constant column gets scale 1, a zero working column and a zero coefficient", {
  set.seed(7)
  x <- cbind(rnorm(30), 1, rnorm(30), 0)
  y <- x[, 1] - x[, 3] + rnorm(30)
  f <- fit_dense(x, y, n_iter = 50, eta = 0.5)
  expect_equal(as.vector(f$xsd)[c(2, 4)], c(1, 1))
  expect_equal(as.vector(f$xm)[c(2, 4)], c(1, 0))
  expect_identical(f$coefs[[1]][c(2, 4), 1], c(0, 0))
  # a tiny positive scale is kept as it is
  x2 <- cbind(rnorm(30), 1 + c(1e-12, rep(0, 29)))
  g <- fit_dense(x2, y, n_iter = 0)
  expect_gt(g$xsd[1, 2], 0)
  expect_lt(g$xsd[1, 2], 1e-12)
})

test_that("NaN in a column gives NaN mean and scale; the rule for non-positive scales keeps NaN", {
  x <- cbind(c(1, NaN, 3, 4), c(1, 2, 3, 5))
  f <- fit_dense(x, c(1, 2, 3, 4), n_iter = 0)
  expect_true(is.nan(f$xm[1, 1]))
  expect_true(is.nan(f$xsd[1, 1]))
  expect_false(is.nan(f$xsd[1, 2]))
  f2 <- fit_dense(x, c(1, 2, 3, 4), n_iter = 0, standardize = FALSE)
  expect_identical(f2$xsd[1, 1], 1)
})

test_that("standardize FALSE centres without scaling and returns the working coefficients", {
  set.seed(8)
  x <- cbind(rnorm(40, sd = 3), rnorm(40, mean = 2))
  w <- runif(40, 0.5, 1.5)
  y <- 2 + x %*% c(0.5, -1) + rnorm(40)
  f <- fit_dense(x, y, weights = w, n_iter = 1, eta = 0.7, standardize = FALSE)
  expect_identical(f$xsd, matrix(1, 1, 2))
  xm <- colSums(w * x) / sum(w)
  expect_equal(as.vector(f$xm), xm)
  xc <- sweep(x, 2, xm)
  # one step from zero: beta = 0.7 * xc' W y / sum_w, a0 = 0.7 * sum(W y) / sum_w
  beta <- 0.7 * drop(crossprod(xc, w * y)) / sum(w)
  a0w <- 0.7 * sum(w * y) / sum(w)
  expect_equal(f$coefs[[1]][, 1], beta)
  expect_equal(f$a0[1, 1], a0w - sum(xm * beta))
})

test_that("intercept FALSE still centres the design and reports zero intercepts", {
  set.seed(9)
  x <- matrix(rnorm(80, mean = 3), 40, 2)
  w <- runif(40, 0.5, 1.5)
  y <- 5 + x %*% c(1, -2) + rnorm(40)
  f <- fit_dense(x, y, weights = w, n_iter = 300, eta = 1, momentum = 0.5, intercept = FALSE)
  expect_identical(f$a0, matrix(0, 1, 1))
  xc <- sweep(x, 2, colSums(w * x) / sum(w))
  ref <- coef(lm(y ~ 0 + xc, weights = w))
  expect_equal(unname(f$coefs[[1]][, 1]), unname(ref), tolerance = 1e-6)
  # the multi-column families report an m x n_k matrix of zeros
  g <- fit_dense(x, cbind(y, -y), family = 4, n_iter = 3, intercept = FALSE)
  expect_identical(g$a0, matrix(0, 2, 1))
})
