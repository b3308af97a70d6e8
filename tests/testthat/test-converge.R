# Fits on data sets shipped with R: with default arguments every size of the
# path carries the coefficients at the optimum of its support, so at k = all
# columns they are those of R's own fitters.

rel_diff <- function(a, b) max(abs(a - b)) / max(1, abs(b))

lung_cc <- function() {
  lu <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog",
                                          "ph.karno", "pat.karno", "meal.cal", "wt.loss")])
  list(x = as.matrix(lu[, -(1:2)]), y = survival::Surv(lu$time, lu$status == 2))
}

reference_cases <- function() {
  quine <- MASS::quine
  bw <- MASS::birthwt
  pima <- MASS::Pima.tr
  list(
    boston = list(
      x = as.matrix(MASS::Boston[, -14]), y = MASS::Boston$medv, family = "gaussian",
      ref = function() stats::coef(stats::lm(medv ~ ., MASS::Boston))
    ),
    quine = list(
      x = stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1], y = quine$Days,
      family = "poisson",
      ref = function() stats::coef(stats::glm(Days ~ Eth + Sex + Age + Lrn, stats::poisson, quine))
    ),
    warpbreaks = list(
      x = stats::model.matrix(~ wool * tension, warpbreaks)[, -1], y = warpbreaks$breaks,
      family = "poisson",
      ref = function() stats::coef(stats::glm(breaks ~ wool * tension, stats::poisson, warpbreaks))
    ),
    pima = list(
      x = as.matrix(pima[, 1:7]), y = pima$type, family = "binomial",
      ref = function() stats::coef(stats::glm(type ~ ., stats::binomial, pima))
    ),
    lung = c(lung_cc(), list(
      family = "cox",
      ref = function() {
        d <- lung_cc()
        stats::coef(survival::coxph(d$y ~ d$x, ties = "breslow"))
      }
    )),
    birthwt = list(
      x = stats::model.matrix(~ age + lwt + smoke + ptl + ht + ui + ftv, bw)[, -1],
      y = factor(bw$race), family = "multinomial",
      ref = function() {
        mm <- nnet::multinom(factor(race) ~ age + lwt + smoke + ptl + ht + ui + ftv, bw,
                             trace = FALSE, reltol = 1e-14, maxit = 2000)
        t(stats::coef(mm))
      }
    )
  )
}

# Coefficients of a fit at its largest size in the reference's layout: the
# intercept first (Cox coefficients have none); multinomial as contrasts
# against class 1.
fit_coefs <- function(fit) {
  cf <- stats::coef(fit, k = max(fit$k))
  if (is.list(cf)) {
    m <- vapply(cf, function(b) as.double(b[, 1]), numeric(nrow(cf[[1]])))
    return(m[, -1, drop = FALSE] - m[, 1])
  }
  as.double(cf[, 1])
}

test_that("at k = all columns the coefficients are those of lm, glm, coxph and multinom", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("nnet")
  for (nm in names(cases <- reference_cases())) {
    cs <- cases[[nm]]
    fit <- fsa(cs$x, cs$y, family = cs$family, k = ncol(cs$x))
    expect_lt(rel_diff(as.matrix(fit_coefs(fit)), unname(as.matrix(cs$ref()))), 1e-4, label = nm)
    expect_true(fit$convergence$converged, label = nm)
    expect_length(fit$problems, 0)
  }
})

test_that("default-path training losses do not increase with k", {
  skip_if_not_installed("MASS")
  cases <- reference_cases()
  cases$bloodbrain <- list(x = bloodbrain$x, y = bloodbrain$y, family = "gaussian")
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- fsa(cs$x, cs$y, family = cs$family)
    # the path is decreasing in k, so the loss must not fall along it
    expect_true(all(diff(fit$loss) >= -1e-9 * abs(fit$loss[-1])), label = nm)
    expect_true(all(is.finite(fit$loss)) && all(fit$dev.ratio <= 1 + 1e-12), label = nm)
  }
})

