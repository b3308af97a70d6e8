# Sparse designs: every accepted input class gives the fit of the same matrix
# given densely, for every family, with full-data and mini-batch epochs.

sparse_cases <- function() {
  set.seed(31)
  n <- 30L
  g <- Matrix::rsparsematrix(n, 12, density = 0.3)
  g[1, ] <- 0  # a row without entries
  g[, 5] <- 0  # a column without entries
  g <- Matrix::drop0(g)
  a <- Matrix::rsparsematrix(n, n, density = 0.15)
  tri <- Matrix::triu(a)
  diag(tri) <- 1
  tri <- as(tri, "triangularMatrix")
  unit_tri <- Matrix::diagN2U(tri)
  sym <- Matrix::forceSymmetric(a + Matrix::t(a))
  dup <- new("dgTMatrix", i = c(0L, 0L, 3L, 5L, 5L, 9L, 12L, 29L, 29L, 7L),
             j = c(0L, 0L, 1L, 2L, 2L, 3L, 4L, 5L, 5L, 6L),
             x = c(1, 2, -1, 0.5, 0.25, 3, -2, 1, -4, 2), Dim = c(n, 8L))
  stm_i <- c(1, 1, 4, 6, 6, 10, 13, 30, 30, 8, 2, 17)
  stm_j <- c(1, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 2)
  stm_v <- c(1, 2, -1, 0.5, 0.25, 3, -2, 1, -4, 2, 1.5, -0.5)
  # slam's constructor refuses duplicated pairs, but the class allows them
  stm <- structure(list(i = as.integer(stm_i), j = as.integer(stm_j), v = stm_v, nrow = n,
                        ncol = 7L, dimnames = NULL), class = "simple_triplet_matrix")
  stm_dense <- matrix(0, n, 7)
  for (t in seq_along(stm_v)) stm_dense[stm_i[t], stm_j[t]] <- stm_dense[stm_i[t], stm_j[t]] + stm_v[t]
  ind <- new("indMatrix", perm = sample(6L, n, replace = TRUE), Dim = c(n, 6L))
  # a value that scaling turns into an exact zero: 1e-310 / 1e20 underflows
  tiny <- g
  tiny[2, 3] <- 1e-310
  tiny[3, 3] <- 1e20
  tiny[4, 3] <- -1e20
  list(
    dgCMatrix = list(s = g),
    dgTMatrix = list(s = as(g, "TsparseMatrix")),
    dgRMatrix = list(s = as(g, "RsparseMatrix")),
    dtCMatrix = list(s = tri),
    dtCMatrix_unit = list(s = unit_tri),
    dtTMatrix = list(s = as(tri, "TsparseMatrix")),
    dtRMatrix = list(s = as(unit_tri, "RsparseMatrix")),
    dsCMatrix = list(s = sym),
    dsTMatrix = list(s = as(sym, "TsparseMatrix")),
    dsRMatrix = list(s = as(sym, "RsparseMatrix")),
    dgTMatrix_duplicates = list(s = dup),
    indMatrix = list(s = ind),
    pMatrix = list(s = as(sample(n), "pMatrix")),
    ddiMatrix = list(s = Matrix::Diagonal(x = runif(n, 0.5, 2))),
    ddiMatrix_unit = list(s = Matrix::Diagonal(n)),
    simple_triplet_matrix = list(s = stm, d = stm_dense),
    underflow = list(s = tiny)
  )
}

responses <- function(n) {
  set.seed(32)
  list(
    `0` = rnorm(n),
    `1` = sample(c(-1, 1), n, replace = TRUE),
    `2` = rpois(n, 2),
    `3` = diag(3)[sample(3, n, replace = TRUE), ],
    `4` = matrix(rnorm(2 * n), n, 2),
    `5` = cbind(sample(1:8, n, replace = TRUE), rbinom(n, 1, 0.7))
  )
}

