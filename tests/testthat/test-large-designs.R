# Designs beyond 4294967295 elements (nrow * ncol). The default build (32-bit
# Armadillo words) anneals a sparse one on a screen of its columns, which the
# search then checks against all of them, and refuses it in R before any
# native call without the search; a build installed with
# KELVANE_64BIT_WORDS=1 fits them whole. `make check-64bit` runs this file
# against such a build with KELVANE_EXPECT_64BIT=1, under which the test of
# the 64-bit fit fails instead of skipping when the build has 32-bit words.

expect_64bit <- identical(Sys.getenv("KELVANE_EXPECT_64BIT"), "1")

# A 1e5 x 1e5 sparse design (1e10 elements) with about 300,000 stored
# entries: three signal columns with 20,000 entries each and 240,000 entries
# scattered over the other columns; a gaussian response of the three.
large_design <- function(seed = 1) {
  set.seed(seed)
  n <- 1e5
  p <- 1e5
  sig_i <- unlist(lapply(1:3, function(j) sample.int(n, 20000)))
  sig_j <- rep(1:3, each = 20000)
  m <- 240000
  i <- c(sig_i, sample.int(n, m, replace = TRUE))
  j <- c(sig_j, sample(4:p, m, replace = TRUE))
  x <- Matrix::sparseMatrix(i = i, j = j, x = rnorm(length(i)), dims = c(n, p))
  beta <- c(3, -2, 2)
  y <- as.numeric(x[, 1:3] %*% beta) + rnorm(n, sd = 0.5)
  list(x = x, y = y, beta = beta)
}

test_that("the installed build records its word size, and the size limit follows it", {
  f <- system.file("build.dcf", package = "kelvane")
  expect_true(nzchar(f))
  bits <- as.integer(read.dcf(f, fields = "ArmaWordBits")[1, 1])
  expect_true(bits %in% c(32L, 64L))
  expect_identical(kelvane:::fsa_word_bits(), bits)
  expect_identical(kelvane:::fsa_max_elements(), if (bits == 64L) Inf else 4294967295)
  if (expect_64bit) expect_identical(bits, 64L)
})

test_that("the default build refuses a 1e5 x 1e5 sparse design without the search, with a clear message", {
  skip_if(kelvane:::fsa_word_bits() == 64L, "this build has 64-bit words")
  d <- large_design()
  expect_error(fsa(d$x, d$y, k = 3, n_iter = 5, search = "none"),
               "x has 100,000 x 100,000 elements, more than the 4294967295 a native matrix can hold",
               fixed = TRUE)
  expect_error(fsa(d$x, d$y, k = 3, n_iter = 5, refine = FALSE), "KELVANE_64BIT_WORDS=1",
               fixed = TRUE)
  expect_error(cv_fsa(d$x, d$y, k = 3, n_iter = 5, nfolds = 3, search = "none"),
               "more than the 4294967295 a native matrix can hold", fixed = TRUE)
  # The native routine of this build refuses it too (Armadillo's own check).
  expect_error(kelvane:::call_fit_routine(
    x = d$x, y = matrix(d$y), weights = rep(1, length(d$y)), offset = matrix(0, 0, 0),
    k_seq = 3L, family = 0L, loss_type = 0L, ridge = 0, n_iter = 2L, mu = 10, eta = 1,
    momentum = 0.9, nesterov = TRUE, batch_size = 0L, schedule = 0L, decay = 0.9,
    standardize = TRUE, intercept = TRUE, keep = integer(0), n_warmup = 0L, adapt_eta = TRUE,
    cap_eta = TRUE, trace = FALSE, verbose = 0L, sparse = TRUE),
    "ARMA_64BIT_WORD", fixed = TRUE)
})

test_that("the default build fits a 1e5 x 1e5 sparse design on a screen of its columns", {
  skip_if(kelvane:::fsa_word_bits() == 64L, "this build has 64-bit words")
  d <- large_design()
  fit <- fsa(d$x, d$y, k = c(4, 3), n_iter = 10)
  expect_equal(fit$dim[1], 1e5)
  b <- coef(fit, k = 3)
  expect_identical(which(as.numeric(b)[-1] != 0), 1:3)
  ref <- stats::lm.fit(cbind(1, as.matrix(d$x[, 1:3])), d$y)$coefficients
  expect_equal(as.numeric(b)[1:4], unname(ref), tolerance = 1e-8)
  # the column means and scales of every column, as the routine computes them
  j <- c(1L, 5L, 1e5L)
  expect_equal(unname(fit$xm[j]), Matrix::colMeans(d$x[, j]), tolerance = 1e-12)
  expect_length(fit$xsd, 1e5)
  # a kept column far down the design survives
  fit_k <- fsa(d$x, d$y, k = 4, keep = 99999, n_iter = 10)
  expect_true(all(c(1:3, 99999) %in% fit_k$selected$k4))
})

test_that("a build with 64-bit words fits a 1e5 x 1e5 sparse design", {
  if (!expect_64bit) {
    skip_if(kelvane:::fsa_word_bits() != 64L,
            "default build (32-bit words); make check-64bit runs this test")
  }
  d <- large_design()
  fit <- fsa(d$x, d$y, k = 3, n_iter = 10)
  expect_equal(fit$dim[1], 1e5)
  b <- coef(fit, k = 3)
  nz <- which(as.numeric(b)[-1] != 0)
  expect_identical(nz, 1:3)
  expect_equal(as.numeric(b)[1 + (1:3)], d$beta, tolerance = 0.02)
  # Predictions on the whole design, sparse in and out of the product.
  pr <- as.numeric(predict(fit, newx = d$x, k = 3))
  expect_length(pr, 1e5)
  expect_lt(mean((d$y - pr)^2), 0.3)
  # The triplet form goes through the other sparse converter: same fit.
  fit_t <- fsa(methods::as(d$x, "TsparseMatrix"), d$y, k = 3, n_iter = 10)
  expect_equal(as.numeric(coef(fit_t, k = 3)), as.numeric(b))
  # A kept column (converted to an Armadillo word) survives every pruning.
  fit_k <- fsa(d$x, d$y, k = 4, keep = 99999, n_iter = 10)
  nz_k <- which(as.numeric(coef(fit_k, k = 4))[-1] != 0)
  expect_true(all(c(1:3, 99999) %in% nz_k))
})
