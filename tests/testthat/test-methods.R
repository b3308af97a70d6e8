# Response conversions, predict types and shapes, coef by k, print and summary.

set.seed(20)
n <- 90
p <- 12
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("f", seq_len(p))))
lp <- drop(x[, 1:3] %*% c(1.5, -1, 0.8))
xs <- Matrix::Matrix(x * (abs(x) > 0.5), sparse = TRUE)
xd <- as.matrix(xs)

test_that("factor, logical, 0/1 and -1/+1 binomial responses give the same fit", {
  pos <- lp + rnorm(n) > 0
  fits <- list(
    factor = fsa(x, factor(ifelse(pos, "yes", "no")), family = "binomial", k = c(6, 3)),
    logical = fsa(x, pos, family = "binomial", k = c(6, 3)),
    zero_one = fsa(x, as.numeric(pos), family = "binomial", k = c(6, 3)),
    sign = fsa(x, ifelse(pos, 1, -1), family = "binomial", k = c(6, 3)),
    character = fsa(x, ifelse(pos, "yes", "no"), family = "binomial", k = c(6, 3))
  )
  for (f in fits[-1]) expect_equal(coef(f), coef(fits$factor))
  cls <- lapply(fits, predict, newx = x[1:10, ], type = "class")
  expect_equal(unname(cls$factor[, "k3"]), ifelse(predict(fits$factor, x[1:10, ], k = 3) > 0,
                                                  "yes", "no")[, 1])
  expect_type(cls$logical, "logical")
  expect_equal(cls$logical == TRUE, cls$factor == "yes")
  expect_type(cls$zero_one, "double")
  expect_true(all(cls$zero_one %in% c(0, 1)))
  expect_equal(cls$zero_one == 1, cls$factor == "yes")
  expect_equal(cls$sign == 1, cls$factor == "yes")
  # the first level is the negative class, whatever its name
  flipped <- fsa(x, factor(ifelse(pos, "a_yes", "b_no")), family = "binomial", k = c(6, 3))
  expect_equal(as.matrix(coef(flipped)), -as.matrix(coef(fits$factor)), tolerance = 1e-10)
  # unused factor levels are ignored
  f3 <- factor(ifelse(pos, "yes", "no"), levels = c("maybe", "no", "yes"))
  expect_equal(coef(fsa(x, f3, family = "binomial", k = c(6, 3))), coef(fits$factor))
})

test_that("multinomial factor and indicator matrix responses give the same fit", {
  g <- factor(cut(lp + rnorm(n, sd = 0.5), c(-Inf, -0.5, 0.5, Inf), labels = c("lo", "mid", "hi")))
  ind <- model.matrix(~ g - 1)
  colnames(ind) <- levels(g)
  a <- allow_separation(fsa(x, g, family = "multinomial", k = c(5, 2)))
  b <- allow_separation(fsa(x, ind, family = "multinomial", k = c(5, 2)))
  expect_equal(coef(a), coef(b))
  expect_named(a$beta, c("lo", "mid", "hi"))
  cls <- predict(a, x, type = "class")
  expect_equal(dim(cls), c(n, 2L))
  expect_true(all(cls %in% levels(g)))
  expect_gt(mean(cls[, "k5"] == g), 0.6)
})