test_that("the sparse classes hold the matrices their dense forms show", {
  cases <- sparse_cases()
  expect_identical(vapply(cases[c("dgCMatrix", "dtCMatrix", "dsCMatrix", "dgTMatrix", "dtTMatrix",
                                  "dsTMatrix", "dgRMatrix", "dtRMatrix", "dsRMatrix", "indMatrix",
                                  "pMatrix", "ddiMatrix")], function(cs) class(cs$s), ""),
                   c(dgCMatrix = "dgCMatrix", dtCMatrix = "dtCMatrix", dsCMatrix = "dsCMatrix",
                     dgTMatrix = "dgTMatrix", dtTMatrix = "dtTMatrix", dsTMatrix = "dsTMatrix",
                     dgRMatrix = "dgRMatrix", dtRMatrix = "dtRMatrix", dsRMatrix = "dsRMatrix",
                     indMatrix = "indMatrix", pMatrix = "pMatrix", ddiMatrix = "ddiMatrix"))
  expect_identical(cases$dtCMatrix_unit$s@diag, "U")
  expect_identical(cases$dtRMatrix$s@diag, "U")
  expect_identical(cases$ddiMatrix_unit$s@diag, "U")
  expect_true(anyDuplicated(cbind(cases$dgTMatrix_duplicates$s@i,
                                  cases$dgTMatrix_duplicates$s@j)) > 0)
})

test_that("a support's columns of a general sparse design are Matrix's own columns", {
  g <- sparse_cases()$dgCMatrix$s
  named <- g
  dimnames(named) <- list(paste0("r", seq_len(nrow(g))), paste0("v", seq_len(ncol(g))))
  cols <- list(c(3L, 1L, 12L), 5L, integer(), c(2L, 2L), seq_len(ncol(g)))
  for (x in list(g, named)) for (cs in cols) {
    got <- kelvane:::design_cols(x, cs)
    expect_identical(got, x[, cs, drop = FALSE], label = paste(cs, collapse = " "))
    expect_true(methods::validObject(got))
  }
})

test_that("every sparse class fits like its dense matrix, for every family and batching", {
  cases <- sparse_cases()
  n <- 30
  ys <- responses(n)
  set.seed(33)
  w <- runif(n, 0.5, 2)
  for (name in names(cases)) {
    cs <- cases[[name]]
    dense <- if (is.null(cs$d)) as.matrix(cs$s) else cs$d
    storage.mode(dense) <- "double"
    p <- ncol(dense)
    for (fam in names(ys)) {
      y <- ys[[fam]]
      m <- if (fam %in% c("3", "4")) ncol(y) else 1
      off <- matrix(seq(-0.2, 0.2, length.out = n * m), n, m)
      for (bs in c(0, 7)) {
        args <- list(y = y, weights = w, offset = off, k_seq = c(min(p, 4), 2),
                     family = as.integer(fam), n_iter = 6, eta = 0.5, momentum = 0.3,
                     nesterov = TRUE, ridge = 0.01, batch_size = bs, keep = p - 1,
                     adapt_eta = TRUE, cap_eta = TRUE, trace = TRUE)
        set.seed(34)
        fd <- do.call(fit_dense, c(list(dense), args))
        seed_d <- .Random.seed
        set.seed(34)
        fs <- do.call(fit_sparse, c(list(cs$s), args))
        info <- sprintf("%s, family %s, batch_size %d", name, fam, bs)
        # same draws, same selections, same numbers up to rounding
        expect_true(identical(.Random.seed, seed_d) && identical(fs$selected, fd$selected) &&
                      all(is.finite(unlist(fs$coefs))), info = info)
        expect_same_fit(fs, fd, info = info)
      }
    }
  }
})

test_that("each two-class loss fits a sparse design like the dense one", {
  cs <- sparse_cases()$dgCMatrix$s
  y <- responses(30)$`1`
  for (lt in 0:3) {
    for (bs in c(0, 5)) {
      set.seed(35)
      fd <- fit_dense(as.matrix(cs), y, family = 1, loss_type = lt, k_seq = 3, n_iter = 10,
                      eta = 0.3, batch_size = bs, cap_eta = TRUE)
      set.seed(35)
      fs <- fit_sparse(cs, y, family = 1, loss_type = lt, k_seq = 3, n_iter = 10, eta = 0.3,
                       batch_size = bs, cap_eta = TRUE)
      expect_same_fit(fs, fd, info = paste(lt, bs))
    }
  }
})

