# search = "exact" on designs past the default proof's reach: every size it
# proves is the best subset (checked by enumeration), and a size whose
# bounds do not close within the budget reports a gap that bounds its
# distance to the best subset from above.

gap_design <- function(seed, p, n) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n) %*% chol(stats::toeplitz(0.85^(0:(p - 1))))
  y <- drop(x[, c(2, 8, 15)] %*% c(1, -1, 1) + rnorm(n))
  list(x = x, y = y)
}

# The least residual sum of squares over every support of size k.
best_rss <- function(x, y, k) {
  rss <- function(s) sum(stats::lm.fit(cbind(1, x[, s, drop = FALSE]), y)$residuals^2)
  min(apply(utils::combn(ncol(x), k), 2, rss))
}

test_that("the exact search proves the best subset where the swap-optimal one is not", {
  # 22 columns (past the 25-subset ratio of the default proof for the whole
  # path); at size 3 the exchanges stop at a support that is not the best
  d <- gap_design(5, p = 22, n = 40)
  n <- nrow(d$x)
  swap <- fsa(d$x, d$y, k = 3:1, search = "swap")
  exact <- fsa(d$x, d$y, k = 3:1, search = "exact")
  best <- vapply(3:1, function(k) best_rss(d$x, d$y, k), numeric(1))
  expect_gt(2 * n * swap$loss[["k3"]], best[1] * (1 + 1e-6))
  expect_equal(unname(2 * n * exact$loss), best, tolerance = 1e-10)
  expect_equal(exact$convergence$certificate, rep("exact", 3))
  expect_equal(exact$convergence$gap, c(0, 0, 0))
})

test_that("squared error is proved at every size on 30 and on 40 columns", {
  # the swap-optimal supports of these designs miss the best at some sizes
  for (p in c(30, 40)) {
    d <- gap_design(1, p = p, n = 60)
    n <- nrow(d$x)
    fit <- fsa(d$x, d$y, k = 12:1, search = "exact")
    expect_equal(fit$convergence$certificate, rep("exact", 12))
    expect_equal(fit$convergence$gap, rep(0, 12))
    for (k in 1:3) {
      expect_equal(2 * n * fit$loss[[paste0("k", k)]], best_rss(d$x, d$y, k), tolerance = 1e-9)
    }
  }
  # where it is cheap, the default proves every size too
  d <- gap_design(2, p = 28, n = 80)
  expect_true(all(fsa(d$x, d$y)$convergence$certificate == "exact"))
})

test_that("the proof with a ridge penalty and kept columns is the best by enumeration", {
  # unstandardized columns: the objective is RSS / (2 n) + ridge |b|^2, the
  # intercept unpenalised and the kept column 4 in every support
  d <- gap_design(3, p = 16, n = 30)
  n <- nrow(d$x)
  ridge <- 0.05
  xc <- scale(d$x, scale = FALSE)
  yc <- d$y - mean(d$y)
  objective <- function(s) {
    b <- solve(crossprod(xc[, s]) / n + diag(2 * ridge, length(s)), crossprod(xc[, s], yc) / n)
    sum((yc - xc[, s] %*% b)^2) / (2 * n) + ridge * sum(b^2)
  }
  fit <- fsa(d$x, d$y, k = 5:2, ridge = ridge, standardize = FALSE, keep = 4, search = "exact")
  expect_equal(fit$convergence$certificate, rep("exact", 4))
  for (k in 2:5) {
    subsets <- utils::combn(setdiff(1:16, 4), k - 1)
    best <- min(apply(subsets, 2, function(s) objective(c(4, s))))
    b <- coef(fit, k = k)[-1]
    got <- fit$loss[[paste0("k", k)]] + ridge * sum(b^2)
    expect_true(4 %in% fit$selected[[paste0("k", k)]])
    expect_equal(got, best, tolerance = 1e-9)
  }
})

test_that("a design with an aliased column is proved by the branch and bound", {
  # without ridge the duplicated column makes the cross-products singular,
  # where the exhaustive search of leaps does not apply
  d <- gap_design(4, p = 15, n = 40)
  x <- cbind(d$x, d$x[, 8])
  fit <- fsa(x, d$y, k = 4:1, search = "exact")
  expect_equal(fit$convergence$certificate, rep("exact", 4))
  for (k in 1:4) {
    expect_equal(2 * 40 * fit$loss[[paste0("k", k)]], best_rss(x, d$y, k), tolerance = 1e-9)
  }
})

test_that("a size the budget leaves unproved reports a gap that bounds the best subset", {
  # two responses: squared error that only the branch and bound proves
  d <- gap_design(1, p = 30, n = 60)
  set.seed(11)
  d$y <- cbind(d$y, d$y + rnorm(60))
  n <- nrow(d$x)
  best_rss <- function(x, y, k) {
    rss <- function(s) sum(stats::lm.fit(cbind(1, x[, s, drop = FALSE]), y)$residuals^2)
    min(apply(utils::combn(ncol(x), k), 2, rss))
  }
  fit <- fsa(d$x, d$y, family = "mgaussian", k = 12:1, search = "exact")
  open <- fit$convergence$gap > 0
  expect_true(any(open))
  expect_true(all(fit$convergence$certificate[open] != "exact"))
  for (k in 1:3) {
    j <- which(fit$k == k)
    best <- best_rss(d$x, d$y, k)
    got <- 2 * n * fit$loss[[j]]
    expect_gte(got, best * (1 - 1e-10))
    # the objective is at most gap above the best possible: the bound holds
    expect_lte(got * (1 - fit$convergence$gap[j]), best * (1 + 1e-10))
  }
  expect_match(capture.output(print(fit)), "not proved within the search's budget, at most this far above the best possible: k = 12: [0-9.]+%", all = FALSE)
})

test_that("the smallest sizes the logistic branch and bound leaves open are proved by enumeration", {
  set.seed(7)
  n <- 200
  p <- 20
  x <- matrix(rnorm(n * p), n) %*% chol(stats::toeplitz(0.6^(0:(p - 1))))
  y <- stats::rbinom(n, 1, stats::plogis(drop(x[, c(3, 9, 14)] %*% c(1, -1, 0.8))))
  fit <- fsa(x, y, family = "binomial", k = 8:1, search = "exact")
  cert <- stats::setNames(fit$convergence$certificate, fit$k)
  expect_equal(unname(cert[c("2", "1")]), c("exact", "exact"))
  # the larger sizes stay open here, each with the gap of its bounds
  expect_true(all(fit$convergence$gap[cert != "exact"] > 0))
  deviance_of <- function(s) stats::deviance(stats::glm(y ~ x[, s, drop = FALSE], family = stats::binomial))
  for (k in 1:2) {
    best <- min(apply(utils::combn(p, k), 2, deviance_of))
    expect_equal(2 * n * fit$loss[[paste0("k", k)]], best, tolerance = 1e-7)
  }
})
