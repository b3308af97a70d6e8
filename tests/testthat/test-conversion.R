# Conversion of the routines' R arguments and the error texts a caller meets.

set_arg <- function(args, pos, value) {
  args[pos] <- list(value)
  args
}

conv_data <- function() {
  set.seed(11)
  x <- matrix(rnorm(40), 10, 4)
  list(x = x, y = drop(x %*% c(1, -1, 0.5, 0)) + rnorm(10))
}

test_that("conversion failures reach R with the converters' messages", {
  d <- conv_data()
  base <- fit_args(d$x, d$y, n_iter = 2)
  cases <- list(
    list(pos = 1, value = as.vector(d$x), msg = "Not a matrix."),
    list(pos = 2, value = d$y, msg = "Not a matrix."),
    list(pos = 4, value = numeric(0), msg = "Not a matrix."),
    list(pos = 11, value = c(0.1, 0.2), msg = "Expecting a single value: [extent=2]."),
    list(pos = 9, value = integer(0), msg = "Expecting a single value: [extent=0]."),
    list(pos = 6, value = "gaussian", msg = "Not compatible with requested type"),
    list(pos = 17, value = "yes", msg = "Not compatible with requested type"),
    list(pos = 5, value = "ten", msg = "Not compatible with requested type"),
    list(pos = 3, value = letters[1:10], msg = "Not compatible with requested type")
  )
  for (cs in cases) {
    expect_error(call_fit(set_arg(base, cs$pos, cs$value)), cs$msg, fixed = TRUE,
                 info = paste("argument", cs$pos))
  }
  # the first failing conversion in argument order wins
  bad_two <- set_arg(set_arg(base, 2, d$y), 11, c(1, 2))
  expect_error(call_fit(bad_two), "Not a matrix.", fixed = TRUE)
})

test_that("a plain vector with a dim attribute, integer and logical matrices are accepted", {
  d <- conv_data()
  ref <- fit_dense(d$x, d$y, n_iter = 3)
  v <- as.vector(d$x)
  dim(v) <- c(10L, 4L)
  expect_identical(fit_dense(v, d$y, n_iter = 3), ref)
  xi <- matrix(c(1L, 0L, 3L, 2L, 5L, 1L, 0L, 4L), 4, 2)
  yi <- c(1, 2, 0, 3)
  expect_identical(fit_dense(xi, yi, n_iter = 3), fit_dense(xi * 1.0, yi, n_iter = 3))
  xl <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, FALSE), 4, 2)
  expect_identical(fit_dense(xl, yi, n_iter = 3), fit_dense(xl * 1.0, yi, n_iter = 3))
  # weights of any shape; an offset without elements means no offset
  expect_identical(fit_dense(d$x, d$y, weights = matrix(1, 2, 5), n_iter = 3), ref)
  expect_identical(fit_dense(d$x, d$y, offset = matrix(0, 0, 1), n_iter = 3), ref)
})

test_that("the sparse routine refuses non-S4 designs and classes it does not know", {
  d <- conv_data()
  args <- fit_args(d$x, d$y, n_iter = 1)
  expect_error(call_fit(args, sparse = TRUE), "Not an S4 object.", fixed = TRUE)
  dge <- Matrix::Matrix(d$x, sparse = FALSE)
  expect_s4_class(dge, "dgeMatrix")
  expect_error(call_fit(set_arg(args, 1, dge), sparse = TRUE), "dgeMatrix is not supported.",
               fixed = TRUE)
  lgc <- Matrix::Matrix(d$x > 0, sparse = TRUE)
  expect_error(call_fit(set_arg(args, 1, lgc), sparse = TRUE),
               paste(class(lgc), "is not supported."), fixed = TRUE)
})

test_that("scalars drop their fractions and logical values count as numbers", {
  d <- conv_data()
  expect_identical(fit_dense(d$x, d$y, n_iter = 2.9)$npasses, 2L)
  expect_identical(fit_dense(d$x, d$y, n_iter = 3, n_warmup = 1.7)$npasses, 4L)
  yl <- ifelse(d$y > 0, 1, -1)
  expect_identical(fit_dense(d$x, yl, family = TRUE, n_iter = 3),
                   fit_dense(d$x, yl, family = 1L, n_iter = 3))
  expect_identical(fit_dense(d$x, yl, family = 1.99, n_iter = 3),
                   fit_dense(d$x, yl, family = 1L, n_iter = 3))
  # any non-zero value, and NA, is true for a logical argument
  ref <- fit_dense(d$x, d$y, n_iter = 3, standardize = TRUE)
  expect_identical(fit_dense(d$x, d$y, n_iter = 3, standardize = NA), ref)
  expect_identical(fit_dense(d$x, d$y, n_iter = 3, standardize = 0.5), ref)
  expect_false(identical(fit_dense(d$x, d$y, n_iter = 3, standardize = 0), ref))
})

