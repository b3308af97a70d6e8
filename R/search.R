# The support search: for every size of the path, the support and the
# coefficients that a fit returns. The annealing proposes a support and the
# solver of refine.R fits it; from there, exchanges of one selected column for
# one unselected column are made while one lowers the penalised training
# objective (loss plus ridge) by more than a rounding tolerance, until none
# does: the support is then swap-optimal. Where the design has few columns, a
# branch-and-bound search over the refitted objective then proves the best
# support of every size. Layers: refine.R fits one support; this file holds
# the path driver, the exchanges and the exact search, and calls nothing
# above it.
#
# Parameters are those of the solver: theta is an r x m matrix of the
# intercepts (first row, when there is one) and the coefficients of the
# support's columns centred and scaled as search_setup() says.

# Free (droppable) columns at most for the exact search, and the most
# supports it may fit: cheap solves of cross-products for squared error
# (each also values every support one column smaller), Newton fits
# otherwise. A path whose sizes hold more than
# search_exact_ratio times that many subsets is not tried: its bounds would
# rarely close in time (the general solver's fits cost most, so there the
# search is tried only where enumeration would fit in the budget too).
search_exact_cols <- c(quadratic = 25L, newton = 15L, other = 15L)
search_exact_fits <- c(quadratic = 1e4, newton = 1000, other = 300)
search_exact_ratio <- c(quadratic = 20, newton = 5, other = 1)
# Exchanges refitted per round for the non-quadratic families, whose screen
# is a second-order approximation.
search_refit_cap <- 10L
# Outside columns the screen of search = "auto" looks at per round.
search_screen_cols <- 20L
# Exchanges refitted at most per size by the screen of search = "auto" (the
# exchanges it takes included): the sizes it serves are those no user
# reads, where a support's last improvements are fits of noise.
search_screen_refits <- 3L
# The largest dense design (in elements, 100 MB) of which the search keeps
# copies: its squares and its standardized columns.
search_copy_cells <- 1.25e7

# The objective's tolerance: decreases smaller than this are rounding.
search_tol <- function(value) ifelse(is.finite(value), 1e-10 * (1 + abs(value)), 0)

# Noise: a likelihood-ratio statistic of 2 log(p), about the largest gain of
# one of p columns without signal. A path whose gain per added column falls
# below it has stopped improving (search_read_sizes()); for the families
# refitted by Newton's method, decreases of the objective below it (the
# statistic is 2 sw times the decrease of a mean log-likelihood loss) are
# not worth a screened search's refits. (Squared error's screen refits in
# closed form, and takes every decrease.)
search_noise <- function(st) 2 * log(max(st$args$p, 2))
search_noise_gain <- function(st) search_noise(st) / (2 * st$sw)

