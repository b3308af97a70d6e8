# Exchange search on the refined support of every size (fsa(swaps = ...)).
# The annealing prunes by the size of the coefficients while they are still
# being learned, so a true feature with a small coefficient can be pruned
# early and a weaker column kept in its place. From the refined solution of a
# size, every inactive column is scored by the decrease of the loss its
# addition promises (its squared gradient on the centred and scaled column,
# the one-dimensional Newton decrease for unit curvature) and every active
# column by the increase its removal costs, beta_j^2 / (2 [H^-1]_jj) with H
# the Hessian of the penalised objective on the support (exact for squared
# error, a quadratic approximation otherwise). The s weakest active columns
# are exchanged for the s strongest inactive ones, s = 1, ...,
# swap_max_exchange; the first exchange whose refitted penalised loss is
# lower (for squared error: by more than noise would give, swap_bar()) is
# kept, and the search starts again from it, at most `swaps` times per size.
# A size whose larger neighbour was changed also starts from that support
# less its weakest columns when it fits better. Kept columns are never
# exchanged; the size of the support does not change.

swap_max_exchange <- 2L

# What the search needs for every size: the centring and scale of every
# column of the design (as refine_columns() computes them for a support), so
# that the gradients of all inactive columns come from one product.
swap_setup <- function(args, xsd) {
  x <- args$x
  w <- args$weights
  sw <- sum(w)
  p <- args$p
  centre <- args$control$intercept || args$family == "cox"
  ctr <- if (centre) as.double(Matrix::crossprod(x, w)) / sw else numeric(p)
  sc <- sqrt(pmax(swap_weighted_squares(x, w) / sw - ctr^2, 0))
  sc[!(sc > 1e-12 * pmax(1, abs(ctr)))] <- 1
  list(args = args, ctr = ctr, sc = sc, xsd = xsd, centre = centre, sw = sw,
       keep = args$keep_cols, rounds = args$control$swaps)
}

# Weighted sums of squares of the columns, w' (x^2), a block of columns at a
# time so that a dense design is never squared whole in memory.
swap_weighted_squares <- function(x, w) {
  if (methods::is(x, "Matrix")) return(as.double(Matrix::crossprod(x^2, w)))
  p <- ncol(x)
  out <- numeric(p)
  for (b in split(seq_len(p), (seq_len(p) - 1L) %/% 256L)) {
    out[b] <- as.double(crossprod(x[, b, drop = FALSE]^2, w))
  }
  out
}

# The derivative of the weighted loss (times the total weight) in the linear
# predictor f, row by row: an n x m matrix D, so that the gradient of the
# mean loss in a column x_j is x_j' D / sum(w).
swap_dloss <- function(args, f) {
  y <- args$y
  w <- args$weights
  switch(args$family,
    gaussian = , mgaussian = w * (f - y),
    multinomial = w * (fsa_softmax(f) - y),
    cox = matrix(breslow_terms(breslow_setup(y, w), f[, 1])$d1),
    matrix(w * fsa_row_terms(args$family, args$loss_type, f[, 1], y[, 1])$d1)
  )
}

# The decrease of the mean loss that one exchange must beat, for squared
# error: what the best of p columns of pure noise would give, a chi-squared
# statistic of 2 log(p) on the scale of the residual variance of the support
# (n_eff the effective number of rows of the weights). Smaller decreases are
# what fitting noise gains; on large supports chasing them costs time and
# brings no true feature. The other families take any decrease: on
# (nearly) separable classes, where the losses of supports differ by far less
# than the chi-squared scale says, such a bar refused true features.
swap_bar <- function(st, loss, k) {
  args <- st$args
  if (!refine_quadratic(args)) return(0)
  n_eff <- st$sw^2 / sum(args$weights^2)
  phi <- 2 * loss / args$m * n_eff / max(n_eff - k - args$control$intercept, 1)
  phi * log(max(args$p, 2)) / n_eff
}

# Scores of the inactive columns: the squared gradient of the mean loss in
# each centred and scaled column, summed over the responses.
swap_gain <- function(st, f) {
  D <- swap_dloss(st$args, f)
  G <- (as.matrix(Matrix::crossprod(st$args$x, D)) - outer(st$ctr, colSums(D))) / st$sc / st$sw
  rowSums(G^2)
}

# The Hessian at a refined solution: the solver's own for squared error
# (exact everywhere), else a fresh one at the solution.
swap_hessian <- function(res, quadratic) {
  if (quadratic && !is.null(res$H)) res$H else res$obj(res$theta, hess = TRUE)$H
}

