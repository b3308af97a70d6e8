# The path over target sizes, warm-up epochs, the trace and the result list.

path_data <- function(n = 60, p = 30, seed = 15) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  list(x = x, y = drop(x[, 1:6] %*% c(3, -3, 2, -2, 1, 1)) + rnorm(n))
}

result_names <- c("selected", "coefs", "a0", "df", "loss", "npasses", "eta_cap", "eta_final",
                  "nshrink", "trace", "xm", "xsd")

test_that("the result list has its 12 elements with their types and shapes", {
  d <- path_data()
  f <- fit_dense(d$x, d$y, k_seq = c(20, 5), n_iter = 10, eta = 0.1)
  expect_identical(names(f), result_names)
  expect_null(f$trace)
  expect_type(f$selected[[1]], "integer")
  expect_type(f$df, "integer")
  expect_type(f$npasses, "integer")
  expect_type(f$nshrink, "integer")
  expect_type(f$loss, "double")
  expect_type(f$eta_cap, "double")
  expect_type(f$eta_final, "double")
  expect_identical(dim(f$a0), c(1L, 2L))
  expect_identical(dim(f$coefs[[2]]), c(5L, 1L))
  expect_identical(dim(f$xm), c(1L, 30L))
  expect_identical(dim(f$xsd), c(1L, 30L))
  expect_identical(lengths(f$selected), f$df)
  expect_identical(f$df, c(20L, 5L))
  expect_identical(f$npasses, 20L)
})

test_that("sizes run in order, each from where the previous one stopped", {
  d <- path_data()
  p <- ncol(d$x)
  args <- list(d$x, d$y, eta = 0.05, momentum = 0.5, nesterov = TRUE)
  # without pruning, two sizes of 10 epochs are the same 20 steps as one size of 20
  two <- do.call(fit_dense, c(args, list(k_seq = c(p, p), n_iter = 10)))
  one20 <- do.call(fit_dense, c(args, list(k_seq = p, n_iter = 20)))
  one10 <- do.call(fit_dense, c(args, list(k_seq = p, n_iter = 10)))
  expect_identical(two$coefs[[2]], one20$coefs[[1]])
  expect_identical(two$a0[, 2], one20$a0[, 1])
  expect_identical(two$coefs[[1]], one10$coefs[[1]])
  expect_identical(two$loss, c(one10$loss, one20$loss))
  expect_identical(two$npasses, 20L)
  # a later size keeps the support of the earlier ones
  f <- fit_dense(d$x, d$y, k_seq = c(20, 5, 12), n_iter = 10, eta = 0.1)
  g <- fit_dense(d$x, d$y, k_seq = 20, n_iter = 10, eta = 0.1)
  expect_identical(f$selected[[1]], g$selected[[1]])
  expect_identical(f$coefs[[1]], g$coefs[[1]])
  expect_true(all(f$selected[[2]] %in% f$selected[[1]]))
  expect_identical(f$df, c(20L, 5L, 5L))
  expect_identical(f$selected[[3]], f$selected[[2]])
  h <- fit_dense(d$x, d$y, k_seq = c(5, 20), n_iter = 10, eta = 0.1)
  expect_identical(h$df, c(5L, 5L))
  expect_identical(h$selected[[2]], h$selected[[1]])
  expect_true(all(1:6 %in% f$selected[[1]]))
})

test_that("an empty k_seq runs nothing and still reports the set-up", {
  d <- path_data()
  f <- fit_dense(d$x, d$y, k_seq = integer(0), n_iter = 10, eta = 100, cap_eta = TRUE,
                 trace = TRUE)
  expect_identical(names(f), result_names)
  expect_identical(f$selected, list())
  expect_identical(f$coefs, list())
  expect_identical(dim(f$a0), c(1L, 0L))
  expect_identical(f$df, integer(0))
  expect_identical(f$loss, numeric(0))
  expect_identical(c(f$npasses, f$nshrink), c(0L, 0L))
  expect_lt(f$eta_cap, 100)
  expect_equal(f$eta_cap, 1.9 / power_bound(d$x, rep(1, 60)), tolerance = 1e-8)
  expect_identical(f$eta_final, f$eta_cap)
  expect_identical(dim(f$xm), c(1L, 30L))
  expect_length(f$trace$loss, 0)
  yk <- diag(3)[rep(1:3, 20), ]
  g <- fit_dense(d$x, yk, family = 3, k_seq = numeric(0), n_iter = 5)
  expect_identical(dim(g$a0), c(3L, 0L))
  expect_identical(g$eta_cap, 0.1)
})

