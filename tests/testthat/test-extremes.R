# Extreme but finite inputs: a clear refusal naming the argument, or finite
# results with a warning where something unusual was done.

test_that("values whose squares overflow are refused, naming the argument", {
  set.seed(4)
  x <- matrix(rnorm(60), 20)
  y <- rnorm(20)
  cases <- list(
    list(quote(fsa(matrix(1e308, 20, 3), y, k = 2)), "x has values too large in magnitude"),
    list(quote(fsa(Matrix::Matrix(cbind(c(1e308, rep(0, 19)), x), sparse = TRUE), y, k = 2)),
         "x has values too large in magnitude"),
    list(quote(fsa(x, y * 1e300, k = 2)), "y has values too large in magnitude"),
    list(quote(fsa(x, y, k = 2, offset = rep(1e308, 20))), "offset has values too large"),
    list(quote(fsa(x, factor(rep(c("a", "b"), 10)), family = "binomial", k = 2,
                   offset = rep(-1e308, 20))), "offset has values too large")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]])[1])
})

test_that("extreme weights, a constant response and extreme newx give finite results or warn", {
  set.seed(5)
  x <- matrix(rnorm(60), 20)
  y <- rnorm(20)
  for (w in list(rep(1e308, 20), 10^seq(-308, 308, length.out = 20))) {
    fit <- fsa(x, y, k = 2, weights = w)
    expect_true(all(is.finite(fit$loss)) && all(is.finite(as.matrix(coef(fit)))))
  }
  # equal weights, however large, give the unweighted fit
  expect_equal(coef(fsa(x, y, k = 2, weights = rep(1e308, 20))), coef(fsa(x, y, k = 2)))
  expect_warning(flat <- fsa(x, rep(3, 20), k = 2), "dev.ratio is set to 0")
  expect_equal(unname(flat$dev.ratio), 0)
  fit <- fsa(x, 100 * x[, 1] + y, k = 1)
  expect_warning(p <- predict(fit, rbind(x[1, ], c(1e307, 0, 0))),
                 "some predictions are not finite")
  expect_true(is.finite(p[1]))
})

test_that("method arguments that are not what they should be are refused by name", {
  fit <- fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(5, 3))
  cases <- list(
    list(quote(print(fit, digits = "a")), "digits must be a whole number"),
    list(quote(predict(fit, as.matrix(mtcars[, -1]), type = NA)), "type must be one of"),
    list(quote(plot(fit, type = 1)), "type must be one of \"path\", \"trace\""),
    list(quote(plot(fit, label = "yes")), "label must be TRUE, FALSE or the number"),
    list(quote(plot(fit, label = -1)), "label must be TRUE, FALSE or the number"),
    list(quote(residuals(fit, type = c("deviance", "response"))), "type must be one of"),
    list(quote(fsa_schedule(0:5, 5, 2, start_size = NA)), "start_size must be")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]])[1])
})
