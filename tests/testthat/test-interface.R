# Habits of R's model fitters: glm family objects, columns of newx matched by
# name, Cox coefficients without an intercept row, default paths that hold
# every size of a small design, and sizes asked for that are not on the path.

set.seed(14)
n <- 60
x7 <- matrix(rnorm(n * 7), n, 7, dimnames = list(NULL, paste0("c", 1:7)))
lp7 <- drop(x7 %*% c(1, -1, 0.5, 0, 0, 0, 0))

test_that("family takes glm family objects and functions with the canonical link", {
  chk <- kelvane:::check_fsa_args
  yb <- as.integer(lp7 + rnorm(n) > 0)
  yp <- rpois(n, exp(lp7 / 2))
  cases <- list(
    list(gaussian(), lp7, "gaussian"),
    list(gaussian, lp7, "gaussian"),
    list(gaussian(link = "identity"), lp7, "gaussian"),
    list(binomial(), yb, "binomial"),
    list(binomial, yb, "binomial"),
    list(binomial(link = "logit"), yb, "binomial"),
    list("binomial", yb, "binomial"),
    list("binom", yb, "binomial"),
    list(poisson(), yp, "poisson"),
    list(poisson, yp, "poisson")
  )
  for (cs in cases) {
    a <- chk(x7, cs[[2]], family = cs[[1]])
    expect_identical(a$family, cs[[3]])
    expect_identical(a$family_code, kelvane:::family_codes[[cs[[3]]]])
  }
  # the same fit as by name, through fsa and cv_fsa alike
  expect_identical(coef(fsa(x7, yp, family = poisson(), k = 3)),
                   coef(fsa(x7, yp, family = "poisson", k = 3)))
  foldid <- rep(1:3, length.out = n)
  expect_identical(cv_fsa(x7, yb, family = binomial, k = c(3, 1), foldid = foldid)$cvm,
                   cv_fsa(x7, yb, family = "binomial", k = c(3, 1), foldid = foldid)$cvm)
})

test_that("other links, quasi families and unknown families are refused by name", {
  supported <- "gaussian\\(link = \"identity\"\\), binomial\\(link = \"logit\"\\), poisson\\(link = \"log\"\\)"
  cases <- list(
    list(binomial(link = "probit"),
         "family binomial\\(link = \"probit\"\\) is not supported; only the canonical link is: binomial\\(link = \"logit\"\\)"),
    list(poisson(link = "sqrt"),
         "family poisson\\(link = \"sqrt\"\\) is not supported; only the canonical link is: poisson\\(link = \"log\"\\)"),
    list(gaussian(link = "log"), "family gaussian\\(link = \"log\"\\) is not supported"),
    list(quasibinomial(), "family quasibinomial\\(\\) is not supported; quasi-likelihood families"),
    list(quasipoisson, "family quasipoisson\\(\\) is not supported; quasi-likelihood families"),
    list(quasi(), "family quasi\\(\\) is not supported; quasi-likelihood families"),
    list(Gamma(), paste0("family Gamma\\(\\) is not supported; use one of ", supported)),
    list(inverse.gaussian(), "family inverse.gaussian\\(\\) is not supported"),
    list(structure(list(family = "tweedie", link = "log"), class = "family"),
         "family tweedie\\(\\) is not supported"),
    list(mean, "the function given does not return a family object"),
    list("gamma", "family = \"gamma\" is not available")
  )
  for (cs in cases) {
    expect_error(fsa(x7, lp7, family = cs[[1]]), cs[[2]])
  }
  # cv_fsa shares the checker
  expect_error(cv_fsa(x7, lp7, family = binomial("probit")), cases[[1]][[2]])
  # the message names what is supported
  expect_error(fsa(x7, lp7, family = binomial("cloglog")), supported)
})