test_that("n_iter 0 keeps the starting coefficients for every size", {
  d <- path_data()
  f <- fit_dense(d$x, d$y, k_seq = c(3, 2), n_iter = 0, eta = 0.1)
  expect_identical(f$df, c(30L, 30L))
  expect_identical(f$coefs[[1]], matrix(0, 30, 1))
  expect_identical(f$a0, matrix(0, 1, 2))
  expect_identical(f$npasses, 0L)
  expect_equal(f$loss, rep(0.5 * mean(d$y^2), 2))
  # warm-up epochs still run for the first size, without pruning
  g <- fit_dense(d$x, d$y, k_seq = c(3, 2), n_iter = 0, n_warmup = 4, eta = 0.1)
  expect_identical(g$npasses, 4L)
  expect_identical(g$df, c(30L, 30L))
  expect_false(all(g$coefs[[1]] == 0))
})

test_that("warm-up epochs run for the first size only and number the trace from 1", {
  d <- path_data()
  f <- fit_dense(d$x, d$y, k_seq = c(10, 5), n_iter = 10, n_warmup = 3, eta = 0.1)
  expect_identical(f$npasses, 23L)
  g <- fit_dense(d$x, d$y, k_seq = 10, n_iter = 3, n_warmup = 2, eta = 0.1, trace = TRUE)
  tr <- g$trace
  expect_identical(names(tr), c("iter", "index", "value", "loss", "size"))
  expect_length(tr$loss, 5)
  expect_identical(tr$size[1:3], c(30L, 30L, 30L))
  expect_identical(tr$iter, rep(1:5, tr$size))
  expect_identical(length(tr$index), sum(tr$size))
  expect_identical(length(tr$value), sum(tr$size))
  # within an epoch the features are listed in ascending input order
  for (e in 1:5) expect_false(is.unsorted(tr$index[tr$iter == e], strictly = TRUE))
  expect_identical(tr$index[tr$iter == 5], g$selected[[1]])
  expect_equal(tr$value[tr$iter == 5], g$coefs[[1]][, 1], tolerance = 1e-14)
  # a later size adds nothing to the trace; its values agree up to rounding,
  # since the longer path may start its Gram epochs at another epoch
  h <- fit_dense(d$x, d$y, k_seq = c(10, 5), n_iter = 3, n_warmup = 2, eta = 0.1, trace = TRUE)
  expect_identical(names(h$trace), names(tr))
  expect_identical(h$trace[c("iter", "index", "size")], tr[c("iter", "index", "size")])
  expect_equal(h$trace$value, tr$value, tolerance = 1e-12)
  expect_equal(h$trace$loss, tr$loss, tolerance = 1e-12)
  # the trace loss adds the ridge term of the updated coefficients
  r <- fit_dense(d$x, d$y, k_seq = 30, n_iter = 1, eta = 0.1, ridge = 0.5, trace = TRUE)
  z <- sweep(sweep(d$x, 2, r$xm), 2, r$xsd, "/")
  bw <- r$coefs[[1]][, 1] * r$xsd[1, ]
  expect_equal(r$trace$loss, 0.5 * mean(d$y^2) + 0.5 * sum(bw^2), tolerance = 1e-12)
})

test_that("sizes the schedule does not reach, or that exceed the support, report their df", {
  d <- path_data()
  geo <- fit_dense(d$x, d$y, k_seq = 5, n_iter = 10, schedule = 1, decay = 0.9, eta = 0.1)
  expect_identical(geo$df, 5L + as.integer(trunc(30 * 0.9^10)))
  big <- fit_dense(d$x, d$y, k_seq = c(10, 50), n_iter = 5, eta = 0.1)
  expect_identical(big$df, c(10L, 10L))
  all_p <- fit_dense(d$x, d$y, k_seq = 40, n_iter = 5, eta = 0.1)
  expect_identical(all_p$df, 30L)
  # multinomial with 3 classes: one coefficient column and one intercept row per class
  yk <- diag(3)[rep(1:3, 20), ]
  m <- fit_dense(d$x, yk, family = 3, k_seq = c(10, 5), n_iter = 10, eta = 0.5)
  expect_identical(dim(m$a0), c(3L, 2L))
  expect_identical(dim(m$coefs[[1]]), c(10L, 3L))
  expect_identical(dim(m$coefs[[2]]), c(5L, 3L))
})