test_that("the margin losses reach at least what a very long annealing reaches", {
  skip_if_not_installed("MASS")
  x <- as.matrix(MASS::Pima.tr[, 1:7])
  y <- MASS::Pima.tr$type
  for (loss in c("lorenz", "huberized_hinge", "hinge")) {
    fit <- fsa(x, y, family = "binomial", loss = loss, k = 7)
    long <- fsa(x, y, family = "binomial", loss = loss, k = 7, refine = FALSE, n_iter = 5000)
    expect_lte(fit$loss, long$loss * (1 + 1e-6), label = loss)
  }
})

test_that("ridge fits minimise the loss plus the penalty on the standardized scale", {
  skip_if_not_installed("MASS")
  x <- as.matrix(MASS::Boston[, -14])
  y <- MASS::Boston$medv
  w <- rep(c(1, 2), length.out = nrow(x))
  ridge <- 0.05
  fit <- fsa(x, y, k = ncol(x), ridge = ridge, weights = w)
  # normal equations of 0.5 * weighted mean squared error + ridge * sum((sd * b)^2)
  sw <- sum(w)
  xm <- colSums(w * x) / sw
  xc <- sweep(x, 2, xm)
  sdev <- sqrt(colSums(w * xc^2) / sw)
  b <- solve(crossprod(xc, w * xc) / sw + 2 * ridge * diag(sdev^2),
             crossprod(xc, w * (y - sum(w * y) / sw)) / sw)
  a <- sum(w * y) / sw - sum(xm * b)
  expect_lt(rel_diff(as.double(coef(fit)[, 1]), c(a, b)), 1e-8)
  expect_equal(unname(fit$loss), 0.5 * sum(w * (y - a - x %*% b)^2) / sw, tolerance = 1e-10)
})

test_that("weights, offsets and sparse designs reach the same optimum as glm", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  x <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  w <- rep(1:3, length.out = nrow(x))
  off <- log(rep(c(1, 2), length.out = nrow(x)))
  ref <- stats::coef(stats::glm(quine$Days ~ x, stats::poisson, weights = w, offset = off))
  dense <- fsa(x, quine$Days, family = "poisson", k = ncol(x), weights = w, offset = off)
  sparse <- fsa(Matrix::Matrix(x, sparse = TRUE), quine$Days, family = "poisson",
                k = ncol(x), weights = w, offset = off)
  expect_lt(rel_diff(as.double(coef(dense)[, 1]), unname(ref)), 1e-4)
  expect_equal(as.matrix(coef(sparse)), as.matrix(coef(dense)), tolerance = 1e-8)
})

test_that("large counts no longer make a Poisson fit diverge", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  x <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  raw <- fsa(x, quine$Days, family = "poisson", k = 6, refine = FALSE)
  expect_true(all(abs(as.double(coef(raw))) < 10))
  expect_gt(raw$dev.ratio, 0)
  expect_false(raw$convergence$diverged)
})

test_that("refine = FALSE returns the annealing as it ended", {
  fit <- fsa(bloodbrain$x, bloodbrain$y, k = c(20, 5), refine = FALSE)
  expect_equal(unname(fit$loss), fit$convergence$annealed_loss)
  expect_true(all(is.na(fit$convergence$converged)))
  # (the annealing's support of size 20 holds aliased columns, which the
  # refinement reports)
  refined <- suppressWarnings(fsa(bloodbrain$x, bloodbrain$y, k = c(20, 5), search = "none"))
  expect_identical(refined$selected, fit$selected)
  expect_true(all(refined$loss <= fit$loss))
  expect_true(all(refined$convergence$steps >= 1))
})

