# Full-data epochs of the squared-error families run from the Gram matrix of
# the active columns once the support is small enough for that to pay. The
# results must be those of the ordinary epochs up to rounding: the fits below
# are compared with a plain R version of the engine's full-data path (two
# products with the standardized design per epoch, the step-size control,
# pruning and the step cap; ref_path() in helper-reference.R), on tall designs
# where the switch happens.

gram_data <- function(n, p, m = 1, noise = 1, mean = 0, seed = 1, sparse = FALSE) {
  set.seed(seed)
  x <- if (sparse) {
    Matrix::rsparsematrix(n, p, 0.1, rand.x = function(k) rnorm(k, 1))
  } else {
    matrix(rnorm(n * p), n, p) + 0.3 * rnorm(n)
  }
  xd <- as.matrix(x)
  b <- matrix(0, p, m)
  b[round(seq(1, p, length.out = 6)), ] <- rnorm(6 * m, 2)
  y <- mean + xd %*% b + noise * matrix(rnorm(n * m), n, m)
  list(x = x, y = if (m == 1) drop(y) else y, w = runif(n, 0.2, 2),
       o = matrix(rnorm(n * m, sd = 0.5), n, m))
}

test_that("Gram epochs give the ordinary path's results up to rounding", {
  tall <- gram_data(1500, 120)
  tall_sp <- gram_data(1500, 150, sparse = TRUE, seed = 2)
  multi <- gram_data(1200, 80, m = 3, seed = 3)
  exact <- gram_data(1500, 100, noise = 0, mean = 40, seed = 4)
  nearly <- gram_data(1500, 100, noise = 1e-4, mean = 40, seed = 5)
  # wide at the start (Gram epochs would cost more than ordinary ones), tall
  # once pruned: the switch happens in a later size
  wide <- gram_data(150, 600, seed = 6)
  path <- c(60, 30, 12, 6, 3)
  cases <- list(
    list(name = "dense", d = tall, a = list()),
    list(name = "sparse", d = tall_sp, a = list(), sparse = TRUE),
    list(name = "weights and offset", d = tall, a = list(weights = tall$w, offset = tall$o)),
    list(name = "sparse, weights and offset", d = tall_sp,
         a = list(weights = tall_sp$w, offset = tall_sp$o), sparse = TRUE),
    list(name = "no intercept", d = tall, a = list(intercept = FALSE)),
    list(name = "no standardization", d = tall, a = list(standardize = FALSE)),
    list(name = "sparse, no standardization, no intercept", d = tall_sp,
         a = list(standardize = FALSE, intercept = FALSE), sparse = TRUE),
    list(name = "ridge", d = tall, a = list(ridge = 0.05)),
    list(name = "mgaussian", d = multi, a = list(family = 4, offset = multi$o)),
    list(name = "mgaussian, weights, ridge", d = multi,
         a = list(family = 4, weights = multi$w, ridge = 0.01)),
    list(name = "keep", d = tall, a = list(keep = c(2L, 50L))),
    list(name = "trace and warm-up", d = tall, a = list(trace = TRUE, n_warmup = 5)),
    list(name = "no look-ahead", d = tall, a = list(nesterov = FALSE, momentum = 0.5)),
    # losses far below the response's sum of squares: the Gram route's
    # rounding would be judged by the step-size control, so those epochs
    # take the ordinary route
    list(name = "exact response", d = exact, a = list(trace = TRUE, n_iter = 100)),
    list(name = "nearly exact response", d = nearly, a = list(weights = nearly$w, n_iter = 100)),
    list(name = "switch in a later size", d = wide, a = list(), k_seq = c(300, 100, 30, 10, 4))
  )
  for (cs in cases) {
    args <- utils::modifyList(list(k_seq = if (is.null(cs$k_seq)) path else cs$k_seq,
                                   n_iter = 60, mu = 10, eta = 1, momentum = 0.9,
                                   nesterov = TRUE, adapt_eta = TRUE, cap_eta = TRUE), cs$a)
    got <- call_fit(do.call(fit_args, c(list(cs$d$x, cs$d$y), args)),
                    sparse = isTRUE(cs$sparse))
    ref <- do.call(ref_path, c(list(cs$d$x, cs$d$y),
                               args[setdiff(names(args), c("family", "loss_type"))]))
    expect_path_matches(got, ref, cs$name)
  }
})

test_that("Gram epochs run on an empty support as the ordinary ones do", {
  # a NaN in the design makes every score NaN, so the first pruning empties
  # the support; the remaining epochs of this tall fit run on no columns
  set.seed(7)
  x <- matrix(rnorm(2000), 400, 5)
  x[3, 2] <- NaN
  f <- fit_dense(x, rnorm(400), k_seq = c(3, 2), n_iter = 20, eta = 0.5, mu = 10)
  expect_identical(f$df, c(0L, 0L))
  expect_identical(f$selected, list(integer(0), integer(0)))
  expect_identical(f$npasses, 40L)
  expect_true(all(is.nan(f$loss)))
})