# Scores of the active columns: the increase of the penalised objective when
# the column is removed and the others refitted, in the quadratic
# approximation by the Hessian H at the solution theta. With one Hessian per
# class (the multinomial's blocks over vec(theta)), each class's block is used
# alone.
swap_cost <- function(H, theta, icpt) {
  r <- nrow(theta)
  s <- r - icpt
  b <- theta[icpt + seq_len(s), , drop = FALSE]
  inv_diag <- function(h) diag(as.matrix(refine_solve(h, diag(nrow(h)))))[icpt + seq_len(s)]
  cost <- if (nrow(H) == r) {
    0.5 * rowSums(b^2) / inv_diag(H)
  } else {
    Reduce(`+`, lapply(seq_len(ncol(theta)), function(k) {
      idx <- (k - 1L) * r + seq_len(r)
      0.5 * b[, k]^2 / inv_diag(H[idx, idx, drop = FALSE])
    }))
  }
  # a column the solution cannot use (no variation left) costs nothing
  cost[!is.finite(cost)] <- 0
  cost
}

# The search for one size from its refined solution: `sel` the support
# (sorted), z its columns, pen its penalty weights, res refine_fit()'s result;
# `carry` the larger size before it (its support and solution) when the search
# changed that size's support, else NULL. Returns the support, columns,
# penalty weights and solution it ends with, the exchanges made and the
# Newton steps and Hessians of the refits.
swap_search <- function(st, sel, z, pen, res, carry = NULL) {
  args <- st$args
  icpt <- args$control$intercept
  quadratic <- refine_quadratic(args)
  steps <- 0L
  nhess <- 0L
  swaps <- 0L
  if (!is.null(carry)) {
    alt <- swap_descend(st, carry, length(sel))
    if (!is.null(alt)) {
      steps <- steps + alt$res$steps
      nhess <- nhess + alt$res$nhess
      if (is.finite(alt$res$eval$value) && alt$res$eval$value < res$eval$value) {
        sel <- alt$sel
        z <- alt$z
        pen <- alt$pen
        res <- alt$res
      }
    }
  }
  while (swaps < st$rounds) {
    droppable <- which(!sel %in% st$keep)
    if (!length(droppable) || length(sel) >= args$p) break
    # a loss at the precision of its arithmetic (separated classes without
    # ridge) leaves nothing to gain
    tol <- 1e-10 * (1 + abs(res$eval$value))
    if (res$eval$loss <= tol && res$eval$value - res$eval$loss <= tol) break
    tol <- tol + seq_len(swap_max_exchange) * swap_bar(st, res$eval$loss, length(sel))
    gain <- swap_gain(st, res$eval$f)
    gain[sel] <- -Inf
    gain[!is.finite(gain)] <- -Inf
    add_order <- order(gain, decreasing = TRUE)
    add_order <- add_order[gain[add_order] > 0]
    if (!length(add_order)) break
    H <- swap_hessian(res, quadratic)
    cost <- swap_cost(H, res$theta, icpt)
    drop_order <- droppable[order(cost[droppable])]
    smax <- min(swap_max_exchange, length(drop_order), length(add_order))
    add <- add_order[seq_len(smax)]
    drop <- drop_order[seq_len(smax)]
    try <- if (quadratic) {
      swap_try_quadratic(st, sel, z, res, H, drop, add, tol)
    } else {
      swap_try_refit(st, sel, res, drop, add, tol)
    }
    steps <- steps + try$steps
    nhess <- nhess + try$nhess
    if (is.null(try$sel)) break
    sel <- try$sel
    z <- try$z
    pen <- try$pen
    res <- try$res
    swaps <- swaps + 1L
  }
  list(sel = sel, z = z, pen = pen, res = res, swaps = swaps, steps = steps, nhess = nhess)
}

# The larger size's support with its weakest columns (by the cost of their
# removal) taken out down to `size`, refitted: the exchanges of a larger size
# usually repair a column that the annealing lost for the whole path below
# it, and this start keeps that repair instead of searching for it again.
swap_descend <- function(st, carry, size) {
  args <- st$args
  icpt <- args$control$intercept
  quadratic <- refine_quadratic(args)
  droppable <- which(!carry$sel %in% st$keep)
  ndrop <- length(carry$sel) - size
  if (ndrop < 1 || length(droppable) < ndrop) return(NULL)
  res <- carry$res
  H <- swap_hessian(res, quadratic)
  cost <- swap_cost(H, res$theta, icpt)
  drop <- droppable[order(cost[droppable])][seq_len(ndrop)]
  cand <- swap_support(st, carry$sel, res$theta, drop, integer(0))
  # squared error: the Hessian of the smaller support is part of the larger's
  Hc <- if (quadratic) refine_restrict(H, nrow(res$theta), 1L, icpt, seq_along(carry$sel)[-drop])
  fit <- refine_fit(args, cand$z, cand$pen, list(cand$start), H = Hc)
  list(sel = cand$sel, z = cand$z, pen = cand$pen, res = fit)
}