test_that("k_seq elements drop their fractions", {
  set.seed(3)
  x <- matrix(rnorm(30 * 12), 30, 12)
  y <- drop(x %*% seq(-1, 1, length.out = 12)) + rnorm(30)
  f <- fit_dense(x, y, k_seq = c(10.9, 3.7), n_iter = 4, eta = 0.2)
  expect_identical(f$df, c(10L, 3L))
  g <- fit_dense(x, y, k_seq = c(3.7, 10), n_iter = 4, eta = 0.2)
  expect_identical(g$df, c(3L, 3L))
  expect_identical(g, fit_dense(x, y, k_seq = c(3L, 10L), n_iter = 4, eta = 0.2))
  expect_identical(f, fit_dense(x, y, k_seq = c(10L, 3L), n_iter = 4, eta = 0.2))
})

test_that("keep elements become 0-based column numbers, with fractions dropped", {
  sd <- score_design(c(0, 5, 0, 3))
  fit_keep <- function(keep) {
    fit_dense(sd$x, sd$y, k_seq = 2, n_iter = 1, eta = 1, standardize = FALSE, keep = keep)
  }
  expect_identical(fit_keep(integer(0))$selected[[1]], c(2L, 4L))
  expect_identical(fit_keep(c(2, 0.9))$selected[[1]], c(1L, 3L))
  expect_identical(fit_keep(c(2L, 0L)), fit_keep(c(2, 0.9)))
  # a logical element is the number 0 or 1
  expect_identical(fit_keep(TRUE)$selected[[1]], c(2L, 4L))
  expect_identical(fit_keep(c(TRUE, FALSE))$selected[[1]], c(1L, 2L))
  expect_identical(fit_keep(c(TRUE, FALSE)), fit_keep(c(1, 0)))
  # a column repeated in keep is forced once
  expect_identical(fit_keep(c(2, 2, 2.5))$selected[[1]], c(2L, 3L))
})

test_that("negative, missing and infinite keep elements are refused with a clear error", {
  sd <- score_design(c(0, 5, 0, 3))
  bad <- list(-1, c(0, -0.5), NaN, NA, NA_integer_, Inf, -Inf, 2^32, c(1, NA))
  for (keep in bad) {
    for (sparse in c(FALSE, TRUE)) {
      fit <- if (sparse) fit_sparse else fit_dense
      x <- if (sparse) Matrix::Matrix(sd$x, sparse = TRUE) else sd$x
      expect_error(fit(x, sd$y, k_seq = 2, n_iter = 1, keep = keep),
                   "keep must hold non-negative, finite 0-based column numbers",
                   info = paste(deparse(keep), sparse))
    }
  }
  expect_error(fit_dense(sd$x, sd$y, keep = c(1, -3)), "element 2 is -3", fixed = TRUE)
  expect_error(fit_dense(sd$x, sd$y, keep = "1"), "Not compatible with requested type")
})

