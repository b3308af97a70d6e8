# Several ridge values: one fit whose points are the pairs (size, ridge
# value), addressed by k and ridge; the default grid of values has no units.

test_that("a fit with several ridge values is one fit over (k, ridge), searched from one annealing", {
  x <- bloodbrain$x
  y <- bloodbrain$y
  grid <- fsa(x, y, k = c(20, 5), ridge = c(0.1, 0, 0.01), trace = TRUE)
  expect_s3_class(grid, c("gaussian_fsa", "fsa"), exact = TRUE)
  expect_equal(grid$k, rep(c(20, 5), 3))
  expect_equal(grid$ridge, rep(c(0, 0.01, 0.1), each = 2))
  expect_equal(colnames(grid$beta), c("k20_ridge0", "k5_ridge0", "k20_ridge0.01", "k5_ridge0.01",
                                      "k20_ridge0.1", "k5_ridge0.1"))
  expect_equal(grid$convergence$ridge, grid$ridge)
  # one annealing, at the smallest value: that value's points are the single fit's
  one <- fsa(x, y, k = c(20, 5), ridge = 0, trace = TRUE)
  expect_null(one$convergence$ridge)
  for (tr in grid$trace) expect_equal(tr, one$trace)
  expect_equal(grid$npasses, one$npasses)
  expect_equal(unname(as.matrix(coef(grid, ridge = 0))), unname(as.matrix(coef(one))))
  # every point is swap-optimal at its own ridge value, and its coefficients
  # are that value's minimum on its support: a fit of the support alone
  expect_true(all(grid$convergence$certificate == "swap"))
  for (r in c(0.01, 0.1)) {
    for (k in c(20, 5)) {
      sel <- grid$selected[[sprintf("k%d_ridge%s", k, r)]]
      alone <- fsa(x[, sel], y, k = k, ridge = r)
      cf <- coef(grid, k = k, ridge = r)
      expect_equal(colnames(cf), sprintf("k%d_ridge%s", k, r))
      expect_equal(as.double(cf[c(1, 1 + sel), ]), as.double(coef(alone)), tolerance = 1e-7,
                   info = paste(k, r))
      expect_equal(unname(predict(grid, x[1:4, ], k = k, ridge = r)),
                   unname(predict(alone, x[1:4, sel])), tolerance = 1e-7, info = paste(k, r))
    }
  }
  # without the search every ridge value anneals its own path
  # (the annealing's support of size 20 holds aliased columns, reported at ridge 0)
  expect_warning(none <- fsa(x, y, k = c(20, 5), ridge = c(0, 0.1), search = "none", trace = TRUE),
                 "ridge = 0: the support has aliased columns")
  single <- fsa(x, y, k = c(20, 5), ridge = 0.1, search = "none", trace = TRUE)
  expect_equal(none$trace[[2]], single$trace)
  expect_equal(unname(as.matrix(coef(none, ridge = 0.1))), unname(as.matrix(coef(single))))
  # points of several ridge values at once, in the order asked for
  expect_equal(colnames(coef(grid, k = 5, ridge = c(0.1, 0))), c("k5_ridge0.1", "k5_ridge0"))
  expect_equal(ncol(coef(grid)), 6L)
  expect_error(coef(grid, k = 5), "one path per ridge value: give ridge = one of 0, 0.01, 0.1 with k")
  expect_error(predict(grid, x, k = 5, ridge = 0.5), "ridge = 0.5 was not fitted; use one of 0, 0.01, 0.1")
  expect_error(augment(grid, k = 5), "give ridge = one of 0, 0.01, 0.1")
  expect_error(fitted(grid, k = 5, ridge = "a"), "ridge must hold fitted ridge values: 0, 0.01, 0.1")
  # a single fit takes its own ridge value, or none
  one <- fsa(x, y, k = c(20, 5), ridge = 0.01)
  expect_equal(coef(one, k = 5, ridge = 0.01), coef(one, k = 5))
  expect_error(coef(one, k = 5, ridge = 0), "ridge = 0 was not fitted; use one of 0.01")
  expect_error(fsa(x, y, ridge = c(0, -1)), "ridge must hold finite numbers >= 0")
  expect_error(fsa(x, y, ridge = "auto"), "or \"grid\" for the default grid")
})

