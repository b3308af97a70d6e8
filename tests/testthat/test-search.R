# The support search: every size of the default path against the exhaustive
# optimum on small real data sets (the reference fits every subset with lm's
# cross-products, glm(), coxph() or multinom()), the swap certificate against
# a brute-force check of all single exchanges, and the certificates recorded.

# The best training criterion of every size by enumeration: the residual sum
# of squares for gaussian (from the centred cross-products), the deviance of
# glm() or multinom(), minus twice coxph()'s Breslow log partial likelihood.
exhaustive_best <- function(x, y, family) {
  p <- ncol(x)
  subsets <- unlist(lapply(seq_len(p), function(k) combn(p, k, simplify = FALSE)),
                    recursive = FALSE)
  crit <- switch(family,
    gaussian = {
      xc <- scale(x, scale = FALSE)
      yc <- y - mean(y)
      xtx <- crossprod(xc)
      xty <- crossprod(xc, yc)
      function(S) sum(yc^2) - sum(xty[S] * solve(xtx[S, S, drop = FALSE], xty[S]))
    },
    binomial = , poisson = function(S) {
      suppressWarnings(stats::glm(y ~ x[, S, drop = FALSE], family = family,
                                  control = list(epsilon = 1e-12, maxit = 100))$deviance)
    },
    cox = function(S) {
      -2 * survival::coxph(y ~ x[, S, drop = FALSE], ties = "breslow")$loglik[2]
    },
    multinomial = function(S) {
      nnet::multinom(y ~ x[, S, drop = FALSE], trace = FALSE, maxit = 1000,
                     reltol = 1e-14)$deviance
    }
  )
  vals <- vapply(subsets, crit, numeric(1))
  tapply(vals, lengths(subsets), min)
}

# The same criterion of a fit, per size of its path.
fit_criterion <- function(fit) {
  if (fit$family == "cox") -2 * as.double(logLik(fit)) else as.double(deviance(fit))
}

real_sets <- function() {
  bio <- na.omit(MASS::biopsy)
  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno",
                                     "pat.karno", "meal.cal", "wt.loss")])
  list(
    Boston = list(x = as.matrix(MASS::Boston[, -14]), y = MASS::Boston$medv, family = "gaussian"),
    Pima.tr = list(x = as.matrix(MASS::Pima.tr[, 1:7]), y = MASS::Pima.tr$type,
                   family = "binomial"),
    biopsy = list(x = as.matrix(bio[, 2:10]), y = bio$class, family = "binomial"),
    UScrime = list(x = as.matrix(MASS::UScrime[, -16]), y = log(MASS::UScrime$y),
                   family = "gaussian"),
    quine = list(x = model.matrix(Days ~ ., MASS::quine)[, -1], y = MASS::quine$Days,
                 family = "poisson"),
    warpbreaks = list(x = model.matrix(breaks ~ ., warpbreaks)[, -1], y = warpbreaks$breaks,
                      family = "poisson"),
    lung = list(x = as.matrix(lung[, -(1:2)]),
                y = survival::Surv(lung$time, lung$status), family = "cox"),
    iris = list(x = as.matrix(iris[, 1:4]), y = iris$Species, family = "multinomial")
  )
}

test_that("every size of the default path is the best subset on small real data sets", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("survival")
  skip_if_not_installed("nnet")
  for (nm in names(real_sets())) {
    s <- real_sets()[[nm]]
    best <- exhaustive_best(s$x, s$y, s$family)
    # by default, and with no exchanges first (swaps = 0): the branch and
    # bound then starts from the annealing's supports and must find the best
    # ones itself
    for (swaps in list(Inf, 0)) {
      fit <- suppressWarnings(fsa(s$x, s$y, family = s$family, swaps = swaps))
      got <- fit_criterion(fit)
      ref <- as.double(best[as.character(fit$k)])
      expect_true(all((got - ref) / abs(ref) <= 1e-8), label = paste(nm, swaps))
      expect_equal(fit$convergence$certificate, rep("exact", length(fit$k)),
                   label = paste(nm, swaps))
    }
  }
})

