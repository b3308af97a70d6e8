# Cross-validation: folds, measures, the choice of k.min / k.1se, random
# numbers and parallel plans, methods and argument errors.

# These tests cross-validate the support size alone; tuning the ridge value
# along with it (cv_fsa()'s default) is tested in test-ridge.R.
cv_fsa <- function(...) kelvane::cv_fsa(..., ridge = 0)

cv_data <- function(n = 120, p = 30, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
  b <- c(2, -1.5, 1, -1, rep(0, p - 4))
  list(x = x, lp = drop(x %*% b), n = n, p = p)
}

test_that("the curve reaches its minimum near the true support and k.1se <= k.min", {
  d <- cv_data(n = 150, p = 40)
  y <- d$lp + rnorm(d$n)
  set.seed(11)
  cv <- cv_fsa(d$x, y, k = c(15, 10, 8, 6, 5, 4, 3, 2, 1), nfolds = 5)
  expect_s3_class(cv, "cv_fsa")
  expect_true(cv$k.min >= 4 && cv$k.min <= 6)
  expect_lte(cv$k.1se, cv$k.min)
  expect_gte(cv$k.1se, 3)
  # dropping a true feature costs far more than one standard error
  expect_gt(cv$cvm[cv$k == 3], cv$cvm[cv$k == cv$k.min] + 3 * cv$cvsd[cv$k == cv$k.min])
  expect_equal(cv$cvup - cv$cvm, cv$cvsd)
  expect_equal(cv$k, cv$fit$k)
  expect_equal(unname(cv$nzero), unname(cv$fit$df))
  expect_equal(cv$name, "Mean-squared error")
  expect_equal(cv$type.measure, "deviance")
  expect_equal(sort(names(cv$fit$selected[[which(cv$k == 4)]])), paste0("v", 1:4))
})

test_that("k.min and k.1se follow the rule: best mean, then smallest support within one SE", {
  k <- c(10, 8, 6, 4, 2)
  # minimise: best 0.8 at k = 6, limit 0.9: k = 8, 6, 4 qualify -> 4
  expect_equal(kelvane:::cv_pick(k, c(1.0, 0.9, 0.8, 0.85, 1.2), rep(0.1, 5), FALSE),
               c(min = 3L, `1se` = 4L))
  # maximise (AUC, C): best 0.9 at k = 8, limit 0.85: k = 8 and 4 qualify -> 4
  expect_equal(kelvane:::cv_pick(k, c(0.7, 0.9, 0.8, 0.86, 0.5), rep(0.05, 5), TRUE),
               c(min = 2L, `1se` = 4L))
  # ties for the best mean go to the smaller support; NA sizes are ignored
  expect_equal(kelvane:::cv_pick(k, c(NA, 0.5, 0.6, 0.5, 0.9), rep(0, 5), FALSE),
               c(min = 4L, `1se` = 4L))
  expect_error(kelvane:::cv_pick(k, rep(NA_real_, 5), rep(NA_real_, 5), FALSE),
               "undefined at every support size")
})