# A support with the columns of `sel` at positions `drop` exchanged for the
# columns `add`: the sorted support, its columns and penalty weights, and a
# start from `theta` (the retained coefficients; the new ones at zero).
swap_support <- function(st, sel, theta, drop, add) {
  args <- st$args
  icpt <- args$control$intercept
  new_sel <- sort(c(sel[-drop], add))
  zn <- refine_columns(args$x, new_sel, args$weights, st$sw, st$centre)
  pn <- refine_penalty(args, st$xsd, new_sel, zn$sc)
  start <- matrix(0, icpt + zn$s, args$m)
  old <- match(new_sel, sel)
  start[icpt + which(!is.na(old)), ] <- theta[icpt + old[!is.na(old)], ]
  if (icpt) start[1, ] <- theta[1, ]
  list(sel = new_sel, z = zn, pen = pn, start = start)
}

# Exchanges of s = 1, 2, ... columns, each refitted by the refinement's
# solver; the first whose penalised loss falls by more than `tol` is taken.
swap_try_refit <- function(st, sel, res, drop, add, tol) {
  steps <- 0L
  nhess <- 0L
  for (s in seq_along(add)) {
    cand <- swap_support(st, sel, res$theta, drop[seq_len(s)], add[seq_len(s)])
    fit <- refine_fit(st$args, cand$z, cand$pen, list(cand$start))
    steps <- steps + fit$steps
    nhess <- nhess + fit$nhess
    if (is.finite(fit$eval$value) && fit$eval$value < res$eval$value - tol[s]) {
      return(list(sel = cand$sel, z = cand$z, pen = cand$pen, res = fit, steps = steps,
                  nhess = nhess))
    }
  }
  list(steps = steps, nhess = nhess)
}

# The same for squared error, where the minimum of a support follows from
# cross-products: with H the penalised Hessian over [1 Z] and g = H theta its
# right-hand side at the current solution, the new columns' cross-products
# with the support and with themselves complete the H and g of every
# exchange, whose minimum is const - theta' g / 2 with theta = H^-1 g. Only
# the exchange taken is refitted (one step from its exact solution).
swap_try_quadratic <- function(st, sel, z, res, H, drop, add, tol) {
  args <- st$args
  icpt <- args$control$intercept
  w <- args$weights
  sw <- st$sw
  theta <- res$theta
  r <- nrow(theta)
  yo <- args$y - (if (is.null(args$offset)) 0 else args$offset)
  g <- rbind(if (icpt) colSums(w * yo), refine_ztmul(z, w * yo)) / sw
  zc <- refine_columns(args$x, add, w, sw, st$centre)
  Zc <- refine_zmul(zc, diag(zc$s))
  wz <- w * Zc
  cross <- rbind(if (icpt) colSums(wz), refine_ztmul(z, wz)) / sw
  pc <- refine_penalty(args, st$xsd, add, zc$sc)
  cc <- crossprod(Zc, wz) / sw + diag(2 * pc, length(add))
  big_H <- rbind(cbind(H, cross), cbind(t(cross), cc))
  big_g <- rbind(g, crossprod(wz, yo) / sw)
  base <- sum(matrix(refine_solve(H, g), r) * g)
  for (s in seq_along(add)) {
    # the candidate's parameters in the order of its sorted support
    kept <- seq_along(sel)[-drop[seq_len(s)]]
    rows <- c(icpt + kept, r + seq_len(s))
    idx <- c(if (icpt) 1L, rows[order(c(sel[kept], add[seq_len(s)]))])
    Hs <- big_H[idx, idx, drop = FALSE]
    gs <- big_g[idx, , drop = FALSE]
    ths <- matrix(refine_solve(Hs, gs), length(idx))
    value <- res$eval$value - 0.5 * (sum(ths * gs) - base)
    if (is.finite(value) && value < res$eval$value - tol[s]) {
      cand <- swap_support(st, sel, theta, drop[seq_len(s)], add[seq_len(s)])
      fit <- refine_fit(args, cand$z, cand$pen, list(ths), H = Hs)
      # the exact minimum decides; rounding may undo a decrease within tol
      if (fit$eval$value < res$eval$value - tol[s]) {
        return(list(sel = cand$sel, z = cand$z, pen = cand$pen, res = fit,
                    steps = fit$steps, nhess = fit$nhess))
      }
      return(list(steps = fit$steps, nhess = fit$nhess))
    }
  }
  list(steps = 0L, nhess = 0L)
}