test_that("predict matches named columns of newx by name", {
  skip_if_not_installed("MASS")
  b <- MASS::Boston
  x <- as.matrix(b[, names(b) != "medv"])
  fit <- fsa(x, b$medv, k = c(13, 5))
  rows <- 1:4
  want <- predict(fit, x[rows, ])
  rev_cols <- x[rows, ncol(x):1]
  # without matching, the reversed columns would give a different answer
  expect_gt(max(abs(predict(fit, unname(rev_cols)) - want)), 1)
  newx_cases <- list(
    matrix = rev_cols,
    data.frame = as.data.frame(rev_cols),
    sparse = Matrix::Matrix(rev_cols, sparse = TRUE),
    shuffled = x[rows, c(5, 1, 13, 2:4, 6:12)]
  )
  for (nm in names(newx_cases)) {
    expect_equal(predict(fit, newx_cases[[nm]]), want, label = nm)
  }
  expect_equal(unname(predict(fit, rev_cols, k = 13)[1, 1]), 30.0038, tolerance = 1e-5)
  err_cases <- list(
    list(x[rows, -2], "do not match those of x: missing \"zn\"; give newx"),
    list(cbind(x[rows, ], extra = 1), "do not match those of x: unknown \"extra\"; give newx"),
    list(cbind(x[rows, -c(1, 3)], a = 1, b = 2),
         "missing \"crim\", \"indus\"; unknown \"a\", \"b\""),
    list(`colnames<-`(x[rows, ], c("crim", colnames(x)[-13])), "duplicated column names"),
    list(`colnames<-`(x[rows, ], paste0("v", 1:13)),
         "missing \"crim\", \"zn\", \"indus\", \"chas\", \"nox\", \"rm\", \"age\", \"dis\", \"rad\", \"tax\" and 3 more")
  )
  for (cs in err_cases) expect_error(predict(fit, cs[[1]]), cs[[2]])
  # without names on either side only the column count is checked
  expect_equal(unname(predict(fit, unname(x[rows, ]))), unname(want))
  unnamed <- fsa(unname(x), b$medv, k = c(13, 5))
  expect_equal(predict(unnamed, x[rows, ]), want)
  expect_error(predict(unnamed, x[rows, -1]), "newx has 12 columns but the model was fitted on 13")
})

test_that("Cox coefficients have no intercept row, from fsa and cv_fsa", {
  skip_if_not_installed("survival")
  y <- survival::Surv(rexp(n, exp(lp7)), rbinom(n, 1, 0.8))
  fit <- fsa(x7, y, family = "cox", k = c(7, 3, 1))
  cv <- cv_fsa(x7, y, family = "cox", k = c(7, 3, 1), foldid = rep(1:3, length.out = n))
  for (cf in list(coef(fit), predict(fit, type = "coefficients"), coef(cv, k = 3),
                  coef(cv$fit, ridge = cv$ridge.min))) {
    expect_identical(rownames(cf), colnames(x7))
  }
  expect_identical(as.matrix(coef(fit)), as.matrix(fit$beta))
  # the linear predictor is x %*% beta, nothing added
  expect_equal(predict(fit, x7), as.matrix(x7 %*% fit$beta))
  # other families keep their intercept row
  expect_identical(rownames(coef(fsa(x7, lp7, k = 2)))[1], "(Intercept)")
})

test_that("the default path of a small design holds every size", {
  fit <- fsa(x7, lp7 + rnorm(n))
  expect_identical(fit$k, 7:1)
  cases <- list(c(n = 60, p = 7), c(n = 8, p = 50), c(n = 200, p = 30), c(n = 200, p = 31))
  for (cs in cases) {
    k <- kelvane:::fsa_default_k(cs[["n"]], cs[["p"]])
    top <- min(cs[["p"]], cs[["n"]] - 1, 100)
    # every size from min(top, 30) down to 1, above that a geometric grid
    expect_equal(k[1], top)
    expect_identical(k[k <= 30], min(top, 30):1)
    expect_true(all(diff(k) < 0))
    expect_lte(sum(k > 30), 5)
  }
})

