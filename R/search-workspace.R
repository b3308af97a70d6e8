# The search's workspace: what every support of a fit needs, computed once
# per fit (and shared by its ridge values): the centring and scale of the
# columns on the R side (search_setup(), the one place for them), the
# standardized columns the solver refits (search_columns()), the cache of
# cross-products of all columns with the supports' columns (search_gram()),
# and the squared-error objective in closed form from them. Solving one
# support is refine.R's; the searches (search-exchange.R, search-exact.R)
# and the path driver (search.R) build on this file.
#
# Parameters are those of the solver: theta is an r x m matrix of the
# intercepts (first row, when there is one) and the coefficients of the
# support's columns centred and scaled as search_setup() says.

# The largest dense design (in elements, 100 MB) of which the search keeps
# copies: its squares and its standardized columns.
search_copy_cells <- 1.25e7

# The most elements of the cache of cross-products (search_gram(); 400 MB).
search_gram_cells <- 5e7

# What every support needs: the centring and scale of every column, their
# ridge weights, a cache of cross-products, and the constant parts of the
# squared-error objective or the Cox risk sets. All but the ridge weights are
# computed once per fit, and once for all ridge values of a fit when
# `shared` is an environment to keep them in. `xsd`: the columns' scales as
# the annealing had them (the fit routine's weighted standard deviations
# with standardize, 1 where it did not scale), which spare a pass over the
# design for the sums of squares: the search's squares of a dense design
# (a copy of it in blocks) cost more than the rest of its setup, and their
# memory a collection of R's garbage on every fit.
search_setup <- function(args, xsd, shared = NULL) {
  st <- if (!is.null(shared)) shared$st
  if (is.null(st)) {
    x <- args$x
    w <- args$weights
    sw <- sum(w)
    p <- args$p
    centre <- args$control$intercept || args$fam$centred
    mean <- as.double(Matrix::crossprod(x, w)) / sw
    ctr <- if (centre) mean else numeric(p)
    # the weighted standard deviations of the fit routine where it computed
    # them (the annealing standardizes the columns: a scale of 1 there may
    # also be a constant column's), the others' squares summed here
    sd <- ifelse(xsd != 1 & xsd > 0 & is.finite(xsd), xsd, NA)
    sq <- sd^2 + mean^2
    own <- which(is.na(sd))
    wsq <- sw * sq
    if (length(own)) {
      wsq[own] <- search_weighted_squares(if (length(own) < p) design_cols(x, own) else x, w)
    }
    sc <- if (centre) sd else sqrt(sq)
    sc[own] <- sqrt(pmax(wsq[own] / sw - ctr[own]^2, 0))
    sc[!(sc > 1e-12 * pmax(1, abs(ctr)))] <- 1
    st <- list(args = args, ctr = ctr, sc = sc, sw = sw, centre = centre, wsq = wsq, unit = all(w == 1),
               keep = args$keep_cols, quadratic = refine_quadratic(args), gram = new.env())
    if (st$quadratic) st$q <- search_quadratic_terms(st)
    if (args$fam$risk_sets) st$breslow <- breslow_setup(args$y, args$weights)
    if (!is.null(shared)) shared$st <- st
  }
  st$args <- args
  st$pen <- refine_penalty(args, xsd, seq_len(args$p), st$sc)
  st
}

# The squared-error objective's terms besides the cross-products: with yo
# the response less the offset, the columns' products with it `g` (p x m),
# the intercepts `g0` (its weighted means: the columns are centred) and the
# objective `c0` of zero coefficients. On a support U with penalised
# cross-products A_UU, the objective at b is c0 - g_U' b + b' A_UU b / 2.
search_quadratic_terms <- function(st) {
  args <- st$args
  w <- args$weights
  yo <- args$y - (if (is.null(args$offset)) 0 else args$offset)
  g0 <- colSums(w * yo) / st$sw
  g <- (as.matrix(Matrix::crossprod(args$x, w * yo)) - outer(st$ctr, g0 * st$sw)) /
    st$sc / st$sw
  icpt <- args$control$intercept
  list(g = g, g0 = if (icpt) g0, c0 = 0.5 * sum(w * yo^2) / st$sw - if (icpt) 0.5 * sum(g0^2) else 0)
}

