# The formula interface: a fit from a formula is the fit of the matrix
# interface on model.matrix()'s design, and predict(newdata =) rebuilds that
# design from a data frame.

pima <- function() {
  d <- MASS::Pima.tr
  d$agegrp <- cut(d$age, c(0, 30, 45, Inf), labels = c("young", "middle", "old"))
  d
}

lung_cc <- function() {
  d <- survival::lung[, c("time", "status", "age", "sex", "ph.ecog")]
  d[stats::complete.cases(d), ]
}

# Each case: the formula, the data, the family, and the matrix response.
formula_cases <- function() {
  list(
    gaussian = list(f = medv ~ ., data = MASS::Boston, family = "gaussian",
                    y = function(d) d$medv),
    binomial = list(f = type ~ npreg + glu + bmi + ped + agegrp, data = pima(),
                    family = "binomial", y = function(d) d$type),
    poisson = list(f = breaks ~ wool * tension, data = warpbreaks, family = "poisson",
                   y = function(d) d$breaks),
    cox = list(f = survival::Surv(time, status) ~ age + sex + ph.ecog, data = lung_cc(),
               family = "cox", y = function(d) survival::Surv(d$time, d$status)),
    multinomial = list(f = Species ~ ., data = iris, family = "multinomial",
                       y = function(d) d$Species, ridge = 0.01),
    mgaussian = list(f = cbind(Sepal.Length, Sepal.Width) ~ Petal.Length + Species,
                     data = iris, family = "mgaussian",
                     y = function(d) cbind(Sepal.Length = d$Sepal.Length,
                                           Sepal.Width = d$Sepal.Width))
  )
}

test_that("formula and matrix fits are identical, and predict(newdata) equals predict(newx)", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("survival")
  for (nm in names(cases <- formula_cases())) {
    cs <- cases[[nm]]
    ridge <- if (is.null(cs$ridge)) 0 else cs$ridge
    ff <- fsa(cs$f, data = cs$data, family = cs$family, ridge = ridge)
    x <- model.matrix(cs$f, cs$data)[, -1, drop = FALSE]
    fm <- fsa(x, cs$y(cs$data), family = cs$family, ridge = ridge)
    expect_identical(ff$k, fm$k, label = nm)
    expect_identical(coef(ff), coef(fm), label = nm)
    expect_identical(ff$loss, fm$loss, label = nm)
    expect_identical(ff$selected, fm$selected, label = nm)
    rows <- c(1, 7, nrow(cs$data))
    types <- if (nm %in% c("binomial", "multinomial")) c("link", "response", "class") else
      c("link", "response")
    for (type in types) {
      expect_identical(predict(ff, newdata = cs$data[rows, ], type = type),
                       predict(fm, x[rows, , drop = FALSE], type = type),
                       label = paste(nm, type))
    }
    expect_identical(ff$call[[1]], as.name("fsa"), label = nm)
    expect_match(capture.output(print(ff))[2], "Call: fsa\\(formula = ", label = nm)
  }
})

test_that("at all columns a formula fit gives the coefficients of glm and coxph", {
  skip_if_not_installed("survival")
  fit <- fsa(breaks ~ wool * tension, data = warpbreaks, family = poisson())
  ref <- glm(breaks ~ wool * tension, family = poisson(), data = warpbreaks)
  expect_equal(as.vector(coef(fit, k = 5)), unname(coef(ref)), tolerance = 1e-6)
  expect_equal(rownames(coef(fit)), names(coef(ref)))
  # without intercept, as glm: every level of the first factor gets a column
  fit0 <- fsa(breaks ~ tension - 1, data = warpbreaks, family = "poisson")
  ref0 <- glm(breaks ~ tension - 1, family = poisson(), data = warpbreaks)
  expect_false(fit0$control$intercept)
  expect_equal(as.vector(coef(fit0, k = 3))[-1], unname(coef(ref0)), tolerance = 1e-6)
  expect_equal(as.vector(coef(fit0, k = 3))[1], 0)
  expect_identical(coef(fsa(breaks ~ 0 + tension, data = warpbreaks, family = "poisson")),
                   coef(fit0))
  # cox codes factors as with an intercept (as coxph), even after - 1
  d <- lung_cc()
  d$sex <- factor(d$sex, labels = c("m", "f"))
  fc <- fsa(survival::Surv(time, status) ~ age + sex + ph.ecog - 1, data = d, family = "cox")
  rc <- survival::coxph(survival::Surv(time, status) ~ age + sex + ph.ecog, data = d,
                        ties = "breslow")
  expect_equal(rownames(coef(fc)), names(coef(rc)))
  expect_equal(as.vector(coef(fc, k = 3)), unname(coef(rc)), tolerance = 1e-6)
})

