# The stats generics per path size, checked against lm, glm and coxph at
# k = all columns (where the refined fit is theirs).

likelihood_cases <- function() {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  quine <- MASS::quine
  xq <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  w <- rep(c(1, 2, 3), length.out = nrow(mtcars))
  list(
    gaussian = list(fit = fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(10, 4)),
                    ref = stats::glm(mpg ~ ., stats::gaussian, mtcars),
                    lm = stats::lm(mpg ~ ., mtcars)),
    weighted_gaussian = list(fit = fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(10, 4),
                                       weights = w),
                             ref = stats::glm(mpg ~ ., stats::gaussian, mtcars, weights = w),
                             lm = stats::lm(mpg ~ ., mtcars, weights = w)),
    binomial = list(fit = fsa(as.matrix(pima[, 1:7]), pima$type, family = "binomial",
                              k = c(7, 3)),
                    ref = stats::glm(type ~ ., stats::binomial, pima)),
    poisson = list(fit = fsa(xq, quine$Days, family = "poisson", k = c(6, 2)),
                   ref = stats::glm(Days ~ Eth + Sex + Age + Lrn, stats::poisson, quine))
  )
}

test_that("deviance, logLik, AIC, BIC, nobs, fitted and residuals agree with glm and lm", {
  for (nm in names(cases <- likelihood_cases())) {
    cs <- cases[[nm]]
    fit <- cs$fit
    ref <- cs$ref
    kk <- max(fit$k)
    expect_equal(unname(deviance(fit, k = kk)), deviance(ref), tolerance = 1e-7, info = nm)
    ref_ll <- if (is.null(cs$lm)) logLik(ref) else logLik(cs$lm)
    ll <- logLik(fit, k = kk)
    expect_s3_class(ll, "logLik")
    expect_equal(as.numeric(ll), as.numeric(ref_ll), tolerance = 1e-7, info = nm)
    expect_equal(attr(ll, "df"), attr(ref_ll, "df"), info = nm)
    expect_equal(nobs(fit), nobs(ref), info = nm)
    expect_equal(unname(AIC(fit)[1]), AIC(ref), tolerance = 1e-7, info = nm)
    expect_equal(unname(BIC(fit)[1]), BIC(ref), tolerance = 1e-7, info = nm)
    expect_equal(unname(fitted(fit, k = kk)), unname(fitted(ref)), tolerance = 1e-6, info = nm)
    for (type in c("deviance", "pearson", "working", "response")) {
      expect_equal(unname(residuals(fit, k = kk, type = type)),
                   unname(residuals(ref, type = type)), tolerance = 1e-5,
                   info = paste(nm, type))
    }
    # one value per size; a smaller support never fits better
    expect_length(deviance(fit), length(fit$k))
    expect_length(AIC(fit), length(fit$k))
    expect_true(all(diff(deviance(fit)) >= -1e-8))
    expect_equal(dim(residuals(fit)), c(nobs(fit), length(fit$k)))
  }
})

test_that("Cox likelihood and residuals agree with coxph (Breslow)", {
  lu <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  x <- as.matrix(lu[, 3:5])
  y <- survival::Surv(lu$time, lu$status == 2)
  fit <- fsa(x, y, family = "cox", k = c(3, 1))
  ref <- survival::coxph(y ~ x, ties = "breslow")
  expect_equal(as.numeric(logLik(fit, k = 3)), ref$loglik[2], tolerance = 1e-8)
  expect_equal(attr(logLik(fit, k = 3), "df"), 3)
  expect_equal(unname(residuals(fit, k = 3, type = "martingale")),
               unname(residuals(ref, type = "martingale")), tolerance = 1e-6)
  expect_equal(unname(residuals(fit, k = 3, type = "deviance")),
               unname(residuals(ref, type = "deviance")), tolerance = 1e-6)
  expect_error(residuals(fit, type = "pearson"), "use type = \"martingale\" or \"deviance\"")
  # without a type, martingale residuals, as coxph gives and augment() shows
  expect_equal(unname(residuals(fit, k = 3)), unname(residuals(ref)), tolerance = 1e-6)
  expect_equal(augment(fit, k = 3)$.resid, unname(residuals(fit, k = 3)))
})

