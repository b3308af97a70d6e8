# The R side's loss formulas (one home: R/losses.R) against the native loss of
# a fit, for every family and margin loss.

test_that("fsa_family_loss() gives the native loss at the fit's linear predictor", {
  set.seed(11)
  n <- 60
  x <- matrix(rnorm(n * 5), n, 5)
  lp <- x[, 1] - 0.5 * x[, 2]
  w <- rep(c(1, 2, 0.5), length.out = n)
  cls <- cut(lp + rnorm(n), c(-Inf, -0.5, 0.5, Inf), labels = c("a", "b", "c"))
  cases <- list(
    gaussian = list(y = lp + rnorm(n)),
    poisson = list(y = rpois(n, exp(lp / 2))),
    multinomial = list(y = cls),
    mgaussian = list(y = cbind(lp, -lp) + rnorm(2 * n)),
    cox = list(y = cbind(rexp(n, exp(lp / 2)), rbinom(n, 1, 0.7)))
  )
  for (loss in c("logistic", "lorenz", "huberized_hinge", "hinge")) {
    cases[[paste0("binomial/", loss)]] <- list(y = lp + rnorm(n) > 0, loss = loss)
  }
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    family <- sub("/.*", "", nm)
    loss <- if (is.null(cs$loss)) "logistic" else cs$loss
    fit <- fsa(x, cs$y, family = family, loss = loss, k = 3, n_iter = 30, weights = w,
               refine = FALSE)
    args <- kelvane:::check_fsa_args(x, cs$y, family = family, loss = loss, weights = w)
    f <- matrix(fit$training$link[, , 1], n)
    expect_equal(kelvane:::fsa_family_loss(family, args$loss_type, f, args$y, args$weights),
                 unname(fit$loss), tolerance = 1e-10, info = nm)
  }
})
