# Several ridge values: one path per value, addressed by k and ridge.

test_that("a fit with several ridge values equals single fits with each value", {
  x <- bloodbrain$x
  y <- bloodbrain$y
  grid <- fsa(x, y, k = c(20, 5), ridge = c(0.1, 0, 0.01))
  expect_s3_class(grid, "fsa_grid")
  expect_equal(grid$ridge, c(0, 0.01, 0.1))
  for (r in grid$ridge) {
    one <- fsa(x, y, k = c(20, 5), ridge = r)
    expect_equal(coef(grid, k = 5, ridge = r), coef(one, k = 5), info = r)
    expect_equal(predict(grid, x[1:4, ], k = 20, ridge = r), predict(one, x[1:4, ], k = 20))
  }
  expect_output(print(grid), "ridge=0.01")
  expect_error(coef(grid, k = 5), "give ridge, one of 0, 0.01, 0.1")
  expect_error(predict(grid, x, ridge = 0.5), "ridge = 0.5 was not fitted; use one of 0, 0.01, 0.1")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(grid, ridge = 0.01))
})

test_that("the default grid follows the scale of the response", {
  x <- bloodbrain$x
  y <- bloodbrain$y
  g1 <- fsa(x, y, k = 5, ridge = "grid")
  g10 <- fsa(x, 10 * y, k = 5, ridge = "grid")
  expect_equal(g1$ridge, signif(c(0, 0.001, 0.01, 0.1, 1) * mean((y - mean(y))^2), 3))
  expect_equal(g10$ridge, signif(100 * g1$ridge, 3), tolerance = 1e-2)
  expect_error(fsa(x, y, ridge = c(0, -1)), "ridge must hold finite numbers >= 0")
  expect_error(fsa(x, y, ridge = "auto"), "or \"grid\" for a grid scaled to the data")
})