test_that("with several ridge values min is the smallest cell, smooth the best neighbourhood", {
  k <- c(6, 4, 2)
  ridge <- rep(c(0, 1, 2), each = 3)
  # sizes x ridge values (sizes fastest): a lone low cell at (k = 2, ridge 0)
  # among poor neighbours, and a valley of good fits at ridge 1 and 2
  cvm <- c(1.0, 1.0, 0.50,
           0.6, 0.55, 1.0,
           0.6, 0.6, 1.0)
  pick <- kelvane:::cv_pick(rep(k, 3), cvm, rep(0.1, 9), FALSE, ridge)
  # min: the lone cell, the smallest mean of all
  expect_equal(pick[["min"]], which.min(cvm))
  # smooth: neighbourhood means: (k = 6, ridge 2) has .6, .55, .6, .6 ->
  # 0.5875, the lone cell 0.5 has 1, .5, .55, 1 -> 0.7625
  expect_equal(pick[["smooth"]], 7L)
  # 1se: within one SE of min's mean (0.5 + 0.1) the smallest size is the
  # lone cell itself
  expect_equal(pick[["1se"]], 3L)
  # the 1se pair is taken within one SE of min, not of smooth: here min is
  # a lone cell at k = 6 (0.5), smooth the valley's (k = 6, ridge 2) at
  # 0.62, and k = 2 at ridge 1 (0.66) lies within one SE (0.05) of smooth's
  # mean but not of min's, so it is not the 1se pair
  lone <- c(0.50, 1.0, 1.0,
            0.62, 0.60, 0.66,
            0.62, 0.62, 0.70)
  pick2 <- kelvane:::cv_pick(rep(k, 3), lone, rep(0.05, 9), FALSE, ridge)
  expect_equal(pick2, c(min = 1L, `1se` = 1L, smooth = 7L))
  # NA cells are skipped; maximised measures use the same neighbourhoods; a
  # tie (k = 6 at ridge 1 and k = 4 at ridge 2, both 0.75) goes to the
  # smaller size
  cvm_na <- replace(cvm, 7, NA)
  nb <- kelvane:::cv_neighbour_mean(cvm_na, 3)
  expect_true(is.na(nb[7]))
  expect_equal(nb[c(4, 8)], c(0.75, 0.75))
  expect_equal(nb[5], mean(cvm_na, na.rm = TRUE))
  maxed <- kelvane:::cv_pick(rep(k, 3), -cvm_na, rep(0.1, 9), TRUE, ridge)
  expect_equal(maxed[["smooth"]], 8L)
  expect_equal(maxed[["min"]], 3L)
  # ties of the smallest mean: the smaller size, then the larger ridge value
  tied <- c(0.5, 0.4, 0.9, 0.5, 0.4, 0.9, 0.5, 0.6, 0.9)
  expect_equal(kelvane:::cv_pick(rep(k, 3), tied, rep(0, 9), FALSE, ridge)[["min"]], 5L)
  # one ridge value: the means as they are, and no smooth point
  expect_equal(kelvane:::cv_neighbour_mean(cvm[1:3], 1), cvm[1:3])
  expect_named(kelvane:::cv_pick(k, cvm[1:3], rep(0.1, 3), FALSE), c("min", "1se"))
})

test_that("results are reproducible under set.seed, also with mini-batches", {
  d <- cv_data()
  y <- d$lp + rnorm(d$n)
  run <- function(seed) {
    set.seed(seed)
    cv_fsa(d$x, y, k = c(6, 4, 2), nfolds = 4, batch_size = 16, n_iter = 30)
  }
  a <- run(5)
  b <- run(5)
  other <- run(6)
  expect_identical(a$foldid, b$foldid)
  expect_identical(a$cvraw, b$cvraw)
  expect_identical(coef(a$fit), coef(b$fit))
  expect_false(identical(a$foldid, other$foldid))
  expect_false(identical(a$cvraw, other$cvraw))
  # folds are balanced
  expect_equal(as.vector(table(a$foldid)), rep(d$n / 4, 4))
})

test_that("the full-data fit is the fit of fsa() with the same arguments", {
  d <- cv_data()
  y <- d$lp + rnorm(d$n)
  w <- rep(c(1, 2), length.out = d$n)
  cv <- kelvane::cv_fsa(d$x, y, k = c(6, 3), weights = w, nfolds = 3, n_iter = 50, ridge = 0)
  fit <- fsa(d$x, y, k = c(6, 3), weights = w, n_iter = 50)
  expect_equal(coef(cv$fit), coef(fit))
  expect_equal(cv$fit$call,
               quote(fsa(x = d$x, y = y, k = c(6, 3), weights = w, n_iter = 50, ridge = 0)))
  # with the default ridge grid the full-data fit's call names it
  tuned <- kelvane::cv_fsa(d$x, y, k = c(6, 3), nfolds = 3, n_iter = 50)
  expect_equal(tuned$fit$call, quote(fsa(x = d$x, y = y, k = c(6, 3), n_iter = 50, ridge = "grid")))
  expect_equal(unname(as.matrix(coef(tuned$fit, k = 3, ridge = 0))),
               unname(as.matrix(coef(fsa(d$x, y, k = c(6, 3), n_iter = 50), k = 3))))
  # with mini-batches too: the full-data fit draws from the stream right
  # after the folds' seeds, wherever the folds ran
  foldid <- rep(1:4, length.out = d$n)
  set.seed(5)
  cv <- cv_fsa(d$x, y, k = c(6, 3), foldid = foldid, batch_size = 16, n_iter = 30)
  after <- runif(1)
  set.seed(5)
  invisible(sample.int(.Machine$integer.max, 4))
  fit <- fsa(d$x, y, k = c(6, 3), batch_size = 16, n_iter = 30)
  expect_equal(coef(cv$fit), coef(fit))
  expect_identical(runif(1), after)
})