test_that("the sparse set-up reports the weighted means and scales of the input columns", {
  cases <- sparse_cases()
  s <- cases$dgCMatrix$s
  set.seed(36)
  w <- runif(30, 0.5, 2)
  f <- fit_sparse(s, rnorm(30), weights = w, n_iter = 0)
  d <- as.matrix(s)
  xm <- colSums(w * d) / sum(w)
  xsd <- sqrt(colSums(w * sweep(d, 2, xm)^2) / sum(w))
  xsd[xsd <= 0] <- 1
  expect_equal(as.vector(f$xm), xm, tolerance = 1e-12)
  expect_equal(as.vector(f$xsd), xsd, tolerance = 1e-12)
  # the column without entries: mean 0, scale 1
  expect_identical(c(f$xm[1, 5], f$xsd[1, 5]), c(0, 1))
  # a stored constant column whose one-pass variance rounds below zero gets scale 1
  const <- Matrix::Matrix(cbind(rep(0.1, 3), c(1, 2, 4)), sparse = TRUE)
  acc <- acc2 <- 0
  for (i in 1:3) {
    acc <- 0.1 + acc
    acc2 <- 0.1 * 0.1 + acc2
  }
  expect_lt(acc2 / 3 - (acc / 3)^2, 0)
  expect_identical(fit_sparse(const, c(1, 2, 3), n_iter = 0)$xsd[1, 1], 1)
  # the underflowing entry leaves a finite fit that matches the dense one
  tiny <- cases$underflow$s
  expect_identical(tiny[2, 3], 1e-310)
  yt <- rnorm(30)
  ft <- fit_sparse(tiny, yt, n_iter = 20, eta = 0.3, k_seq = 5)
  expect_gt(ft$xsd[1, 3], 1e19)
  expect_true(all(is.finite(unlist(ft[c("coefs", "a0", "loss")]))))
  fd <- fit_dense(as.matrix(tiny), yt, n_iter = 20, eta = 0.3, k_seq = 5)
  expect_equal(ft[names(ft) != "xm"], fd[names(fd) != "xm"], tolerance = 1e-8)
  # the means agree to the precision of their columns: the order in which a
  # BLAS sums +-1e20 decides which small entries of column 3 are lost
  expect_lt(max(abs(ft$xm - fd$xm) / fd$xsd), 1e-12)
})

test_that("sparse failures reach R with their messages", {
  s <- sparse_cases()$dgCMatrix$s
  y <- rnorm(30)
  expect_error(fit_sparse(s, y, weights = rep(1, 20), n_iter = 1),
               "Mat::operator(): index out of bounds", fixed = TRUE)
  expect_error(fit_sparse(s, y, offset = matrix(0, 30, 2), n_iter = 1), "addition")
  expect_error(fit_sparse(s, y, keep = 12, n_iter = 1), "Mat::operator(): index out of bounds",
               fixed = TRUE)
  expect_error(fit_sparse(s, y, k_seq = 0, n_iter = 2), "Mat::operator(): index out of bounds",
               fixed = TRUE)
  expect_error(fit_sparse(s, y[-1], weights = rep(1, 30), n_iter = 1), "subtraction")
})

test_that("a design without columns fits the intercept alone, dense and sparse alike", {
  y <- c(1, 2, 3, 6)
  fd <- fit_dense(matrix(0, 4, 0), y, k_seq = 1, n_iter = 200, eta = 0.5)
  fs <- fit_sparse(Matrix::Matrix(0, 4, 0, sparse = TRUE), y, k_seq = 1, n_iter = 200, eta = 0.5)
  expect_identical(fd$df, 0L)
  expect_equal(fd$a0[1, 1], 3)
  expect_identical(dim(fd$coefs[[1]]), c(0L, 1L))
  expect_equal(fs, fd, tolerance = 1e-12)
})

