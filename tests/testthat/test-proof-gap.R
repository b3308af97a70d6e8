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

test_that("a size the budget leaves unproved reports a gap that bounds the best subset", {
  d <- gap_design(1, p = 30, n = 60)
  n <- nrow(d$x)
  fit <- fsa(d$x, d$y, k = 12:1, search = "exact")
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