test_that("the full-data fit proves the chosen sizes only, as fsa() would find them", {
  d <- MASS::Pima.tr
  set.seed(3)
  cv <- kelvane::cv_fsa(type ~ ., data = d, family = "binomial", ridge = 0, nfolds = 5)
  cert <- cv$fit$convergence$certificate
  chosen <- cv$k %in% c(cv$k.min, cv$k.1se)
  expect_true(all(cert[chosen] == "exact"))
  expect_true(all(cert[!chosen] == "swap"))
  full <- fsa(type ~ ., data = d, family = "binomial", ridge = 0)
  expect_true(all(full$convergence$certificate == "exact"))
  expect_equal(cv$fit$selected[chosen], full$selected[chosen])
  expect_equal(cv$fit$loss[chosen], full$loss[chosen], tolerance = 1e-10)
  # no larger size fits worse than a smaller one, proved or not
  expect_true(all(diff(cv$fit$loss) >= -1e-10 * cv$fit$loss[-1]))
})

test_that("fold predictions are the ones the fold's fit object would give", {
  d <- cv_data(n = 80, p = 10, seed = 5)
  y <- d$lp + rnorm(d$n)
  off <- rep(c(0, 0.5), length.out = d$n)
  xs <- Matrix::Matrix(d$x, sparse = TRUE)
  cases <- list(
    list(d$x, y, ridge = c(0, 0.1)),
    list(d$x, y, ridge = 0, refine = FALSE),
    list(d$x, y, ridge = c(0, 0.1), search = "none"),
    list(xs, factor(y > 0), family = "binomial", ridge = c(0, 0.05), offset = off),
    list(d$x, cut(y, 3, labels = c("lo", "mid", "hi")), family = "multinomial", ridge = 0.01),
    list(d$x, cbind(a = y, b = d$x[, 3] + rnorm(d$n)), family = "mgaussian", ridge = c(0, 0.1))
  )
  rows <- c(2, 9, 40, 77)
  for (cs in cases) {
    args <- do.call(kelvane:::check_fsa_args, c(cs, list(k = c(5, 2))))
    set.seed(1)
    pts <- kelvane:::fsa_runs(args, user = FALSE)
    set.seed(1)
    fit <- kelvane:::fsa_fit_args(args)
    newx <- kelvane:::design_rows(args$x, rows)
    o <- if (!is.null(args$offset)) args$offset[rows, , drop = FALSE]
    got <- kelvane:::fsa_points_link(pts, newx, seq_along(pts$k), o)
    want <- kelvane:::fsa_link_checked(fit, newx, seq_along(fit$k), o)
    expect_equal(dim(got), c(length(rows), args$m, length(fit$k)))
    expect_equal(as.double(got), as.double(want), tolerance = 1e-12,
                 label = paste(names(cs), collapse = " "))
  }
})

test_that("a fold's Newton fits reach glm's optimum on their supports", {
  # the folds' table of points, without a fit object: each support's
  # coefficients and loss those of glm() on its columns, with one ridge value
  # and with several
  d <- MASS::Pima.tr
  x <- as.matrix(d[, 1:7])
  y <- as.numeric(d$type == "Yes")
  for (ridge in list(0, c(0, 0.05))) {
    args <- kelvane:::check_fsa_args(x, y, family = "binomial", k = c(5, 3, 1), ridge = ridge)
    set.seed(1)
    pts <- kelvane:::fsa_runs(args, user = FALSE)
    for (j in which(pts$ridge == 0)) {
      s <- pts$selected[[j]]
      ref <- glm(y ~ x[, s, drop = FALSE], family = binomial,
                 control = glm.control(epsilon = 1e-14, maxit = 100))
      b <- as.double(pts$beta[s, j])
      expect_equal(c(pts$a0[[j]], b), unname(coef(ref)), tolerance = 1e-6, info = j)
      expect_equal(pts$loss[[j]], deviance(ref) / (2 * nrow(x)), tolerance = 1e-10, info = j)
    }
  }
})

