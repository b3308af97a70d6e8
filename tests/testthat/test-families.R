# Family losses and derivatives at chosen linear predictors (set through the
# offset), read back through the loss of an epoch-free fit and the first step
# of an identity design (see family_probe in helper-engine.R).

test_that("two-class margin losses and derivatives match their formulas at the break points", {
  cases <- data.frame(
    loss_type = c(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 7),
    u = c(0, 1000, -1000, 2, 1, 0, -1, 3, 1, 0.9, 1.1, 0.5, 2, 1, 1.5, 0, 0.2),
    loss = c(log(2), 0, 1000, log1p(exp(-2)), 0, log(2), log1p(4), 0, 0.025, 0.1, 0, 0.5, 0,
             0, 0, 1, 0.8),
    # derivative for label +1; the label -1 row with predictor -u has its negative
    d = c(-0.5, 0, -1, -1 / (exp(2) + 1), 0, -1, -0.8, 0, -0.5, -1, 0, -1, 0, -1, 0, -1, -1)
  )
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    # rows: label +1 at predictor u, label -1 at predictor -u (same margin)
    pr <- family_probe(c(cs$u, -cs$u), c(1, -1), family = 1, loss_type = cs$loss_type)
    info <- sprintf("loss_type %d, margin %g", cs$loss_type, cs$u)
    expect_equal(pr$loss, 2 * cs$loss, tolerance = 1e-12, info = info)
    expect_equal(pr$dloss[, 1], c(cs$d, -cs$d), tolerance = 1e-12, info = info)
  }
})

test_that("two-class losses are finite at extreme margins and use only column 0 of y", {
  expect_equal(family_loss(c(1000, -1000), c(1, 1), family = 1, loss_type = 0), 500)
  expect_equal(family_loss(c(-1e300, 1e300), c(1, -1), family = 1, loss_type = 0), 1e300)
  y <- cbind(c(1, -1, 1), c(99, -5, 3))
  expect_equal(family_loss(c(0.3, 0.2, -2), y, family = 1),
               family_loss(c(0.3, 0.2, -2), y[, 1], family = 1))
})

test_that("weights scale the losses and derivatives, and a zero weight removes a row", {
  lp <- c(0.4, -1.2, 2)
  y <- c(1, -1, -1)
  w <- c(2, 0, 0.5)
  for (lt in 0:3) {
    full <- family_probe(lp, y, family = 1, loss_type = lt)
    wt <- family_probe(lp, y, family = 1, loss_type = lt, weights = w)
    per_row <- vapply(1:3, function(i) family_probe(lp[i], y[i], 1, lt)$loss, 0)
    expect_equal(wt$loss, sum(w * per_row), tolerance = 1e-12)
    expect_equal(wt$dloss[, 1], w * full$dloss[, 1], tolerance = 1e-12)
    expect_identical(wt$dloss[2, 1], 0)
  }
})

test_that("gaussian and mgaussian give the same loss and derivative on one column", {
  lp <- c(1.5, -2, 0.25, 3)
  y <- c(1, 1, -1, 0)
  w <- c(1, 2, 0, 0.5)
  g <- family_probe(lp, y, family = 0, weights = w)
  mg <- family_probe(lp, y, family = 4, weights = w)
  expect_equal(g$loss, 0.5 * sum(w * (lp - y)^2), tolerance = 1e-12)
  expect_equal(g$dloss[, 1], w * (lp - y), tolerance = 1e-12)
  expect_identical(g, mg)
  # several response columns: one loss summed over columns, one derivative per column
  y2 <- cbind(y, rev(y))
  lp2 <- cbind(lp, 2 * lp)
  m2 <- family_probe(lp2, y2, family = 4, weights = w)
  expect_equal(m2$loss, 0.5 * sum(w * (lp2 - y2)^2), tolerance = 1e-12)
  expect_equal(m2$dloss, unname(w * (lp2 - y2)), tolerance = 1e-12)
})

test_that("poisson clamps the predictor to [-30, 30] in the loss and in the derivative", {
  lp <- c(50, -50, 30, 1)
  y <- c(2, 3, 0, 4)
  z <- pmin(pmax(lp, -30), 30)
  pr <- family_probe(lp, y, family = 2)
  expect_equal(pr$loss, sum(exp(z) - y * z), tolerance = 1e-12)
  expect_equal(pr$dloss[, 1], exp(z) - y, tolerance = 1e-12)
  # outside the band the derivative does not vanish
  expect_equal(pr$dloss[2, 1], exp(-30) - 3, tolerance = 1e-12)
  expect_equal(family_loss(50, 2, family = 2), family_loss(30, 2, family = 2))
})

test_that("multinomial gives equal probabilities for equal predictors and handles all-zero rows", {
  lp <- rbind(c(0, 0, 0), c(2, 2, 2), c(1000, 1000, 0), c(1, 2, 3))
  y <- rbind(c(1, 0, 0), c(0, 0, 0), c(0, 1, 0), c(0, 0, 1))
  w <- c(1, 2, 1, 0.5)
  pr <- family_probe(lp, y, family = 3, weights = w)
  a <- lp - apply(lp, 1, max)
  s <- rowSums(exp(a))
  p <- exp(a) / s
  expect_equal(p[1, ], rep(1 / 3, 3))
  expect_equal(pr$loss, -sum(w * (rowSums(y * a) - log(s))), tolerance = 1e-12)
  expect_equal(pr$dloss, w * (p - y), tolerance = 1e-12)
  # the all-zero row: log of the row sum, derivative w * p
  expect_equal(pr$dloss[2, ], rep(2 / 3, 3), tolerance = 1e-12)
  expect_equal(family_loss(lp[2, , drop = FALSE], y[2, , drop = FALSE], family = 3), log(3))
  # no overflow for huge equal leaders
  expect_equal(pr$dloss[3, ], c(0.5, -0.5, 0), tolerance = 1e-12)
})