test_that("divergence and separation warn like glm and show in print and summary", {
  skip_if_not_installed("MASS")
  x <- as.matrix(MASS::Boston[, -14])
  expect_warning(fit <- fsa(x, MASS::Boston$medv, eta = 50, cap_eta = FALSE, adapt_eta = FALSE),
                 "the annealing diverged .* use a smaller eta")
  expect_true(all(fit$convergence$diverged))
  expect_true(all(is.finite(fit$loss)))
  expect_output(print(fit), "Warning: the annealing diverged")
  expect_output(print(summary(fit)), "Warning: the annealing diverged")

  set.seed(1)
  xs <- matrix(rnorm(100 * 5), 100)
  ys <- factor(xs[, 1] > 0)
  expect_warning(sep <- fsa(xs, ys, family = "binomial", k = c(5, 1)),
                 "numerically 0 or 1 occurred at k = 5, 1: the classes are \\(quasi-\\)separable")
  expect_true(all(sep$convergence$separated))
  # a ridge penalty gives the separable problem a finite optimum: no warning
  expect_no_warning(fsa(xs, ys, family = "binomial", k = c(5, 1), ridge = 0.01))
  # with several ridge values, one warning per value that has the problem, naming it
  msgs <- character(0)
  grid <- withCallingHandlers(fsa(xs, ys, family = "binomial", k = c(5, 1), ridge = c(0, 0.01)),
                              warning = function(w) {
                                msgs <<- c(msgs, conditionMessage(w))
                                invokeRestart("muffleWarning")
                              })
  expect_length(msgs, 1)
  expect_match(msgs, "^ridge = 0: fitted probabilities numerically 0 or 1 occurred at k = 5, 1")
  expect_equal(grid$convergence$separated, c(TRUE, TRUE, FALSE, FALSE))
  expect_output(print(grid), "Warning: ridge = 0: fitted probabilities")
})


test_that("probabilities at 0 or 1 claim separation only where the fitted predictor separates", {
  claim <- "the classes are \\(quasi-\\)separable on the selected features: the fitted linear predictor separates them, and the coefficients grow without bound"
  neutral <- "fitted probabilities numerically 0 or 1 occurred at k = 1: some rows are fitted with near certainty"
  set.seed(3)
  n <- 120
  x <- matrix(rnorm(n * 4), n, dimnames = list(NULL, paste0("v", 1:4)))
  y <- rbinom(n, 1, plogis(x[, 1]))
  # three extreme values of the one true column, on rows of class 1: their
  # probabilities are 1 to double precision, but the classes overlap
  x[which(y == 1)[1:3], 1] <- c(40, 45, 50)
  cl <- cut(x[, 1] + rnorm(n), c(-Inf, -0.5, 0.5, Inf), labels = c("a", "b", "c"))
  cl[which(y == 1)[1:3]] <- "c"
  off <- rnorm(n, sd = 0.3)
  cases <- list(
    # family, response, offset, separated
    list("binomial", y, NULL, NA), list("multinomial", cl, NULL, NA),
    list("binomial", x[, 2] > 0.2, NULL, TRUE), list("binomial", x[, 2] > 0.2, off, TRUE),
    list("multinomial", cut(x[, 2], c(-Inf, -0.5, 0.5, Inf)), NULL, TRUE)
  )
  for (cs in cases) {
    label <- paste(cs[[1]], if (!is.null(cs[[3]])) "offset", cs[[4]])
    got <- warnings_of(fsa(x, cs[[2]], family = cs[[1]], k = 1, offset = cs[[3]]))
    fit <- got$value
    expect_length(got$msgs, 1)
    expect_match(got$msgs, "^fitted probabilities numerically 0 or 1 occurred at k = 1: ",
                 label = label)
    expect_identical(fit$convergence$separated, cs[[4]], label = label)
    if (isTRUE(cs[[4]])) {
      expect_match(got$msgs, claim, label = label)
    } else {
      expect_match(got$msgs, neutral, label = label)
      expect_no_match(got$msgs, claim, label = label)
    }
  }
  # glm() on the same column: the same warning, and it converges to the
  # finite coefficients kelvane returns
  g <- warnings_of(stats::glm(y ~ x[, 1], family = stats::binomial()))
  expect_true(g$value$converged)
  expect_match(g$msgs, "fitted probabilities numerically 0 or 1 occurred")
  fit <- suppressWarnings(fsa(x, y, family = "binomial", k = 1))
  expect_equal(unname(as.matrix(coef(fit))[c(1, 2), 1]), unname(coef(g$value)),
               tolerance = 1e-6)
  # with a ridge penalty the optimum is finite and nothing is flagged
  expect_no_warning(ridged <- fsa(x, x[, 2] > 0.2, family = "binomial", k = 1, ridge = 0.01))
  expect_false(ridged$convergence$separated)
})