# Independent cross-validation: fits every fold with fsa() and scores the
# held-out rows from predict() with textbook formulas.
manual_cv <- function(x, y, foldid, measure, fit_args, w = rep(1, nrow(x)), offset = NULL) {
  folds <- sort(unique(foldid))
  vals <- list()
  wts <- numeric(0)
  for (f in folds) {
    te <- foldid == f
    args <- c(list(x[!te, , drop = FALSE], if (is.matrix(y) || inherits(y, "Surv")) y[!te, ] else y[!te],
                   weights = w[!te]), fit_args)
    if (!is.null(offset)) args$offset <- offset[!te]
    fit <- do.call(fsa, args)
    no <- if (!is.null(offset)) offset[te]
    xt <- x[te, , drop = FALSE]
    wt <- w[te]
    fam <- fit$family
    yt <- if (is.matrix(y) || inherits(y, "Surv")) y[te, ] else y[te]
    if (fam == "cox") {
      status <- y[, 2]
      wts[length(wts) + 1] <- sum(wt * status[te])
      if (measure == "C") {
        lp <- predict(fit, xt)
        v <- apply(lp, 2, function(s) {
          survival::concordance(yt ~ s, weights = wt, reverse = TRUE, timewt = "n")$concordance
        })
      } else {
        lp_all <- predict(fit, x)
        dev <- function(rows, s) {
          yy <- y[rows, ]
          ww <- w[rows]
          ref <- survival::coxph(yy ~ offset(s), weights = ww, ties = "breslow")
          ev <- yy[, 2] == 1
          dd <- tapply(ww[ev], yy[ev, 1], sum)
          2 * (-sum(dd * log(dd)) - ref$loglik)
        }
        v <- apply(lp_all, 2, function(s) dev(rep(TRUE, nrow(x)), s) - dev(!te, s[!te]))
        v <- v / wts[length(wts)]
      }
    } else {
      wts[length(wts) + 1] <- sum(wt)
      if (measure == "auc") {
        pos <- yt == levels(y)[2]
        v <- apply(predict(fit, xt), 2, function(sc) {
          pair <- outer(sc[pos], sc[!pos], function(a, b) (a > b) + 0.5 * (a == b))
          sum(outer(wt[pos], wt[!pos]) * pair) / (sum(wt[pos]) * sum(wt[!pos]))
        })
        vals[[length(vals) + 1]] <- unname(v)
        next
      }
      loss <- switch(paste(fam, measure),
        "gaussian deviance" = , "gaussian mse" = (yt - predict(fit, xt))^2,
        "gaussian mae" = abs(yt - predict(fit, xt)),
        "mgaussian deviance" = , "mgaussian mse" = {
          r <- predict(fit, xt)
          apply((r - array(yt, dim(r)))^2, c(1, 3), sum)
        },
        "mgaussian mae" = {
          r <- predict(fit, xt)
          apply(abs(r - array(yt, dim(r))), c(1, 3), sum)
        },
        "poisson deviance" = {
          mu <- predict(fit, xt, type = "response", newoffset = no)
          apply(mu, 2, function(m) stats::poisson()$dev.resids(yt, m, 1))
        },
        "poisson mse" = (yt - predict(fit, xt, type = "response", newoffset = no))^2,
        "poisson mae" = abs(yt - predict(fit, xt, type = "response", newoffset = no)),
        "binomial deviance" = {
          pr <- predict(fit, xt, type = "response")
          y01 <- as.numeric(yt == levels(y)[2])
          apply(pr, 2, function(m) stats::binomial()$dev.resids(y01, m, 1))
        },
        "binomial mse" = (as.numeric(yt == levels(y)[2]) - predict(fit, xt, type = "response"))^2,
        "binomial mae" = abs(as.numeric(yt == levels(y)[2]) - predict(fit, xt, type = "response")),
        "binomial class" = , "multinomial class" = predict(fit, xt, type = "class") != as.character(yt),
        "multinomial deviance" = {
          pr <- predict(fit, xt, type = "response")
          sapply(seq_len(dim(pr)[3]), function(j) -2 * log(pr[cbind(seq_along(yt), as.integer(yt), j)]))
        },
        "multinomial mse" = , "multinomial mae" = {
          pr <- predict(fit, xt, type = "response")
          ind <- array(outer(as.integer(yt), seq_len(nlevels(y)), "==") * 1, dim(pr))
          d <- if (measure == "mse") (pr - ind)^2 else abs(pr - ind)
          apply(d, c(1, 3), sum)
        }
      )
      v <- colSums(wt * as.matrix(loss)) / sum(wt)
    }
    vals[[length(vals) + 1]] <- unname(v)
  }
  raw <- do.call(rbind, vals)
  list(cvraw = raw, weights = wts, cvm = colSums(wts * raw) / sum(wts),
       cvsd = sqrt(colSums(wts * sweep(raw, 2, colSums(wts * raw) / sum(wts))^2) /
                     sum(wts) / (nrow(raw) - 1)))
}