test_that("logLik of a path prints one row per size; one size prints as stats does", {
  fit <- fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(10, 9, 3))
  ll <- logLik(fit)
  out <- capture.output(res <- withVisible(print(ll)))
  expect_false(res$visible)
  expect_identical(res$value, ll)
  expect_identical(out[1], "'log Lik.' per support size (nobs = 32):")
  rows <- read.table(text = out[-1], header = TRUE)
  expect_equal(rows$k, c(10, 9, 3))
  expect_equal(rows$logLik, as.numeric(ll), tolerance = 1e-6)
  expect_equal(rows$df, c(12, 11, 5))
  one <- logLik(fit, k = 3)
  expect_identical(capture.output(print(one)),
                   capture.output(print(structure(one, class = "logLik"))))
  expect_match(capture.output(print(one)), "^'log Lik.' -[0-9.]+ \\(df=5\\)$")
})

test_that("multinomial and mgaussian counts and shapes follow multinom and lm", {
  skip_if_not_installed("nnet")
  fit <- fsa(as.matrix(iris[, 1:4]), iris$Species, family = "multinomial", k = c(4, 2),
             ridge = 0.01)
  ll <- logLik(fit)
  expect_length(ll, 2)
  # a ridge penalty shrinks the effective number below the count of 2 * (s + 1)
  expect_true(all(attr(ll, "df") < c(10, 6)) && all(attr(ll, "df") > 0))
  expect_equal(dim(fitted(fit, k = 2)), c(150L, 3L))
  expect_equal(colnames(fitted(fit, k = 2)), levels(iris$Species))
  expect_equal(rowSums(fitted(fit, k = 2)), rep(1, 150), tolerance = 1e-12)
  expect_equal(dim(residuals(fit, type = "response")), c(150L, 3L, 2L))
  expect_identical(residuals(fit), residuals(fit, type = "response"))  # its one type

  bw <- MASS::birthwt
  xb <- stats::model.matrix(~ age + lwt + smoke, bw)[, -1]
  mfit <- fsa(xb, factor(bw$race), family = "multinomial", k = 3)
  mm <- nnet::multinom(factor(race) ~ age + lwt + smoke, bw, trace = FALSE, reltol = 1e-14,
                       maxit = 1000)
  expect_equal(as.numeric(logLik(mfit)), as.numeric(logLik(mm)), tolerance = 1e-6)
  expect_equal(attr(logLik(mfit), "df"), attr(logLik(mm), "df"))

  y2 <- cbind(mpg = mtcars$mpg, qsec = mtcars$qsec)
  gfit <- fsa(as.matrix(mtcars[, c("wt", "hp", "disp")]), y2, family = "mgaussian", k = 3)
  l1 <- logLik(stats::lm(mpg ~ wt + hp + disp, mtcars))
  l2 <- logLik(stats::lm(qsec ~ wt + hp + disp, mtcars))
  expect_equal(as.numeric(logLik(gfit)), as.numeric(l1) + as.numeric(l2), tolerance = 1e-8)
  expect_equal(attr(logLik(gfit), "df"), attr(l1, "df") + attr(l2, "df"))
})

test_that("ridge fits count the trace of the hat matrix", {
  x <- as.matrix(mtcars[, -1])
  y <- mtcars$mpg
  ridge <- 0.1
  fit <- fsa(x, y, k = 10, ridge = ridge)
  n <- nrow(x)
  xc <- scale(x, scale = FALSE)
  sdev <- sqrt(colMeans(xc^2))
  hat <- xc %*% solve(crossprod(xc) / n + 2 * ridge * diag(sdev^2), t(xc)) / n
  # the intercept adds one to the trace
  expect_equal(unname(fit$edf), sum(diag(hat)) + 1, tolerance = 1e-8)
  expect_equal(attr(logLik(fit), "df"), sum(diag(hat)) + 2, tolerance = 1e-8)
})

test_that("the margin losses have no likelihood, and fold fits keep no training data", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  fit <- fsa(as.matrix(pima[, 1:7]), pima$type, family = "binomial", loss = "hinge", k = 3)
  expect_error(logLik(fit), "not available for loss = \"hinge\": the margin losses are not")
  expect_error(AIC(fit), "not likelihoods")
  expect_error(residuals(fit, type = "deviance"), "use type = \"response\"")
  expect_true(all(residuals(fit, type = "response") %in% c(-1, 0, 1)))
  expect_true(all(is.na(glance(fit)$logLik)))
  bare <- fit
  bare$training <- NULL
  expect_error(deviance(bare), "keeps no training data")
})