test_that("the annealing alone misses best subsets that the search finds", {
  skip_if_not_installed("MASS")
  s <- real_sets()$Boston
  ann <- fsa(s$x, s$y, search = "none")
  fit <- fsa(s$x, s$y)
  expect_true(all(fit$loss <= ann$loss * (1 + 1e-12)))
  # the annealing's supports at k = 6 to 9 fit worse than the best ones
  at <- paste0("k", 6:9)
  expect_true(any(ann$loss[at] > fit$loss[at] * (1 + 1e-6)))
  expect_equal(ann$convergence$certificate, rep("annealing", length(ann$k)))
  expect_equal(ann$convergence$exchanges, rep(0L, length(ann$k)))
})

# A correlated design with more columns than the exact search takes.
correlated_design <- function(seed, n = 200, p = 40, rho = 0.7, s = 5) {
  set.seed(seed)
  z <- rnorm(n)
  x <- sqrt(rho) * z + sqrt(1 - rho) * matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  beta <- c(rep(1, s), rep(0, p - s))
  list(x = x, y = drop(x %*% beta) + rnorm(n), beta = beta)
}

# The penalised objective of every exchange of one selected column for one
# unselected one, refitted from scratch.
brute_force_exchanges <- function(x, y, sel, family, ridge) {
  out <- c()
  for (j in sel) for (i in setdiff(seq_len(ncol(x)), sel)) {
    S <- sort(c(setdiff(sel, j), i))
    f <- suppressWarnings(fsa(x[, S, drop = FALSE], y, family = family, k = length(S),
                              ridge = ridge, search = "none"))
    out <- c(out, f$loss + ridge * sum((as.double(f$beta) * f$xsd)^2))
  }
  out
}

test_that("sizes that claim swap-optimality pass a brute-force check of all exchanges", {
  d <- correlated_design(1)
  w <- correlated_design(4, p = 150)
  cases <- list(list(family = "gaussian", y = d$y, ridge = 0, k = c(10, 5, 3)),
                list(family = "gaussian", y = d$y, ridge = 0.05, k = c(6, 2)),
                list(family = "binomial", y = as.integer(d$y > median(d$y)), ridge = 0.01,
                     k = c(5, 3)),
                # a grid: the larger value's supports are searched from the smaller's
                list(family = "gaussian", y = d$y, ridge = c(0, 0.2), k = c(6, 2)),
                list(family = "binomial", y = as.integer(d$y > median(d$y)),
                     ridge = c(0.002, 0.05), k = 3),
                # many more columns than the support: exchanges are looked for
                # among the best-scored candidates before all are checked
                list(family = "gaussian", y = w$y, ridge = 0, k = 3, x = w$x),
                list(family = "binomial", y = as.integer(w$y > median(w$y)), ridge = 0.01,
                     k = 2, x = w$x))
  for (cs in cases) {
    x <- if (is.null(cs$x)) d$x else cs$x
    fit <- fsa(x, cs$y, family = cs$family, k = cs$k, ridge = cs$ridge)
    expect_true(ncol(x) > 30)
    expect_true(all(fit$convergence$certificate == "swap"))
    for (j in seq_along(fit$k)) {
      sel <- as.integer(fit$selected[[j]])
      r <- fit$ridge[j]
      own <- fit$loss[j] + r * sum((fit$beta[sel, j] * fit$xsd[sel])^2)
      alt <- brute_force_exchanges(x, cs$y, sel, cs$family, r)
      expect_true(min(alt) >= own - 1e-8 * abs(own), label = paste(cs$family, fit$k[j], r))
    }
  }
})