test_that("every measure agrees with an independent computation, for the families it applies to", {
  skip_if_not_installed("survival")
  d <- cv_data(n = 90, p = 12, seed = 3)
  n <- d$n
  set.seed(4)
  foldid <- rep(c("a", "b", "c"), length.out = n)[sample(n)]
  w <- rep(c(1, 0.5, 2), length.out = n)
  yb <- factor(ifelse(d$lp / 2 + rnorm(n) > 0, "yes", "no"))
  ym <- factor(c("p", "q", "r")[apply(cbind(0, d$lp / 2, -d$lp / 2) + matrix(rlogis(3 * n), n), 1, which.max)])
  yp <- rpois(n, exp(0.3 * d$lp / 2))
  ymg <- cbind(a = d$lp + rnorm(n), b = d$x[, 5] + rnorm(n))
  ys <- survival::Surv(round(rexp(n, exp(d$lp / 3)), 1) + 0.1, rbinom(n, 1, 0.75))
  po <- log(rep(c(1, 2), length.out = n))
  cases <- list(
    list("gaussian", d$lp + rnorm(n), c("deviance", "mse", "mae")),
    list("mgaussian", ymg, c("deviance", "mse", "mae")),
    list("poisson", yp, c("deviance", "mse", "mae")),
    list("binomial", yb, c("deviance", "mse", "mae", "class", "auc")),
    list("multinomial", ym, c("deviance", "mse", "mae", "class")),
    list("cox", ys, c("deviance", "C"))
  )
  fit_args <- list(k = c(6, 3, 1), n_iter = 60)
  for (cs in cases) {
    fam <- cs[[1]]
    for (m in cs[[3]]) {
      off <- if (fam == "poisson") po
      args <- c(list(d$x, cs[[2]], family = fam, weights = w, foldid = foldid,
                     type.measure = m), fit_args)
      if (!is.null(off)) args$offset <- off
      cv <- do.call(cv_fsa, args)
      ref <- manual_cv(d$x, cs[[2]], as.integer(factor(foldid)), m,
                       c(list(family = fam), fit_args), w = w, offset = off)
      expect_equal(unname(cv$cvraw), ref$cvraw, tolerance = 1e-6, label = paste(fam, m, "cvraw"))
      expect_equal(cv$foldweights, ref$weights, label = paste(fam, m, "weights"))
      expect_equal(unname(cv$cvm), ref$cvm, tolerance = 1e-6, label = paste(fam, m, "cvm"))
      expect_equal(unname(cv$cvsd), ref$cvsd, tolerance = 1e-6, label = paste(fam, m, "cvsd"))
    }
  }
})

test_that("foldid is respected: any labels, nfolds taken from it, held-out rows as given", {
  d <- cv_data(n = 60, p = 10)
  y <- d$lp + rnorm(d$n)
  foldid <- rep(c("x", "y", "z", "w"), each = 15)
  cv <- cv_fsa(d$x, y, k = c(4, 2), foldid = foldid, nfolds = 10)
  expect_equal(cv$nfolds, 4)
  expect_equal(cv$foldid, as.integer(factor(foldid)))
  # fold 1 (label "w", rows 46 to 60) scored by a fit on rows 1 to 45
  fit <- fsa(d$x[1:45, ], y[1:45], k = c(4, 2))
  expect_equal(unname(cv$cvraw[1, ]),
               unname(colMeans((y[46:60] - predict(fit, d$x[46:60, ]))^2)), tolerance = 1e-10)
})

test_that("sparse and dense designs give the same cross-validation", {
  d <- cv_data(n = 80, p = 15)
  xs <- d$x * (abs(d$x) > 0.7)
  y <- drop(xs[, 1:3] %*% c(2, -1, 1)) + rnorm(d$n)
  foldid <- rep(1:4, length.out = d$n)
  dense <- cv_fsa(xs, y, k = c(5, 3, 1), foldid = foldid)
  sparse <- cv_fsa(Matrix::Matrix(xs, sparse = TRUE), y, k = c(5, 3, 1), foldid = foldid)
  expect_true(sparse$fit$sparse)
  expect_equal(sparse$cvm, dense$cvm, tolerance = 1e-6)
  expect_equal(sparse$k.min, dense$k.min)
  skip_if_not_installed("slam")
  triplet <- cv_fsa(slam::as.simple_triplet_matrix(xs), y, k = c(5, 3, 1), foldid = foldid)
  expect_equal(triplet$cvm, dense$cvm, tolerance = 1e-6)
})

