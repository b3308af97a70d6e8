# The lower bound with which the branch and bound stops a node's Newton fit
# early (search_exact_lower()): at iterates near and far from the minimum of
# logistic, Poisson and Cox objectives, the bound it gives never exceeds the
# minimum that glm() or coxph() find; it is given only where its leverage
# condition holds; the dual bound of the logistic and Poisson objectives
# (search_exact_dual()) is sound and close; and proofs whose nodes stop
# early are the best subsets.

# The mean negative log-likelihood of a design x (columns centred) at
# coefficients b (with an intercept first, but for Cox): its value, linear
# predictor, gradient, Hessian, and the minimum from glm() or coxph().
bound_problem <- function(family, seed, n = 120) {
  set.seed(seed)
  x <- scale(matrix(rnorm(n * 3), n) %*% chol(stats::toeplitz(0.5^(0:2))), scale = FALSE)
  eta <- drop(x %*% c(1, -0.7, 0.4))
  if (family == "cox") {
    time <- round(stats::rexp(n, exp(eta)) * 20) + 1  # ties
    status <- stats::rbinom(n, 1, 0.8)
    fit <- survival::coxph(survival::Surv(time, status) ~ x, ties = "breslow",
                           control = survival::coxph.control(eps = 1e-10, iter.max = 50))
    at <- function(b) {
      b <- drop(b)
      # (coxph warns of its tolerance when asked for no iteration)
      cf <- suppressWarnings(survival::coxph(survival::Surv(time, status) ~ x, ties = "breslow",
                                             init = b, control = survival::coxph.control(iter.max = 0)))
      # the score statistic is U' I^-1 U, the decrement of the mean objective times n
      list(value = -cf$loglik[2] / n, f = drop(x %*% b), dec = cf$score / n,
           Hinv = n * cf$var, rows = x)
    }
    return(list(at = at, min = -fit$loglik[2] / n, b = stats::coef(fit), p = 3))
  }
  fam <- if (family == "binomial") stats::binomial() else stats::poisson()
  y <- if (family == "binomial") stats::rbinom(n, 1, stats::plogis(eta)) else stats::rpois(n, exp(0.3 + eta))
  X1 <- cbind(1, x)
  loss <- function(f) if (family == "binomial") log1p(exp(f)) - y * f else exp(f) - y * f
  at <- function(b) {
    f <- drop(X1 %*% b)
    mu <- fam$linkinv(f)
    d2 <- if (family == "binomial") mu * (1 - mu) else mu
    g <- crossprod(X1, mu - y) / n
    H <- crossprod(X1 * d2, X1) / n
    Hinv <- solve(H)
    list(value = mean(loss(f)), f = f, dec = drop(crossprod(g, Hinv %*% g)), Hinv = Hinv,
         rows = X1)
  }
  b <- stats::coef(stats::glm.fit(X1, y, family = fam,
                                  control = stats::glm.control(epsilon = 1e-14, maxit = 100)))
  list(at = at, min = at(b)$value, b = b, p = 4)
}

test_that("the lower bound of a Newton iterate never exceeds the minimum", {
  skip_if_not_installed("survival")
  lower <- kelvane:::search_exact_lower
  for (family in c("binomial", "poisson", "cox")) {
    fam <- kelvane:::fsa_family(family)
    for (seed in 1:3) {
      pr <- bound_problem(family, seed)
      given <- 0
      set.seed(100 + seed)
      # iterates from the minimum out to far from it
      for (scale in c(1e-4, 1e-3, 1e-2, 0.05, 0.2, 1)) for (rep in 1:4) {
        b <- pr$b + scale * rnorm(pr$p)
        cur <- pr$at(b)
        h <- max(rowSums((cur$rows %*% cur$Hinv) * cur$rows))
        lo <- lower(fam, cur, cur$dec, h)
        if (is.null(lo)) next
        given <- given + 1
        expect_lte(lo, pr$min + 1e-12, label = paste(family, seed, scale))
        expect_lte(pr$min, cur$value + 1e-12)
      }
      # near the minimum the bound applies
      expect_gt(given, 4, label = paste(family, seed))
    }
  }
})

test_that("the bound is given only where the Newton step's region is small enough", {
  # the condition 4 dec h <= (delta exp(-1))^2, delta = 1 (Cox: 1/2), and a
  # clamped predictor at least delta inside +/-30
  lower <- kelvane:::search_exact_lower
  cur <- list(value = 0.4, f = c(-2, 0, 3))
  limit <- c(binomial = 1, poisson = 1, cox = 0.25) * exp(-2) / 4
  for (family in names(limit)) {
    fam <- kelvane:::fsa_family(family)
    dec <- 1e-4
    expect_equal(lower(fam, cur, dec, 0.99 * limit[[family]] / dec), 0.4 - dec * exp(1) / 2,
                 label = family)
    expect_null(lower(fam, cur, dec, 1.01 * limit[[family]] / dec), label = family)
    expect_null(lower(fam, cur, NaN, 1), label = family)
  }
  near <- list(value = 0.4, f = c(-2, 29.2))
  expect_null(lower(kelvane:::fsa_family("poisson"), near, 1e-8, 1))
  expect_null(lower(kelvane:::fsa_family("cox"), list(value = 0.4, f = c(0, -29.6)), 1e-8, 1))
  expect_equal(lower(kelvane:::fsa_family("binomial"), near, 1e-8, 1), 0.4 - 1e-8 * exp(1) / 2)
})