# The value of every method at a point of `fit` (given with its ridge value)
# and at the same point of a fit with that ridge value alone.
method_values <- function(fit, k, ridge) {
  pt <- list(k = k, ridge = ridge)
  cl <- function(f, ...) do.call(f, c(list(fit), pt, list(...)))
  # the values without the names of the points (which name the ridge value
  # only in a fit with several)
  strip <- function(v) {
    if (is.data.frame(v)) {
      v$ridge <- NULL
      rownames(v) <- NULL
      return(v)
    }
    if (is.list(v)) return(lapply(unname(v), strip))
    if (methods::is(v, "Matrix")) v <- as.matrix(v)
    if (is.null(dim(v))) return(unname(v))
    dn <- dimnames(v)
    if (!is.null(dn)) {
      dn[length(dn)] <- list(NULL)
      dimnames(v) <- dn
    }
    v
  }
  one_row <- function(d) strip(d[d$k == k & (if (is.null(d$ridge)) TRUE else d$ridge == ridge), ])
  ll <- cl(stats::logLik)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- kelvane:::fsa_plot_path(kelvane:::fsa_subset_points(fit, which(fit$ridge == ridge)),
                                   8, "standardized")
  list(
    coef = strip(cl(stats::coef)), link = strip(cl(stats::predict, newx = fit$x_test)),
    response = strip(cl(stats::predict, newx = fit$x_test, type = "response")),
    nonzero = strip(cl(stats::predict, type = "nonzero")),
    deviance = strip(cl(stats::deviance)), logLik = c(unname(ll), attr(ll, "df"), attr(ll, "nobs")),
    nobs = stats::nobs(fit), fitted = strip(cl(stats::fitted)),
    residuals = strip(cl(stats::residuals,
                         type = kelvane:::fsa_residual_types(fit$family, fit$loss_type)[1])),
    tidy = strip(cl(tidy)), glance = one_row(glance(fit)), augment = strip(cl(augment)),
    summary = one_row(summary(fit)$path),
    plot = drawn[c("ticks", "labelled")]
  )
}

test_that("an annealing that diverged without ridge leaves every other value its own", {
  # x1 orders the event times exactly: without ridge the Cox likelihood has
  # no maximum and the annealing runs to the clamp; with ridge it does not
  set.seed(2)
  n <- 60
  x <- matrix(rnorm(n * 5), n, 5)
  y <- survival::Surv(rank(-x[, 1]), rep(1, n))
  grid <- suppressWarnings(fsa(x, y, family = "cox", ridge = c(0, 0.1), k = c(3, 1)))
  one <- suppressWarnings(fsa(x, y, family = "cox", ridge = 0.1, k = c(3, 1)))
  expect_true(any(grid$convergence$diverged[grid$ridge == 0]))
  expect_equal(grid$convergence$diverged[grid$ridge == 0.1], one$convergence$diverged)
  expect_false(any(grepl("^ridge = 0.1: the annealing diverged", grid$problems)))
  expect_equal(unname(as.matrix(coef(grid, ridge = 0.1))), unname(as.matrix(coef(one))))
  expect_equal(grid$npasses, 2 * one$npasses)
})