test_that("a k that is not on the path gets the nearest size and a warning naming it", {
  fit <- fsa(x7, lp7 + rnorm(n), k = c(6, 4, 2))
  cases <- list(
    list(5, "k4", "k = 5 is not on the fitted path \\(6, 4, 2\\); using the nearest size, k = 4"),
    list(7, "k6", "k = 7 is not on the fitted path \\(6, 4, 2\\); using the nearest size, k = 6"),
    list(1, "k2", "k = 1 is not on"),
    list(c(4, 3, 1), c("k4", "k2", "k2"),
         "k = 3, 1 are not on the fitted path \\(6, 4, 2\\); using the nearest sizes, k = 2, 2$")
  )
  for (cs in cases) {
    expect_warning(cf <- coef(fit, k = cs[[1]]), cs[[3]])
    expect_identical(colnames(cf), cs[[2]])
    expect_warning(p <- predict(fit, x7[1:2, ], k = cs[[1]]), cs[[3]])
    expect_identical(colnames(p), cs[[2]])
  }
  expect_no_warning(coef(fit, k = c(6, 2)))
  expect_no_warning(predict(fit, x7, k = 4))
  # one warning per call, also through the family methods, the other
  # methods and cv_fsa
  yb <- factor(lp7 + rnorm(n) > 0)
  bfit <- fsa(x7, yb, family = "binomial", k = c(4, 2))
  mfit <- fsa(x7, cut(lp7, 3), family = "multinomial", k = c(4, 2), ridge = 0.1)
  cv <- cv_fsa(x7, lp7 + rnorm(n), k = c(6, 4, 2), foldid = rep(1:3, length.out = n))
  calls <- list(
    quote(predict(bfit, x7, k = 3, type = "response")),
    quote(predict(bfit, x7, k = 3, type = "class")),
    quote(predict(mfit, x7, k = 3, type = "class")),
    quote(fitted(bfit, k = 3)), quote(residuals(bfit, k = 3)), quote(deviance(bfit, k = 3)),
    quote(logLik(bfit, k = 3)), quote(tidy(bfit, k = 3)), quote(augment(bfit, k = 3)),
    quote(coef(cv, k = 3, ridge = cv$ridge[2])), quote(coef(cv, k = 3)),
    quote(predict(cv, x7, k = 3))
  )
  for (cl in calls) {
    msgs <- character(0)
    withCallingHandlers(eval(cl), warning = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleWarning")
    })
    expect_identical(length(msgs), 1L, label = deparse(cl))
    expect_match(msgs[1], "k = 3 is not on the fitted path \\((4, 2|6, 4, 2)\\); using the nearest size, k = [24]",
                 label = deparse(cl))
  }
  expect_warning(pr <- predict(mfit, x7, k = 3, type = "response"),
                 "using the nearest size, k = 2")
  expect_equal(pr, predict(mfit, x7, k = 2, type = "response"))
  expect_warning(coef(cv, k = 5), "k = 5 is not on the fitted path \\(6, 4, 2\\); using the nearest size, k = 4")
})

test_that("methods refuse arguments they do not know, naming them and pointing to k and ridge", {
  y7 <- lp7 + rnorm(n)
  fit <- fsa(x7, y7, k = c(4, 2))
  grid <- fsa(x7, y7, k = c(4, 2), ridge = c(0, 0.1))
  cv <- cv_fsa(x7, y7, k = c(4, 2), ridge = c(0, 0.1), foldid = rep(1:3, length.out = n))
  ic <- ic_fsa(grid)
  # glmnet's habits and a misspelling of ridge
  bad <- list(list(s = 0.1), list(lambda = 0.1), list(exact = TRUE), list(rigde = 0.1))
  point <- "k = \\(support sizes\\) and ridge = \\(ridge values\\)"
  methods <- list(
    list(coef, fit, point), list(predict, fit, point), list(fitted, fit, point),
    list(residuals, fit, point), list(deviance, fit, point), list(logLik, fit, point),
    list(tidy, fit, point), list(augment, fit, point), list(nobs, fit, "same at every path point"),
    list(print, fit, "print\\(\\) takes digits"), list(summary, fit, "takes the fit alone"),
    list(print, summary(fit), "takes max_names"), list(glance, fit, "one row per path point"),
    list(plot, fit, "takes type, label, scale, ridge and graphical parameters"),
    list(coef, grid, point), list(predict, grid, point), list(fitted, grid, point),
    list(coef, cv, point), list(predict, cv, point), list(print, cv, "takes digits"),
    list(tidy, cv, "gives every point"), list(glance, cv, "takes the object alone"),
    list(plot, cv, "takes graphical parameters"),
    list(coef, ic, point), list(predict, ic, point), list(print, ic, "takes digits"),
    list(tidy, ic, "gives every point"), list(glance, ic, "takes the object alone"),
    list(plot, ic, "takes graphical parameters")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (m in methods) {
    for (b in bad) {
      what <- paste(class(m[[2]])[1], names(b))
      expect_error(do.call(m[[1]], c(list(m[[2]]), b)),
                   paste0("does not know the argument ", names(b), ": .*", m[[3]]), label = what)
    }
  }
  expect_error(coef(fit, s = 1, lambda = 2), "does not know the arguments s, lambda")
  # graphical parameters still reach the plots
  expect_invisible(plot(fit, main = "a title", lwd = 2, scale = "input"))
  expect_invisible(plot(cv, main = "a title", ylim = c(0, 10)))
  expect_invisible(plot(ic, col = "navy"))
})

test_that("misspelt arguments are refused by every method", {
  d <- data.frame(x7, y = lp7)
  cases <- list(
    quote(fsa(x7, lp7, n_ter = 5)),
    quote(fsa(y ~ ., data = d, n_ter = 5)),
    quote(cv_fsa(x7, lp7, n_ter = 5)),
    quote(cv_fsa(y ~ ., data = d, n_ter = 5))
  )
  for (cl in cases) {
    expect_error(eval(cl), "unknown argument\\(s\\): n_ter; see \\?fsa", label = deparse(cl))
  }
})