test_that("a two-worker future plan gives exactly the sequential result", {
  skip_if_not_installed("future.apply")
  # under valgrind (make memcheck) the workers run outside it, with other rounding
  skip_if(nzchar(Sys.getenv("MEMCHECK_RUN")), "workers run outside valgrind")
  d <- cv_data(n = 80, p = 12)
  y <- d$lp + rnorm(d$n)
  run <- function() {
    set.seed(21)
    cv_fsa(d$x, y, k = c(6, 3, 1), nfolds = 4, batch_size = 10, n_iter = 20)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  seq_run <- run()
  seq_next <- runif(1)
  future::plan(future::multisession, workers = 2)
  par_run <- run()
  par_next <- runif(1)
  future::plan(future::sequential)
  expect_identical(par_run$foldid, seq_run$foldid)
  expect_identical(par_run$cvraw, seq_run$cvraw)
  expect_identical(par_run$cvm, seq_run$cvm)
  expect_identical(coef(par_run$fit), coef(seq_run$fit))
  # the session's random stream continues the same way
  expect_identical(par_next, seq_next)
})

test_that("progress is off by default in tests and does not change results", {
  skip_if_not_installed("cli")
  d <- cv_data(n = 60, p = 10)
  y <- d$lp + rnorm(d$n)
  set.seed(3)
  expect_silent(quiet <- cv_fsa(d$x, y, k = c(4, 2), nfolds = 3))
  set.seed(3)
  withr_opts <- options(cli.progress_show_after = 0)
  on.exit(options(withr_opts), add = TRUE)
  msgs <- character()
  shown <- withCallingHandlers(
    cv_fsa(d$x, y, k = c(4, 2), nfolds = 3, progress = TRUE),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  expect_match(msgs, "Cross-validating .*100%", all = FALSE)
  expect_identical(shown$cvraw, quiet$cvraw)
})

test_that("coef, predict, print and plot use k.1se, k.min or a given size", {
  d <- cv_data()
  y <- d$lp + rnorm(d$n)
  set.seed(8)
  cv <- cv_fsa(d$x, y, k = c(8, 5, 4, 3, 2, 1), nfolds = 4)
  expect_equal(coef(cv), coef(cv$fit, k = cv$k.1se))
  expect_equal(coef(cv, k = "k.min"), coef(cv$fit, k = cv$k.min))
  expect_equal(coef(cv, k = 2), coef(cv$fit, k = 2))
  # glmnet's s is refused, not taken for k
  expect_error(coef(cv, s = "k.min"), "does not know the argument s: .*k = ")
  nx <- d$x[1:5, ]
  expect_equal(predict(cv, nx), predict(cv$fit, nx, k = cv$k.1se))
  expect_equal(predict(cv, nx, k = "k.min"), predict(cv$fit, nx, k = cv$k.min))
  expect_error(predict(cv, nx, s = 3), "does not know the argument s: .*k = ")
  expect_equal(predict(cv, k = "k.min", type = "nonzero"),
               predict(cv$fit, k = cv$k.min, type = "nonzero"))
  expect_error(predict(cv, nx, k = "lambda.min"), "k must be \"k.1se\", \"k.min\"")
  expect_output(res <- print(cv), "Mean-squared error \\(4-fold cross-validation\\)")
  expect_identical(res, cv)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cv), cv)
})

test_that("binomial predictions through cv_fsa come back in the user's classes", {
  d <- cv_data()
  yb <- factor(ifelse(d$lp + rnorm(d$n) > 0, "up", "down"))
  set.seed(9)
  cv <- allow_separation(cv_fsa(d$x, yb, family = "binomial", k = c(6, 4, 2), nfolds = 4,
                                type.measure = "class"))
  expect_equal(cv$name, "Misclassification error")
  pred <- predict(cv, d$x, type = "class")
  expect_setequal(unique(as.vector(pred)), c("down", "up"))
  expect_lt(mean(pred != yb), 0.25)
})