test_that("every method at a point of a fit over several ridge values gives the single fit's value", {
  set.seed(11)
  n <- 90
  x <- matrix(rnorm(n * 12), n, 12, dimnames = list(NULL, paste0("v", 1:12)))
  lp <- x[, 1] - 0.7 * x[, 2] + 0.4 * x[, 3]
  time <- rexp(n, exp(lp))
  ys <- list(
    gaussian = lp + rnorm(n),
    binomial = factor(lp + rnorm(n) > 0, labels = c("no", "yes")),
    multinomial = cut(lp + rnorm(n), 3, labels = c("lo", "mid", "hi")),
    cox = survival::Surv(time, rbinom(n, 1, 0.8))
  )
  k <- c(6, 3, 1)
  ridge <- c(0, 0.05, 0.5)
  for (fam in names(ys)) {
    grid <- fsa(x, ys[[fam]], family = fam, k = k, ridge = ridge)
    grid$x_test <- x[1:5, ]
    for (r in ridge[-1]) {
      one <- fsa(x, ys[[fam]], family = fam, k = k, ridge = r)
      one$x_test <- x[1:5, ]
      # the same support, its coefficients from other starts
      expect_equal(method_values(grid, 3, r), method_values(one, 3, r), tolerance = 1e-6,
                   info = paste(fam, r))
    }
    ic <- ic_fsa(grid)
    pick <- which(ic$ic == min(ic$ic))
    expect_equal(c(ic$k.min, ic$ridge.min), c(grid$k[pick], grid$ridge[pick]), info = fam)
    expect_equal(coef(ic), coef(grid, k = ic$k.min, ridge = ic$ridge.min), info = fam)
    single <- ic_fsa(fsa(x, ys[[fam]], family = fam, k = k, ridge = 0.05))
    expect_equal(unname(ic$ic[grid$ridge == 0.05]), unname(single$ic), info = fam)
  }
  expect_output(print(grid), "k ridge df +deviance +%dev")
  expect_output(print(summary(grid)), "k = 3, ridge = 0.05:")
  expect_output(print(ic), "chosen support size k = [0-9]+, ridge = ")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_error(plot(grid), "plot one of them, give ridge = one of 0, 0.05, 0.5")
  expect_invisible(plot(grid, ridge = 0.05))
  drawn <- kelvane:::ic_plot_draw(ic)
  expect_equal(drawn$legend, paste("ridge =", c(0, 0.05, 0.5)))
})

