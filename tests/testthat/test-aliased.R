# Aliased columns (linear combinations of the other columns of a support and
# the intercept): reported as glm() reports them, with coefficient 0 where
# glm() gives NA, a warning, and df counting the columns fitted, so that the
# information criteria count what was fitted.

test_that("a duplicated column is aliased as in lm(): coefficient 0, df the rank, a warning", {
  skip_if_not_installed("MASS")
  x <- as.matrix(MASS::Boston[, -14])
  x <- cbind(x, lstat2 = x[, "lstat"])
  y <- MASS::Boston$medv
  expect_warning(fit <- fsa(x, y, k = c(14, 13, 5)), "aliased columns .* at k = 14")
  ref <- stats::lm(y ~ x)
  # lm's NA is the later copy; the fit leaves it at 0 with the same fitted values
  expect_true(is.na(coef(ref)[["xlstat2"]]))
  cf <- coef(fit, k = 14)
  expect_equal(cf["lstat2", 1], 0)
  expect_equal(unname(as.double(cf[c("(Intercept)", colnames(x)[1:13]), 1])),
               unname(coef(ref)[1:14]), tolerance = 1e-8)
  expect_equal(fit$convergence$aliased, c(1L, 0L, 0L))
  expect_equal(unname(fit$df), c(13L, 13L, 5L))
  expect_length(fit$selected$k14, 14)
  # the likelihood counts what was fitted, as lm's does
  expect_equal(attr(logLik(fit, k = 14), "df"), attr(logLik(ref), "df"))
  expect_equal(unname(AIC(fit)[1]), AIC(ref), tolerance = 1e-8)
  expect_match(capture.output(print(fit)), "aliased", all = FALSE)
})

test_that("aliased interaction columns of a Poisson design match glm()'s NA count", {
  skip_if_not_installed("MASS")
  d <- MASS::quine
  x <- model.matrix(Days ~ .^2, d)[, -1]
  ref <- stats::glm(d$Days ~ x, family = poisson())
  na <- sum(is.na(coef(ref)))
  expect_gt(na, 0)
  fit <- suppressWarnings(fsa(x, d$Days, family = "poisson", k = ncol(x)))
  expect_equal(fit$convergence$aliased, na)
  expect_equal(unname(fit$df), ncol(x) - na)
  expect_equal(as.double(logLik(fit)), as.double(logLik(ref)), tolerance = 1e-8)
  expect_equal(attr(logLik(fit), "df"), attr(logLik(ref), "df"))
})

test_that("a ridge penalty leaves no column aliased", {
  skip_if_not_installed("MASS")
  x <- as.matrix(MASS::Boston[, -14])
  x <- cbind(x, lstat2 = x[, "lstat"])
  fit <- fsa(x, MASS::Boston$medv, k = 14, ridge = 0.1)
  expect_equal(fit$convergence$aliased, 0L)
  cf <- coef(fit)
  # the penalty splits the coefficient evenly between the copies
  expect_equal(cf["lstat2", 1], cf["lstat", 1], tolerance = 1e-8)
})

test_that("the search does not stop at a support with aliased columns", {
  # bloodbrain's vsa_acid is a linear combination of other descriptors; a
  # support holding it and them has a singular model that hides every
  # exchange, and the search used to end there at sizes 10 and 20
  x <- bloodbrain$x
  y <- bloodbrain$y
  fit <- fsa(x, y, k = c(20, 10, 5, 2))
  expect_equal(fit$convergence$aliased, c(0L, 0L, 0L, 0L))
  for (j in seq_along(fit$k)) {
    s <- fit$selected[[j]]
    expect_false(anyNA(coef(stats::lm(y ~ x[, s]))), label = paste("k =", fit$k[j]))
  }
  # and it fits better than the support with the aliased column did
  expect_lt(deviance(fit)[["k10"]], 46)
})
