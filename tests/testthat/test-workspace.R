# The search's workspace (R/search-workspace.R): the columns' centres and
# scales, and their weighted sums of squares, which it takes from the
# annealing's standard deviations where the fit routine computed them.

test_that("the search's centres, scales and sums of squares are the columns' own", {
  set.seed(11)
  n <- 60
  x <- cbind(matrix(rnorm(n * 5, mean = 3), n, 5),
             4,                             # constant: scale 1 in the routine too
             rep(c(-1, 1), each = n / 2),   # population standard deviation exactly 1
             rnorm(n, mean = 1e3))          # large mean against its spread
  y <- drop(x[, 1:2] %*% c(1, -1)) + rnorm(n)
  cases <- expand.grid(standardize = c(TRUE, FALSE), intercept = c(TRUE, FALSE),
                       weighted = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    w <- if (cs$weighted) runif(n, 0.5, 2) else rep(1, n)
    args <- kelvane:::check_fsa_args(x, y, k = 3, weights = w, standardize = cs$standardize,
                                     intercept = cs$intercept)
    raw <- kelvane:::fsa_native(args)
    st <- kelvane:::search_setup(args, as.double(raw$xsd))
    label <- paste(names(cs), unlist(cs), collapse = ", ")
    wn <- args$weights
    sw <- sum(wn)
    mean <- colSums(wn * x) / sw
    ctr <- if (cs$intercept) mean else numeric(ncol(x))
    var <- colSums(wn * (x - rep(ctr, each = n))^2) / sw
    expect_equal(st$wsq, colSums(wn * x^2), tolerance = 1e-12, label = label)
    expect_equal(st$ctr, ctr, tolerance = 1e-12, label = label)
    # a column without variation about its centre gets scale 1
    sc <- ifelse(var > 1e-20, sqrt(var), 1)
    expect_equal(st$sc, sc, tolerance = 1e-9, label = label)
    expect_identical(st$sc[6] == 1, cs$intercept, label = label)
  }
})

test_that("squared error's Hessian of a support partly in the Gram cache is the support's own", {
  set.seed(13)
  n <- 200
  p <- 30
  for (sparse in c(FALSE, TRUE)) for (weighted in c(FALSE, TRUE)) {
    x <- if (sparse) Matrix::rsparsematrix(n, p, 0.3) else matrix(rnorm(n * p), n)
    y <- as.numeric(x[, 1:3] %*% c(1, -1, 0.5)) + rnorm(n)
    w <- if (weighted) runif(n, 0.5, 2) else rep(1, n)
    args <- kelvane:::check_fsa_args(x, y, k = 2, weights = w, ridge = 0.01)
    raw <- kelvane:::fsa_native(args)
    st <- kelvane:::search_setup(args, as.double(raw$xsd))
    kelvane:::search_gram_fill(st, c(3L, 8L, 21L))
    label <- paste(if (sparse) "sparse" else "dense", if (weighted) "weighted" else "unit")
    # none, one and several columns outside the cache
    for (sel in list(c(3L, 21L), c(3L, 8L, 21L, 12L), c(2L, 3L, 8L, 14L, 21L, 27L))) {
      got <- kelvane:::search_quadratic_hessian(st, sel)
      z <- scale(as.matrix(x[, sel, drop = FALSE]), center = st$ctr[sel], scale = st$sc[sel])
      ref <- crossprod(z * sqrt(args$weights)) / sum(args$weights) + diag(2 * st$pen[sel], length(sel))
      expect_equal(unname(got[-1, -1]), unname(ref), tolerance = 1e-10,
                   label = paste(label, paste(sel, collapse = ",")))
      expect_equal(got[1, ], c(1, numeric(length(sel))))
    }
  }
})