test_that("NaN scores are pruned away, down to a design without columns", {
  set.seed(37)
  x <- matrix(rnorm(60), 20, 3)
  x[3, 2] <- NaN
  y <- rnorm(20)
  for (bs in c(0, 6)) {
    set.seed(38)
    fd <- fit_dense(x, y, k_seq = c(2, 1), n_iter = 4, batch_size = bs, standardize = FALSE)
    set.seed(38)
    fs <- fit_sparse(Matrix::Matrix(x, sparse = TRUE), y, k_seq = c(2, 1), n_iter = 4,
                     batch_size = bs, standardize = FALSE)
    # every coefficient is NaN, so no score passes the threshold and no column survives
    expect_identical(fd$df, c(0L, 0L))
    expect_identical(fs$df, c(0L, 0L))
    expect_identical(dim(fs$coefs[[2]]), c(0L, 1L))
    expect_identical(fs$selected, list(integer(0), integer(0)))
  }
})

# A very sparse design: most rows are zero in any few columns.
merge_case <- function(family, seed = 41) {
  set.seed(seed)
  n <- 2000L
  x <- Matrix::rsparsematrix(n, 200, density = 0.003, rand.x = function(k) rnorm(k, 1))
  f <- as.numeric(x[, 1:4] %*% c(2, -2, 1.5, 1))
  y <- switch(family,
    binomial = rbinom(n, 1, plogis(f - 0.5)),
    poisson = rpois(n, exp(f / 2)),
    multinomial = factor(apply(cbind(0, f, -f) + matrix(rnorm(3 * n), n), 1, which.max)))
  m <- if (family == "multinomial") 3L else 1L
  # an offset of a few values, so that idle rows merge per (response, offset)
  off <- matrix(sample(c(0, 0.25), n * m, replace = TRUE), n, m)
  list(x = x, y = y, weights = runif(n, 0.5, 2), offset = off)
}

test_that("rows zero in every column merge per response and offset, and anneal alike", {
  ns <- asNamespace("kelvane")
  for (family in c("binomial", "poisson", "multinomial")) {
    d <- merge_case(family)
    args <- ns$check_fsa_args(d$x, d$y, family = family, weights = d$weights,
                              offset = d$offset, k = c(8, 4, 2), n_iter = 30)
    sub <- ns$fsa_args_columns(args, c(1:6, 50:53))
    merged <- ns$fsa_merge_rows(sub)
    idle <- Matrix::rowSums(sub$x != 0) == 0
    groups <- nrow(unique(cbind(sub$y, sub$offset)[idle, , drop = FALSE]))
    expect_identical(merged$n, sum(!idle) + groups, info = family)
    expect_lt(merged$n, sub$n / 4)
    expect_equal(sum(merged$weights), sum(sub$weights), tolerance = 1e-14, info = family)
    # the merged rows carry the responses and offsets of their group
    heads <- (sum(!idle) + 1):merged$n
    key <- function(a, rows) do.call(paste, as.data.frame(cbind(a$y, a$offset)[rows, , drop = FALSE]))
    sums <- tapply(sub$weights[idle], key(sub, which(idle)), sum)
    expect_equal(merged$weights[heads], as.double(sums[key(merged, heads)]), tolerance = 1e-12,
                 info = family)
    expect_true(all(Matrix::rowSums(merged$x[heads, , drop = FALSE] != 0) == 0), info = family)
    a <- ns$fsa_anneal(sub, c(8, 4, 2))
    b <- ns$fsa_anneal(merged, c(8, 4, 2))
    expect_identical(b$selected, a$selected, info = family)
    for (el in c("coefs", "a0", "loss", "xm", "xsd", "eta_cap", "eta_final")) {
      expect_equal(b[[el]], a[[el]], tolerance = 1e-9, info = paste(family, el))
    }
  }
  # offsets of distinct values leave each idle row its own group
  d <- merge_case("binomial")
  args <- ns$check_fsa_args(d$x, d$y, family = "binomial", offset = seq(-1, 1, length.out = 2000),
                            k = 2)
  sub <- ns$fsa_args_columns(args, 1:3)
  expect_identical(ns$fsa_merge_rows(sub)$n, 2000L)
})

