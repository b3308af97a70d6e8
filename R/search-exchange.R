# The exchange search of one size: from a fitted support, exchanges of one
# selected column for one unselected column, screened from the quadratic
# model of the objective around the solution and judged by the refitted
# objective, until none helps (swap-optimal) or, with a screen, none among
# the best-scored outside columns; and the moves between neighbouring sizes
# of the path (a larger support less its weakest columns, a smaller one
# with the best-scored columns added). Built on search-workspace.R.

# Exchanges refitted per round for the non-quadratic families, whose screen
# is a second-order approximation.
search_refit_cap <- 10L

# Outside columns the screen of search = "auto" looks at per round.
search_screen_cols <- 20L

# Exchanges refitted at most per size by the screen of search = "auto" (the
# exchanges it takes included; for squared error, a refit may take several
# disjoint exchanges at once): the sizes it serves are those no user reads,
# where a support's last improvements are fits of noise.
search_screen_refits <- 3L

# The hinge has no curvature: its screen reads a smooth approximation.
search_screen_smooth <- function(args) args$fam$screen_smooth

# The quadratic model of the penalised objective around a support's
# solution, over its parameters and every other column: the cross-products
# of all p columns with the support's parameters, as `rows(i)` (the rows i
# of that p x s matrix; for squared error read from the cache when asked:
# the candidates of a round are few, and copying all p rows out of the
# cache per round cost more than the round's arithmetic) and `ic` (with the
# intercept, when there is one), the diagonal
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
    rho <- st$q$g - search_gram_times(st, sel, fit$res$theta[icpt + seq_along(sel), , drop = FALSE])
    rows_of <- function(i) search_gram_rows(st, i, sel)
    env <- st$gram
    xtd <- env$xtd
    sd <- env$sd
    dA <- env$diag
  } else {
    curve <- fresh || screen > 0 || is.null(st$gram$d)
    # the scores and, for fresh curvature weights, their sums over every
    # column in one pass over the design (computed already for a first fit;
    # for a fit on merged rows, from those rows, search_merged_terms())
    pre <- fit$prods
    merged <- !is.null(fit$res$rows)
    if (!merged) {
      lt <- args$fam$terms(fit$res$eval$f, args$y, args$weights, search_screen_smooth(args),
                           curvature = curve, bs = st$breslow)
      xD <- if (!is.null(pre)) pre$xD[, seq_len(ncol(lt$d1) + curve), drop = FALSE] else
        as.matrix(Matrix::crossprod(args$x, if (curve) cbind(lt$d1, lt$d2) else lt$d1))
    } else {
      lt <- search_merged_terms(st, fit$res, curve)
      xD <- lt$xD
    }
    D <- lt$d1
    m <- ncol(D)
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
      top <- search_top_scores(rho, dA + 2 * st$pen, sel, screen)
      rows <- c(sel, top)
      # the support's own block is the Hessian at which Newton's method
      # ended, when fresh there (the same curvature weights; a Cox Hessian
      # holds its risk sets' part besides): only the outside columns'
      # products are computed
      H <- fit$res$H
      # (on merged rows, the raw products from where the columns have entries)
      cross <- function(r) {
        raw <- if (merged) search_merged_cross(st, lt, sel, r)
        search_cross(st, sel, lt$d2, xtd, sd, rows = r, xdx = raw)
      }
      AS <- if (isTRUE(fit$res$fresh) && is.null(fit$res$obj) && is.null(st$breslow) &&
                !is.null(H)) {
        ip <- icpt + seq_along(sel)
        Ass <- H[ip, ip, drop = FALSE]
        diag(Ass) <- diag(Ass) - 2 * st$pen[sel]
        rbind(Ass, cross(top))
      } else cross(rows)
      # the support's own curvature is the diagonal of its block
      sq <- if (merged) search_merged_squares(st, lt, top) else
        search_weighted_squares(design_cols(args$x, top), lt$d2)
      dA[top] <- search_centred_squares(st, sq, xtd, sd, top)
      dA[sel] <- AS[cbind(seq_along(sel), seq_along(sel))]
      pos <- integer(args$p)
      pos[rows] <- seq_along(rows)
      rows_of <- function(i) AS[pos[i], , drop = FALSE]
    } else {
      AS <- if (curve) {
        search_gram(st, sel, if (merged) lt$d2_at() else lt$d2, xD[, m + 1L], pre)
      } else search_gram(st, sel, st$gram$d)
      rows_of <- function(i) AS[i, , drop = FALSE]
      env <- st$gram
      xtd <- env$xtd
      sd <- env$sd
      dA <- env$diag
    }
  }
  ic <- if (icpt) (xtd - st$ctr * sd) / st$sc / st$sw
  ASS <- rows_of(sel)
  if (icpt) ASS <- rbind(c(sd / st$sw, ic[sel]), cbind(ic[sel], ASS))
  pen <- st$pen[sel]
  if (any(pen != 0)) diag(ASS) <- diag(ASS) + c(if (icpt) 0, 2 * pen)
  list(rows = rows_of, pos = pos, ic = ic, dA = dA + 2 * st$pen, ASS = ASS, rho = rho)
}