test_that("a margin loss other than logistic defaults to the misclassification rate", {
  d <- cv_data()
  yb <- ifelse(d$lp + rnorm(d$n) > 0, 1, 0)
  set.seed(2)
  cv <- cv_fsa(d$x, yb, family = "binomial", loss = "hinge", k = c(6, 3), nfolds = 3)
  expect_equal(cv$type.measure, "class")
  cva <- cv_fsa(d$x, yb, family = "binomial", loss = "huberized_hinge", k = c(6, 3),
                nfolds = 3, type.measure = "auc")
  expect_true(all(cva$cvm > 0.5 & cva$cvm <= 1))
})

test_that("the Cox measures work from a (time, status) matrix too, and C is larger-is-better", {
  skip_if_not_installed("survival")
  d <- cv_data(n = 100, p = 15)
  set.seed(12)
  tm <- rexp(d$n, exp(d$lp / 2))
  st <- rbinom(d$n, 1, 0.8)
  foldid <- rep(1:4, length.out = d$n)
  cvs <- cv_fsa(d$x, survival::Surv(tm, st), family = "cox", k = c(8, 4, 1),
                foldid = foldid, type.measure = "C")
  cvm <- cv_fsa(d$x, cbind(tm, st), family = "cox", k = c(8, 4, 1),
                foldid = foldid, type.measure = "C")
  expect_equal(cvs$cvm, cvm$cvm)
  expect_equal(cvs$name, "C-index")
  expect_equal(cvs$k.min, cvs$k[which.max(cvs$cvm)])
  expect_gt(max(cvs$cvm), 0.7)
  cvd <- cv_fsa(d$x, cbind(tm, st), family = "cox", k = c(8, 4, 1), foldid = foldid)
  expect_equal(cvd$name, "Partial likelihood deviance")
  expect_equal(cvd$k.min, cvd$k[which.min(cvd$cvm)])
})

test_that("bad nfolds, foldid and type.measure fail with messages that say what to do", {
  d <- cv_data(n = 30, p = 5)
  y <- d$lp + rnorm(d$n)
  yb <- factor(rep(c("a", "b"), 15))
  cases <- list(
    list(list(nfolds = 2), "nfolds must lie between 3 and the number of rows \\(30\\); got 2"),
    list(list(nfolds = 31), "nfolds must lie between 3 and the number of rows \\(30\\); got 31"),
    list(list(nfolds = 4.5), "nfolds must be a single whole number"),
    list(list(nfolds = "5"), "nfolds must be a single whole number"),
    list(list(foldid = rep(1:3, 9)),
         "foldid must be a vector with one fold per row of x \\(30 values\\); it has 27"),
    list(list(foldid = rep(1:2, 15)), "foldid must have at least 3 distinct folds; it has 2"),
    list(list(foldid = c(NA, rep(1:3, length.out = 29))), "foldid has missing values"),
    list(list(type.measure = "auc"),
         "type.measure = \"auc\" does not apply to family = \"gaussian\"; use one of \"deviance\", \"mse\", \"mae\""),
    list(list(type.measure = "C"), "does not apply to family = \"gaussian\""),
    list(list(type.measure = "class", family = "poisson", y = rpois(30, 1)),
         "\"class\" does not apply to family = \"poisson\""),
    list(list(type.measure = "C", family = "binomial", y = yb),
         "\"C\" does not apply to family = \"binomial\" with loss = \"logistic\""),
    list(list(type.measure = "deviance", family = "binomial", y = yb, loss = "lorenz"),
         "\"deviance\" does not apply to family = \"binomial\" with loss = \"lorenz\"; use one of \"class\", \"auc\""),
    list(list(type.measure = "auc", family = "multinomial", y = factor(rep(1:3, 10))),
         "\"auc\" does not apply to family = \"multinomial\""),
    list(list(type.measure = "rmse"),
         "type.measure = \"rmse\" is not available; use one of \"default\", \"deviance\""),
    list(list(type.measure = NA),
         "type.measure must be one of \"default\", \"deviance\", \"mse\", \"mae\", \"class\", \"auc\", \"C\""),
    list(list(type.measure = c("mse", "mae")), "type.measure must be one of"),
    list(list(type.measure = 1), "type.measure must be one of"),
    list(list(progress = NA), "progress must be TRUE or FALSE")
  )
  for (cs in cases) {
    a <- cs[[1]]
    if (is.null(a$y)) a$y <- y
    expect_error(do.call(cv_fsa, c(list(d$x), a)), cs[[2]], label = cs[[2]])
  }
})