test_that("the annealing merges idle rows only where they are most of the rows", {
  ns <- asNamespace("kelvane")
  d <- merge_case("binomial")
  pays <- function(x = d$x, y = d$y, family = "binomial", ks = c(8, 4, 2), ...) {
    ns$fsa_merge_pays(ns$check_fsa_args(x, y, family = family, k = ks, ...), ks)
  }
  expect_true(pays())
  expect_true(pays(y = d$y + rpois(2000, 1), family = "poisson"))
  expect_false(pays(ks = 8))  # one size: nothing after the first
  expect_false(pays(batch_size = 100))  # mini-batches draw rows
  expect_false(pays(y = rnorm(2000), family = "gaussian"))
  expect_false(pays(y = cbind(rexp(2000), 1), family = "cox"))
  # the design's zeros decide, not its storage
  expect_true(pays(x = as.matrix(d$x)))
  expect_true(pays(x = as(d$x, "TsparseMatrix")))
  expect_true(pays(x = as(d$x, "RsparseMatrix")))
  # the 8 densest columns of a denser design touch most rows
  set.seed(42)
  denser <- Matrix::rsparsematrix(2000, 200, density = 0.1)
  expect_false(pays(x = denser))
  expect_false(pays(x = as.matrix(denser)))
  expect_false(pays(x = matrix(rnorm(2000 * 20), 2000)))
})

test_that("a very sparse design anneals alike stored densely or sparsely", {
  d <- merge_case("poisson")
  fits <- lapply(list(d$x, as.matrix(d$x)), function(x) {
    fsa(x, d$y, family = "poisson", weights = d$weights, offset = d$offset, k = c(8, 4, 2),
        n_iter = 30, refine = FALSE)
  })
  expect_identical(fits[[1]]$selected, fits[[2]]$selected)
  expect_equal(fits[[1]]$beta, fits[[2]]$beta, tolerance = 1e-8)
  expect_equal(fits[[1]]$loss, fits[[2]]$loss, tolerance = 1e-10)
})

test_that("a path annealed on a very sparse design takes its later sizes from the first's support", {
  ns <- asNamespace("kelvane")
  d <- merge_case("binomial")
  args <- ns$check_fsa_args(d$x, d$y, family = "binomial", weights = d$weights,
                            offset = d$offset, k = c(8, 4, 2), n_iter = 30)
  raw <- ns$fsa_native(args)
  # the first call, which picks the support, takes half the epochs
  pick <- args
  pick$control$n_iter <- 15
  first <- ns$fsa_anneal(pick, 8)
  cols <- first$selected[[1]]
  rest <- ns$fsa_anneal(ns$fsa_args_columns(args, cols), c(8, 4, 2))
  expect_identical(raw$selected, lapply(rest$selected, function(s) cols[s]))
  expect_equal(raw$coefs, rest$coefs, tolerance = 1e-9)
  expect_equal(raw$loss, rest$loss, tolerance = 1e-10)
  expect_equal(raw$a0, rest$a0, tolerance = 1e-9)
  expect_identical(raw$npasses, first$npasses + rest$npasses)
  expect_identical(raw$xm, first$xm)
  expect_identical(raw$xsd, first$xsd)
  # a full-length first call would have picked by other coefficients
  full <- ns$fsa_anneal(args, 8)
  expect_false(isTRUE(all.equal(full$coefs[[1]], first$coefs[[1]])))
  # the fit's losses are those of its coefficients on all rows
  fit <- fsa(d$x, d$y, family = "binomial", weights = d$weights, offset = d$offset,
             k = c(8, 4, 2), n_iter = 30, refine = FALSE)
  eta <- as.numeric(predict(fit, d$x, k = 2, newoffset = d$offset, type = "link"))
  dev <- -sum(d$weights * dbinom(d$y, 1, plogis(eta), log = TRUE)) / sum(d$weights)
  expect_equal(unname(fit$loss[3]), dev, tolerance = 1e-9)
})