test_that("ic_fsa picks the size with the smallest criterion, by its documented formula", {
  fit <- fsa(bloodbrain$x, bloodbrain$y, k = c(30, 15, 8, 4, 2, 1))
  ll <- logLik(fit)
  n <- nrow(bloodbrain$x)
  p <- ncol(bloodbrain$x)
  s <- fit$df
  df <- attr(ll, "df")
  expected <- list(
    aic = -2 * ll + 2 * df, bic = -2 * ll + log(n) * df,
    ebic = -2 * ll + log(n) * df + 2 * 0.5 * lchoose(p, s),
    gic = -2 * ll + log(p) * log(log(n)) * df
  )
  for (cr in names(expected)) {
    ic <- ic_fsa(fit, cr, gamma = 0.5)
    expect_equal(unname(ic$ic), as.numeric(expected[[cr]]), tolerance = 1e-10, info = cr)
    expect_equal(ic$k.min, fit$k[which.min(expected[[cr]])], info = cr)
    expect_equal(coef(ic), coef(fit, k = ic$k.min))
    expect_equal(predict(ic, bloodbrain$x[1:3, ]), predict(fit, bloodbrain$x[1:3, ], k = ic$k.min))
  }
  # AIC() agrees with the "aic" criterion
  expect_equal(unname(AIC(fit)), unname(ic_fsa(fit, "aic")$ic))
  expect_output(print(ic_fsa(fit)), "Criterion: EBIC \\(gamma = 1\\); chosen support size k = ")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(ic_fsa(fit)), ic_fsa(fit))
  expect_error(ic_fsa(fit, "cv"), "criterion = \"cv\" is not available")
  expect_error(ic_fsa(fit, gamma = 2), "gamma must lie in \\[0, 1\\]")
  expect_error(ic_fsa(lm(mpg ~ wt, mtcars)), "fit must be a result of fsa")
  grid <- fsa(bloodbrain$x, bloodbrain$y, k = c(8, 2), ridge = c(0, 0.1))
  # with several ridge values every point is scored
  expect_equal(ic_fsa(grid)$ridge, grid$ridge)
  expect_error(coef(ic_fsa(fit), k = "k.1se"), "k must be \"k.min\"")
})

test_that("tidy agrees with coef; glance and augment give one row per size and per row", {
  fit <- fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(6, 3))
  td <- tidy(fit)
  expect_named(td, c("k", "term", "estimate"))
  cf <- as.matrix(coef(fit))
  for (kk in fit$k) {
    sub <- td[td$k == kk, ]
    col <- cf[, paste0("k", kk)]
    expect_equal(sub$estimate, unname(col[col != 0 | names(col) == "(Intercept)"]))
    expect_equal(sub$term, names(col)[col != 0 | names(col) == "(Intercept)"])
  }
  expect_equal(nrow(tidy(fit, return_zeros = TRUE)), 2 * 11)
  gl <- glance(fit)
  expect_equal(gl$k, fit$k)
  expect_equal(gl$AIC, unname(AIC(fit)))
  expect_equal(gl$logLik, as.numeric(logLik(fit)))
  au <- augment(fit, k = 3, data = mtcars)
  expect_equal(au$.fitted, unname(fitted(fit, k = 3)))
  expect_equal(au$.resid, unname(residuals(fit, k = 3)))
  expect_equal(au$mpg, mtcars$mpg)
  expect_equal(augment(fit, k = 3, newdata = as.matrix(mtcars[1:4, -1]))$.fitted,
               unname(as.double(predict(fit, as.matrix(mtcars[1:4, -1]), k = 3))))
  expect_error(augment(fit), "augment\\(\\) needs one support size: give k, one of 6, 3")
  expect_error(augment(fit, k = 3, data = mtcars[1:5, ]), "data has 5 rows but the fit has 32")

  mfit <- fsa(as.matrix(iris[, 1:4]), iris$Species, family = "multinomial", k = 2, ridge = 0.01)
  mt <- tidy(mfit)
  expect_true(all(c("class", "term", "estimate", "k") %in% names(mt)))
  expect_setequal(unique(mt$class), levels(iris$Species))
  ma <- augment(mfit)
  expect_true(all(ma$.fitted %in% levels(iris$Species)))
  expect_equal(ncol(ma), 1 + 1 + 3)

  cv <- cv_fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(6, 3, 1), nfolds = 4)
  expect_equal(tidy(cv)$estimate, as.double(cv$cvm))
  expect_equal(glance(cv)$k.min, cv$k.min)
  ic <- ic_fsa(fit, "bic")
  expect_equal(tidy(ic)$ic, unname(ic$ic))
  expect_equal(glance(ic)$k.min, ic$k.min)
})