test_that("sparse objects whose slots contradict each other are refused, not read blindly", {
  set.seed(12)
  x <- Matrix::rsparsematrix(6, 4, density = 0.5)
  y <- rnorm(6)
  brk <- function(obj, slot, value) {
    methods::slot(obj, slot, check = FALSE) <- value
    obj
  }
  nz <- length(x@x)
  rx <- as(x, "RsparseMatrix")
  sym <- Matrix::forceSymmetric(Matrix::crossprod(x))
  tri <- as(Matrix::triu(Matrix::crossprod(x)), "triangularMatrix")
  ind <- new("indMatrix", perm = c(1L, 2L, 2L, 3L, 1L, 3L), Dim = c(6L, 3L))
  pm <- as(c(2L, 1L, 3L, 6L, 5L, 4L), "pMatrix")
  dg <- Matrix::Diagonal(x = c(1, 2, 3, 4, 5, 6))
  tx <- as(x, "TsparseMatrix")
  cases <- list(
    list(brk(x, "i", x@i + 6L), "dgCMatrix", "out of range"),
    list(brk(x, "i", -x@i - 1L), "dgCMatrix", "out of range"),
    list(brk(x, "i", rev(x@i)), "dgCMatrix", "not increasing"),
    list(brk(x, "i", c(x@i, 0L)), "dgCMatrix", "slot p"),
    list(brk(x, "p", x@p[-1]), "dgCMatrix", "slot p"),
    list(brk(x, "p", rev(x@p)), "dgCMatrix", "slot p"),
    list(brk(x, "p", c(0L, rep(.Machine$integer.max, 4))), "dgCMatrix", "slot p"),
    list(brk(x, "x", x@x[-1]), "dgCMatrix", "slot p"),
    list(brk(x, "Dim", c(6L, 5L)), "dgCMatrix", "slot p"),
    list(brk(x, "Dim", c(-1L, 4L)), "dgCMatrix", "Dim"),
    list(brk(x, "Dim", c(NA, 4L)), "dgCMatrix", "Dim"),
    list(brk(x, "Dim", c(6L, 4L, 1L)), "dgCMatrix", "Dim"),
    list(brk(rx, "j", rx@j + 4L), "dgRMatrix", "out of range"),
    list(brk(rx, "p", rx@p * 2L), "dgRMatrix", "slot p"),
    list(brk(sym, "i", sym@i + 10L), "dsCMatrix", "out of range"),
    list(brk(tri, "p", c(tri@p, nz)), "dtCMatrix", "slot p"),
    list(brk(ind, "perm", rep(5L, 6)), "indMatrix", "perm"),
    list(brk(ind, "perm", 1:3), "indMatrix", "perm"),
    list(brk(pm, "perm", c(1L, 1L, 3L, 6L, 5L, 4L)), "pMatrix", "permutation"),
    list(brk(pm, "Dim", c(6L, 5L)), "pMatrix", "perm"),
    list(brk(dg, "x", 1), "ddiMatrix", "slot x"),
    list(brk(dg, "Dim", c(6L, 7L)), "ddiMatrix", "square"),
    list(brk(tx, "j", tx@j + 4L), "dgTMatrix", "outside the matrix"),
    list(brk(tx, "i", c(tx@i, 0L)), "dgTMatrix", "differ in length"),
    list(brk(as(sym, "TsparseMatrix"), "i", -sym@i - 1L), "dsTMatrix", "outside the matrix"),
    list(structure(list(i = c(0L, 1L), j = c(1L, 1L), v = c(1, 2), nrow = 6L, ncol = 4L),
                   class = "simple_triplet_matrix"), "simple_triplet_matrix", "outside"),
    list(structure(list(i = 1:2, j = c(1L, 5L), v = c(1, 2), nrow = 6L, ncol = 4L),
                   class = "simple_triplet_matrix"), "simple_triplet_matrix", "outside"),
    list(structure(list(i = 1:2, j = 1:2, v = 1, nrow = 6L, ncol = 4L),
                   class = "simple_triplet_matrix"), "simple_triplet_matrix", "differ in length"),
    list(structure(list(i = 1:2, j = 1:2, v = c(1, 2), nrow = -6, ncol = 4L),
                   class = "simple_triplet_matrix"), "simple_triplet_matrix", "counts")
  )
  for (cs in cases) {
    expect_error(fit_sparse(cs[[1]], y, weights = rep(1, 6), n_iter = 1),
                 paste0("invalid ", cs[[2]], " object: .*", cs[[3]]), info = cs[[2]])
  }
  # valid objects of every checked class are untouched by the checks
  stm <- structure(list(i = c(1L, 2L, 2L), j = c(1L, 1L, 1L), v = c(1, 2, 3), nrow = 6L,
                        ncol = 4L), class = "simple_triplet_matrix")
  for (ok in list(x, rx, sym, tri, ind, pm, dg, Matrix::Diagonal(6), tx)) {
    expect_identical(fit_sparse(ok, rnorm(nrow(ok)), n_iter = 2)$df, ncol(ok))
  }
  expect_identical(fit_sparse(stm, rnorm(6), k_seq = 4, n_iter = 2)$df, 4L)
})