test_that("an exchange is found when its column scores low on its own", {
  # Column 2 is a noisy copy of column 1, which alone explains y: from the
  # support {2}, the residual hardly correlates with column 1 (its score
  # ranks among hundreds of noise columns), yet exchanging 2 for 1 removes
  # nearly all the loss. The exchanges looked for among the best-scored
  # candidates miss it; the check of all candidates must not.
  set.seed(7)
  n <- 200
  p <- 1000
  x <- matrix(rnorm(n * p), n, p)
  x[, 2] <- x[, 1] + 0.05 * rnorm(n)
  y <- 2 * x[, 1] + 0.05 * rnorm(n)
  args <- kelvane:::check_fsa_args(x, y, k = 1, ridge = 0.001)
  raw <- kelvane:::fsa_native(args)
  st <- kelvane:::search_setup(args, as.double(raw$xsd))
  start <- kelvane:::search_fit(st, 2L)
  model <- kelvane:::search_model(st, start)
  score <- rowSums(model$rho^2) / model$dA
  expect_gt(sum(score[-(1:2)] > score[1]), 100)
  ex <- kelvane:::search_exchanges(st, start, Inf)
  expect_equal(ex$fit$sel, 1L)
  expect_equal(ex$status, "swap")
})

test_that("the search finds the true support of a correlated design where the annealing may not", {
  found <- vapply(1:3, function(seed) {
    d <- correlated_design(seed)
    fit <- fsa(d$x, d$y, k = 5)
    sum(fit$beta[, 1] != 0 & d$beta != 0)
  }, numeric(1))
  expect_equal(found, rep(5, 3))
})

test_that("search and swaps choose how far the search goes", {
  d <- correlated_design(2, p = 12)
  ex <- fsa(d$x, d$y, k = c(8, 4))
  sw <- fsa(d$x, d$y, k = c(8, 4), search = "swap")
  no <- fsa(d$x, d$y, k = c(8, 4), search = "none")
  one <- fsa(d$x, d$y, k = c(8, 4), search = "swap", swaps = 0)
  expect_equal(ex$convergence$certificate, c("exact", "exact"))
  expect_true(all(sw$convergence$certificate %in% c("swap", "exact")))
  expect_equal(no$convergence$certificate, c("annealing", "annealing"))
  expect_true(all(ex$loss <= sw$loss * (1 + 1e-12)))
  expect_true(all(sw$loss <= no$loss * (1 + 1e-12)))
  # swaps = 0: no exchange, the annealing's supports
  expect_equal(one$convergence$certificate, c("annealing", "annealing"))
  expect_equal(one$selected, no$selected)
  # refine = FALSE keeps the annealing's supports and coefficients
  raw <- fsa(d$x, d$y, k = c(8, 4), refine = FALSE)
  expect_equal(raw$convergence$certificate, c("annealing", "annealing"))
})

test_that("kept columns stay in every searched support, exact or not", {
  d <- correlated_design(3, p = 20)
  for (s in c("exact", "swap")) {
    fit <- fsa(d$x, d$y, k = c(6, 3, 2), keep = c("v18", "v19"), search = s)
    for (sel in fit$selected) expect_true(all(c(18L, 19L) %in% sel))
    ref <- fsa(d$x, d$y, k = 2, keep = c("v18", "v19"), search = "none")
    expect_equal(unname(fit$loss[3]), unname(ref$loss), tolerance = 1e-10)
  }
})

test_that("bad values of search and swaps fail with messages that name them", {
  d <- correlated_design(1, p = 10)
  expect_error(fsa(d$x, d$y, search = "best"), "search = \"best\" is not available")
  expect_error(fsa(d$x, d$y, search = 1), "search must be one of")
  expect_error(fsa(d$x, d$y, swaps = -1), "swaps must be a single whole number >= 0")
  expect_error(fsa(d$x, d$y, swaps = NA), "swaps must be")
})

