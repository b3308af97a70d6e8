# The R side's loss formulas (one home: the family objects of R/family.R)
# against the native loss of a fit, for every family and margin loss.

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
    # the object the fit's arguments carry, and one built from the name
    expect_equal(args$fam$loss(f, args$y, args$weights), unname(fit$loss), tolerance = 1e-10,
                 info = nm)
    expect_equal(kelvane:::fsa_family(family, loss)$terms(f, args$y, args$weights)$loss,
                 sum(args$weights) * unname(fit$loss), tolerance = 1e-10, info = nm)
  }
})

# The deviances and residuals of the family home against glm(), multinom()
# and coxph() at their own fitted linear predictors, on real data.
test_that("the families' deviances and residuals are glm's, multinom's and coxph's", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  quine <- MASS::quine
  wp <- rep(c(1, 2, 3), length.out = nrow(pima))
  wq <- rep(c(1, 3), length.out = nrow(quine))
  cases <- list(
    gaussian = list(ref = stats::glm(mpg ~ wt + hp, stats::gaussian, mtcars,
                                     weights = rep(1:2, 16)), y = mtcars$mpg),
    binomial = list(ref = stats::glm(type ~ glu + bmi + ped, stats::binomial, pima,
                                     weights = wp), y = 2 * (pima$type == "Yes") - 1),
    poisson = list(ref = stats::glm(Days ~ Eth + Sex + Age, stats::poisson, quine,
                                    weights = wq), y = quine$Days)
  )
  for (fam in names(cases)) {
    ref <- cases[[fam]]$ref
    f <- matrix(stats::predict(ref, type = "link"))
    y <- matrix(cases[[fam]]$y)
    w <- stats::weights(ref)
    expect_equal(sum(w * kelvane:::fsa_unit_deviance(fam, f, y)), deviance(ref),
                 tolerance = 1e-10, info = fam)
    # the deviance from the mean loss: twice the loss above the saturated model's
    expect_equal(2 * sum(w) * (kelvane:::fsa_family_loss(fam, "logistic", f, y, w) -
                                 kelvane:::fsa_saturated_loss(fam, y, w)),
                 deviance(ref), tolerance = 1e-10, info = fam)
    for (type in kelvane:::fsa_residual_types(fam, "logistic")) {
      expect_equal(as.double(kelvane:::fsa_residuals(fam, "logistic", type, f, y, w)),
                   unname(residuals(ref, type = type)), tolerance = 1e-10,
                   info = paste(fam, type))
    }
  }

  # multinomial: the deviance of multinom() at its fitted probabilities
  fgl <- MASS::fgl[MASS::fgl$type %in% c("WinF", "WinNF", "Head"), ]
  fgl$type <- droplevels(fgl$type)
  wf <- rep(c(1, 2), length.out = nrow(fgl))
  mn <- nnet::multinom(type ~ RI + Na + Mg, fgl, weights = wf, trace = FALSE, maxit = 500)
  f <- log(stats::fitted(mn))
  y <- stats::model.matrix(~ type - 1, fgl)
  expect_equal(sum(wf * kelvane:::fsa_unit_deviance("multinomial", f, y)), deviance(mn),
               tolerance = 1e-10)
  expect_equal(2 * sum(wf) * kelvane:::fsa_family_loss("multinomial", NA, f, y, wf),
               deviance(mn), tolerance = 1e-10)

  # Cox: -2 log partial likelihood, the deviance, and the residuals of coxph
  lu <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  wl <- rep(c(1, 2, 0.5), length.out = nrow(lu))
  ys <- cbind(lu$time, as.numeric(lu$status == 2))
  ref <- survival::coxph(survival::Surv(time, status == 2) ~ age + sex + ph.ecog, lu,
                         weights = wl, ties = "breslow")
  f <- as.matrix(lu[, c("age", "sex", "ph.ecog")]) %*% stats::coef(ref)
  expect_equal(2 * sum(wl) * kelvane:::fsa_family_loss("cox", NA, f, ys, wl),
               -2 * ref$loglik[2], tolerance = 1e-10)
  expect_equal(kelvane:::cox_deviance(f, ys[, 1], ys[, 2], wl),
               -2 * ref$loglik[2] - 2 * sum(wl) * kelvane:::fsa_saturated_loss("cox", ys, wl),
               tolerance = 1e-10)
  # several predictors at once, one far from 0 (no overflow): column by column
  # coxph's log partial likelihood at the null fit and at its estimate
  fs <- cbind(0, f, f + 800)
  expect_equal(kelvane:::cox_deviance(fs, ys[, 1], ys[, 2], wl),
               -2 * ref$loglik[c(1, 2, 2)] - 2 * sum(wl) * kelvane:::fsa_saturated_loss("cox", ys, wl),
               tolerance = 1e-10)
  for (type in kelvane:::fsa_residual_types("cox", NA)) {
    expect_equal(kelvane:::fsa_residuals("cox", NA, type, f, ys, wl),
                 unname(residuals(ref, type = type)), tolerance = 1e-8, info = type)
  }
})