# The columns 1..p outside `sel`, in increasing order (setdiff() in a
# fraction of its time).
search_outside <- function(p, sel) {
  out <- rep.int(TRUE, p)
  out[sel] <- FALSE
  which(out)
}

# Right-hand elements (rows times columns) of one product of
# search_first_products(): 128 MB. Each product reads the whole design: on
# 1e5 x 1000, 164 right-hand columns took 0.84 s in chunks of 32 MB and
# 0.58 s in one.
search_batch_cells <- 2^24

# The products with a dense design that the first models of the sizes
# need, for all sizes at once from their first fits `fits` (the refits of
# the start's supports, before any exchange): every fit's sums x'[D d2] of
# its score and curvature weights and, at the sizes of full models
# (`screen` 0), the curvature's squares d2'x^2 and the raw cross-products
# x'diag(d2)x_sel with the support. One matrix product with many
# right-hand columns reads the design once where a model per size reads it
# once for each product; the right-hand columns go in chunks of about
# `cells` elements. (A sparse design's products cost as much per
# right-hand column either way.) Returns the fits, each with its products
# as `prods`, which search_model() uses while the fit is the same.
search_first_products <- function(st, fits, screen, cells = search_batch_cells) {
  args <- st$args
  x <- args$x
  if (!is.matrix(x)) return(fits)
  n <- nrow(x)
  js <- which(vapply(fits, function(fit) is.finite(fit$value), logical(1)))
  lt <- vector("list", length(fits))
  for (j in js) {
    lt[[j]] <- args$fam$terms(fits[[j]]$res$eval$f, args$y, args$weights,
                              search_screen_smooth(args), curvature = TRUE, bs = st$breslow)
  }
  full <- js[screen[js] == 0L]
  # the supports' products while they fit in the bound of search_gram()'s cache
  cross <- full[cumsum(lengths(lapply(fits[full], `[[`, "sel"))) * as.double(args$p) <= search_gram_cells]
  # consecutive groups of the sizes `at` whose right-hand columns `width`
  # fit in the bound (one size at least)
  chunks <- function(at, width) {
    cum <- cumsum(width)
    split(at, (cum - width) %/% max(1, cells %/% n))
  }
  rhs <- function(j) {
    cbind(lt[[j]]$d1, lt[[j]]$d2, if (j %in% cross) x[, fits[[j]]$sel, drop = FALSE] * lt[[j]]$d2)
  }
  for (at in chunks(js, vapply(lt[js], function(l) ncol(l$d1) + 1, 1) +
                        (js %in% cross) * lengths(lapply(fits[js], `[[`, "sel")))) {
    P <- as.matrix(Matrix::crossprod(x, do.call(cbind, lapply(at, rhs))))
    colnames(P) <- NULL
    end <- 0L
    for (j in at) {
      m <- ncol(lt[[j]]$d1) + 1L
      s <- if (j %in% cross) length(fits[[j]]$sel) else 0L
      fits[[j]]$prods <- list(xD = P[, end + seq_len(m), drop = FALSE],
                              xdx = if (s) P[, end + m + seq_len(s), drop = FALSE])
      end <- end + m + s
    }
  }
  for (at in chunks(full, rep(1, length(full)))) {
    sq <- search_curvature_squares(st, do.call(cbind, lapply(lt[at], `[[`, "d2")))
    for (i in seq_along(at)) fits[[at[i]]]$prods$sq <- as.double(sq[, i])
  }
  fits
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
# matrix products). With B = A_c G (A_c the candidates' rows of the model),
# u_ij = B_ij / sqrt(G_jj), t_j = theta_j / sqrt(G_jj) and D_i the
# candidate's variation left by the whole support, the change is
# |t_j|^2 / 2 - |rho_i + u_ij t_j|^2 / (2 den_ij), den_ij = D_i + u_ij^2,
# which is (|t_j|^2 D_i - |rho_i|^2 - 2 u_ij rho_i't_j) / (2 den_ij): a few
# candidates x free positions matrices, not one per term (a model of all
# candidates makes them large, and their allocations cost more than their
# arithmetic). Returns the matrix of changes (candidates x free positions)
# and a function of positions in it giving the coefficients the added
# columns would take there.
search_deltas <- function(model, theta, free, cand, icpt) {
  G <- refine_inverse(model$ASS)
  Ac <- model$rows(cand)
  if (!is.null(model$ic)) Ac <- cbind(model$ic[cand], Ac)
  nc <- length(cand)
  fp <- icpt + free
  root <- sqrt(diag(G)[fp])
  U <- Ac %*% (G[, fp, drop = FALSE] * rep(1 / root, each = nrow(G)))
  D <- model$dA[cand] - rowSums((Ac %*% G) * Ac)
  tf <- theta[fp, , drop = FALSE] / root
  rho <- model$rho[cand, , drop = FALSE]
  half <- rowSums(tf^2) / 2
  half[!is.finite(half)] <- 0
  den <- D + U^2
  delta <- (tcrossprod(D, half) - rowSums(rho^2) / 2 - U * tcrossprod(rho, tf)) / den
  # a column that the remaining support already explains adds nothing (den
  # is at least D: only rows of a small D can hold one)
  thr <- 1e-12 * pmax(model$dA[cand], 1e-300)
  low <- which(!(D > thr))
  if (length(low)) {
    flat <- which(!(den[low, , drop = FALSE] > thr[low]))
    at <- low[(flat - 1L) %% length(low) + 1L] + ((flat - 1L) %/% length(low)) * nc
    delta[at] <- half[(at - 1L) %/% nc + 1L]
  }
  if (!is.finite(sum(delta))) delta[!is.finite(delta)] <- Inf
  coef <- function(at) {
    i <- (at - 1L) %% nc + 1L
    j <- (at - 1L) %/% nc + 1L
    (rho[i, , drop = FALSE] + U[at] * tf[j, , drop = FALSE]) / den[at]
  }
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
  sel <- search_outside(length(model$dA), cand)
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
# (for the non-quadratic families, taking only gains past noise), with at
# most search_screen_refits refits: "screened" when none of them lowers the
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
    if (screen > 0 && refits >= search_screen_refits) {
      status <- "searched"
      break
    }
    free <- which(!fit$sel %in% st$keep)
    cand <- search_outside(p, fit$sel)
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
      new_sel <- sort.int(c(fit$sel[-out], added))
      new_coef <- dl$coef(bs)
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