test_that("bad fit arguments fail in the shared checker before folds are drawn or fitted", {
  d <- cv_data(n = 30, p = 5)
  y <- d$lp + rnorm(d$n)
  xna <- d$x
  xna[2, 3] <- NA
  set.seed(1)
  before <- .Random.seed
  expect_error(cv_fsa(xna, y), "x has missing values")
  expect_error(cv_fsa(d$x, y[-1]), "y has 29 observations but x has 30 rows")
  expect_error(cv_fsa(d$x, y, k = 0), "k must hold positive whole numbers")
  expect_error(cv_fsa(d$x, y, weights = rep(-1, 30)), "weights has negative values")
  expect_error(cv_fsa(d$x, y, nfold = 5), "unknown argument\\(s\\): nfold")
  expect_error(cv_fsa(d$x, y, eta = -1), "eta must lie in")
  # nothing was drawn from the random stream: no fold assignment happened
  expect_identical(.Random.seed, before)
})

test_that("the measure helpers match trusted implementations", {
  skip_if_not_installed("survival")
  set.seed(30)
  n <- 60
  tm <- round(rexp(n) * 10)
  st <- rbinom(n, 1, 0.7)
  f <- rnorm(n)
  w <- runif(n) + 0.5
  ref <- survival::coxph(survival::Surv(tm, st) ~ offset(f), weights = w, ties = "breslow")
  dd <- tapply(w[st == 1], tm[st == 1], sum)
  expect_equal(kelvane:::cox_deviance(f, tm, st, w), 2 * (-sum(dd * log(dd)) - ref$loglik))
  cc <- survival::concordance(survival::Surv(tm, st) ~ f, weights = w, reverse = TRUE,
                              timewt = "n")
  expect_equal(kelvane:::harrell_c(f, tm, st, w), cc$concordance)
  y01 <- rbinom(n, 1, 0.4)
  s <- round(f + y01, 1)
  brute <- sum(outer(w[y01 == 1], w[y01 == 0]) *
                 outer(s[y01 == 1], s[y01 == 0], function(a, b) (a > b) + 0.5 * (a == b))) /
    (sum(w[y01 == 1]) * sum(w[y01 == 0]))
  expect_equal(kelvane:::weighted_auc(s, y01, w), brute)
  expect_true(is.na(kelvane:::weighted_auc(s, rep(1, n), w)))
})

test_that("folds where the measure is undefined are named in a warning", {
  set.seed(1)
  x <- matrix(rnorm(60), 20)
  y <- cbind(rexp(20), rbinom(20, 1, 0.4))
  expect_warning(cv <- cv_fsa(x, y, family = "cox", k = 2, nfolds = 20),
                 "the measure is undefined in [0-9]+ of 20 folds")
  expect_true(all(is.finite(cv$cvm)))
})

test_that("cv_fsa() gives each warning once, however many of its fits meet it", {
  r <- warnings_of(kelvane:::cv_distinct_warnings({
    warning("a")
    warning("b")
    warning("a")
    3
  }))
  expect_equal(r, list(value = 3, msgs = c("a", "b")))
  # the warnings still come out when the evaluation fails
  expect_warning(expect_error(kelvane:::cv_distinct_warnings({
    warning("before")
    stop("failed")
  }), "failed"), "before")
  # every fold and the full-data fit warning alike: one warning, from the
  # matrix and the formula interfaces
  ns <- asNamespace("kelvane")
  fold_run <- ns$cv_fold_run
  fit_args <- ns$fsa_fit_args
  on.exit({
    utils::assignInNamespace("cv_fold_run", fold_run, ns)
    utils::assignInNamespace("fsa_fit_args", fit_args, ns)
  }, add = TRUE)
  utils::assignInNamespace("cv_fold_run", function(...) {
    warning("the same trouble", call. = FALSE)
    fold_run(...)
  }, ns)
  utils::assignInNamespace("fsa_fit_args", function(...) {
    warning("the same trouble", call. = FALSE)
    warning("another trouble", call. = FALSE)
    fit_args(...)
  }, ns)
  d <- cv_data()
  y <- d$lp + rnorm(d$n)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  m <- warnings_of(cv_fsa(d$x, y, k = c(4, 2), nfolds = 4))
  expect_equal(m$msgs, c("the same trouble", "another trouble"))
  f <- warnings_of(cv_fsa(y ~ ., data = data.frame(y = y, d$x), k = c(4, 2), nfolds = 4))
  expect_equal(f$msgs, c("the same trouble", "another trouble"))
  expect_s3_class(f$value, "cv_fsa")
})