# A very sparse design on which supports are well determined: 45 entries a
# column, a support of 8 columns touching an eighth of the rows; weights,
# and an offset of two values.
merge_search_case <- function(family, seed = 43) {
  set.seed(seed)
  n <- 3000L
  x <- Matrix::rsparsematrix(n, 60, density = 0.015, rand.x = function(k) rnorm(k, 1))
  f <- as.numeric(x[, c(1, 2, 30, 31)] %*% c(1, -1, 0.8, 0.6))
  off <- sample(c(0, 0.25), n, replace = TRUE)
  y <- switch(family,
    binomial = rbinom(n, 1, plogis(f + off - 0.5)),
    poisson = rpois(n, exp(f / 2 + off)),
    cox = cbind(rexp(n, exp(f / 2)), rbinom(n, 1, 0.8)))
  list(x = x, y = y, weights = runif(n, 0.5, 2), offset = if (family != "cox") matrix(off))
}

# The search's workspace of such a case (the ridge on the columns' scale).
merge_setup <- function(family, ridge = 0, x = NULL, offset = NULL, ...) {
  ns <- asNamespace("kelvane")
  d <- merge_search_case(family)
  if (!is.null(x)) d$x <- x
  if (!is.null(offset)) d$offset <- offset
  args <- ns$check_fsa_args(d$x, d$y, family = family, weights = d$weights,
                            offset = d$offset, k = c(12, 8, 4), ridge = ridge, ...)
  list(ns = ns, d = d, args = args, st = ns$search_setup(args, rep(1, args$p)))
}

merge_sel <- c(1:4, 30:33)

test_that("a support fitted on its touched and merged rows is fitted on all rows", {
  sel <- merge_sel
  for (case in list(list(family = "binomial", ridge = 0), list(family = "poisson", ridge = 0),
                    list(family = "binomial", ridge = 0.01))) {
    m <- merge_setup(case$family, case$ridge)
    ns <- m$ns
    st <- m$st
    xs <- ns$design_cols(m$args$x, sel)
    raw <- list(x = xs, ctr = st$ctr[sel], sc = st$sc[sel], s = length(sel))
    full <- ns$refine_fit_lean(m$args, raw, st$pen[sel], list(matrix(0, 9, 1)))
    f <- full$eval$f[, 1]
    # in memory and sparse, on far fewer rows than the design's
    for (cells in c(Inf, 0)) {
      info <- paste(case$family, case$ridge, cells)
      z <- ns$search_merged_columns(st, sel, xs, dense_cells = cells)
      expect_identical(is.null(z$Z1), cells == 0, info = info)
      nt <- length(z$rows$touched)
      expect_identical(z$rows$touched, which(Matrix::rowSums(xs != 0) > 0), info = info)
      idle <- setdiff(seq_len(m$args$n), z$rows$touched)
      key <- function(y, off) paste(y, off)
      groups <- unique(key(m$args$y[idle, 1], m$args$offset[idle, 1]))
      expect_identical(z$rows$n, nt + length(groups), info = info)
      expect_lt(z$rows$n, m$args$n / 4)
      expect_equal(sum(z$rows$weights), sum(m$args$weights), tolerance = 1e-13, info = info)
      res <- ns$refine_fit_lean(m$args, z, st$pen[sel], list(matrix(0, 9, 1)))
      expect_true(res$converged, info = info)
      # (Newton's method stops within about 1e-7 of the minimiser, where the
      # objective is within 1e-14)
      expect_equal(res$theta, full$theta, tolerance = 1e-6, info = info)
      expect_equal(res$eval$value, full$eval$value, tolerance = 1e-12, info = info)
      expect_equal(unname(res$H), unname(full$H), tolerance = 1e-6, info = info)
      # its fitted values on the merged rows are those of the rows they stand for
      expect_equal(res$eval$f[seq_len(nt), 1], f[z$rows$touched], tolerance = 1e-6, info = info)
      at <- match(key(m$args$y[idle, 1], m$args$offset[idle, 1]),
                  key(z$rows$y[-seq_len(nt), 1], z$rows$offset[-seq_len(nt), 1]))
      expect_equal(res$eval$f[nt + at, 1], f[idle], tolerance = 1e-6, info = info)
    }
    # and as glm() fits it
    if (case$ridge == 0) {
      # (the quasi families: the same fit, without the binomial's warning on
      # weighted counts)
      fam <- if (case$family == "binomial") stats::quasibinomial() else stats::quasipoisson()
      g <- stats::glm(m$d$y ~ as.matrix(xs), family = fam, weights = m$d$weights,
                      offset = m$d$offset[, 1])
      mu <- stats::fitted(g)
      loss <- if (case$family == "binomial") {
        -sum(m$d$weights * stats::dbinom(m$d$y, 1, mu, log = TRUE))
      } else sum(m$d$weights * (mu - m$d$y * log(mu)))
      expect_equal(res$eval$loss, loss / sum(m$d$weights), tolerance = 1e-10)
    }
  }
})