# Weighted sums of squares of the columns, d' (x^2), a block of columns at a
# time so that a dense design is never squared whole in memory. The blocks
# hold about 4 MB: larger ones are mapped afresh from the system at every
# allocation, and their page faults cost more than the arithmetic. A matrix
# d (several weights, one a column) gives a matrix, one column per weights.
search_weighted_squares <- function(x, d) {
  one <- is.null(dim(d))
  if (methods::is(x, "Matrix")) {
    out <- as.matrix(Matrix::crossprod(x^2, d))
    return(if (one) as.double(out) else out)
  }
  p <- ncol(x)
  width <- max(1L, 2^19 %/% nrow(x))
  # a design within one block is squared as it is, without a copy of it
  if (width >= p) {
    out <- unname(crossprod(x^2, d))
    return(if (one) as.double(out) else out)
  }
  out <- matrix(0, p, NCOL(d))
  for (b in split(seq_len(p), (seq_len(p) - 1L) %/% width)) {
    out[b, ] <- crossprod(x[, b, drop = FALSE]^2, d)
  }
  if (one) as.double(out) else out
}

# d' (x^2) for the curvature weights d of one solution after another (a
# matrix d: of several, as search_weighted_squares()): a dense design of
# moderate size keeps its squares (up to 100 MB) for all of them, the others
# square a block at a time each time.
search_curvature_squares <- function(st, d) {
  x <- st$args$x
  if (!is.matrix(x) || length(x) > search_copy_cells) return(search_weighted_squares(x, d))
  env <- st$gram
  if (is.null(env$xsq)) env$xsq <- x^2
  out <- crossprod(env$xsq, d)
  if (is.null(dim(d))) as.double(out) else out
}

# The columns `sel` as the solver sees them. For the families fitted by
# Newton's method on a dense design, each column is centred and scaled once
# per fit, when a support first needs it, into a cache (a first column of
# ones serves the intercept) that all supports and ridge values share, and
# the support's columns are then given as they are (centre 0, scale 1; for
# refine_fit_lean(), `Z1` with the ones when the fit has an intercept): the
# search refits many
# supports, and standardizing each one's columns again cost as much as its
# Newton steps. The cache holds at most search_copy_cells elements; past
# that, the columns are given raw with their centres and scales. A sparse
# design's support for those families comes on the rows it touches and
# merged rows for the others where that pays (search_merged_columns()).
# (Squared error refits from cross-products.)
search_columns <- function(st, sel) {
  x <- st$args$x
  raw <- function(xs = design_cols(x, sel)) list(x = xs, ctr = st$ctr[sel], sc = st$sc[sel], s = length(sel))
  if (st$quadratic) return(raw())
  if (!is.matrix(x)) {
    # a very sparse design's support on the rows it touches (merged-rows.R)
    xs <- design_cols(x, sel)
    merged <- search_merged_columns(st, sel, xs)
    return(if (is.null(merged)) raw(xs) else merged)
  }
  env <- st$gram
  n <- nrow(x)
  if (is.null(env$zpos)) {
    env$zpos <- integer(st$args$p)
    env$zmat <- matrix(1, n, 1)
    env$zused <- 1L
  }
  new <- unique(sel[env$zpos[sel] == 0L])
  if (length(new)) {
    need <- env$zused + length(new)
    if (need * as.double(n) > search_copy_cells) return(raw())
    # taken out of the environment to be written in place: an assignment
    # into env$zmat would copy the whole cache
    zmat <- env$zmat
    env$zmat <- NULL
    if (need > ncol(zmat)) {
      room <- min(max(need, 2L * ncol(zmat)), floor(search_copy_cells / n))
      zmat <- cbind(zmat[, seq_len(env$zused), drop = FALSE], matrix(0, n, room - env$zused))
    }
    at <- env$zused + seq_along(new)
    zmat[, at] <- refine_standardize(x[, new, drop = FALSE], st$ctr[new], st$sc[new])
    env$zmat <- zmat
    env$zpos[new] <- at
    env$zused <- env$zused + length(new)
  }
  # Newton's method of refine_fit_lean() takes [1 Z] as it is; the general
  # solver takes Z
  lean <- refine_lean_family(st$args)
  icpt <- lean && st$args$control$intercept
  Z1 <- env$zmat[, c(if (icpt) 1L, env$zpos[sel]), drop = FALSE]
  list(x = if (!lean) Z1, ctr = numeric(length(sel)), sc = rep(1, length(sel)), s = length(sel),
       Z1 = if (lean) Z1)
}