test_that("cv_fsa()'s fit and methods at the chosen point give the single fit's values", {
  set.seed(3)
  n <- 80
  x <- matrix(rnorm(n * 12), n, 12)
  y <- x[, 1] - 0.5 * x[, 2] + 0.3 * rowSums(x[, 3:8]) + rnorm(n)
  foldid <- rep(1:4, length.out = n)
  ridge <- c(0, 0.05, 0.5)
  k <- c(8, 4, 2, 1)
  cv <- cv_fsa(x, y, k = k, ridge = ridge, foldid = foldid)
  expect_s3_class(cv$fit, c("gaussian_fsa", "fsa"), exact = TRUE)
  expect_equal(dim(cv$cvm), c(4L, 3L))
  expect_equal(dim(cv$nzero), c(4L, 3L))
  # at the smallest value the folds search as a single value's do (at the
  # others they refit the supports of the value below: the next test)
  one <- cv_fsa(x, y, k = k, ridge = ridge[1], foldid = foldid)
  expect_equal(unname(cv$cvm[, 1]), unname(one$cvm))
  expect_equal(unname(cv$cvsd[, 1]), unname(one$cvsd))
  # the min pair: the smallest mean of all cells; the smooth pair: the
  # smallest mean over a cell and its grid neighbours; the 1se pair is the
  # smallest k within one SE of the min pair, then the largest ridge
  best <- which(cv$cvm == min(cv$cvm), arr.ind = TRUE)[1, ]
  expect_equal(c(cv$k.min, cv$ridge.min), c(cv$k[best[1]], ridge[best[2]]))
  nb <- cv$cvm
  for (i in 1:4) for (j in 1:3) {
    nb[i, j] <- mean(cv$cvm[max(1, i - 1):min(4, i + 1), max(1, j - 1):min(3, j + 1)])
  }
  smooth <- which(nb == min(nb), arr.ind = TRUE)[1, ]
  expect_equal(c(cv$k.smooth, cv$ridge.smooth), c(cv$k[smooth[1]], ridge[smooth[2]]))
  within <- which(cv$cvm <= cv$cvm[best[1], best[2]] + cv$cvsd[best[1], best[2]], arr.ind = TRUE)
  kk <- cv$k[within[, 1]]
  rr <- ridge[within[, 2]]
  pick <- order(kk, -rr)[1]
  expect_equal(c(cv$k.1se, cv$ridge.1se), c(kk[pick], rr[pick]))
  # every method of the full-data fit at the chosen pairs is the single fit's
  cv$fit$x_test <- x[1:5, ]
  for (pt in list(c(cv$k.min, cv$ridge.min), c(cv$k.1se, cv$ridge.1se))) {
    single <- fsa(x, y, k = k, ridge = pt[2])
    single$x_test <- x[1:5, ]
    expect_equal(method_values(cv$fit, pt[1], pt[2]), method_values(single, pt[1], pt[2]),
                 info = paste(pt, collapse = " "))
  }
  # the exact search proves the chosen points only; the others are swap-optimal
  cc <- cv$fit$convergence
  points <- list(c(cv$k.min, cv$ridge.min), c(cv$k.1se, cv$ridge.1se))
  chosen <- Reduce(`|`, lapply(points, function(pt) cc$k == pt[1] & cc$ridge == pt[2]))
  expect_equal(sum(chosen), length(unique(points)))
  expect_true(all(cv$fit$convergence$certificate[chosen] == "exact"))
  expect_true(all(cv$fit$convergence$certificate[!chosen] == "swap"))
  expect_true(all(fsa(x, y, k = k, ridge = ridge)$convergence$certificate == "exact"))
  single <- fsa(x, y, k = k, ridge = cv$ridge.min)
  expect_equal(unname(as.matrix(coef(cv, k = "k.min"))), unname(as.matrix(coef(single, k = cv$k.min))))
  expect_equal(unname(predict(cv, x[1:5, ])),
               unname(predict(fsa(x, y, k = k, ridge = cv$ridge.1se), x[1:5, ], k = cv$k.1se)))
  expect_equal(unname(predict(cv, x[1:2, ], k = 4, ridge = 0.5)),
               unname(predict(fsa(x, y, k = k, ridge = 0.5), x[1:2, ], k = 4)))
  # a size alone takes the ridge value that cross-validated best at that size
  best4 <- ridge[which.min(cv$cvm["k4", ])]
  expect_equal(unname(predict(cv, x[1:2, ], k = 4)),
               unname(predict(fsa(x, y, k = k, ridge = best4), x[1:2, ], k = 4)))
  expect_error(predict(cv, x[1:2, ], k = c(4, 2)), "give ridge = one of 0, 0.05, 0.5")
  tab <- capture.output(print(cv))
  expect_match(tab[grepl("^min", tab)], paste0("^min +", cv$k.min, " +", format(cv$ridge.min, nsmall = 2), " "))
  td <- tidy(cv)
  expect_equal(nrow(td), 12L)
  expect_equal(td$estimate, as.double(cv$cvm))
  expect_equal(td$ridge, rep(ridge, each = 4))
  expect_equal(td$nzero, as.integer(cv$fit$df))
})

test_that("the default grid is the loss's curvature at the null model times fixed factors", {
  f <- c(0, 0.01, 0.03, 0.1, 0.3, 1)
  pima <- MASS::Pima.tr
  share <- mean(pima$type == "Yes")
  lung <- stats::na.omit(survival::lung)
  cases <- list(
    list(fsa(medv ~ ., data = MASS::Boston, k = 3, ridge = "grid"), f),
    list(fsa(1000 * medv ~ ., data = MASS::Boston, k = 3, ridge = "grid"), f),
    list(fsa(type ~ ., data = pima, family = "binomial", k = 3, ridge = "grid"),
         f * share * (1 - share)),
    list(fsa(survival::Surv(time, status) ~ ., data = lung, family = "cox", k = 3, ridge = "grid"),
         f * mean(lung$status == 2)),
    list(fsa(breaks ~ ., data = warpbreaks, family = "poisson", k = 2, ridge = "grid"),
         f * mean(warpbreaks$breaks)),
    list(fsa(tension ~ ., data = warpbreaks, family = "multinomial", k = 2, ridge = "grid"),
         f * 2 / 9)
  )
  for (cs in cases) expect_equal(unique(cs[[1]]$ridge), signif(cs[[2]], 3))
})