test_that("the screen's scores of a fit on merged rows are those of all rows", {
  sel <- merge_sel
  for (family in c("binomial", "poisson")) {
    m <- merge_setup(family)
    ns <- m$ns
    st <- m$st
    merged <- ns$search_fit(st, sel, list(matrix(0, 9, 1)))
    expect_false(is.null(merged$res$rows))
    # the same fit on all rows, as refine_fit_lean() gives it unmerged
    full <- merged
    full$res <- ns$refine_fit_lean(m$args, list(x = ns$design_cols(m$args$x, sel),
                                                ctr = st$ctr[sel], sc = st$sc[sel], s = 8L),
                                   st$pen[sel], list(merged$res$theta))
    expect_null(full$res$rows)
    for (screen in c(20L, 0L)) {
      # each model in a fresh workspace: the cache keeps the curvature it saw
      a <- ns$search_model(ns$search_setup(m$args, rep(1, m$args$p)), merged, TRUE, screen)
      b <- ns$search_model(ns$search_setup(m$args, rep(1, m$args$p)), full, TRUE, screen)
      info <- paste(family, screen)
      for (el in c("rho", "ic", "dA", "ASS")) {
        expect_equal(unname(a[[el]]), unname(b[[el]]), tolerance = 1e-9, info = paste(info, el))
      }
      expect_identical(a$pos, b$pos, info = info)
      out <- if (screen > 0) which(b$pos > 0) else seq_len(m$args$p)
      expect_equal(unname(a$rows(out)), unname(b$rows(out)), tolerance = 1e-9, info = info)
    }
    # the scores against the derivative on every row, from crossprod()
    lt <- m$args$fam$terms(full$res$eval$f, m$args$y, m$args$weights)
    xd <- as.double(Matrix::crossprod(m$args$x, lt$d1))
    rho <- -(xd - st$ctr * sum(lt$d1)) / st$sc / st$sw
    expect_equal(ns$search_model(st, merged, TRUE, 20L)$rho[, 1], rho, tolerance = 1e-9)
  }
})

test_that("rows are merged only for a sparse design's logistic and Poisson supports that pay", {
  merged <- function(family, cols = merge_sel, ...) {
    m <- merge_setup(family, ...)
    !is.null(m$ns$search_columns(m$st, cols)$rows)
  }
  d <- merge_search_case("binomial")
  expect_true(merged("binomial"))
  expect_true(merged("poisson"))
  expect_true(merged("binomial", x = as(d$x, "TsparseMatrix")))
  # a base matrix never: a dense design fits as it did
  expect_false(merged("binomial", x = as.matrix(d$x)))
  # Cox's risk sets order the rows; the margin losses take the general solver
  expect_false(merged("cox"))
  expect_false(merged("binomial", loss = "hinge"))
  # supports that touch most rows, and offsets that leave each row its own group
  expect_false(merged("binomial", cols = 1:60))
  expect_false(merged("binomial", offset = matrix(seq(-1, 1, length.out = 3000))))
})