test_that("predict returns the documented shapes for every family, dense and sparse alike", {
  skip_if_not_installed("survival")
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  cases <- list(
    gaussian = list(y = lp + rnorm(n), types = c("link", "response"), m = 1),
    binomial = list(y = lp > 0, types = c("link", "response", "class"), m = 1),
    poisson = list(y = rpois(n, exp(lp / 3)), types = c("link", "response"), m = 1),
    cox = list(y = survival::Surv(rexp(n, exp(lp)), rbinom(n, 1, 0.8)),
               types = c("link", "response"), m = 1),
    multinomial = list(y = g, types = c("link", "response", "class"), m = 3),
    mgaussian = list(y = cbind(u = lp, v = -lp) + rnorm(2 * n), types = c("link", "response"),
                     m = 2)
  )
  for (fam in names(cases)) {
    cs <- cases[[fam]]
    fit <- allow_separation(fsa(xs, cs$y, family = fam, k = c(8, 4, 2), n_iter = 60))
    expect_true(fit$sparse, label = fam)
    for (type in cs$types) {
      all_k <- predict(fit, xs[1:7, ], type = type)
      one_k <- predict(fit, xs[1:7, ], k = 4, type = type)
      dense <- predict(fit, xd[1:7, ], type = type)
      expect_equal(all_k, dense, tolerance = 1e-12, label = paste(fam, type))
      if (cs$m == 1 || type == "class") {
        expect_equal(dim(all_k), c(7L, 3L), label = paste(fam, type))
        expect_equal(dim(one_k), c(7L, 1L), label = paste(fam, type))
        expect_equal(colnames(all_k), c("k8", "k4", "k2"))
      } else {
        expect_equal(dim(all_k), c(7L, cs$m, 3L), label = paste(fam, type))
        expect_equal(dim(one_k), c(7L, cs$m), label = paste(fam, type))
        expect_equal(one_k, all_k[, , 2], label = paste(fam, type))
      }
    }
    # a single row still gives a matrix
    expect_equal(nrow(as.matrix(predict(fit, xs[1, , drop = FALSE], k = 2))), 1L)
  }
})

test_that("response and class transforms follow the family", {
  fit_p <- fsa(x, rpois(n, exp(lp / 3)), family = "poisson", k = c(4, 2))
  expect_equal(predict(fit_p, x, type = "response"), exp(predict(fit_p, x)))
  fit_b <- allow_separation(fsa(x, lp > 0, family = "binomial", k = c(4, 2)))
  expect_equal(predict(fit_b, x, type = "response"), plogis(predict(fit_b, x)))
  expect_equal(predict(fit_b, x, type = "class"), predict(fit_b, x) > 0)
  fit_g <- fsa(x, lp, k = c(4, 2))
  expect_equal(predict(fit_g, x, type = "response"), predict(fit_g, x))
  # link by hand from the coefficients
  cf <- as.matrix(coef(fit_g))
  expect_equal(unname(predict(fit_g, x)), unname(cbind(1, x) %*% cf))
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  fit_m <- fsa(x, g, family = "multinomial", k = c(4, 2))
  pr <- predict(fit_m, x, type = "response")
  expect_equal(apply(pr, c(1, 3), sum), matrix(1, n, 2, dimnames = list(NULL, c("k4", "k2"))))
  lk <- predict(fit_m, x, k = 2)
  expect_equal(predict(fit_m, x, k = 2, type = "response"), exp(lk) / rowSums(exp(lk)))
  expect_equal(predict(fit_m, x, k = 2, type = "class")[, 1],
               levels(g)[max.col(lk, ties.method = "first")])
})

test_that("offsets must be supplied again in predict", {
  o <- rnorm(n)
  fit <- fsa(x, lp + o + rnorm(n), k = 3, offset = o)
  expect_error(predict(fit, x), "newoffset is missing")
  expect_equal(predict(fit, x, newoffset = o) - predict(fit, x, newoffset = 0 * o),
               matrix(o, n, 1, dimnames = list(NULL, "k3")))
  expect_error(predict(fit, x, newoffset = o[1:5]), "newoffset must be 90 x 1")
  o_na <- o
  o_na[4] <- NA
  expect_error(predict(fit, x, newoffset = o_na), "newoffset has missing or infinite values")
  o_inf <- o
  o_inf[4] <- -Inf
  expect_error(predict(fit, x, newoffset = o_inf), "newoffset has missing or infinite values")
})

