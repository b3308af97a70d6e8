# Fits with k >= p have nothing to prune, so they must reach the unpenalised
# maximum-likelihood estimates of lm, glm, nnet::multinom and coxph.

make_data <- function(n = 100, p = 5, seed = 10) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  b <- c(1, -0.5, 0.5, 0, 0.3, rep(0, max(0, p - 5)))[seq_len(p)]
  list(x = x, lp = drop(x %*% b), n = n, p = p)
}
full_coef <- function(fit) as.vector(coef(fit))

test_that("gaussian fit with k = p matches lm, with and without weights and offset", {
  d <- make_data()
  y <- d$lp + rnorm(d$n)
  w <- rep(1:2, length.out = d$n)
  o <- seq(-1, 1, length.out = d$n)
  fit <- fsa(d$x, y, k = d$p, n_iter = 500)
  ref <- lm(y ~ d$x)
  expect_equal(full_coef(fit), unname(coef(ref)), tolerance = 1e-6)
  expect_equal(unname(fit$dev.ratio), summary(ref)$r.squared, tolerance = 1e-6)
  expect_equal(unname(fit$loss), 0.5 * mean(residuals(ref)^2), tolerance = 1e-6)

  fit_w <- fsa(d$x, y, k = d$p, n_iter = 500, weights = w, offset = o)
  ref_w <- lm(y ~ d$x + offset(o), weights = w)
  expect_equal(full_coef(fit_w), unname(coef(ref_w)), tolerance = 1e-6)
  null_w <- lm(y ~ 1 + offset(o), weights = w)
  expect_equal(unname(fit_w$dev.ratio),
               1 - sum(w * residuals(ref_w)^2) / sum(w * residuals(null_w)^2), tolerance = 1e-6)
})

test_that("binomial logistic fit matches glm, and its deviance ratio matches glm's", {
  d <- make_data()
  y <- rbinom(d$n, 1, plogis(d$lp))
  w <- rep(c(1, 3), length.out = d$n)
  fit <- fsa(d$x, y, family = "binomial", k = d$p, n_iter = 500, weights = w)
  ref <- glm(y ~ d$x, family = binomial, weights = w)
  expect_equal(full_coef(fit), unname(coef(ref)), tolerance = 1e-5)
  expect_equal(unname(fit$dev.ratio), 1 - ref$deviance / ref$null.deviance, tolerance = 1e-5)
})

test_that("poisson fit with an offset matches glm, deviance ratio included", {
  d <- make_data()
  o <- log(rep(c(1, 2, 4), length.out = d$n))
  y <- rpois(d$n, exp(d$lp + o))
  fit <- fsa(d$x, y, family = "poisson", k = d$p, n_iter = 500, offset = o)
  ref <- glm(y ~ d$x + offset(o), family = poisson)
  expect_equal(full_coef(fit), unname(coef(ref)), tolerance = 1e-5)
  expect_equal(unname(fit$dev.ratio), 1 - ref$deviance / ref$null.deviance, tolerance = 1e-5)
})

test_that("multinomial fit matches nnet::multinom after fixing the first class", {
  skip_if_not_installed("nnet")
  d <- make_data()
  eta <- cbind(0, d$lp, -d$lp)
  y <- factor(apply(eta + matrix(rlogis(3 * d$n), d$n), 1, which.max), labels = c("a", "b", "c"))
  fit <- fsa(d$x, y, family = "multinomial", k = d$p, n_iter = 1000)
  ref <- nnet::multinom(y ~ d$x, trace = FALSE, reltol = 1e-14, maxit = 1000)
  cf <- sapply(coef(fit), as.vector)
  expect_equal(t(cf[, 2:3] - cf[, 1]), unname(coef(ref)), tolerance = 1e-5,
               ignore_attr = TRUE)
  null <- nnet::multinom(y ~ 1, trace = FALSE, reltol = 1e-14)
  expect_equal(unname(fit$dev.ratio), 1 - deviance(ref) / deviance(null), tolerance = 1e-5)
})