# The derivative and curvature row weights of every family's loss against
# finite differences: d1 of the loss, and d2 (the diagonal of the Hessian in
# f; the classes' mean of it for the multinomial) of d1. The hinge has no
# second derivative; its smooth approximation is the logistic loss's form.
test_that("fsa_loss_terms() derivatives match finite differences of its loss", {
  set.seed(5)
  n <- 12
  w <- rep(c(1, 2, 0.5), length.out = n)
  lp <- rnorm(n)
  cls <- sample(3, n, replace = TRUE)
  cases <- list(
    gaussian = list(y = matrix(lp + rnorm(n)), m = 1),
    poisson = list(y = matrix(rpois(n, 2)), m = 1),
    multinomial = list(y = diag(3)[cls, ], m = 3),
    cox = list(y = cbind(round(rexp(n), 1) + 0.1, rbinom(n, 1, 0.7)), m = 1)
  )
  for (loss in c("logistic", "lorenz", "huberized_hinge")) {
    cases[[paste0("binomial/", loss)]] <- list(y = matrix(sample(c(-1, 1), n, TRUE)), m = 1,
                                              loss = loss)
  }
  h <- 1e-6
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fam <- sub("/.*", "", nm)
    f <- matrix(rnorm(n * cs$m, sd = 0.7), n)
    terms <- function(f) kelvane:::fsa_loss_terms(fam, cs$loss, f, cs$y, w, curvature = TRUE)
    at <- terms(f)
    num1 <- num2 <- matrix(0, n, cs$m)
    for (i in seq_len(n)) for (k in seq_len(cs$m)) {
      up <- f
      dn <- f
      up[i, k] <- f[i, k] + h
      dn[i, k] <- f[i, k] - h
      num1[i, k] <- (terms(up)$loss - terms(dn)$loss) / (2 * h)
      num2[i, k] <- (terms(up)$d1[i, k] - terms(dn)$d1[i, k]) / (2 * h)
    }
    expect_equal(unname(as.matrix(at$d1)), num1, tolerance = 1e-6, info = nm)
    # Cox and Lorenz report negative curvature as 0
    d2 <- if (fam == "multinomial") rowMeans(num2) else pmax(num2[, 1], 0)
    expect_equal(as.double(at$d2), d2, tolerance = 1e-5, info = nm)
  }
})

# The ridge grid's unit is the loss's curvature at the intercept-only model:
# each family's null_curvature() against the mean curvature of its own terms
# at that model (Cox's is an approximation and not checked here).
test_that("a family's null curvature is its loss's curvature at the intercept-only model", {
  set.seed(8)
  n <- 40
  w <- rep(c(1, 2, 0.5, 3), length.out = n)
  wn <- w / sum(w)
  cls <- sample(3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  yb <- matrix(sample(c(-1, 1), n, TRUE, prob = c(0.7, 0.3)))
  yp <- matrix(rpois(n, 3))
  ym <- diag(3)[cls, ]
  share <- colSums(wn * ym)
  cases <- list(
    gaussian = list(y = matrix(rnorm(n, 5, 2)), f0 = function(y) sum(wn * y)),
    mgaussian = list(y = matrix(rnorm(2 * n), n), f0 = function(y) colSums(wn * y)),
    binomial = list(y = yb, f0 = function(y) stats::qlogis(sum(wn * (y > 0)))),
    poisson = list(y = yp, f0 = function(y) log(sum(wn * y))),
    multinomial = list(y = ym, f0 = function(y) log(share))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fam <- kelvane:::fsa_family(nm)
    f <- matrix(cs$f0(cs$y), n, ncol(cs$y), byrow = TRUE)
    at <- fam$terms(f, cs$y, w, curvature = TRUE)
    # the intercept-only model is the minimum over constants: no slope left
    expect_equal(colSums(as.matrix(at$d1)), rep(0, ncol(cs$y)), tolerance = 1e-10, info = nm)
    expect_equal(fam$null_curvature(cs$y, wn), sum(at$d2) / sum(w), tolerance = 1e-12,
                 info = nm)
  }
})

# The likelihoods with canonical links: the loss's derivative in f is the
# mean less the observed response, and the mean's derivative is the variance
# at the mean (what the glm residuals of the family objects rest on).
test_that("a family's mean, observed response and variance agree with its loss", {
  set.seed(9)
  n <- 15
  f <- matrix(rnorm(n, sd = 1.5))
  cases <- list(
    gaussian = matrix(rnorm(n)),
    poisson = matrix(rpois(n, 2)),
    binomial = matrix(sample(c(-1, 1), n, TRUE))
  )
  h <- 1e-6
  for (nm in names(cases)) {
    y <- cases[[nm]]
    fam <- kelvane:::fsa_family(nm, "logistic")
    rt <- fam$row_terms(f, y)
    expect_equal(rt$d1, as.double(fam$mean(f) - fam$observed(y)), tolerance = 1e-12, info = nm)
    slope <- (fam$mean(f + h) - fam$mean(f - h)) / (2 * h)
    expect_equal(as.double(slope), rep_len(as.double(fam$variance(fam$mean(f))), n),
                 tolerance = 1e-6, info = nm)
    expect_equal(rt$d2, as.double(slope), tolerance = 1e-6, info = nm)
  }
})
