# The chosen points of a cross-validation (k.min, k.1se, k.smooth), as
# print() and summary() show them.

boston_cv <- local({
  cv <- NULL
  function() {
    if (is.null(cv)) {
      set.seed(1)
      cv <<- cv_fsa(as.matrix(MASS::Boston[, -14]), MASS::Boston$medv)
    }
    cv
  }
})

test_that("k.min is the point of the smallest cross-validated mean, as lambda.min is", {
  skip_if_not_installed("MASS")
  cv <- boston_cv()
  best <- which(cv$cvm == min(cv$cvm), arr.ind = TRUE)
  expect_equal(nrow(best), 1L)
  expect_equal(c(cv$k.min, cv$ridge.min), c(cv$k[best[1, 1]], cv$ridge[best[1, 2]]))
  expect_equal(cv$cvm[cv$index[["min"]]], min(cv$cvm))
  # the 1se point: the smallest size (then the largest ridge value) whose
  # mean is within one SE of the minimum
  limit <- min(cv$cvm) + cv$cvsd[best]
  within <- which(cv$cvm <= limit, arr.ind = TRUE)
  first <- order(cv$k[within[, 1]], -cv$ridge[within[, 2]])[1]
  expect_equal(c(cv$k.1se, cv$ridge.1se),
               c(cv$k[within[first, 1]], cv$ridge[within[first, 2]]))
  # coef() and predict() at "k.min" use that point
  expect_equal(coef(cv, k = "k.min"), coef(cv$fit, k = cv$k.min, ridge = cv$ridge.min))
  expect_equal(coef(cv, k = "k.smooth"), coef(cv$fit, k = cv$k.smooth, ridge = cv$ridge.smooth))
  expect_error(coef(cv, k = "k.best"), "k must be \"k.1se\", \"k.min\", \"k.smooth\"")
  # glance() reports every chosen point
  gl <- glance(cv)
  expect_equal(unlist(gl[c("k.min", "k.1se", "k.smooth")]),
               c(k.min = cv$k.min, k.1se = cv$k.1se, k.smooth = cv$k.smooth))
  expect_equal(gl$ridge.smooth, cv$ridge.smooth)
  # with one ridge value there is no smoothed point to ask for
  set.seed(1)
  one <- cv_fsa(as.matrix(MASS::Boston[, -14]), MASS::Boston$medv, ridge = 0, k = c(12, 8, 4, 2))
  expect_equal(one$k.min, one$k[which.min(one$cvm)])
  expect_null(one$k.smooth)
  expect_error(coef(one, k = "k.smooth"), "k must be \"k.1se\", \"k.min\" or support sizes")
})

test_that("a maximised measure chooses its largest mean", {
  set.seed(4)
  x <- matrix(rnorm(160 * 10), 160, 10)
  y <- factor(ifelse(x[, 1] - x[, 2] + rnorm(160) > 0, "a", "b"))
  cv <- cv_fsa(x, y, family = "binomial", k = c(6, 3, 2, 1), nfolds = 4, type.measure = "auc",
               ridge = c(0, 0.1))
  expect_equal(cv$cvm[cv$index[["min"]]], max(cv$cvm))
  out <- capture.output(print(cv))
  expect_match(paste(out, collapse = " "), "min, the largest mean")
})

test_that("print() shows a row per rule and says what each rule is", {
  skip_if_not_installed("MASS")
  cv <- boston_cv()
  out <- capture.output(res <- withVisible(print(cv)))
  expect_false(res$visible)
  rows <- c(min = "min", `1se` = "1se", smooth = "smooth")
  for (r in names(rows)) {
    line <- out[grepl(paste0("^", r, " "), out)]
    expect_length(line, 1)
    fields <- strsplit(trimws(line), " +")[[1]]
    expect_equal(as.numeric(fields[2:3]),
                 c(cv[[paste0("k.", r)]], cv[[paste0("ridge.", r)]]), info = r)
    expect_equal(as.numeric(fields[4]), signif(cv$cvm[cv$index[[r]]], 4), info = r)
  }
  rules <- paste(out, collapse = " ")
  expect_match(rules, "Rules: min, the smallest mean; 1se, the smallest k, then the largest ridge, within one SE of min; smooth, the smallest mean averaged with the neighbouring k and ridge values.",
               fixed = TRUE)
})

test_that("summary() of a cross-validation tables the chosen points and their features", {
  skip_if_not_installed("MASS")
  cv <- boston_cv()
  s <- summary(cv)
  expect_s3_class(s, "summary.cv_fsa")
  expect_equal(rownames(s$chosen), c("min", "1se", "smooth"))
  for (r in rownames(s$chosen)) {
    i <- cv$index[[r]]
    expect_equal(unlist(s$chosen[r, ]),
                 c(k = cv[[paste0("k.", r)]], ridge = cv[[paste0("ridge.", r)]],
                   Measure = unname(cv$cvm[i]), SE = unname(cv$cvsd[i]), df = unname(cv$nzero[i])),
                 info = r)
    # the features are those with a nonzero coefficient at that point
    b <- coef(cv, k = paste0("k.", r))
    expect_setequal(s$selected[[r]], setdiff(rownames(b)[b[, 1] != 0], "(Intercept)"))
  }
  expect_equal(s$nobs, nrow(MASS::Boston))
  out <- capture.output(res <- withVisible(print(s)))
  expect_false(res$visible)
  expect_match(out, "^Measure: Mean-squared error \\(10-fold cross-validation\\) over 13 sizes x 6 ridge values",
               all = FALSE)
  expect_match(out, paste0("^  1se \\(k = ", cv$k.1se, ", ridge = ", cv$ridge.1se, "\\): ",
                           paste(s$selected$`1se`, collapse = ", "), "$"), all = FALSE)
  expect_match(out, "^Rules: min, the smallest mean", all = FALSE)
  # at most max_names names a row
  few <- capture.output(print(s, max_names = 2))
  expect_match(few, "^  min \\(k = [0-9]+, ridge = [0-9.]+\\): [a-z]+, [a-z]+ \\.\\.\\. \\([0-9]+ more\\)$",
               all = FALSE)
  cases <- list(
    list(function() summary(cv, digits = 3), "summary\\(\\) does not know the argument digits"),
    list(function() print(s, max_names = -1), "max_names must be a single whole number >= 0"),
    list(function() print(s, digits = 0), "digits must be a whole number"),
    list(function() print(s, width = 3), "print\\(\\) does not know the argument width")
  )
  for (cs in cases) expect_error(cs[[1]](), cs[[2]])
})