# Fits the support `sel` from the best of `starts`: squared error in closed
# form from the cross-products (search_finish() evaluates the rows where the
# rounding of that form would show), logistic, Poisson and Cox by
# refine_fit_lean() (from the Hessian `H` near the starts, when given), the
# other families by refine_fit().
search_fit <- function(st, sel, starts = NULL, H = NULL) {
  sel <- as.integer(sel)
  res <- if (st$quadratic) {
    search_fit_quadratic(st, sel)
  } else if (refine_lean_family(st$args)) {
    refine_fit_lean(st$args, search_columns(st, sel), st$pen[sel], starts, st$breslow, H)
  } else {
    refine_fit(st$args, search_columns(st, sel), st$pen[sel], starts)
  }
  list(sel = sel, res = res, theta = res$theta, value = res$eval$value)
}

search_fit_quadratic <- function(st, sel) {
  q <- st$q
  A <- search_quadratic_hessian(st, sel, intercept = FALSE)
  gU <- q$g[sel, , drop = FALSE]
  fac <- if (length(gU)) refine_factor(A)
  b <- if (is.null(fac)) gU else refine_factor_solve(fac, gU)
  value <- q$c0 - sum(gU * b) + 0.5 * sum(b * (A %*% b))
  # (a well-conditioned Cholesky factor: the support has no aliased columns)
  list(theta = rbind(q$g0, b), eval = list(value = value, loss = value - sum(st$pen[sel] * b^2)),
       converged = TRUE, steps = 1L, nhess = 0L, factored = !is.null(fac$R))
}

# A fit from the cross-products evaluated on the rows (fitted values, loss)
# where its loss is so small against the response's variation that the
# closed form's rounding would show in it.
search_finish <- function(st, fit) {
  if (!st$quadratic || fit$res$eval$loss > 1e-6 * st$q$c0) return(fit)
  sel <- fit$sel
  obj <- refine_objective(st$args, search_columns(st, sel), st$pen[sel])
  fit$res$eval <- obj(fit$res$theta)
  fit$value <- fit$res$eval$value
  fit
}

# The Hessian of the penalised objective at a fit's solution.
search_hessian <- function(st, fit) {
  if (st$quadratic) return(search_quadratic_hessian(st, fit$sel))
  if (!is.null(fit$res$H) && is.null(fit$res$obj)) return(fit$res$H)
  fit$res$obj(fit$res$theta, hess = TRUE)$H
}

# A start on support `to` from a solution `theta` on support `from`: shared
# columns keep their coefficients, new ones start at `new` (default 0).
search_start <- function(theta, from, to, icpt, new = NULL) {
  out <- matrix(0, icpt + length(to), ncol(theta))
  if (icpt) out[1, ] <- theta[1, ]
  pos <- match(to, from)
  hit <- !is.na(pos)
  out[icpt + which(hit), ] <- theta[icpt + pos[hit], ]
  if (!is.null(new)) out[icpt + which(!hit), ] <- new
  out
}

# Cross-products Z' diag(d) Z[, cols] / sw of all p columns with the columns
# `cols` (without the penalty), for row weights d: the observation weights
# for squared error, the loss's curvature for the other families. A cache
# computes each column once per weights (new weights start it afresh) and
# keeps the weights' products with the intercept and the diagonal (`xtd`,
# the columns' sums weighted by d, when the caller has them; `pre`, products
# computed already for these weights: `sq`, d'x^2, and `xdx`, the raw
# x'diag(d)x of the columns `cols`, search_first_products()).
search_gram <- function(st, cols, d = st$args$weights, xtd = NULL, pre = NULL) {
  env <- search_gram_fill(st, cols, d, xtd, pre)
  env$mat[, env$pos[cols], drop = FALSE]
}