test_that("an intercept argument that contradicts the formula is refused", {
  cases <- list(
    list(breaks ~ tension - 1, TRUE, "intercept = TRUE contradicts the formula, which has no intercept"),
    list(breaks ~ tension, FALSE, "intercept = FALSE contradicts the formula, which has an intercept")
  )
  for (cs in cases) {
    expect_error(fsa(cs[[1]], data = warpbreaks, intercept = cs[[2]]), cs[[3]])
  }
  expect_identical(coef(fsa(breaks ~ tension, data = warpbreaks, intercept = TRUE)),
                   coef(fsa(breaks ~ tension, data = warpbreaks)))
  expect_error(fsa(~ tension, data = warpbreaks), "formula must be a formula with a response")
  expect_error(fsa(breaks ~ 1, data = warpbreaks), "the formula gives no columns")
})

test_that("weights, offset and subset are evaluated in data, like lm", {
  d <- warpbreaks
  d$w <- rep(1:3, length.out = nrow(d))
  d$expo <- rep(c(1, 2), length.out = nrow(d))
  x <- model.matrix(~ wool * tension, d)[, -1]
  fm <- fsa(x, d$breaks, family = "poisson", weights = d$w, offset = log(d$expo))
  ff <- fsa(breaks ~ wool * tension, data = d, family = "poisson", weights = w,
            offset = log(expo))
  fo <- fsa(breaks ~ wool * tension + offset(log(expo)), data = d, family = "poisson",
            weights = w)
  expect_identical(coef(ff), coef(fm))
  expect_identical(coef(fo), coef(fm))
  # at all columns: glm with the same weights and offset
  ref <- glm(breaks ~ wool * tension, poisson(), data = d, weights = w, offset = log(expo))
  expect_equal(as.vector(coef(ff, k = 5)), unname(coef(ref)), tolerance = 1e-6)
  # the offset is evaluated in newdata, from the argument or the formula
  nd <- d[c(2, 5, 40), ]
  want <- predict(fm, x[c(2, 5, 40), ], newoffset = log(nd$expo))
  expect_identical(predict(ff, newdata = nd), want)
  expect_identical(predict(fo, newdata = nd), want)
  # newoffset replaces it
  expect_identical(predict(ff, newdata = nd, newoffset = rep(0, 3)),
                   predict(fm, x[c(2, 5, 40), ], newoffset = rep(0, 3)))
  # subset as lm's
  fs <- fsa(breaks ~ wool * tension, data = d, family = "poisson", subset = w > 1, k = 3)
  expect_identical(coef(fs), coef(fsa(x[d$w > 1, ], d$breaks[d$w > 1], family = "poisson",
                                      k = 3)))
})

test_that("rows with missing values follow na.action", {
  skip_if_not_installed("survival")
  d <- survival::lung
  f <- survival::Surv(time, status) ~ age + sex + ph.ecog + wt.loss
  fit <- fsa(f, data = d, family = "cox", k = 2)
  cc <- d[stats::complete.cases(d[, all.vars(f)]), ]
  expect_identical(coef(fit), coef(fsa(f, data = cc, family = "cox", k = 2)))
  expect_equal(fit$nobs, nrow(cc))
  expect_equal(length(fit$na.action), nrow(d) - nrow(cc))
  expect_error(fsa(f, data = d, family = "cox", k = 2, na.action = na.fail), "missing values")
})