test_that("cox fit matches coxph with Breslow ties, Surv and (time, status) alike", {
  skip_if_not_installed("survival")
  d <- make_data()
  time <- round(rexp(d$n, exp(d$lp)), 1) + 0.1 # rounding makes ties
  status <- rbinom(d$n, 1, 0.8)
  fit <- fsa(d$x, survival::Surv(time, status), family = "cox", k = d$p, n_iter = 500)
  ref <- survival::coxph(survival::Surv(time, status) ~ d$x, ties = "breslow")
  cf <- full_coef(fit)
  # no intercept row: the coefficients are those of coxph, one per column
  expect_equal(rownames(coef(fit)), colnames(d$x))
  expect_equal(cf, unname(coef(ref)), tolerance = 1e-5)
  # loss is minus the log partial likelihood per observation
  expect_equal(unname(fit$loss), -ref$loglik[2] / d$n, tolerance = 1e-6)
  expect_equal(fit$nullloss, -ref$loglik[1] / d$n, tolerance = 1e-10)
  fit_m <- fsa(d$x, cbind(time, status), family = "cox", k = d$p, n_iter = 500)
  expect_equal(coef(fit_m), coef(fit))
})

test_that("the fit object has the documented shape", {
  d <- make_data(p = 8)
  y <- d$lp + rnorm(d$n)
  fit <- fsa(d$x, y, k = c(2, 6, 4), n_iter = 50, trace = TRUE)
  expect_s3_class(fit, c("gaussian_fsa", "fsa"), exact = TRUE)
  expect_equal(fit$k, c(6L, 4L, 2L)) # sorted into decreasing order
  expect_equal(unname(fit$df), c(6L, 4L, 2L))
  expect_s4_class(fit$beta, "dgCMatrix")
  expect_equal(dim(fit$beta), c(8L, 3L))
  expect_equal(fit$dim, c(8L, 3L))
  expect_equal(rownames(fit$beta), colnames(d$x))
  expect_equal(colnames(fit$beta), c("k6", "k4", "k2"))
  expect_equal(lengths(fit$selected), c(k6 = 6L, k4 = 4L, k2 = 2L))
  expect_equal(names(fit$selected$k2), colnames(d$x)[fit$selected$k2])
  # the non-zero pattern of beta is the selection
  for (j in 1:3) expect_equal(which(fit$beta[, j] != 0), fit$selected[[j]])
  expect_equal(fit$xm, colMeans(d$x))
  expect_true(fit$npasses == 150L && fit$nshrink >= 0 && fit$eta_cap <= 1)
  expect_named(fit$trace, c("iter", "index", "value", "loss", "size", "ridge"))
  expect_identical(fit$call[[1]], as.name("fsa"))
  expect_false(fit$sparse)
})

test_that("the default path falls from min(p, n - 1, 100) to 1", {
  d <- make_data(n = 30, p = 50)
  fit <- fsa(d$x, d$lp + rnorm(30), n_iter = 20)
  # a top of at most 30 gives every size
  expect_equal(fit$k, 29:1)
  # above 30, every size from 30 down and the sizes of a geometric grid above
  d2 <- make_data(n = 100, p = 50)
  fit2 <- fsa(d2$x, d2$lp + rnorm(100), n_iter = 20)
  expect_equal(fit2$k, c(50L, 41L, 33L, 30:1))
  # keep raises the bottom of the default path
  fit_keep <- fsa(d$x, d$lp + rnorm(30), n_iter = 20, keep = 1:3)
  expect_gte(min(fit_keep$k), 3L)
})

test_that("column names flow to coefficients, and keep works by name or number", {
  d <- make_data(p = 10)
  y <- d$x[, 1] + rnorm(d$n)
  fit_name <- fsa(d$x, y, k = 2, keep = c("x7", "x9"), n_iter = 50)
  fit_num <- fsa(d$x, y, k = 2, keep = c(9, 7), n_iter = 50)
  expect_equal(names(fit_name$selected$k2), c("x7", "x9"))
  expect_equal(coef(fit_name), coef(fit_num))
  expect_equal(fit_name$keep, c(7L, 9L))
  fit_free <- fsa(d$x, y, k = 2, n_iter = 50)
  expect_true("x1" %in% names(fit_free$selected$k2))
  # without names, V1..Vp
  fit_v <- fsa(unname(d$x), y, k = 1, n_iter = 50)
  expect_equal(rownames(coef(fit_v)), c("(Intercept)", paste0("V", 1:10)))
  expect_equal(names(fit_v$selected$k1), "V1")
})

