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
  expect_equal(g1$ridge, signif(c(0, 0.01, 0.03, 0.1, 0.3, 1) * mean((y - mean(y))^2), 3))
  expect_equal(g10$ridge, signif(100 * g1$ridge, 3), tolerance = 1e-2)
  expect_error(fsa(x, y, ridge = c(0, -1)), "ridge must hold finite numbers >= 0")
  expect_error(fsa(x, y, ridge = "auto"), "or \"grid\" for a grid scaled to the data")
})

test_that("cv_fsa tunes (k, ridge) together, as a brute-force search over the grid", {
  set.seed(3)
  n <- 80
  x <- matrix(rnorm(n * 12), n, 12)
  y <- x[, 1] - 0.5 * x[, 2] + 0.3 * rowSums(x[, 3:8]) + rnorm(n)
  foldid <- rep(1:4, length.out = n)
  ridge <- c(0, 0.05, 0.5)
  cv <- cv_fsa(x, y, k = c(8, 4, 2, 1), ridge = ridge, foldid = foldid)
  expect_equal(dim(cv$cvm), c(4L, 3L))
  for (j in seq_along(ridge)) {
    one <- cv_fsa(x, y, k = c(8, 4, 2, 1), ridge = ridge[j], foldid = foldid)
    expect_equal(unname(cv$cvm[, j]), unname(one$cvm), info = ridge[j])
    expect_equal(unname(cv$cvsd[, j]), unname(one$cvsd), info = ridge[j])
  }
  # the best pair: the smallest mean over a cell and its grid neighbours;
  # the 1se pair is the smallest k within one SE of it, then the largest ridge
  nb <- cv$cvm
  for (i in 1:4) for (j in 1:3) {
    nb[i, j] <- mean(cv$cvm[max(1, i - 1):min(4, i + 1), max(1, j - 1):min(3, j + 1)])
  }
  best <- which(nb == min(nb), arr.ind = TRUE)[1, ]
  expect_equal(c(cv$k.min, cv$ridge.min), c(cv$k[best[1]], ridge[best[2]]))
  within <- which(cv$cvm <= cv$cvm[best[1], best[2]] + cv$cvsd[best[1], best[2]], arr.ind = TRUE)
  kk <- cv$k[within[, 1]]
  rr <- ridge[within[, 2]]
  pick <- order(kk, -rr)[1]
  expect_equal(c(cv$k.1se, cv$ridge.1se), c(kk[pick], rr[pick]))
  # coef and predict at a chosen pair are those of a single fit with that ridge
  single <- fsa(x, y, k = c(8, 4, 2, 1), ridge = cv$ridge.min)
  expect_equal(coef(cv, k = "k.min"), coef(single, k = cv$k.min))
  expect_equal(predict(cv, x[1:5, ], s = "k.1se"),
               predict(fsa(x, y, k = c(8, 4, 2, 1), ridge = cv$ridge.1se), x[1:5, ], k = cv$k.1se))
  expect_equal(predict(cv, x[1:2, ], k = 4, ridge = 0.5),
               predict(fsa(x, y, k = c(8, 4, 2, 1), ridge = 0.5), x[1:2, ], k = 4))
  # a size alone takes the ridge value that cross-validated best at that size
  best4 <- ridge[which.min(cv$cvm["k4", ])]
  expect_equal(predict(cv, x[1:2, ], k = 4),
               predict(fsa(x, y, k = c(8, 4, 2, 1), ridge = best4), x[1:2, ], k = 4))
  expect_error(predict(cv, x[1:2, ], k = c(4, 2)), "give ridge, one of 0, 0.05, 0.5")
  expect_output(print(cv), "ridge")
  td <- tidy(cv)
  expect_equal(nrow(td), 12L)
  expect_equal(td$estimate, as.double(cv$cvm))
  expect_equal(td$ridge, rep(ridge, each = 4))
})