test_that("squared-error supports solved from cross-products agree with lm at every size", {
  # mtcars: weights, an offset, no intercept, and a response fitted exactly
  x <- as.matrix(mtcars[, -1])
  w <- mtcars$wt
  off <- 0.1 * mtcars$hp
  y_exact <- drop(x[, c("cyl", "qsec")] %*% c(1.5, 2)) + 3
  cases <- list(
    list(y = mtcars$mpg, weights = NULL, offset = NULL, intercept = TRUE),
    list(y = mtcars$mpg, weights = w, offset = off, intercept = TRUE),
    list(y = mtcars$mpg, weights = w, offset = NULL, intercept = FALSE),
    list(y = y_exact, weights = NULL, offset = NULL, intercept = TRUE)
  )
  for (cs in cases) {
    fit <- fsa(x, cs$y, weights = cs$weights, offset = cs$offset, intercept = cs$intercept,
               standardize = FALSE)
    for (j in seq_along(fit$k)) {
      S <- fit$selected[[j]]
      xs <- x[, S, drop = FALSE]
      ref <- if (cs$intercept) {
        lm(cs$y ~ xs, weights = cs$weights, offset = cs$offset)
      } else {
        lm(cs$y ~ xs - 1, weights = cs$weights, offset = cs$offset)
      }
      rss <- sum((if (is.null(cs$weights)) 1 else cs$weights) * residuals(ref)^2)
      b <- coef(fit, k = fit$k[j])
      expect_equal(unname(b[S + 1, 1]), unname(tail(coef(ref), length(S))),
                   tolerance = 1e-8)
      dev <- as.double(deviance(fit, k = fit$k[j]))
      expect_gte(dev, 0)
      expect_lte(abs(dev - rss), 1e-8 * rss + 1e-12 * sum((cs$y - mean(cs$y))^2))
    }
  }
})

test_that("a size proved alone leaves no larger size fitting worse", {
  # Supports far from the best, and one exchange per size, so that only the
  # exact search at size 2 finds {1, 2}: size 3 must then be repaired from it.
  set.seed(5)
  x <- matrix(rnorm(200 * 6), 200, 6)
  y <- 3 * x[, 1] + 2 * x[, 2] + rnorm(200, sd = 0.3)
  args <- kelvane:::check_fsa_args(x, y, k = c(3, 2), swaps = 1)
  raw <- kelvane:::fsa_native(args)
  start <- raw
  start$selected <- list(4:6, 5:6)
  out <- kelvane:::fsa_search(raw, args, prove = 2, start = start)
  expect_equal(sort(out$selected[[2]]), 1:2)
  expect_equal(out$info$certificate[2], "exact")
  expect_true(all(1:2 %in% out$selected[[1]]))
  expect_lte(out$loss[1], out$loss[2])
  # the same start proved at every size is the best subset there too
  all <- kelvane:::fsa_search(raw, args, start = start)
  expect_equal(out$loss[1], all$loss[1], tolerance = 1e-10)
})

test_that("squared error's Hessian of a support within the last one computed is its block", {
  set.seed(12)
  n <- 300
  p <- 40
  for (sparse in c(FALSE, TRUE)) {
    x <- if (sparse) Matrix::rsparsematrix(n, p, 0.2) else matrix(rnorm(n * p), n)
    y <- as.numeric(x[, 1:3] %*% c(1, -1, 0.5)) + rnorm(n)
    w <- runif(n, 0.5, 2)
    args <- kelvane:::check_fsa_args(x, y, k = 2, weights = w, ridge = 0.01)
    raw <- kelvane:::fsa_native(args)
    st <- kelvane:::search_setup(args, as.double(raw$xsd))
    big <- c(2L, 5L, 9L, 17L, 30L)
    for (sel in list(big, c(30L, 5L), 9L, c(5L, 11L))) {
      # the first support fills the last block; the others within it read it
      got <- kelvane:::search_quadratic_hessian(st, sel)
      fresh <- kelvane:::search_quadratic_hessian(kelvane:::search_setup(args, as.double(raw$xsd)), sel)
      label <- paste(if (sparse) "sparse" else "dense", paste(sel, collapse = ","))
      expect_equal(got, fresh, tolerance = 1e-12, label = label)
      # the weighted cross-products of the centred and scaled columns, with
      # the penalty: lm()'s weighted design cross-products less the
      # intercept's, over the weights' sum
      z <- scale(as.matrix(x[, sel, drop = FALSE]), center = st$ctr[sel], scale = st$sc[sel])
      ref <- crossprod(z * sqrt(w)) / sum(w) + diag(2 * st$pen[sel], length(sel))
      expect_equal(unname(got[-1, -1, drop = FALSE]), unname(ref), tolerance = 1e-10, label = label)
    }
    expect_equal(st$gram$block$sel, c(5L, 11L))
  }
})