test_that("the check for probabilities at 0 or 1 agrees with them near the scores' range bound", {
  set.seed(8)
  n <- 50
  x <- matrix(rnorm(n * 2), n)
  eps <- 10 * .Machine$double.eps
  cases <- list(list("binomial", rep(c(-1, 1), n / 2), 2), list("multinomial", rep(1:3, length.out = n), 3))
  for (cs in cases) {
    args <- kelvane:::check_fsa_args(x, cs[[2]], family = cs[[1]], k = 1)
    K <- cs[[3]]
    bound <- -log(2 * K * eps)
    # predictors whose scores span just below, at and above the bound, and
    # far beyond it (probabilities at 1 to double precision)
    for (r in c(bound - 1e-9, bound, bound + 1e-9, bound + 2, 40)) {
      f <- matrix(seq(0, r, length.out = n), n, K - (cs[[1]] == "binomial"))
      if (K > 2) f[, 2:K] <- 0
      pr <- kelvane:::fsa_softmax(args$fam$scores(f))
      near <- any(pr < eps | pr > 1 - eps)
      got <- kelvane:::refine_extreme(args, f)
      label <- paste(cs[[1]], r - bound)
      if (near) expect_false(isFALSE(got), label = label) else expect_false(got, label = label)
      # what the shortcut claims: no probability near 0 or 1 below the bound
      if (r < bound) expect_false(near, label = label)
    }
  }
})

test_that("spam's charDollar: probabilities at 1 without a claim of separation, as glm() finds", {
  skip_if_not_installed("kernlab")
  data("spam", package = "kernlab", envir = environment())
  x <- as.matrix(spam[, -58])
  got <- warnings_of(fsa(x, spam$type, family = "binomial", k = 1))
  expect_identical(names(got$value$selected$k1), "charDollar")
  expect_match(got$msgs, "numerically 0 or 1 occurred at k = 1: some rows are fitted")
  expect_no_match(got$msgs, "separates them")
  expect_identical(got$value$convergence$separated, NA)
  g <- suppressWarnings(stats::glm(spam$type ~ x[, "charDollar"], family = stats::binomial()))
  expect_true(g$converged)
  # (glm() stops at a relative change of deviance of 1e-8, a few 1e-6 away)
  expect_equal(unname(as.matrix(coef(got$value))[c(1, 54), 1]), unname(coef(g)),
               tolerance = 1e-4)
})