test_that("coef picks path points by support size, nearest on a miss", {
  fit <- fsa(x, lp + rnorm(n), k = c(10, 6, 3, 1))
  cf <- coef(fit)
  expect_s4_class(cf, "dgCMatrix")
  expect_equal(dim(cf), c(p + 1L, 4L))
  expect_equal(rownames(cf)[1], "(Intercept)")
  expect_equal(coef(fit, k = 3), cf[, "k3", drop = FALSE])
  expect_equal(colnames(coef(fit, k = c(1, 10))), c("k1", "k10"))
  expect_warning(cf5 <- coef(fit, k = 5), "k = 5 is not on the fitted path")
  expect_equal(colnames(cf5), "k6")                  # nearest
  expect_warning(cf2 <- coef(fit, k = 2), "using the nearest size, k = 1")
  expect_equal(colnames(cf2), "k1")                  # tie: the smaller size
  expect_equal(coef(fit, k = 3), predict(fit, k = 3, type = "coefficients"))
  expect_equal(sum(coef(fit, k = 3)[-1, 1] != 0), 3)
  nz <- predict(fit, k = c(3, 1), type = "nonzero")
  expect_named(nz, c("k3", "k1"))
  expect_equal(nz$k1, fit$selected$k1)
  expect_equal(names(nz$k3), rownames(cf)[-1][which(cf[-1, "k3"] != 0)])
  expect_error(coef(fit, k = "a"), "k must hold support sizes")
})

test_that("print shows the call and the path table and returns invisibly", {
  fit <- fsa(x, lp + rnorm(n), k = c(6, 3))
  out <- capture.output(res <- withVisible(print(fit)))
  expect_false(res$visible)
  expect_identical(res$value, fit)
  expect_match(out[2], "Call: fsa\\(x = x")
  expect_true(any(grepl("k df +deviance +%dev", out)))
  row <- grep("^ +3 +3 ", out, value = TRUE)
  expect_length(row, 1)
  expect_match(row, format(round(100 * fit$dev.ratio[["k3"]], 2)))
})

test_that("the path table shows the deviance, which changes with k also for Poisson", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  xq <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  fit <- fsa(xq, quine$Days, family = "poisson", k = c(6, 3, 1))
  ref <- stats::glm(Days ~ Eth + Sex + Age + Lrn, stats::poisson, quine)
  tab <- summary(fit)$path
  expect_named(tab, c("k", "df", "deviance", "%dev"))
  expect_equal(tab$deviance, signif(unname(deviance(fit)), 4))
  expect_equal(tab$deviance[1], signif(deviance(ref), 4))
  expect_true(all(diff(tab$deviance) > 0))
  out <- capture.output(print(fit))
  expect_match(grep("^ +6 +6 ", out, value = TRUE), format(signif(deviance(ref), 4)))
})

test_that("summary gives a useful object with its own print method", {
  fit <- allow_separation(fsa(x, lp > 0, family = "binomial", k = c(6, 3), keep = "f12",
                             n_iter = 40))
  s <- summary(fit)
  expect_s3_class(s, "summary.fsa")
  expect_equal(s$path$k, c(6L, 3L))
  expect_equal(s$path$df, c(6L, 3L))
  expect_equal(s$selected$k3, names(fit$selected$k3))
  expect_true("f12" %in% s$selected$k3)
  expect_equal(s$keep, "f12")
  expect_equal(s$nvars, p)
  expect_output(print(s), "Family: binomial \\(logistic loss\\)")
  expect_output(print(s), "Always kept: f12")
  expect_output(print(s), "k = 3: f")
  capture.output(vis <- withVisible(print(s)))
  expect_false(vis$visible)
  # the step-size reductions are reported as information, not as a fault
  out <- paste(capture.output(print(s)), collapse = "\n")
  expect_match(out, paste0("at the end, after ", fit$nshrink,
                           " routine reduction\\(s\\) where the loss rose"))
  expect_no_match(out, "shrunk")
  # a path point the schedule cannot reach is flagged
  slow <- fsa(x, lp, k = 2, schedule = "geometric", decay = 0.99, n_iter = 5)
  expect_gt(slow$df[[1]], 2L)
  expect_equal(summary(slow)$unreached, 2L)
  expect_output(print(summary(slow)), "support stayed above the target for k = 2")
})