test_that("a very sparse design is searched alike stored sparsely, densely or with stored zeros", {
  for (family in c("binomial", "poisson")) {
    d <- merge_search_case(family)
    # explicit zeros stored, on rows that other entries touch or not
    z <- d$x
    z@x[seq(1, length(z@x), by = 7)] <- 0
    dz <- Matrix::drop0(z)
    fit <- function(x) {
      fsa(x, d$y, family = family, weights = d$weights, offset = d$offset,
          k = c(12, 8, 4, 2, 1), n_iter = 30)
    }
    fits <- lapply(list(dz, z, as.matrix(dz)), fit)
    for (i in 2:3) {
      info <- paste(family, i)
      expect_identical(fits[[i]]$selected, fits[[1]]$selected, info = info)
      expect_equal(fits[[i]]$loss, fits[[1]]$loss, tolerance = 1e-10, info = info)
      # (coefficients within Newton's stopping precision, the losses within 1e-14)
      expect_equal(fits[[i]]$beta, fits[[1]]$beta, tolerance = 1e-5, info = info)
      expect_identical(fits[[i]]$convergence$certificate, fits[[1]]$convergence$certificate,
                       info = info)
    }
  }
})

test_that("a very sparse design's proof on merged rows proves what the dense design's does", {
  # few columns: the exact search proves every size, its Newton fits stopped
  # by the dual bound, read on the merged rows
  for (family in c("binomial", "poisson")) {
    d <- merge_search_case(family)
    x <- d$x[, c(1:4, 30:37)]
    fits <- lapply(list(x, as.matrix(x)), function(x) {
      fsa(x, d$y, family = family, weights = d$weights, offset = d$offset, k = c(6, 4, 2),
          n_iter = 30, search = "exact")
    })
    ns <- asNamespace("kelvane")
    args <- ns$check_fsa_args(x, d$y, family = family, weights = d$weights, offset = d$offset,
                              k = c(6, 4, 2))
    st <- ns$search_setup(args, rep(1, args$p))
    expect_false(is.null(ns$search_columns(st, fits[[1]]$selected[[1]])$rows), info = family)
    expect_true(sum(fits[[1]]$convergence$certificate == "exact") >= 2, info = family)
    expect_identical(fits[[1]]$convergence$certificate, fits[[2]]$convergence$certificate)
    expect_identical(fits[[1]]$selected, fits[[2]]$selected, info = family)
    expect_equal(fits[[1]]$loss, fits[[2]]$loss, tolerance = 1e-10, info = family)
    # the best of every subset, by enumeration
    for (j in 1:3) {
      best <- min(combn(12, fits[[1]]$k[j], function(cols) {
        ns$search_fit(st, cols, list(matrix(0, length(cols) + 1, 1)))$res$eval$loss
      }))
      expect_equal(unname(fits[[1]]$loss[j]), best, tolerance = 1e-10, info = paste(family, j))
    }
  }
})

test_that("a sparse support's linear predictor is Matrix's product plus the intercepts, exactly", {
  ns <- asNamespace("kelvane")
  set.seed(44)
  x <- Matrix::rsparsematrix(500, 6, density = 0.02)
  x[, 4] <- 0  # a column without entries
  x <- Matrix::drop0(x)
  B <- matrix(rnorm(18), 6, 3)
  a0 <- c(0.5, -1, 1e-3)
  f <- ns$fsa_link_product(x, B, a0)
  expect_identical(f, as.matrix(x %*% B) + rep(a0, each = 500))
  expect_identical(dim(f), c(500L, 3L))
  # rows without entries are the intercepts
  idle <- Matrix::rowSums(x != 0) == 0
  expect_gt(sum(idle), 300)
  expect_identical(f[idle, 2], rep(-1, sum(idle)))
  # a dense design's, and a support without entries
  expect_identical(ns$fsa_link_product(as.matrix(x), B, a0), as.matrix(x) %*% B + rep(a0, each = 500))
  expect_identical(ns$fsa_link_product(x[, 4, drop = FALSE], B[4, , drop = FALSE], a0),
                   matrix(rep(a0, each = 500), 500))
  # a fit's training predictor, from the stored coefficients
  d <- merge_search_case("binomial")
  fit <- fsa(d$x, d$y, family = "binomial", k = c(8, 4), n_iter = 30)
  for (j in 1:2) {
    eta <- as.double(d$x %*% fit$beta[, j]) + fit$a0[j]
    expect_equal(fit$training$link[, 1, j], eta, tolerance = 1e-14)
  }
})