test_that("sparse designs of every accepted class give the dense fit", {
  skip_if_not_installed("slam")
  d <- make_data(p = 8)
  x <- d$x * (abs(d$x) > 0.7)
  y <- drop(x %*% c(1, -1, 0.5, 0, 0, 0, 0, 0)) + rnorm(d$n)
  dense <- fsa(x, y, k = c(5, 2), n_iter = 60)
  inputs <- list(
    dgC = Matrix::Matrix(x, sparse = TRUE),
    dgT = methods::as(Matrix::Matrix(x, sparse = TRUE), "TsparseMatrix"),
    dgR = methods::as(Matrix::Matrix(x, sparse = TRUE), "RsparseMatrix"),
    lgC = Matrix::Matrix(x, sparse = TRUE) != 0 & FALSE | Matrix::Matrix(x, sparse = TRUE) != 0,
    stm = slam::as.simple_triplet_matrix(x)
  )
  for (nm in c("dgC", "dgT", "dgR", "stm")) {
    sp <- fsa(inputs[[nm]], y, k = c(5, 2), n_iter = 60)
    expect_true(sp$sparse, label = nm)
    expect_equal(as.matrix(coef(sp)), as.matrix(coef(dense)), tolerance = 1e-8, label = nm)
  }
  # a logical sparse design is converted (to dgCMatrix), not densified
  ind <- fsa(inputs$lgC, y, k = 2, n_iter = 60)
  expect_true(ind$sparse)
  expect_equal(as.matrix(coef(ind)),
               as.matrix(coef(fsa((x != 0) * 1, y, k = 2, n_iter = 60))), tolerance = 1e-8)
})

test_that("numeric data frames are accepted as designs", {
  d <- make_data()
  y <- d$lp + rnorm(d$n)
  df <- as.data.frame(d$x)
  expect_equal(coef(fsa(df, y, k = 3, n_iter = 50)), coef(fsa(d$x, y, k = 3, n_iter = 50)))
})

test_that("mgaussian fits each response like separate lm fits when k = p", {
  d <- make_data()
  y <- cbind(a = d$lp + rnorm(d$n), b = -d$lp + rnorm(d$n))
  fit <- fsa(d$x, y, family = "mgaussian", k = d$p, n_iter = 800)
  expect_s3_class(fit, "mgaussian_fsa")
  expect_named(fit$beta, c("a", "b"))
  for (r in c("a", "b")) {
    expect_equal(as.vector(coef(fit)[[r]]), unname(coef(lm(y[, r] ~ d$x))), tolerance = 1e-5)
  }
  expect_equal(dim(fit$a0), c(2L, 1L))
})

test_that("binomial losses other than logistic fit and separate the classes", {
  d <- make_data()
  y <- d$lp > 0
  for (l in c("lorenz", "huberized_hinge", "hinge")) {
    fit <- fsa(d$x, y, family = "binomial", loss = l, k = 3, n_iter = 200)
    expect_equal(fit$loss_type, l)
    acc <- mean(predict(fit, d$x, type = "class")[, 1] == y)
    expect_gt(acc, 0.85)
    expect_true(fit$dev.ratio > 0 && fit$dev.ratio <= 1)
  }
})

test_that("mini-batch fits are reproducible under set.seed", {
  d <- make_data()
  y <- d$lp + rnorm(d$n)
  set.seed(42); a <- fsa(d$x, y, k = 3, batch_size = 10, n_iter = 30)
  set.seed(42); b <- fsa(d$x, y, k = 3, batch_size = 10, n_iter = 30)
  expect_identical(coef(a), coef(b))
})

test_that("verbose writes progress lines and a Cox fit ignores the intercept", {
  d <- make_data()
  expect_output(fsa(d$x, d$lp, k = 2, n_iter = 3, verbose = 2), "k=2 iter 3  active 2")
  expect_silent(fsa(d$x, d$lp, k = 2, n_iter = 3))
  skip_if_not_installed("survival")
  cox <- fsa(d$x, survival::Surv(rexp(d$n), rep(1, d$n)), family = "cox", k = 2,
             intercept = TRUE, n_iter = 20)
  expect_false(cox$control$intercept)
  expect_equal(unname(cox$a0), 0)
})

test_that("the logistic intercept-only loss is glm's null deviance, with weights and with an offset", {
  bio <- stats::na.omit(MASS::biopsy)
  x <- as.matrix(bio[, 2:10])
  y <- as.numeric(bio$class == "malignant")
  w <- rep(c(1, 3), length.out = nrow(x))
  o <- rep(c(-0.5, 0.3), length.out = nrow(x))
  fit <- fsa(x, y, family = "binomial", k = 2, weights = w)
  ref <- glm(y ~ 1, family = binomial, weights = w)
  expect_equal(2 * sum(w) * fit$nullloss, ref$deviance, tolerance = 1e-12)
  # with an offset the intercept has no closed form: minimised numerically
  fit_o <- fsa(x, y, family = "binomial", k = 2, weights = w, offset = o)
  ref_o <- glm(y ~ 1 + offset(o), family = binomial, weights = w)
  expect_equal(2 * sum(w) * fit_o$nullloss, ref_o$deviance, tolerance = 1e-9)
})