# The two solvers of one support, refine_fit() (every family) and
# refine_fit_lean() (logistic, Poisson, Cox), run the one Newton loop of
# refine_newton() with their own objectives: from zero both reach the
# unpenalised optimum of glm() and coxph(), with weights and offsets, on the
# support's columns centred and scaled as the search gives them.
newton_cases <- function() {
  pima <- MASS::Pima.tr
  quine <- MASS::quine
  bio <- stats::na.omit(MASS::biopsy[, -1])
  lu <- lung_cc()
  wp <- rep(c(1, 2, 3), length.out = nrow(pima))
  xq <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  offq <- log(1 + (seq_len(nrow(quine)) %% 3))
  tight <- stats::glm.control(epsilon = 1e-14, maxit = 100)
  list(
    pima = list(x = as.matrix(pima[, 1:7]), y = pima$type, family = "binomial", weights = wp,
                ref = function() stats::coef(stats::glm(type ~ ., stats::binomial, pima,
                                                        weights = wp, control = tight))),
    biopsy = list(x = as.matrix(bio[, 1:9]), y = bio$class, family = "binomial",
                  ref = function() stats::coef(stats::glm(class ~ ., stats::binomial, bio,
                                                          control = tight))),
    quine = list(x = xq, y = quine$Days, family = "poisson", offset = offq,
                 ref = function() stats::coef(stats::glm(quine$Days ~ xq + offset(offq),
                                                         stats::poisson, control = tight))),
    lung = c(lu, list(family = "cox", ref = function() {
      stats::coef(survival::coxph(lu$y ~ lu$x, ties = "breslow",
                                  control = survival::coxph.control(eps = 1e-12, toler.chol = 1e-15,
                                                                  iter.max = 100)))
    }))
  )
}

# One support fitted by a solver: its arguments, the columns as z, and the
# result with its coefficients on the columns' own scale.
newton_solve <- function(cs, lean, H = NULL) {
  args <- kelvane:::check_fsa_args(cs$x, cs$y, family = cs$family, weights = cs$weights,
                                   offset = cs$offset)
  x <- cs$x
  z <- list(x = x, ctr = colMeans(x), sc = apply(x, 2, stats::sd), s = ncol(x))
  pen <- numeric(ncol(x))
  res <- if (lean) {
    bs <- if (args$fam$risk_sets) kelvane:::breslow_setup(args$y, args$weights)
    kelvane:::refine_fit_lean(args, z, pen, list(), bs, H)
  } else kelvane:::refine_fit(args, z, pen, list())
  th <- res$theta[, 1]
  icpt <- args$control$intercept
  beta <- th[icpt + seq_len(ncol(x))] / z$sc
  res$coef <- if (icpt) c(th[1] - sum(z$ctr * beta), beta) else beta
  res
}

test_that("both solvers reach glm's and coxph's optimum through the one Newton loop", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("survival")
  for (nm in names(newton_cases())) {
    cs <- newton_cases()[[nm]]
    ref <- unname(cs$ref())
    fits <- list(lean = newton_solve(cs, TRUE), general = newton_solve(cs, FALSE))
    for (solver in names(fits)) {
      res <- fits[[solver]]
      label <- paste(nm, solver)
      expect_true(res$converged, label = label)
      expect_gt(res$steps, 1)
      expect_lt(rel_diff(res$coef, ref), 1e-6, label = label)
    }
    # the same minimum, whichever objective is passed in (their Hessians are
    # renewed by different rules)
    expect_equal(fits$lean$eval$loss, fits$general$eval$loss, tolerance = 1e-13, label = nm)
    expect_lt(rel_diff(fits$lean$theta, fits$general$theta), 1e-6, label = nm)
  }
})