# The rows `rows` of search_gram(st, cols), without the other p rows.
search_gram_rows <- function(st, rows, cols) {
  env <- search_gram_fill(st, cols)
  env$mat[rows, env$pos[cols], drop = FALSE]
}

# search_gram(st, cols) %*% b for coefficients b (one row per column of
# `cols`): where the cache holds at most 8 times as many columns, as the
# product of the whole cache with b set in the rows of those columns (its
# other and unused columns 0), which spares the copy of the p x |cols|
# block (a copy costs several times the product's reading of an element:
# on the p = 1000 paths of bench search the copies were a seventh of the
# search's allocations).
search_gram_times <- function(st, cols, b) {
  env <- search_gram_fill(st, cols)
  if (ncol(env$mat) > 8L * length(cols)) return(env$mat[, env$pos[cols], drop = FALSE] %*% b)
  bf <- matrix(0, ncol(env$mat), ncol(b))
  bf[env$pos[cols], ] <- b
  env$mat %*% bf
}

# Fills the cache of search_gram() with the columns `cols` for the weights
# d; returns the cache (an environment: `mat`, the columns' positions `pos`
# in it, `xtd`, `sd`, `diag`).
search_gram_fill <- function(st, cols, d = st$args$weights, xtd = NULL, pre = NULL) {
  env <- st$gram
  x <- st$args$x
  p <- st$args$p
  ctr <- st$ctr
  if (is.null(env$d) || !identical(env$d, d)) {
    env$d <- d
    env$pos <- integer(p)
    env$used <- 0L
    env$mat <- matrix(0, p, 0)
    env$xtd <- if (is.null(xtd)) as.double(Matrix::crossprod(x, d)) else as.double(xtd)
    env$sd <- sum(d)
    sq <- if (identical(d, st$args$weights)) st$wsq else if (!is.null(pre$sq)) pre$sq else
      search_curvature_squares(st, d)
    env$diag <- search_centred_squares(st, sq, env$xtd, env$sd)
  }
  new <- unique(cols[env$pos[cols] == 0L])
  if (length(new)) {
    need <- env$used + length(new)
    if (need > ncol(env$mat)) {
      # room for twice as many columns, within bounded memory: a full cache
      # starts again from the columns asked for
      cap <- max(need, min(2L * ncol(env$mat), floor(search_gram_cells / p)))
      if (need * as.double(p) > search_gram_cells) {
        have <- setdiff(cols, new)
        env$mat <- env$mat[, env$pos[have], drop = FALSE]
        env$pos[] <- 0L
        env$pos[have] <- seq_along(have)
        env$used <- length(have)
        cap <- env$used + length(new)
      }
      # one new matrix, the used columns copied into it
      old <- env$mat
      env$mat <- NULL
      mat <- matrix(0, p, cap)
      mat[, seq_len(env$used)] <- if (ncol(old) == env$used) old else old[, seq_len(env$used)]
      env$mat <- mat
      rm(old, mat)
    }
    if (!is.matrix(x) && is.null(env$tx)) env$tx <- Matrix::t(x)
    raw <- if (identical(new, cols)) pre$xdx
    blk <- search_cross(st, new, d, env$xtd, env$sd, tx = env$tx, xdx = raw)
    at <- env$used + seq_along(new)
    # taken out of the environment to be written in place: an assignment
    # into env$mat would copy the whole cache
    mat <- env$mat
    env$mat <- NULL
    mat[, at] <- blk
    env$mat <- mat
    env$pos[new] <- at
    env$used <- env$used + length(new)
  }
  invisible(env)
}

# The weighted sums of squares of the centred and scaled columns `cols`
# over the weights' sum, from the raw ones `sq` (d'x^2 of those columns),
# the weighted sums `xtd` (x'd, all p) and `sd` (sum(d)).
search_centred_squares <- function(st, sq, xtd, sd, cols = seq_len(st$args$p)) {
  ctr <- st$ctr[cols]
  (sq - 2 * ctr * xtd[cols] + ctr^2 * sd) / st$sc[cols]^2 / st$sw
}