test_that("predict(newdata) refuses unseen levels, missing variables and design matrices", {
  fit <- fsa(breaks ~ wool * tension, data = warpbreaks, family = "poisson", k = c(5, 2))
  bad_level <- warpbreaks[1:3, ]
  bad_level$tension <- factor(c("L", "X", "H"))
  x <- model.matrix(~ wool * tension, warpbreaks)[, -1]
  mfit <- fsa(x, warpbreaks$breaks, family = "poisson", k = 2)
  cases <- list(
    list(fit, list(newdata = bad_level),
         "newdata has level\\(s\\) \"X\" of factor tension that the fit did not see; its levels are \"L\", \"M\", \"H\""),
    list(fit, list(newdata = warpbreaks[1:3, c("breaks", "wool")]),
         "newdata lacks the variable\\(s\\) \"tension\" used by the model's formula"),
    list(fit, list(newdata = warpbreaks[1:3, ], newx = x[1:3, ]),
         "give either newx or newdata, not both"),
    list(fit, list(), "newdata is missing; give the data frame to predict for"),
    list(fit, list(newdata = 1:3), "newdata must be a data frame"),
    list(mfit, list(newdata = warpbreaks[1:3, ]),
         "newdata needs a fit from the formula interface; this fit was given a design matrix")
  )
  for (cs in cases) {
    expect_error(do.call(predict, c(list(cs[[1]]), cs[[2]])), cs[[3]])
  }
  # a level seen in the fit but absent from newdata is fine, and so is a list
  nd <- warpbreaks[warpbreaks$tension == "H", ]
  expect_identical(predict(fit, newdata = nd), predict(fit, x[warpbreaks$tension == "H", ]))
  expect_identical(unname(predict(fit, newdata = as.list(nd))), unname(predict(fit, newdata = nd)))
})

test_that("a data frame given in place of newx to a formula fit is newdata, as for glm()", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  te <- MASS::Pima.te[1:6, ]
  pfit <- fsa(breaks ~ wool * tension, data = warpbreaks, family = "poisson", k = c(5, 2))
  bfit <- fsa(type ~ ., data = pima, family = "binomial", k = 3:1)
  set.seed(3)
  cvb <- cv_fsa(type ~ ., data = pima, family = "binomial", k = 3:1, nfolds = 4,
                ridge = c(0, 0.05))
  cases <- list(
    list(pfit, warpbreaks[c(1, 30, 54), ], list(k = 2, type = "response")),
    list(bfit, te, list(k = 2, type = "response")),
    list(bfit, te, list(type = "class")),
    list(cvb, te, list(type = "response")),
    list(cvb, te, list(k = "k.min", type = "class"))
  )
  for (cs in cases) {
    expect_identical(do.call(predict, c(list(cs[[1]], cs[[2]]), cs[[3]])),
                     do.call(predict, c(list(cs[[1]], newdata = cs[[2]]), cs[[3]])))
  }
  # the rows keep the data frame's names
  expect_identical(rownames(predict(bfit, te, k = 2)), rownames(te))
  # the checks of newdata apply to it
  bad <- warpbreaks[1:3, ]
  bad$tension <- factor(c("L", "X", "H"))
  expect_error(predict(pfit, bad), "newdata has level\\(s\\) \"X\" of factor tension")
  expect_error(predict(pfit, warpbreaks[1:3, ], newdata = warpbreaks[1:3, ]),
               "give either newx or newdata, not both")
})

test_that("cv_fsa expands the formula once and cross-validates the matrix fit", {
  skip_if_not_installed("MASS")
  d <- MASS::Boston
  x <- model.matrix(medv ~ ., d)[, -1]
  foldid <- rep(1:4, length.out = nrow(d))
  cvf <- cv_fsa(medv ~ ., data = d, k = c(8, 4, 2), foldid = foldid, n_iter = 30,
                family = gaussian)
  cvm <- cv_fsa(x, d$medv, k = c(8, 4, 2), foldid = foldid, n_iter = 30)
  expect_identical(cvf$cvm, cvm$cvm)
  expect_identical(coef(cvf), coef(cvm))
  expect_identical(predict(cvf, newdata = d[1:4, ], k = "k.min"),
                   predict(cvm, x[1:4, ], k = "k.min"))
  expect_identical(cvf$call[[1]], as.name("cv_fsa"))
  expect_identical(cvf$fit$call[[1]], as.name("fsa"))
  expect_null(cvf$fit$call$foldid)
})