test_that("proofs with early stopped nodes are the best subsets under weights, an offset and a ridge", {
  # the nodes of these proofs stop early (fewer Hessians than converged
  # fits take) and every size is still the best by enumeration
  set.seed(3)
  n <- 150
  p <- 7
  x <- matrix(rnorm(n * p), n) %*% chol(stats::toeplitz(0.6^(0:(p - 1))))
  w <- stats::runif(n, 0.5, 2)
  off <- stats::rnorm(n, sd = 0.3)
  y <- stats::rpois(n, exp(0.2 + off + drop(x[, c(2, 5)] %*% c(0.6, -0.5))))
  # the penalised mean loss, the ridge on the coefficients times the
  # columns' scales (fit$xsd)
  objective <- function(s, ridge, xsd) {
    xs <- x[, s, drop = FALSE]
    f <- function(th) {
      eta <- th[1] + drop(xs %*% th[-1]) + off
      sum(w * (exp(eta) - y * eta)) / sum(w) + ridge * sum((th[-1] * xsd[s])^2)
    }
    stats::optim(c(0, rep(0, length(s))), f, method = "BFGS",
                 control = list(reltol = 1e-15, maxit = 1000))$value
  }
  for (ridge in c(0, 0.02)) {
    fit <- fsa(x, y, family = "poisson", weights = w, offset = off, k = (p - 1):1,
               ridge = ridge, search = "exact")
    expect_equal(fit$convergence$certificate, rep("exact", p - 1))
    for (k in 1:(p - 1)) {
      best <- min(apply(utils::combn(p, k), 2, objective, ridge = ridge, xsd = fit$xsd))
      b <- coef(fit, k = k)[-1]
      got <- fit$loss[[paste0("k", k)]] + ridge * sum((b * fit$xsd)^2)
      expect_equal(got, best, tolerance = 1e-7, label = paste(ridge, k))
    }
  }
})

test_that("the dual bound of a logistic or Poisson Newton iterate never exceeds the minimum", {
  # weights, an offset and a ridge; the minimum by Newton's method to
  # convergence, checked against glm() without the ridge
  dual <- kelvane:::search_exact_dual
  n <- 150
  for (family in c("binomial", "poisson")) for (ridge in c(0, 0.05)) for (seed in 1:3) {
    set.seed(seed)
    X1 <- cbind(1, matrix(rnorm(n * 3), n))
    w <- stats::runif(n, 0.5, 2)
    off <- stats::rnorm(n, sd = 0.3)
    eta <- drop(X1[, -1] %*% c(1, -0.7, 0.4)) + off
    y <- if (family == "binomial") ifelse(stats::runif(n) < stats::plogis(eta), 1, -1) else stats::rpois(n, exp(eta))
    pen <- c(0, rep(ridge, 3))
    args <- list(y = matrix(y), weights = w, offset = matrix(off), fam = kelvane:::fsa_family(family))
    at <- function(th) {
      f <- drop(X1 %*% th) + off
      if (family == "binomial") {
        q <- stats::plogis(-y * f)
        l <- log1p(exp(-y * f))
        d1 <- -y * q
        d2 <- q * (1 - q)
      } else {
        l <- exp(f) - y * f
        d1 <- exp(f) - y
        d2 <- exp(f)
      }
      g <- drop(crossprod(X1, w * d1)) / sum(w) + 2 * pen * th
      H <- crossprod(X1 * (w * d2), X1) / sum(w) + diag(2 * pen)
      step <- solve(H, g)
      list(value = sum(w * l) / sum(w) + sum(pen * th^2), f = f, step = step, dec = sum(step * g))
    }
    th <- rep(0, 4)
    for (i in 1:60) th <- th - at(th)$step
    fmin <- at(th)$value
    if (ridge == 0) {
      # (quasibinomial: the same estimates, without the warning of weights)
      fam <- if (family == "binomial") stats::quasibinomial() else stats::poisson()
      ref <- stats::glm.fit(X1, if (family == "binomial") (y + 1) / 2 else y, weights = w,
                            offset = off, family = fam)
      expect_equal(th, unname(stats::coef(ref)), tolerance = 1e-7)
    }
    given <- 0
    for (scale in c(1e-3, 1e-2, 0.05, 0.2, 0.5, 1)) for (rep in 1:5) {
      t0 <- th + scale * stats::rnorm(4)
      cur <- at(t0)
      lo <- dual(args, X1, pen, cur, t0, cur$step)
      if (is.null(lo)) next
      given <- given + 1
      expect_lte(lo, fmin + 1e-13)
      # near the minimum the bound is about half the decrement below the value
      if (scale <= 1e-2) expect_equal(cur$value - lo, cur$dec / 2, tolerance = 0.02)
    }
    expect_gt(given, 10, label = paste(family, ridge, seed))
    # a step that moves a row's predictor past the dual's reach gives none
    cur <- at(th)
    far <- 50 * sign(X1[1, ]) / sum(abs(X1[1, ]))
    expect_null(dual(args, X1, pen, cur, th, far), label = paste(family, ridge, seed))
  }
})