# Cross-products of the centred and scaled columns `rows` (all of them when
# NULL) with the columns `cols` for row weights d, over the weights' sum:
# Z_rows' diag(d) Z_cols / sw, from the raw columns and their weighted sums
# `xtd` (x'd, all p) and `sd` (sum(d)). A sparse design's transpose `tx`,
# when given, serves the products with all columns: crossprod() would
# transpose the design again for every block of columns. `xdx`: the raw
# x_rows' diag(d) x_cols, when computed already.
search_cross <- function(st, cols, d, xtd, sd, rows = NULL, tx = NULL, xdx = NULL) {
  x <- st$args$x
  ctr <- st$ctr
  xc <- if (is.null(xdx)) design_cols(x, cols)
  r <- if (is.null(rows)) seq_len(st$args$p) else rows
  # the weights scale the columns `cols` (unit observation weights: as they are)
  dc <- function() if (st$unit && identical(d, st$args$weights)) xc else refine_scale_rows(xc, d)
  if (is.null(xdx)) xdx <- if (identical(rows, cols)) {
    as.matrix(Matrix::crossprod(xc, dc()))
  } else if (is.matrix(x) && !is.null(rows) && length(rows) < length(cols)) {
    # the weights scale the narrower block (a screen's few rows against a
    # large support): on a tall design the n-row temporaries cost more than
    # the product
    t(crossprod(xc, x[, rows, drop = FALSE] * d))
  } else if (is.matrix(x)) {
    crossprod(if (is.null(rows)) x else x[, rows, drop = FALSE], dc())
  } else if (is.null(rows) && !is.null(tx)) {
    as.matrix(tx %*% dc())
  } else {
    as.matrix(Matrix::crossprod(design_cols(x, r), dc()))
  }
  # centred: x'Dx_c - ctr (x_c'd - sd ctr_c)' - x'd ctr_c', each row over
  # its scale and each column over its scale times sw (the scales and
  # centring as two products of a column pair, not one matrix per term)
  rs <- 1 / st$sc[r]
  cs <- 1 / (st$sc[cols] * st$sw)
  xdx * tcrossprod(rs, cs) -
    tcrossprod(cbind(rs * ctr[r], rs * xtd[r]), cbind(cs * (xtd[cols] - sd * ctr[cols]), cs * ctr[cols]))
}

# The exact Hessian of a squared-error support (its parameters' block of the
# cross-products, with the penalty): the solver needs no other.
search_quadratic_hessian <- function(st, sel, intercept = st$args$control$intercept) {
  # From the cache when it holds any of the columns: the products of the
  # others (the new ones of an exchange) with the cached ones are rows of
  # the cached ones, and those among themselves a small block of their own
  # (a refit of several exchanges at once: 0.6 -> 0.2 ms at 100 columns, 25
  # of them new, n = p = 1000). The cache takes the new columns only when a
  # model of the support needs their products with all columns. Else the
  # support's own block: the screen's products with all columns cost more
  # on tall designs.
  env <- st$gram
  w <- st$args$weights
  cached <- identical(env$d, w)
  have <- if (cached) env$pos[sel] > 0 else logical(length(sel))
  if (all(have) && length(sel)) {
    A <- env$mat[sel, env$pos[sel], drop = FALSE]
  } else if (any(have)) {
    A <- matrix(0, length(sel), length(sel))
    A[, have] <- env$mat[sel, env$pos[sel[have]], drop = FALSE]
    u <- which(!have)
    A[u, u] <- if (length(u) == 1) env$diag[sel[u]] else
      search_cross(st, sel[u], w, env$xtd, env$sd, rows = sel[u])
    A[have, u] <- t(A[u, have, drop = FALSE])
  } else {
    # the last block computed serves the supports within it: the first fits
    # of a path, whose supports are nested, read the largest one's
    blk <- env$block
    at <- if (!is.null(blk)) match(sel, blk$sel)
    if (length(at) && !anyNA(at)) {
      A <- blk$A[at, at, drop = FALSE]
    } else {
      A <- refine_gram(search_columns(st, sel), w, FALSE) / st$sw
      env$block <- list(sel = sel, A = A)
    }
  }
  pen <- st$pen[sel]
  if (any(pen != 0)) diag(A) <- diag(A) + 2 * pen
  if (!intercept) return(A)
  # centred columns: the intercept is orthogonal to them
  rbind(c(1, numeric(length(sel))), cbind(numeric(length(sel)), A))
}