test_that("data in other units choose the same (k, ridge) and scale the predictions", {
  k <- c(7, 5, 3, 2, 1)
  boston <- MASS::Boston
  pima <- MASS::Pima.tr
  lung <- stats::na.omit(survival::lung)
  scaled <- function(d, col) {
    d[[col]] <- 1000 * d[[col]]
    d
  }
  cases <- list(
    list(medv ~ ., boston, scaled(boston, "medv"), "gaussian", 1000),
    list(type ~ ., pima, scaled(pima, "glu"), "binomial", 1),
    list(survival::Surv(time, status) ~ ., lung, scaled(lung, "age"), "cox", 1)
  )
  for (cs in cases) {
    foldid <- rep(1:5, length.out = nrow(cs[[2]]))
    a <- cv_fsa(cs[[1]], data = cs[[2]], family = cs[[4]], k = k, n_iter = 50, foldid = foldid)
    b <- cv_fsa(cs[[1]], data = cs[[3]], family = cs[[4]], k = k, n_iter = 50, foldid = foldid)
    fam <- cs[[4]]
    expect_length(a$ridge, 6)
    expect_equal(a$ridge, b$ridge, info = fam)
    expect_equal(c(a$k.min, a$ridge.min, a$k.1se, a$ridge.1se),
                 c(b$k.min, b$ridge.min, b$k.1se, b$ridge.1se), info = fam)
    expect_equal(b$cvm, a$cvm * cs[[5]]^2, tolerance = 1e-6, info = fam)
    for (pt in c("k.min", "k.1se")) {
      expect_equal(predict(b, newdata = cs[[3]][1:8, ], k = pt),
                   cs[[5]] * predict(a, newdata = cs[[2]][1:8, ], k = pt),
                   tolerance = 1e-6, info = paste(fam, pt))
    }
  }
})

test_that("a fold refits the supports of the ridge value below at the larger values", {
  set.seed(3)
  n <- 80
  x <- matrix(rnorm(n * 12), n, 12)
  y <- x[, 1] - 0.5 * x[, 2] + 0.3 * rowSums(x[, 3:8]) + rnorm(n)
  ridge <- c(0, 0.05, 0.5)
  k <- c(8, 4, 2, 1)
  args <- kelvane:::check_fsa_args(x, y, k = k, ridge = ridge)
  fold <- kelvane:::fsa_runs(args, user = FALSE)$runs
  below <- fold[[1]]$ref$selected
  for (j in 2:3) {
    expect_equal(fold[[j]]$ref$selected, below, info = ridge[j])
    # each one the ridge fit of those columns alone
    for (i in seq_along(k)) {
      s <- sort(below[[i]])
      alone <- fsa(x[, s, drop = FALSE], y, k = length(s), ridge = ridge[j])
      expect_equal(drop(fold[[j]]$ref$coefs[[i]])[order(below[[i]])], as.vector(as.matrix(alone$beta)),
                   tolerance = 1e-8, info = paste(ridge[j], k[i]))
    }
  }
})