test_that("Newton's method from a Hessian taken elsewhere reaches the same optimum and ends on a fresh one", {
  # tall enough that the lean solver keeps Hessians (n r^2 >= 1e5), where it
  # takes one given for its first steps
  set.seed(9)
  n <- 2000
  x <- matrix(rnorm(n * 8), n, 8)
  lp <- as.numeric(x[, 1:3] %*% c(0.8, -0.6, 0.4))
  cases <- list(binomial = list(y = as.numeric(runif(n) < plogis(lp)), d2 = function(f) plogis(f) * (1 - plogis(f)),
                                glm = stats::binomial()),
                poisson = list(y = rpois(n, exp(lp / 2)), d2 = exp, glm = stats::poisson()))
  for (fam in names(cases)) {
    cs <- cases[[fam]]
    cs$x <- x
    cs$family <- fam
    own <- newton_solve(cs, TRUE)
    ref <- unname(stats::coef(stats::glm(cs$y ~ x, family = cs$glm,
                                         control = stats::glm.control(epsilon = 1e-14, maxit = 100))))
    expect_lt(rel_diff(own$coef, ref), 1e-6, label = fam)
    # the Hessian at the start (zero) given: the same steps with one Hessian fewer
    z1 <- cbind(1, scale(x, colMeans(x), apply(x, 2, stats::sd)))
    H0 <- crossprod(z1 * sqrt(cs$d2(0))) / n
    same <- newton_solve(cs, TRUE, H = H0)
    expect_equal(same$theta, own$theta, tolerance = 1e-12, label = fam)
    expect_identical(same$steps, own$steps, label = fam)
    expect_identical(same$nhess, own$nhess - 1L, label = fam)
    # one far from it (the Hessian at the optimum, scaled)
    for (scale in c(0.5, 3)) {
      res <- newton_solve(cs, TRUE, H = scale * own$H)
      label <- paste(fam, scale)
      expect_true(res$converged, label = label)
      expect_true(res$fresh, label = label)
      expect_lt(rel_diff(res$coef, own$coef), 1e-6, label = label)
      expect_equal(res$eval$value, own$eval$value, tolerance = 1e-13, label = label)
      # the Hessian it ends on is the one at the solution, not the one given
      expect_equal(res$H, own$H, tolerance = 1e-6, label = label)
    }
    # one of the wrong size is not used
    expect_identical(newton_solve(cs, TRUE, H = diag(2))$nhess, own$nhess, label = fam)
  }
  # on few rows, where Hessians are renewed at every step, a given one is not used
  cs <- newton_cases()$pima
  own <- newton_solve(cs, TRUE)
  expect_identical(newton_solve(cs, TRUE, H = 3 * own$H)[c("theta", "nhess", "steps")],
                   own[c("theta", "nhess", "steps")])
})

test_that("a support's Hessian read from an evaluation is the objective's own, dense and sparse", {
  set.seed(51)
  n <- 120
  x <- matrix(rnorm(n * 3), n, 3)
  x[sample(n * 3, 150)] <- 0
  eta <- x %*% c(1, -1, 0.5)
  cases <- list(
    multinomial = list(y = factor(apply(cbind(0, eta, -eta) + matrix(rnorm(3 * n), n), 1,
                                        which.max)), family = "multinomial"),
    binomial = list(y = rbinom(n, 1, plogis(eta)), family = "binomial"),
    hinge = list(y = rbinom(n, 1, plogis(eta)), family = "binomial", loss = "hinge"),
    poisson = list(y = rpois(n, exp(eta / 2)), family = "poisson")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    args <- kelvane:::check_fsa_args(x, cs$y, family = cs$family, weights = runif(n, 0.5, 2),
                                     loss = if (is.null(cs$loss)) "logistic" else cs$loss)
    theta <- matrix(rnorm(4 * args$m, sd = 0.3), 4, args$m)
    hs <- lapply(list(dense = x, sparse = Matrix::Matrix(x, sparse = TRUE)), function(xx) {
      z <- list(x = xx, ctr = colMeans(x), sc = apply(x, 2, stats::sd), s = 3)
      obj <- kelvane:::refine_objective(args, z, pen = c(0.1, 0, 0.2), smooth = 0.1)
      ev <- kelvane:::refine_evaluators(obj)
      list(read = ev$hess(obj(theta), theta), full = obj(theta, hess = TRUE)$H)
    })
    expect_equal(hs$dense$read, hs$dense$full, tolerance = 1e-13, info = nm)
    expect_equal(hs$sparse$read, hs$sparse$full, tolerance = 1e-13, info = nm)
    expect_equal(hs$dense$read, hs$sparse$read, tolerance = 1e-12, info = nm)
    expect_identical(dim(hs$dense$read), rep(4L * args$m, 2), info = nm)
  }
})