# What every support needs: the centring and scale of every column, their
# ridge weights, a cache of cross-products, and the constant parts of the
# squared-error objective or the Cox risk sets. All but the ridge weights are
# computed once per fit, and once for all ridge values of a fit when
# `args$search_shared` is an environment to keep them in.
search_setup <- function(args, xsd) {
  shared <- args$search_shared
  st <- if (!is.null(shared)) shared$st
  if (is.null(st)) {
    x <- args$x
    w <- args$weights
    sw <- sum(w)
    p <- args$p
    centre <- args$control$intercept || args$family == "cox"
    ctr <- if (centre) as.double(Matrix::crossprod(x, w)) / sw else numeric(p)
    wsq <- search_weighted_squares(x, w)
    sc <- sqrt(pmax(wsq / sw - ctr^2, 0))
    sc[!(sc > 1e-12 * pmax(1, abs(ctr)))] <- 1
    st <- list(args = args, ctr = ctr, sc = sc, sw = sw, centre = centre, wsq = wsq,
               keep = args$keep_cols, quadratic = refine_quadratic(args), gram = new.env())
    if (st$quadratic) st$q <- search_quadratic_terms(st)
    if (args$family == "cox") st$breslow <- breslow_setup(args$y, args$weights)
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
# allocation, and their page faults cost more than the arithmetic.
search_weighted_squares <- function(x, d) {
  if (methods::is(x, "Matrix")) return(as.double(Matrix::crossprod(x^2, d)))
  p <- ncol(x)
  out <- numeric(p)
  width <- max(1L, 2^19 %/% nrow(x))
  for (b in split(seq_len(p), (seq_len(p) - 1L) %/% width)) {
    out[b] <- as.double(crossprod(x[, b, drop = FALSE]^2, d))
  }
  out
}

# d' (x^2) for the curvature weights d of one solution after another: a
# dense design of moderate size keeps its squares (up to 100 MB) for all of
# them, the others square a block at a time each time.
search_curvature_squares <- function(st, d) {
  x <- st$args$x
  if (!is.matrix(x) || length(x) > search_copy_cells) return(search_weighted_squares(x, d))
  env <- st$gram
  if (is.null(env$xsq)) env$xsq <- x^2
  as.double(crossprod(env$xsq, d))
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
# that, the columns are given raw with their centres and scales. (Squared
# error refits from cross-products.)
search_columns <- function(st, sel) {
  x <- st$args$x
  raw <- function() list(x = design_cols(x, sel), ctr = st$ctr[sel], sc = st$sc[sel], s = length(sel))
  if (st$quadratic || !is.matrix(x)) return(raw())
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
# refine_fit_lean(), the other families by refine_fit().
search_fit <- function(st, sel, starts = NULL) {
  sel <- as.integer(sel)
  res <- if (st$quadratic) {
    search_fit_quadratic(st, sel)
  } else if (refine_lean_family(st$args)) {
    refine_fit_lean(st$args, search_columns(st, sel), st$pen[sel], starts, st$breslow)
  } else {
    refine_fit(st$args, search_columns(st, sel), st$pen[sel], starts)
  }
  list(sel = sel, res = res, theta = res$theta, value = res$eval$value)
}

search_fit_quadratic <- function(st, sel) {
  q <- st$q
  A <- search_quadratic_hessian(st, sel, intercept = FALSE)
  gU <- q$g[sel, , drop = FALSE]
  b <- refine_solve(A, gU)
  value <- q$c0 - sum(gU * b) + 0.5 * sum(b * (A %*% b))
  list(theta = rbind(q$g0, b), eval = list(value = value, loss = value - sum(st$pen[sel] * b^2)),
       converged = TRUE, steps = 1L, nhess = 0L)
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
# the columns' sums weighted by d, when the caller has them).
search_gram <- function(st, cols, d = st$args$weights, xtd = NULL) {
  env <- search_gram_fill(st, cols, d, xtd)
  env$mat[, env$pos[cols], drop = FALSE]
}

# Fills the cache of search_gram() with the columns `cols` for the weights
# d; returns the cache (an environment: `mat`, the columns' positions `pos`
# in it, `xtd`, `sd`, `diag`).
search_gram_fill <- function(st, cols, d = st$args$weights, xtd = NULL) {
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
    sq <- if (identical(d, st$args$weights)) st$wsq else search_curvature_squares(st, d)
    env$diag <- (sq - 2 * ctr * env$xtd + ctr^2 * env$sd) / st$sc^2 / st$sw
  }
  new <- unique(cols[env$pos[cols] == 0L])
  if (length(new)) {
    need <- env$used + length(new)
    if (need > ncol(env$mat)) {
      # room for twice as many columns, within bounded memory: a full cache
      # starts again from the columns asked for
      cap <- max(need, min(2L * ncol(env$mat), floor(5e7 / p)))
      if (need * as.double(p) > 5e7) {
        have <- setdiff(cols, new)
        env$mat <- env$mat[, env$pos[have], drop = FALSE]
        env$pos[] <- 0L
        env$pos[have] <- seq_along(have)
        env$used <- length(have)
        cap <- env$used + length(new)
      }
      env$mat <- cbind(env$mat[, seq_len(env$used), drop = FALSE],
                       matrix(0, p, cap - env$used))
    }
    if (!is.matrix(x) && is.null(env$tx)) env$tx <- Matrix::t(x)
    blk <- search_cross(st, new, d, env$xtd, env$sd, tx = env$tx)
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

# Cross-products of the centred and scaled columns `rows` (all of them when
# NULL) with the columns `cols` for row weights d, over the weights' sum:
# Z_rows' diag(d) Z_cols / sw, from the raw columns and their weighted sums
# `xtd` (x'd, all p) and `sd` (sum(d)). A sparse design's transpose `tx`,
# when given, serves the products with all columns: crossprod() would
# transpose the design again for every block of columns.
search_cross <- function(st, cols, d, xtd, sd, rows = NULL, tx = NULL) {
  x <- st$args$x
  ctr <- st$ctr
  xc <- design_cols(x, cols)
  r <- if (is.null(rows)) seq_len(st$args$p) else rows
  xdx <- if (identical(rows, cols)) {
    as.matrix(Matrix::crossprod(xc, if (is.matrix(xc)) xc * d else Matrix::Diagonal(x = d) %*% xc))
  } else if (is.matrix(x)) {
    crossprod(if (is.null(rows)) x else x[, rows, drop = FALSE], xc * d)
  } else if (is.null(rows) && !is.null(tx)) {
    as.matrix(tx %*% (Matrix::Diagonal(x = d) %*% xc))
  } else {
    as.matrix(Matrix::crossprod(design_cols(x, r), Matrix::Diagonal(x = d) %*% xc))
  }
  # centred: x'Dx_c - ctr (x_c'd - sd ctr_c)' - x'd ctr_c'
  blk <- xdx - outer(ctr[r], xtd[cols] - sd * ctr[cols]) - outer(xtd[r], ctr[cols])
  blk / st$sc[r] * rep(1 / (st$sc[cols] * st$sw), each = length(r))
}

# The exact Hessian of a squared-error support (its parameters' block of the
# cross-products, with the penalty): the solver needs no other.
search_quadratic_hessian <- function(st, sel, intercept = st$args$control$intercept) {
  # From the cache when it holds all columns but at most one (whose products
  # with the others are rows of the cached ones), else the support's own
  # block: the screen's products with all columns cost more on tall designs.
  # Several new columns are added to the cache when their products with all
  # columns cost less than that block (p times their number below the
  # block's size): the next model of this support needs them too.
  env <- st$gram
  w <- st$args$weights
  cached <- identical(env$d, w)
  if (cached) {
    new <- sum(env$pos[sel] == 0L)
    if (new > 1 && new * as.double(st$args$p) <= length(sel)^2) search_gram_fill(st, sel)
  }
  have <- if (cached) env$pos[sel] > 0 else logical(length(sel))
  if (sum(!have) <= 1 && any(have)) {
    A <- matrix(0, length(sel), length(sel))
    A[, have] <- env$mat[sel, env$pos[sel[have]], drop = FALSE]
    u <- which(!have)
    A[u, u] <- env$diag[sel[u]]
    A[have, u] <- A[u, have]
  } else {
    A <- refine_gram(search_columns(st, sel), w, FALSE) / st$sw
  }
  A <- A + diag(2 * st$pen[sel], length(sel))
  if (!intercept) return(A)
  # centred columns: the intercept is orthogonal to them
  rbind(c(1, numeric(length(sel))), cbind(numeric(length(sel)), A))
}

# The hinge has no curvature: its screen reads a smooth approximation.
search_screen_smooth <- function(args) {
  if (args$family == "binomial" && identical(args$loss_type, "hinge")) 0.1 else 0
}

# The quadratic model of the penalised objective around a support's
# solution, over its parameters and every other column: the cross-products
# of all p columns with the support's parameters, as `AS` (p x s, with the
# support's columns) and `ic` (with the intercept, when there is one; kept
# apart so that the p rows are not copied to bind it on), the diagonal
# `dA` over all columns, the support's own block `ASS` (r x r, with the
# penalty) and the scores `rho` (minus the gradient, p x m). Exact for squared
# error; for the other families the second-order expansion of the loss with
# the curvature's row weights, taken at this solution when `fresh`, else the
# weights of the cache (from an earlier solution of the same search), whose
# products with the support's columns are then mostly computed already.
search_model <- function(st, fit, fresh = TRUE, screen = 0L) {
  args <- st$args
  icpt <- args$control$intercept
  sel <- fit$sel
  pos <- NULL
  if (st$quadratic) {
    AS <- search_gram(st, sel)
    rho <- st$q$g - AS %*% fit$res$theta[icpt + seq_along(sel), , drop = FALSE]
    env <- st$gram
    xtd <- env$xtd
    sd <- env$sd
    dA <- env$diag
  } else {
    curve <- fresh || screen > 0 || is.null(st$gram$d)
    lt <- fsa_loss_terms(args$family, args$loss_type, fit$res$eval$f, args$y, args$weights,
                         search_screen_smooth(args), curvature = curve, bs = st$breslow)
    D <- lt$d1
    m <- ncol(D)
    # the scores and, for fresh curvature weights, their sums over every
    # column in one pass over the design
    xD <- as.matrix(Matrix::crossprod(args$x, if (curve) cbind(D, lt$d2) else D))
    rho <- -(xD[, seq_len(m), drop = FALSE] - outer(st$ctr, colSums(D))) / st$sc / st$sw
    if (screen > 0) {
      # The screen's model: the support and the `screen` outside columns of
      # the largest scores, ranked by their scores over the mean curvature
      # (a standardized column's own curvature, were it uncorrelated with
      # the curvature weights); their cross-products with the support and
      # their own curvature are exact.
      xtd <- xD[, m + 1L]
      sd <- sum(lt$d2)
      dA <- rep(sd / st$sw, args$p)
      rows <- c(sel, search_top_scores(rho, dA + 2 * st$pen, sel, screen))
      AS <- search_cross(st, sel, lt$d2, xtd, sd, rows = rows)
      sq <- search_weighted_squares(design_cols(args$x, rows), lt$d2)
      dA[rows] <- (sq - 2 * st$ctr[rows] * xtd[rows] + st$ctr[rows]^2 * sd) / st$sc[rows]^2 / st$sw
      pos <- integer(args$p)
      pos[rows] <- seq_along(rows)
    } else {
      AS <- if (curve) search_gram(st, sel, lt$d2, xD[, m + 1L]) else search_gram(st, sel, st$gram$d)
      env <- st$gram
      xtd <- env$xtd
      sd <- env$sd
      dA <- env$diag
    }
  }
  ic <- if (icpt) (xtd - st$ctr * sd) / st$sc / st$sw
  ASS <- AS[if (is.null(pos)) sel else pos[sel], , drop = FALSE]
  if (icpt) ASS <- rbind(c(sd / st$sw, ic[sel]), cbind(ic[sel], ASS))
  ASS <- ASS + diag(c(if (icpt) 0, 2 * st$pen[sel]), nrow(ASS))
  list(AS = AS, pos = pos, ic = ic, dA = dA + 2 * st$pen, ASS = ASS, rho = rho)
}

# The `n` columns outside the support `sel` of the largest scores: their
# squared score over their curvature `dA`, the objective's decrease if each
# were added alone.
search_top_scores <- function(rho, dA, sel, n) {
  score <- rowSums(rho^2) / dA
  score[!is.finite(score)] <- Inf
  score[sel] <- -Inf
  n <- min(n, length(score) - length(sel))
  if (n < 1) return(integer())
  top <- which(score >= sort.int(score, partial = length(score) - n + 1L)[length(score) - n + 1L])
  utils::head(top[order(score[top], decreasing = TRUE)], n)
}

# The change of the model's minimum by every exchange of the selected column
# at position `free[j]` of the support for the unselected column `cand[i]`:
# the removal costs theta_j^2 / (2 G_jj), G the inverse of the support's
# block, and the addition to the remaining support gains what the column's
# score, corrected for the removed one, explains of its variation left by
# that support (rank-one updates of G, so that all exchanges take a few
# matrix products). Returns the matrix of changes (candidates x free
# positions) and the coefficients the added columns would take.
search_deltas <- function(model, theta, free, cand, icpt) {
  G <- refine_inverse(model$ASS)
  Ac <- model$AS[if (is.null(model$pos)) cand else model$pos[cand], , drop = FALSE]
  if (!is.null(model$ic)) Ac <- cbind(model$ic[cand], Ac)
  B <- Ac %*% G
  D <- model$dA[cand] - rowSums(B * Ac)
  fp <- icpt + free
  gjj <- diag(G)[fp]
  nc <- length(cand)
  Bf <- B[, fp, drop = FALSE]
  den <- D + Bf^2 / rep(gjj, each = nc)
  gain <- 0
  coef <- vector("list", ncol(theta))
  for (l in seq_len(ncol(theta))) {
    num <- model$rho[cand, l] + Bf * rep(theta[fp, l] / gjj, each = nc)
    gain <- gain + num^2
    coef[[l]] <- num / den
  }
  # a column that the remaining support already explains adds nothing
  flat <- !(den > 1e-12 * pmax(model$dA[cand], 1e-300))
  gain <- gain / (2 * den)
  gain[flat] <- 0
  cost <- rowSums(theta[fp, , drop = FALSE]^2) / (2 * gjj)
  cost[!is.finite(cost)] <- 0
  delta <- rep(cost, each = nc) - gain
  delta[!is.finite(delta)] <- Inf
  list(delta = delta, coef = coef)
}

# The candidates whose own score (squared over their curvature, before the
# support explains any of it) is among the largest: a few times as many as
# the columns that may leave, and all of them on small designs; with a
# `screen`, that many (the columns the screen's model holds).
search_few_candidates <- function(model, cand, nfree, screen = 0L) {
  if (!is.null(model$pos)) return(cand[model$pos[cand] > 0L])
  m <- if (screen > 0) screen else 2L * nfree + 50L
  if (length(cand) <= (if (screen > 0) m else 2L * m)) return(cand)
  sel <- setdiff(seq_along(model$dA), cand)
  search_top_scores(model$rho, model$dA, sel, m)
}

# Exchanges from a fitted support until none lowers the objective by more
# than the tolerance, at most `rounds` of them. Squared error: the model is
# exact, so the best exchange is taken and every one is checked. Other
# families: the exchanges that the model says lower the objective are
# refitted in order of promise (at most search_refit_cap a round) and the
# first that does is taken. Returns the fit it ends with, the exchanges made,
# the solver's work, and the certificate: "swap" when no exchange (squared
# error) or none the model promised (the others) lowers the objective,
# "searched" when the rounds or the refits ran out first. With a `screen`,
# only the exchanges with the `screen` outside columns of the largest scores
# are looked at, in a model whose cross-products cover those columns alone
# (for the non-quadratic families, taking only gains past noise, with at
# most search_screen_refits refits): "screened" when none of them lowers the
# objective.
search_exchanges <- function(st, fit, rounds, screen = 0L) {
  args <- st$args
  icpt <- args$control$intercept
  p <- args$p
  n_ex <- 0L
  steps <- 0L
  nhess <- 0L
  status <- "swap"
  fresh <- TRUE
  halve <- TRUE
  # all candidates scored, and the exchanges of this support refitted in vain
  wide <- FALSE
  failed <- matrix(0L, 0, 2)
  refits <- 0L
  model <- model_for <- NULL
  model_fresh <- FALSE
  repeat {
    # a screened search stops on its budget of refits
    if (screen > 0 && !st$quadratic && refits >= search_screen_refits) {
      status <- "searched"
      break
    }
    free <- which(!fit$sel %in% st$keep)
    cand <- setdiff(seq_len(p), fit$sel)
    if (!length(free) || !length(cand)) break
    if (!is.finite(fit$value)) {
      status <- "searched"
      break
    }
    tol <- search_tol(fit$value)
    if (screen > 0 && !st$quadratic) tol <- max(tol, search_noise_gain(st))
    # a loss at the precision of its arithmetic (separated classes without
    # ridge) leaves nothing to gain
    if (fit$res$eval$loss <= tol && fit$value - fit$res$eval$loss <= tol) break
    # a round that only widens the candidates keeps the model of its fit
    # (fresh curvature serves a round that asks for the cache's too)
    if (is.null(model) || !identical(model_for, fit$sel) || (fresh && !model_fresh)) {
      model <- search_model(st, fit, fresh, screen)
      model_for <- fit$sel
      model_fresh <- fresh
    }
    # Exchanges are first looked for among the candidates of the largest
    # scores; all candidates are scored when none of those improves, so
    # every round that ends a size checks them all (not with a screen).
    # Exchanges refitted in vain are not refitted again.
    few <- if (wide) cand else search_few_candidates(model, cand, length(free), screen)
    dl <- search_deltas(model, fit$res$theta, free, few, icpt)
    if (!any(dl$delta < -tol) && length(few) < length(cand) && screen == 0) {
      few <- cand
      dl <- search_deltas(model, fit$res$theta, free, cand, icpt)
    }
    scored_all <- length(few) == length(cand)
    cand <- few
    nc <- length(cand)
    if (length(failed)) {
      at <- (match(failed[, 1], fit$sel[free]) - 1L) * nc + match(failed[, 2], cand)
      dl$delta[at[!is.na(at)]] <- Inf
    }
    better <- which(dl$delta < -tol)
    if (!length(better)) {
      # a model with older curvature is checked again with the current one
      if (fresh || st$quadratic || screen > 0) {
        # a screen's tolerance is noise, not rounding: no swap certificate
        if (screen > 0) status <- "screened"
        break
      }
      fresh <- TRUE
      next
    }
    if (n_ex >= rounds) {
      status <- "searched"
      break
    }
    delta <- dl$delta
    # the most promising single exchanges, best first (a partial sort: there
    # may be many); a screen with older curvature that fails on its first
    # two is read again with fresh curvature, which alone certifies
    ns <- min(if (st$quadratic) 1L else if (fresh) search_refit_cap else 2L, length(better))
    top <- better[delta[better] <= sort.int(delta[better], partial = ns)[ns]]
    singles <- utils::head(top[order(delta[top])], ns)
    # Several disjoint exchanges at once first, each promising on its own,
    # the most promising half of them if that fails, and so on: on a
    # support far from a local optimum this saves most of the rounds. The
    # exact refit decides; the single exchanges follow. The set: every
    # candidate's best exchange, then the best of those per removed column.
    jbest <- max.col(-matrix(delta, nc), ties.method = "first")
    ibest <- seq_len(nc) + (jbest - 1L) * nc
    ibest <- ibest[delta[ibest] < -tol]
    ibest <- ibest[order(delta[ibest])]
    multi <- ibest[!duplicated((ibest - 1L) %/% nc)]
    multi <- utils::head(multi, min(ceiling(length(free) / 4), rounds - n_ex))
    tries <- list()
    while (length(multi) > 1 && halve) {
      tries <- c(tries, list(multi))
      multi <- utils::head(multi, length(multi) %/% 2)
    }
    tries <- c(tries, as.list(singles))
    taken <- NULL
    for (bs in tries) {
      out <- free[(bs - 1L) %/% nc + 1L]
      added <- cand[(bs - 1L) %% nc + 1L]
      new_sel <- sort(c(fit$sel[-out], added))
      new_coef <- vapply(dl$coef, `[`, numeric(length(bs)), bs)
      start <- search_start(fit$res$theta, fit$sel, new_sel, icpt)
      start[icpt + match(added, new_sel), ] <- new_coef
      alt <- search_fit(st, new_sel, list(start))
      refits <- refits + 1L
      steps <- steps + alt$res$steps
      nhess <- nhess + alt$res$nhess
      if (is.finite(alt$value) && alt$value < fit$value - tol) {
        taken <- alt
        n_ex <- n_ex + length(bs)
        break
      }
    }
    # Refits by Newton's method cost more: once the screen's several
    # exchanges failed together, the size goes on with single ones.
    if (!st$quadratic && length(tries) > length(singles) && (is.null(taken) || length(bs) < 2)) {
      halve <- FALSE
    }
    if (is.null(taken)) {
      failed <- rbind(failed, cbind(fit$sel[free[(singles - 1L) %/% nc + 1L]],
                                    cand[(singles - 1L) %% nc + 1L]))
      if (!fresh && !st$quadratic) {
        fresh <- TRUE
        next
      }
      if (length(better) > length(singles)) {
        status <- "searched"
        break
      }
      if (scored_all) break
      if (screen > 0) {
        status <- "screened"
        break
      }
      wide <- TRUE
      next
    }
    fit <- taken
    fresh <- screen > 0
    wide <- FALSE
    failed <- matrix(0L, 0, 2)
  }
  list(fit = fit, exchanges = n_ex, status = status, steps = steps, nhess = nhess)
}

# The larger size's support with its weakest columns (by the cost of their
# removal in the model) taken out down to `size`, refitted: a repair made at
# one size usually serves the sizes below it too.
search_descend <- function(st, fit, size) {
  icpt <- st$args$control$intercept
  droppable <- which(!fit$sel %in% st$keep)
  ndrop <- length(fit$sel) - size
  if (ndrop < 1 || length(droppable) < ndrop) return(NULL)
  cost <- swap_cost(search_hessian(st, fit), fit$res$theta, icpt)
  drop <- droppable[order(cost[droppable])][seq_len(ndrop)]
  sel <- fit$sel[-drop]
  start <- search_start(fit$res$theta, fit$sel, sel, icpt)
  search_fit(st, sel, list(start))
}

# A smaller size's support with the columns of the best scores (their
# squared scores over their curvature in the model) added up to `size`,
# refitted: it fits at least as well as the smaller support.
search_ascend <- function(st, fit, size, screen = 0L) {
  icpt <- st$args$control$intercept
  model <- search_model(st, fit, TRUE, screen)
  score <- rowSums(model$rho^2) / model$dA
  score[fit$sel] <- -Inf
  score[!is.finite(score)] <- -Inf
  add <- order(score, decreasing = TRUE)[seq_len(size - length(fit$sel))]
  sel <- sort(c(fit$sel, add))
  start <- search_start(fit$res$theta, fit$sel, sel, icpt)
  search_fit(st, sel, list(start))
}

# The increase of the penalised objective when a support's column is removed
# and the others refitted, in the quadratic approximation by the Hessian H
# at the solution theta. With one Hessian block per class (the multinomial's,
# over vec(theta)), each class's block is used alone.
swap_cost <- function(H, theta, icpt) {
  r <- nrow(theta)
  s <- r - icpt
  b <- theta[icpt + seq_len(s), , drop = FALSE]
  inv_diag <- function(h) diag(refine_inverse(h))[icpt + seq_len(s)]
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

# The exact search: a branch and bound over supports that proves the best
# support of every size of the path `ks` (decreasing) when the columns not
# kept are at most search_exact_cols. A node is a set F of columns in every
# support below it and a set C of candidates; its bounds, one per size, are
# at least the objective fitted on all of F and C, which no subset can beat
# (a column left out is a coefficient held at 0). Its children leave out one
# candidate each, taken in increasing order of their removal cost, the i-th
# child holding the i - 1 before it, so that every subset is reached once; a
# child's subsets that leave out further candidates are bounded by the fits
# of its later siblings too. A child whose sizes the bounds of its parent
# already rule out is not fitted. For squared error
# the removal costs are exact, so a node's children are valued all at once
# from its own solution and fitted only when they are expanded (from the
# parent's inverse block, downdated by the removed column). `fits` holds
# the searched fit of every size: the incumbents. Returns the fits, improved
# where the search found better supports, and per size whether it is proved.
search_exact <- function(st, fits, ks) {
  args <- st$args
  p <- args$p
  keep <- sort(st$keep)
  free <- setdiff(seq_len(p), keep)
  budget <- search_exact_fits[[search_exact_kind(st)]]
  solve_node <- search_exact_solver(st)
  on_path <- match(seq_len(p), ks)
  best <- vapply(fits, `[[`, numeric(1), "value")
  # a size whose fit failed (diverged) is beaten by any finite one
  best[!is.finite(best)] <- Inf
  # per size, what a subset must fall below to improve it (-Inf off the path)
  bar <- rep(-Inf, p)
  bar[ks] <- best - search_tol(best)
  improve <- function(fit) {
    j <- on_path[length(fit$sel)]
    if (is.na(j) || !isTRUE(fit$value < bar[ks[j]])) return()
    best[j] <<- fit$value
    bar[ks[j]] <<- fit$value - search_tol(fit$value)
    fit$sel <- sort(fit$sel)
    fits[[j]] <<- fit
  }
  # whether lower bounds per size (`lb`, indexed by size) leave any size
  # from lo to hi open
  open <- function(lb, lo, hi) {
    lo <- max(lo, 1L)
    lo <= hi && any(bar[lo:hi] > lb[lo:hi])
  }
  top <- fits[[which.max(ks)]]
  root <- solve_node(seq_len(p), top)
  stack <- list(list(F = keep, C = free, fit = root, lb = rep(root$value, p)))
  nfit <- 0L
  while (length(stack) && nfit < budget) {
    node <- stack[[length(stack)]]
    stack[[length(stack)]] <- NULL
    nF <- length(node$F)
    nU <- nF + length(node$C)
    if (!open(node$lb, nF, nU - 1L)) next
    fit <- node$fit
    if (is.null(fit)) {
      fit <- solve_node(c(node$F, node$C), node$parent)
      nfit <- nfit + 1L
    }
    # no subset of U fits better than U
    lb <- pmax.int(node$lb, fit$value, na.rm = TRUE)
    cost <- fit$cost[match(node$C, fit$sel)]
    ord <- order(cost)
    C <- node$C[ord]
    nC <- length(C)
    # A subset below child i leaves out C[i] and, to have size s, nU - s - 1
    # of the later candidates; leaving out more columns never fits better,
    # so it fits no better than the (nU - s - 1)-th best of the later
    # children (one not fitted: no better than U's bound at its size). The
    # children's values come from the costs where exact (they are fitted
    # when popped); else they are fitted here, the last first, each while
    # its bounds (its own size from U's, those below from the later
    # children's) leave it open.
    exact <- isTRUE(fit$exact)
    kids <- vector("list", nC)
    if (exact) {
      value <- fit$value + cost[ord]
      i <- which.min(value)
      improve(list(sel = fit$sel[fit$sel != C[i]], value = value[i]))
      known <- value
    } else {
      value <- known <- rep(NA_real_, nC)
    }
    own <- lb[max(nU - 1L, 1L)]
    children <- list()
    for (i in rev(seq_len(nC))) {
      clb <- lb
      lo <- max(nF + i - 1L, 1L)
      if (i < nC && nU - 2L >= lo) {
        sz <- lo:(nU - 2L)
        later <- known[(i + 1L):nC]
        if (!exact) later <- sort.int(later, method = "quick")
        clb[sz] <- pmax.int(clb[sz], later[nU - 1L - sz])
      }
      if (!exact) {
        known[i] <- own
        if (!open(clb, nF + i - 1L, nU - 1L)) next
        kids[[i]] <- solve_node(fit$sel[fit$sel != C[i]], fit)
        value[i] <- kids[[i]]$value
        nfit <- nfit + 1L
        improve(kids[[i]])
        if (is.na(value[i])) next
        known[i] <- value[i]
      }
      if (i == nC) next
      clb[clb < value[i]] <- value[i]
      if (!open(clb, nF + i - 1L, nU - 2L)) next
      children <- c(list(list(F = c(node$F, C[seq_len(i - 1L)]), C = C[-seq_len(i)], lb = clb,
                              fit = kids[[i]], parent = fit)), children)
    }
    stack <- c(stack, rev(children))
  }
  # a size is proved when no node left open could still improve it
  proved <- rep(TRUE, length(ks))
  for (node in stack) {
    nF <- length(node$F)
    hi <- nF + length(node$C) - 1L
    if (hi < max(nF, 1L)) next
    k <- seq.int(max(nF, 1L), hi)
    j <- on_path[k]
    proved[j[!is.na(j) & bar[k] > node$lb[k]]] <- FALSE
  }
  proved[ks < length(keep)] <- FALSE
  # the supports found by the search's own arithmetic, through the solver
  fits <- lapply(fits, function(f) {
    if (!is.null(f$res)) return(f)
    start <- if (is.null(f$theta)) {
      matrix(0, args$control$intercept + length(f$sel), args$m)
    } else f$theta
    search_fit(st, f$sel, list(start))
  })
  list(fits = fits, proved = proved, fits_made = nfit)
}

# How the exact search fits a node's support U from its parent's fit: a
# function(U, parent) giving the support, its parameters `theta`, the
# minimum `value` and the removal cost of each of its columns (`cost`, in the
# quadratic model at the solution; `exact` when that model is the objective).
search_exact_solver <- function(st) {
  switch(search_exact_kind(st),
    quadratic = search_exact_quadratic(st),
    newton = search_exact_newton(st),
    other = function(U, parent) {
      icpt <- st$args$control$intercept
      U <- sort(U)
      start <- search_start(parent$theta, parent$sel, U, icpt)
      fit <- search_fit(st, U, list(start))
      c(fit, list(cost = swap_cost(search_hessian(st, fit), fit$res$theta, icpt)))
    })
}

# The exact search's fits by refine_fit_lean(). A child (its
# parent's support less one column j) starts where the parent's quadratic
# model has its minimum with that coefficient at 0,
# theta - Hinv[, j] theta_j / Hinv[j, j], which leaves a step or two of
# Newton's method.
search_exact_newton <- function(st) {
  args <- st$args
  icpt <- args$control$intercept
  function(U, parent) {
    U <- sort(U)
    start <- search_start(parent$theta, parent$sel, U, icpt)
    gone <- match(setdiff(parent$sel, U), parent$sel)
    if (!is.null(parent$hinv) && length(gone) == 1L && length(U) == length(parent$sel) - 1L) {
      j <- icpt + gone
      hj <- parent$hinv[, j]
      if (is.finite(hj[j]) && hj[j] > 0) {
        start <- matrix((parent$theta[, 1] - hj * parent$theta[j, 1] / hj[j])[-j])
      }
    }
    res <- refine_fit_lean(args, search_columns(st, U), st$pen[U], list(start), st$breslow)
    hinv <- refine_inverse(res$H)
    ginv <- diag(hinv)[icpt + seq_along(U)]
    cost <- res$theta[icpt + seq_along(U), 1]^2 / (2 * ginv)
    cost[!is.finite(cost)] <- 0
    list(sel = U, theta = res$theta, value = res$eval$value, cost = cost, hinv = hinv)
  }
}

# The minimum of the squared-error objective on any support from the
# cross-products of all columns: with A the penalised cross-products, g the
# columns' products with the response and c0 the objective of the zero
# coefficients, min = c0 - g_U' A_UU^-1 g_U / 2 (the intercept, orthogonal
# to centred columns, apart). Removing column j of U then raises it by
# b_j^2 / (2 [A_UU^-1]_jj) exactly (b the coefficients), whenever A_UU is
# positive definite.
search_exact_quadratic <- function(st) {
  p <- st$args$p
  A <- search_gram(st, seq_len(p)) + diag(2 * st$pen, p)
  g <- st$q$g
  function(U, parent = NULL) {
    gU <- g[U, , drop = FALSE]
    G <- search_exact_downdate(parent, U)
    exact <- !is.null(G)
    if (!exact) {
      AU <- A[U, U, drop = FALSE]
      R <- refine_chol(AU)
      exact <- !is.null(R)
      G <- if (exact) chol2inv(R) else refine_solve(AU, diag(length(U)))
    }
    b <- G %*% gU
    cost <- rowSums(b^2) / (2 * diag(G))
    cost[!is.finite(cost)] <- 0
    list(sel = U, theta = rbind(st$q$g0, b), value = st$q$c0 - 0.5 * sum(b * gU),
         cost = cost, exact = exact, G = if (exact) G)
  }
}

# The inverse of a child's block from its parent's (`parent$G`, on
# `parent$sel`) when the child `U` is the parent's support less one column
# j, in any order: G_-j,-j - G_-j,j G_j,-j / G_jj, no factorisation. NULL
# where that does not apply or the pivot is not positive.
search_exact_downdate <- function(parent, U) {
  G <- parent$G
  if (is.null(G) || length(parent$sel) != length(U) + 1L) return(NULL)
  pos <- match(U, parent$sel)
  if (anyNA(pos)) return(NULL)
  j <- which(is.na(match(parent$sel, U)))
  gjj <- G[j, j]
  if (!(is.finite(gjj) && gjj > 0)) return(NULL)
  gj <- G[pos, j]
  G[pos, pos, drop = FALSE] - tcrossprod(gj) / gjj
}

# The path driver: fits every size of the raw native result on the support
# the annealing selected (or those of `start`, a search's result for a
# neighbouring ridge value, warm starting the coefficients too), then (any
# search but "none") starts from the better of that support and the larger
# size's searched support less its weakest columns and makes exchanges:
# until the support is swap-optimal at the sizes read (every size, but with
# "auto" on designs too wide to prove every size, those up to where the path
# stops improving by more than noise, search_read_sizes()), and at the
# others ("auto") among the outside columns of the largest scores only
# (search_screen_cols of them, gains past noise, search_screen_refits
# refits). Last ("exact", "auto") it proves the best support of the sizes
# `prove` (NULL: the sizes read; none for cross-validation's fold fits)
# where the design is small enough. Returns the input-scale coefficients and
# intercepts, the supports, the losses, and per size whether the solver
# converged, its Newton steps and Hessians, how many of the annealing's
# columns were replaced, the exchanges made and the certificate, and (with
# `edf` and a ridge) the effective degrees of freedom.
fsa_search <- function(raw, args, edf = TRUE, prove = NULL, start = raw) {
  st <- search_setup(args, as.double(raw$xsd))
  m <- args$m
  icpt <- args$control$intercept
  nk <- length(raw$selected)
  search <- args$control$search
  rounds <- if (search == "none") 0 else args$control$swaps
  # The sizes read: every size, but for "auto" on a design too wide to prove
  # them all, where the first refits of the start's supports say the path
  # stops improving by more than noise. They are made swap-optimal (the
  # others, with "auto", screened) and those of `prove` proved (NULL: the
  # sizes read).
  first <- NULL
  read <- args$k
  if (search == "auto" && !search_exact_possible(st, read)) {
    first <- vector("list", nk)
    for (j in seq_len(nk)) first[[j]] <- search_first_fit(st, start, j, if (j > 1) first[[j - 1L]])
    read <- search_read_sizes(st, vapply(first, `[[`, numeric(1), "value"), args$k)
  }
  if (is.null(prove)) prove <- read
  at <- which(args$k %in% prove)
  screen <- rep(if (search == "auto") search_screen_cols else 0L, nk)
  screen[args$k %in% c(read, prove)] <- 0L
  info <- list(converged = rep(NA, nk), steps = integer(nk), hessians = integer(nk),
               extreme = logical(nk), edf = rep(NA_real_, nk), swapped = integer(nk),
               exchanges = integer(nk), certificate = rep("annealing", nk), aliased = integer(nk))
  fits <- vector("list", nk)
  prev <- NULL
  for (j in seq_len(nk)) {
    fit <- if (is.null(first)) search_first_fit(st, start, j, prev) else first[[j]]
    sel <- fit$sel
    info <- search_note(info, j, fit)
    if (rounds > 0) {
      if (!is.null(prev) && !all(sel %in% prev$sel)) {
        alt <- search_descend(st, prev, length(sel))
        if (!is.null(alt)) {
          info <- search_note(info, j, alt)
          if (is.finite(alt$value) && alt$value < fit$value - search_tol(fit$value)) fit <- alt
        }
      }
      ex <- search_exchanges(st, fit, rounds, screen[j])
      fit <- ex$fit
      info <- search_note(info, j, ex, ex$status)
      # A support with aliased columns fits as its other columns do, and its
      # singular model hides every exchange: the aliased columns make room
      # for the best-scored outside ones, and the exchanges go on from there.
      for (again in 1:3) {
        al <- search_aliased(st, fit)
        if (!length(al) || length(fit$sel) >= args$p) break
        less <- search_fit(st, fit$sel[-al], list(search_start(fit$res$theta, fit$sel,
                                                                fit$sel[-al], icpt)))
        up <- search_ascend(st, less, length(fit$sel), screen[j])
        ex <- search_exchanges(st, up, rounds, screen[j])
        info <- search_note(info, j, less)
        info <- search_note(info, j, up)
        info <- search_note(info, j, ex, ex$status)
        if (!isTRUE(ex$fit$value < fit$value - search_tol(fit$value))) break
        fit <- ex$fit
      }
    }
    fits[[j]] <- fit
    prev <- fit
  }
  if (rounds > 0) {
    up <- search_upward(st, fits, info, rounds, screen)
    fits <- up$fits
    info <- up$info
  }
  if (length(at) && search %in% c("exact", "auto") && search_exact_possible(st, args$k[at])) {
    ex <- search_exact(st, fits[at], args$k[at])
    fits[at] <- ex$fits
    info$certificate[at[ex$proved]] <- "exact"
    # a size proved alone may now fit better than the larger ones after it
    if (length(at) < nk && rounds > 0) {
      up <- search_upward(st, fits, info, rounds, screen)
      fits <- up$fits
      info <- up$info
    }
  }
  coefs <- vector("list", nk)
  a0 <- matrix(0, m, nk)
  loss <- numeric(nk)
  for (j in seq_len(nk)) {
    fit <- search_finish(st, fits[[j]])
    # Aliased columns (linear combinations of the others and the intercept,
    # without ridge) are left out of the fit, which fits as well without
    # them: they keep their place in the support with coefficient 0, as
    # glm() reports them, and the size's df counts the others.
    al <- search_aliased(st, fit)
    if (length(al)) {
      sub <- fit$sel[-al]
      fit <- c(search_finish(st, search_fit(st, sub, list(search_start(fit$res$theta, fit$sel,
                                                                         sub, icpt)))),
               list(all = fit$sel))
    }
    sel <- if (length(al)) fit$all else fit$sel
    res <- fit$res
    b <- matrix(0, length(sel), m)
    b[match(fit$sel, sel), ] <- res$theta[icpt + seq_along(fit$sel), , drop = FALSE] / st$sc[fit$sel]
    coefs[[j]] <- b
    a0[, j] <- if (icpt) res$theta[1, ] - colSums(st$ctr[sel] * b) else 0
    info$aliased[j] <- length(al)
    fits[[j]]$sel <- sel
    loss[j] <- res$eval$loss
    info$converged[j] <- res$converged
    info$extreme[j] <- refine_extreme(args, res$eval$f)
    info$swapped[j] <- sum(!fit$sel %in% raw$selected[[j]])
    if (args$control$ridge > 0 && edf) {
      info$edf[j] <- refine_edf(search_hessian(st, fit), st$pen[fit$sel], icpt, m)
    }
  }
  list(coefs = coefs, a0 = a0, loss = loss, info = info,
       selected = lapply(fits, `[[`, "sel"))
}

# Positions in the support of a fit of its aliased columns: those whose
# centred and scaled columns (uncentred without an intercept) the others
# span, by the rank of their weighted cross-products (pivoted QR: the later
# of two equal columns is the aliased one, as in lm()). None with a ridge
# penalty, which makes every support's coefficients unique.
search_aliased <- function(st, fit) {
  sel <- fit$sel
  if (length(sel) < 2 || any(st$pen[sel] > 0)) return(integer())
  # a Hessian at the solution with a well-conditioned Cholesky factor has none
  if (!is.null(refine_chol(search_hessian(st, fit)))) return(integer())
  A <- search_cross(st, sel, st$args$weights, st$ctr * st$sw, st$sw, rows = sel)
  q <- qr(A, tol = 1e-10)
  if (q$rank == length(sel)) integer() else sort(q$pivot[-seq_len(q$rank)])
}

# The fit of size j on the support of `start` (the annealing's, or a
# neighbouring ridge value's search), warm started from its coefficients and
# from `prev`, the fit of the size before (squared error: in closed form).
search_first_fit <- function(st, start, j, prev = NULL) {
  icpt <- st$args$control$intercept
  sel <- as.integer(start$selected[[j]])
  ord <- order(sel)
  # solved in closed form from anywhere
  if (st$quadratic) return(search_fit(st, sel[ord]))
  b <- as.matrix(start$coefs[[j]])
  th <- rbind(if (icpt) start$a0[, j] + colSums(st$ctr[sel] * b), b * st$sc[sel])
  sel <- sel[ord]
  th <- th[c(if (icpt) 1L, icpt + ord), , drop = FALSE]
  starts <- list(if (all(is.finite(th))) th,
                 if (!is.null(prev)) search_start(prev$res$theta, prev$sel, sel, icpt))
  search_fit(st, sel, Filter(Negate(is.null), starts))
}

# Adds the solver's work of a fit or an exchange search `done` (its `res`, or
# its own `steps` and `nhess`, and `exchanges`) to size j of the search's
# record `info`, and its certificate when given.
search_note <- function(info, j, done, certificate = NULL) {
  work <- if (is.null(done$res)) done else done$res
  info$steps[j] <- info$steps[j] + work$steps
  info$hessians[j] <- info$hessians[j] + work$nhess
  if (!is.null(done$exchanges)) info$exchanges[j] <- info$exchanges[j] + done$exchanges
  if (!is.null(certificate)) info$certificate[j] <- certificate
  info
}

# Upwards along the path: a size that fits worse than the smaller one after
# it starts again from that support with the best-scored columns added, so
# that no larger size fits worse than a smaller one; its exchanges use the
# size's `screen`. Returns the fits and the search's record `info`, updated.
search_upward <- function(st, fits, info, rounds, screen = integer(length(fits))) {
  for (j in rev(seq_len(length(fits) - 1L))) {
    if (!isTRUE(fits[[j]]$value > fits[[j + 1L]]$value + search_tol(fits[[j]]$value))) next
    up <- search_ascend(st, fits[[j + 1L]], length(fits[[j]]$sel), screen[j])
    ex <- search_exchanges(st, up, rounds, screen[j])
    info <- search_note(info, j, up)
    info <- search_note(info, j, ex, ex$status)
    if (isTRUE(ex$fit$value < fits[[j]]$value)) fits[[j]] <- ex$fit
  }
  list(fits = fits, info = info)
}

# The sizes a user reads on a path searched with a screen, from the
# objectives `value` of the sizes `ks` before the search: from the smallest
# size up to the first whose gain over the next smaller one is noise (its
# likelihood-ratio statistic per added column at most search_noise()).
# Past it, best subsets fit noise.
search_read_sizes <- function(st, value, ks) {
  ord <- order(ks)
  v <- as.double(value)[ord]
  k <- ks[ord]
  lr <- if (st$quadratic) {
    st$sw * log(pmax(v[-length(v)], 0) / pmax(v[-1], 1e-300))
  } else {
    2 * st$sw * (v[-length(v)] - v[-1])
  }
  noise <- which(!(lr / diff(k) > search_noise(st)))
  k[seq_len(if (length(noise)) noise[1] + 1L else length(k))]
}

# How the exact search fits a support: from cross-products (squared error),
# by its own Newton method (logistic, Poisson) or by the general solver.
search_exact_kind <- function(st) {
  if (st$quadratic) "quadratic" else if (refine_lean_family(st$args)) "newton" else "other"
}

# Whether the exact search applies: few enough columns to choose from and
# subsets of the sizes `ks` to prove, and a convex loss (the Lorenz loss's
# refits reach local minima only, which bound nothing).
search_exact_possible <- function(st, ks = st$args$k) {
  args <- st$args
  kind <- search_exact_kind(st)
  nfree <- length(setdiff(seq_len(args$p), st$keep))
  subsets <- sum(choose(nfree, ks - length(st$keep)))
  nfree <= search_exact_cols[[kind]] && !identical(args$loss_type, "lorenz") &&
    subsets <= search_exact_ratio[[kind]] * search_exact_fits[[kind]]
}