test_that("a fold's logistic and Cox refits at the larger ridge values are each value's own fit", {
  # started from the value below's solution, each refit reaches the ridge
  # fit of those columns alone
  set.seed(4)
  n <- 120
  x <- matrix(rnorm(n * 8), n, 8)
  lp <- x[, 1] - 0.7 * x[, 2] + 0.4 * x[, 3]
  cases <- list(binomial = as.numeric(runif(n) < plogis(lp)),
                cox = cbind(time = rexp(n, exp(lp)), status = rbinom(n, 1, 0.8)))
  ridge <- c(0.01, 0.1, 1)
  k <- c(5, 3, 1)
  for (fam in names(cases)) {
    args <- kelvane:::check_fsa_args(x, cases[[fam]], family = fam, k = k, ridge = ridge)
    set.seed(1)
    runs <- kelvane:::fsa_runs(args, user = FALSE)$runs
    for (j in 2:3) {
      ref <- runs[[j]]$ref
      expect_equal(ref$selected, runs[[j - 1]]$ref$selected)
      for (i in seq_along(k)) {
        s <- ref$selected[[i]]
        alone <- fsa(x[, s, drop = FALSE], cases[[fam]], family = fam, k = length(s),
                     ridge = ridge[j])
        expect_equal(drop(ref$coefs[[i]]), as.vector(as.matrix(alone$beta)), tolerance = 1e-7,
                     info = paste(fam, ridge[j], k[i]))
        expect_equal(ref$loss[i], alone$loss[[1]], tolerance = 1e-9, info = paste(fam, k[i]))
      }
    }
  }
})

test_that("a fit over several ridge values holds, point by point, each value's own fit", {
  # without the search every value anneals its own path, as a fit of that
  # value alone does
  set.seed(5)
  n <- 70
  x <- matrix(rnorm(n * 10), n, 10, dimnames = list(NULL, paste0("v", 1:10)))
  lp <- x[, 1] - 0.8 * x[, 2] + 0.5 * x[, 3]
  ys <- list(gaussian = lp + rnorm(n), multinomial = cut(lp + rnorm(n), 3, labels = c("a", "b", "c")))
  k <- c(6, 3, 1)
  ridge <- c(0, 0.1, 1)
  cols <- function(v, at) {
    if (is.list(v)) return(lapply(v, cols, at = at))
    if (is.null(dim(v))) unname(v[at]) else unname(as.matrix(v)[, at])
  }
  for (fam in names(ys)) {
    # (the multinomial fits meet probabilities of 0 or 1 without ridge)
    grid <- suppressWarnings(fsa(x, ys[[fam]], family = fam, k = k, ridge = ridge, search = "none"))
    ones <- lapply(ridge, function(r) {
      suppressWarnings(fsa(x, ys[[fam]], family = fam, k = k, ridge = r, search = "none"))
    })
    for (j in seq_along(ridge)) {
      one <- ones[[j]]
      at <- which(grid$ridge == ridge[j])
      info <- paste(fam, ridge[j])
      expect_equal(grid$k[at], one$k, info = info)
      for (el in c("selected", "df", "edf", "loss", "dev.ratio")) {
        expect_identical(unname(grid[[el]][at]), unname(one[[el]]), info = paste(info, el))
      }
      expect_identical(cols(grid$beta, at), cols(one$beta, seq_along(k)), info = info)
      expect_identical(cols(grid$a0, at), cols(one$a0, seq_along(k)), info = info)
      conv <- grid$convergence[at, names(grid$convergence) != "ridge"]
      rownames(conv) <- NULL
      expect_identical(conv, one$convergence, info = info)
      expect_identical(grid$training$link[, , at], one$training$link[, , seq_along(k)], info = info)
      expect_identical(grid$eta_cap[j], one$eta_cap, info = info)
    }
    expect_equal(grid$npasses, sum(vapply(ones, `[[`, numeric(1), "npasses")), info = fam)
    expect_identical(grid$nullloss, ones[[1]]$nullloss, info = fam)
    # each value's problems, named by it
    named <- lapply(seq_along(ridge), function(j) {
      if (length(ones[[j]]$problems)) paste0("ridge = ", ridge[j], ": ", ones[[j]]$problems)
    })
    expect_identical(as.character(grid$problems), as.character(unlist(named)), info = fam)
  }
})
