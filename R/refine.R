# The solver of one support: the coefficients that minimise the training
# loss plus the ridge penalty on a given set of columns, on the support's
# columns centred and scaled, warm started from the best of the starts it is
# given. One damped Newton loop, refine_newton(), serves every family: it
# takes the objective as evaluators (value, gradient, Hessian) and a rule for
# when to renew the Hessian. refine_fit() passes refine_objective()'s (every
# family, the hinge through its smooth approximations) and renews after a
# slow step; refine_fit_lean() passes a lean one on [1 Z] for the logistic,
# Poisson and Cox losses, which the search calls many times, and renews after
# every step or, where Hessians cost much more than steps, keeps one while
# the decrement falls tenfold per step. (The squared-error families are
# solved in closed form from the search's cross-products.) The path over
# sizes and the choice of the supports are search.R's.

refine_maxit <- 100L

# A support's columns as the solver sees them: z = list(x, ctr, sc, s), the
# columns of the design X (dense or sparse, not centred in memory) with
# their centring and scale, Z = (X - 1 ctr') / sc; or Z itself, already
# centred and scaled (centre 0, scale 1, and also as `Z`), which the search
# keeps for a dense design of moderate size (see search_columns()).

# Z in memory for a dense matrix x (its rows), centred by ctr and scaled by
# sc column by column.
refine_standardize <- function(x, ctr, sc) {
  n <- nrow(x)
  (x - rep(ctr, each = n)) / rep(sc, each = n)
}

# Z %*% B for an s x m matrix B. (Base arithmetic on dense designs: these
# run at every Newton step, where S4 dispatch and sweep() cost more than
# the products on small supports.)
refine_zmul <- function(z, B) {
  B <- B / z$sc
  f <- if (is.matrix(z$x)) z$x %*% B else as.matrix(z$x %*% B)
  f - rep(colSums(z$ctr * B), each = nrow(f))
}

# Z' V for an n x m matrix V.
refine_ztmul <- function(z, V) {
  xv <- if (is.matrix(z$x)) crossprod(z$x, V) else as.matrix(Matrix::crossprod(z$x, V))
  (xv - outer(z$ctr, colSums(V))) / z$sc
}

# diag(v) x for a design's columns x (a base matrix or a sparse one): a
# "dgCMatrix" is scaled in its stored entries, since a diagonal matrix's
# product costs twice as much on small supports, and its n x n diagonal as
# much again on tall designs.
refine_scale_rows <- function(x, v) {
  if (is.matrix(x)) return(x * v)
  if (!inherits(x, "dgCMatrix")) return(Matrix::Diagonal(x = v) %*% x)
  x@x <- x@x * v[x@i + 1L]
  x
}

# [1 Z]' diag(d) [1 Z] (without the first row and column when there is no
# intercept).
refine_gram <- function(z, d, intercept) {
  sparse <- !is.matrix(z$x)
  rows <- function(v) refine_scale_rows(z$x, v)
  cp <- if (sparse) function(...) as.matrix(Matrix::crossprod(...)) else crossprod
  xtd <- as.double(cp(z$x, d))
  # non-negative weights take the symmetric product, half the work (unit
  # weights without a scaled copy of the columns)
  g <- if (all(d == 1)) cp(z$x) else if (all(d >= 0)) cp(rows(sqrt(d))) else cp(z$x, rows(d))
  sd <- sum(d)
  g <- g - outer(z$ctr, xtd) - outer(xtd, z$ctr) + sd * outer(z$ctr, z$ctr)
  g <- g / outer(z$sc, z$sc)
  if (!intercept) return(g)
  zd <- (xtd - z$ctr * sd) / z$sc
  rbind(c(sd, zd), cbind(zd, g))
}

# The Cholesky factor of H when H is numerically positive definite, else
# NULL.
refine_chol <- function(H) {
  # (a base matrix skips chol()'s dispatch: Newton's method factors many
  # small Hessians)
  R <- tryCatch(if (is.matrix(H)) chol.default(H) else chol(H), error = function(e) NULL)
  if (is.null(R)) return(NULL)
  dr <- R[seq.int(1L, length(R), nrow(R) + 1L)]
  if (min(dr)^2 > 1e-11 * max(dr)^2) R
}

# Solves H step = g; a singular or indefinite H (collinear or constant
# columns, the class invariance of the multinomial) gets the solution on its
# positive eigen-directions. g is an r x m matrix: with an r x r Hessian (the
# squared-error families, whose responses share it) each column is solved;
# otherwise H is over vec(g).
refine_solve <- function(H, g) {
  if (!length(g)) return(g)
  refine_factor_solve(refine_factor(H), g)
}

# H factored for refine_factor_solve(): its Cholesky factor, or its positive
# eigen-directions where it has none. (Newton's method solves a kept Hessian
# several times.)
refine_factor <- function(H) {
  R <- refine_chol(H)
  if (!is.null(R)) return(list(r = nrow(H), R = R))
  e <- eigen(H, symmetric = TRUE)
  ok <- e$values > 1e-11 * max(e$values, 0)
  list(r = nrow(H), v = e$vectors[, ok, drop = FALSE], values = e$values[ok])
}

# Up to this many rows a Cholesky factor solves through its inverse
# (chol2inv()), whose one call costs less than two backsolve() calls.
refine_small <- 16L
refine_factor_solve <- function(fac, g) {
  if (fac$r != nrow(g)) g <- matrix(g, ncol = 1)
  R <- fac$R
  if (!is.null(R)) {
    if (nrow(R) <= refine_small) return(chol2inv(R) %*% g)
    return(backsolve(R, backsolve(R, g, transpose = TRUE)))
  }
  if (!length(fac$values)) return(g * 0)
  fac$v %*% (crossprod(fac$v, g) / fac$values)
}

# The inverse of H, from its Cholesky factor when H is numerically positive
# definite, else on its positive eigen-directions as refine_solve() solves.
refine_inverse <- function(H) {
  R <- refine_chol(H)
  if (is.null(R)) as.matrix(refine_solve(H, diag(nrow(H)))) else chol2inv(R)
}

# The objective of one support: value, gradient and (on request) Hessian at
# theta, an r x m matrix of [intercepts; scaled coefficients].
refine_objective <- function(args, z, pen, smooth = 0) {
  fam <- args$fam
  y <- args$y
  w <- args$weights
  sw <- sum(w)
  m <- args$m
  icpt <- args$control$intercept
  off <- args$offset
  lin <- function(theta) {
    b <- theta[icpt + seq_len(z$s), , drop = FALSE]
    f <- refine_zmul(z, b)
    if (icpt) f <- f + rep(theta[1, ], each = nrow(f))
    if (!is.null(off)) f <- f + off
    f
  }
  penalty <- function(theta) {
    b <- theta[icpt + seq_len(z$s), , drop = FALSE]
    list(value = sum(pen * b^2), grad = rbind(if (icpt) matrix(0, 1, m), 2 * pen * b))
  }
  onez <- function(v) {
    v <- as.matrix(v)
    rbind(if (icpt) colSums(v), refine_ztmul(z, v))
  }
  if (fam$risk_sets) return(refine_cox_objective(args, z, pen, lin, penalty))
  r <- icpt + z$s
  zt <- NULL
  # the Hessian at the predictor f, whose terms lt are at hand
  hessian <- function(f, lt) {
    if (!fam$classes) {
      if (is.null(lt$d2)) lt <- fam$terms(f, y, w, smooth, curvature = TRUE)
      return(refine_gram(z, lt$d2, icpt) / sw + diag(c(if (icpt) 0, 2 * pen), r))
    }
    # the classes' Hessian couples the predictor's columns; on a dense
    # design its blocks come from [1 Z], formed at the first Hessian
    p <- lt$mean
    if (is.null(zt) && is.matrix(z$x)) {
      zt <<- cbind(if (icpt) 1, refine_standardize(z$x, z$ctr, z$sc))
    }
    H <- matrix(0, r * m, r * m)
    for (k in seq_len(m)) {
      for (l in k:m) {
        d <- w * p[, k] * ((k == l) - p[, l])
        blk <- if (is.null(zt)) refine_gram(z, d, icpt) / sw else crossprod(zt, zt * d) / sw
        H[(k - 1) * r + seq_len(r), (l - 1) * r + seq_len(r)] <- blk
        H[(l - 1) * r + seq_len(r), (k - 1) * r + seq_len(r)] <- blk
      }
    }
    H + diag(as.double(2 * rbind(if (icpt) matrix(0, 1, m), matrix(pen, z$s, m))), r * m)
  }
  obj <- function(theta, hess = FALSE) {
    f <- lin(theta)
    pn <- penalty(theta)
    lt <- fam$terms(f, y, w, smooth, curvature = hess)
    loss <- lt$loss / sw
    g <- onez(lt$d1) / sw + pn$grad
    list(value = loss + pn$value, loss = loss, grad = g, H = if (hess) hessian(f, lt), f = f,
         terms = lt)
  }
  # the Hessian at an evaluation, without evaluating again
  attr(obj, "hessian") <- function(cur) hessian(cur$f, cur$terms)
  obj
}

# Cox: the Breslow partial likelihood, its risk sets ordered once per
# support, with its exact Hessian (see breslow_event_means()).
refine_cox_objective <- function(args, z, pen, lin, penalty) {
  sw <- sum(args$weights)
  bs <- breslow_setup(args$y, args$weights)
  function(theta, hess = FALSE) {
    f <- lin(theta)
    bt <- breslow_terms(bs, f[, 1])
    loss <- bt$loss / sw
    pn <- penalty(theta)
    g <- refine_ztmul(z, matrix(bt$d1)) / sw + pn$grad
    H <- NULL
    if (hess) {
      H <- refine_gram(z, breslow_hessian_weights(bs, bt), FALSE)
      if (z$s) {
        zo <- sweep(as.matrix(z$x[bs$o, , drop = FALSE]), 2, z$ctr)
        H <- H - crossprod(sweep(breslow_event_means(bs, bt, zo), 2, z$sc, "/"))
      }
      H <- H / sw + diag(2 * pen, z$s)
    }
    list(value = loss + pn$value, loss = loss, grad = g, H = H, f = f)
  }
}

# The step tolerance of Newton's method: a step that changes no coefficient
# by more than this relative to the largest ends it.
refine_tol <- 1e-9

# Damped Newton from theta: the one loop of every solver. `obj` is the
# objective as three evaluators: eval(theta), the value there (with whatever
# the other two need), grad(cur, theta) and hess(cur, theta), the gradient
# and Hessian at an evaluation `cur` of theta. `cur`: eval(theta), when the
# caller has it. A step solves the Hessian against the gradient and is
# halved until the objective falls (Armijo); the Hessian is renewed after
# every step (`reuse = "none"`), after a slow step only (`"progress"`: a
# halved step or a gradient not halved), or kept while the decrement falls
# at least tenfold per step (`"contraction"`), and factored once while kept.
# It stops when a step with a fresh Hessian is negligible: no coefficient
# changes by more than refine_tol relative to the largest, or the decrement
# (the predicted decrease) is below `1e-14` relative to the objective;
# or when no decrease is possible along a fresh step (the loss at the
# precision of its arithmetic; converged when the decrement is below 1e-10
# relative). `H`: a Hessian near theta to start from (another support's
# block, say), taken as kept, not fresh. `stop`: function(cur, theta, dec,
# fac, step), called with each fresh Hessian's decrement, factor and Newton
# step (theta - step is the next point) before the step is taken, which
# ends the loop unconverged by returning TRUE (the caller needs no more
# precision). Returns theta, the evaluation there, the Hessian last used
# and whether it is fresh at theta (it is unless the steps ran out), the
# number of steps and Hessians, whether it converged and whether `stop`
# ended it.
refine_newton <- function(obj, theta, cur = NULL, reuse = "progress", maxit = refine_maxit,
                          H = NULL, stop = NULL) {
  dtol <- 1e-14
  if (is.null(cur)) cur <- obj$eval(theta)
  fresh <- is.null(H)
  if (fresh) H <- obj$hess(cur, theta)
  fac <- NULL
  nhess <- as.integer(fresh)
  g <- obj$grad(cur, theta)
  steps <- 0L
  last <- Inf
  converged <- stopped <- FALSE
  renew <- function() {
    H <<- obj$hess(cur, theta)
    fac <<- NULL
    nhess <<- nhess + 1L
    fresh <<- TRUE
  }
  repeat {
    # a kept Hessian is factored once
    if (length(g)) {
      if (is.null(fac)) fac <- refine_factor(H)
      step <- refine_factor_solve(fac, as.matrix(g))
    } else step <- g
    dim(step) <- dim(theta)
    dec <- sum(step * g)
    # (an empty theta stops here, at dec = 0)
    done <- !is.finite(dec) || dec <= dtol * (1 + abs(cur$value)) ||
      max(abs(step)) <= refine_tol * (1 + max(abs(theta)))
    if (!fresh && (done || (reuse == "contraction" && dec > 0.1 * last))) {
      renew()
      next
    }
    if (done) {
      converged <- is.finite(dec)
      break
    }
    if (!is.null(stop) && fresh && (stopped <- isTRUE(stop(cur, theta, dec, fac, step)))) break
    if (steps >= maxit) break
    t <- 1
    repeat {
      cand <- theta - t * step
      new <- obj$eval(cand)
      if (is.finite(new$value) && new$value <= cur$value - 1e-4 * t * dec) break
      t <- t / 2
      if (t < 1e-12) break
    }
    if (t < 1e-12) {
      # No decrease along the step: with a fresh Hessian the loss is at the
      # precision of its arithmetic; a stale one is renewed first.
      if (!fresh) {
        renew()
        next
      }
      converged <- dec <= 1e-10 * (1 + abs(cur$value))
      break
    }
    gnew <- obj$grad(new, cand)
    slow <- t < 1 || max(abs(gnew)) > 0.5 * max(abs(g))
    theta <- cand
    cur <- new
    g <- gnew
    steps <- steps + 1L
    last <- dec
    fresh <- FALSE
    if (reuse == "none" || (reuse == "progress" && slow)) renew()
  }
  list(theta = theta, eval = cur, H = H, fresh = fresh, steps = steps, nhess = nhess,
       converged = converged, stopped = stopped)
}

# refine_objective()'s function as refine_newton()'s evaluators.
refine_evaluators <- function(obj) {
  at <- attr(obj, "hessian")
  list(eval = function(theta) obj(theta), grad = function(cur, theta) cur$grad,
       hess = if (is.null(at)) function(cur, theta) obj(theta, hess = TRUE)$H else
         function(cur, theta) at(cur))
}

# Whether the loss is quadratic in the coefficients (squared error): the
# search solves its supports in closed form.
refine_quadratic <- function(args) args$fam$solver == "quadratic"

# Penalty weights of columns `cols` on the refinement's scaled columns (scales
# `sc`): the ridge applies on the scale the native fit standardised to (column
# scales `xsd`), so that both minimise the same objective.
refine_penalty <- function(args, xsd, cols, sc) args$control$ridge * (xsd[cols] / sc)^2

# The hinge is minimised through smooth approximations of falling width.
refine_smooths <- function(args) args$fam$smooths

# Minimises the objective of one support (columns z, penalty weights pen)
# from the best of `starts` (a list of finite theta matrices), through the
# smooth approximations of the hinge. Returns refine_newton()'s result with
# `eval` at the loss itself, the steps and Hessians of all approximations,
# and the objective of the last one.
refine_fit <- function(args, z, pen, starts) {
  smooths <- refine_smooths(args)
  zero <- matrix(0, args$control$intercept + z$s, args$m)
  if (!length(starts)) starts <- list(zero)
  steps <- 0L
  nhess <- 0L
  for (sm in smooths) {
    obj <- refine_objective(args, z, pen, smooth = sm)
    evals <- lapply(starts, obj)
    vals <- vapply(evals, `[[`, numeric(1), "value")
    i <- if (any(is.finite(vals))) which.min(vals) else 0L
    res <- refine_newton(refine_evaluators(obj), if (i) starts[[i]] else zero,
                         if (i) evals[[i]])
    steps <- steps + res$steps
    nhess <- nhess + res$nhess
    starts <- list(res$theta)
  }
  if (length(smooths) > 1) res$eval <- refine_objective(args, z, pen, smooth = 0)(res$theta)
  res$steps <- steps
  res$nhess <- nhess
  res$obj <- obj
  res
}

# Whether refine_fit_lean() fits the family: the smooth convex losses with
# one linear predictor (logistic, Poisson, Cox).
refine_lean_family <- function(args) args$fam$solver == "lean"

# The same minimum for a family of refine_lean_family(), by refine_newton()
# on a lean objective from the best of `starts`: the search fits small
# supports many times, where refine_objective()'s general products cost more
# than the arithmetic. `bs`: the Cox risk sets (breslow_setup()), ordered
# once per fit. `H`: a Hessian near the starts for the first steps
# (refine_newton()), where Hessians are kept; `stop`: refine_newton()'s.
# Returns what refine_fit() does (theta, the evaluation with the fitted
# values, the steps and Hessians, convergence) and the Hessian H at theta.
# Columns on merged rows (`z$rows`, search_merged_columns()) are fitted on
# those rows, and the result says so (`rows`: its fitted values are theirs).
refine_fit_lean <- function(args, z, pen, starts, bs = NULL, H = NULL, stop = NULL) {
  args <- search_rows_args(args, z$rows)
  w <- args$weights
  sw <- sum(w)
  icpt <- args$control$intercept
  pen <- c(if (icpt) 0, pen)
  off <- if (!is.null(args$offset)) args$offset[, 1]
  cox <- args$fam$risk_sets
  y <- args$y[, 1]
  # unit weights are not multiplied in
  unit <- all(w == 1)
  # [1 Z] theta, [1 Z]' v and [1 Z]' diag(d) [1 Z]: a dense design's columns
  # centred and scaled in memory (the support is small) or given so (`z$Z1`,
  # with the ones when there is an intercept), a sparse one's through the
  # general solver's products, which keep it sparse
  dense <- !is.null(z$Z1) || is.matrix(z$x)
  if (dense) {
    Z1 <- z$Z1
    if (is.null(Z1)) {
      Z1 <- refine_standardize(z$x, z$ctr, z$sc)
      if (icpt) Z1 <- cbind(1, Z1)
    }
    lin <- function(th) as.double(Z1 %*% th)
    tmul <- function(v) as.double(crossprod(Z1, v))
    gram <- function(d) crossprod(Z1 * sqrt(d))
  } else {
    lin <- function(th) {
      f <- as.double(refine_zmul(z, matrix(th[icpt + seq_len(z$s)])))
      if (icpt) f + th[1] else f
    }
    tmul <- function(v) c(if (icpt) sum(v), refine_ztmul(z, matrix(v)))
    gram <- function(d) refine_gram(z, d, icpt)
  }
  # Cox (no intercept: Z1 is Z): the support's columns in time order, for
  # the risk sets' means
  zo <- if (cox && z$s) {
    o <- bs$o
    if (!dense) {
      refine_standardize(as.matrix(z$x[o, , drop = FALSE]), z$ctr, z$sc)
    } else Z1[o, , drop = FALSE]
  }
  # per row: the loss's derivative in f and its curvature weights (Cox: the
  # diagonal part of the Breslow Hessian; its low-rank part below)
  eval <- function(th) {
    f <- lin(th)
    if (!is.null(off)) f <- f + off
    if (cox) {
      bt <- breslow_terms(bs, f)
      loss <- bt$loss / sw
      d1 <- bt$d1
      d2 <- breslow_hessian_weights(bs, bt)
    } else {
      rt <- args$fam$row_terms(f, y)
      if (unit) {
        loss <- sum(rt$l) / sw
        d1 <- rt$d1
        d2 <- rt$d2
      } else {
        loss <- sum(w * rt$l) / sw
        d1 <- w * rt$d1
        d2 <- w * rt$d2
      }
      bt <- NULL
    }
    list(value = loss + sum(pen * th^2), loss = loss, d1 = d1, d2 = d2, bt = bt, f = f)
  }
  P2 <- diag(2 * pen, length(pen))
  obj <- list(
    eval = eval,
    grad = function(cur, th) tmul(cur$d1) / sw + 2 * pen * th,
    hess = function(cur, th) {
      H <- gram(cur$d2)
      if (!is.null(zo)) H <- H - crossprod(breslow_event_means(bs, cur$bt, zo))
      H / sw + P2
    }
  )
  evals <- lapply(starts, function(th) eval(as.double(th)))
  vals <- vapply(evals, `[[`, numeric(1), "value")
  i <- if (any(is.finite(vals))) which.min(vals) else 0L
  theta <- if (i) as.double(starts[[i]]) else numeric(length(pen))
  # Hessians kept while they still contract well: warm starts are close to
  # the minimum, where a step costs O(n k) and a Hessian O(n k^2), so this
  # pays where n k^2 is large against a step's fixed costs (for Cox too,
  # whose Hessian adds the risk sets' means to the steps' sums: flchain's
  # cross-validation 5.9 -> 5.3 s)
  reuse <- if (args$n * length(pen)^2 >= 1e5) "contraction" else "none"
  # a Hessian given for the first steps serves where Hessians are kept too
  # (elsewhere a fresh one costs little more than a step)
  if (reuse != "contraction" || (!is.null(H) && nrow(H) != length(pen))) H <- NULL
  res <- refine_newton(obj, theta, if (i) evals[[i]], reuse = reuse, H = H, stop = stop)
  res$eval[c("d1", "d2", "bt")] <- NULL
  res$eval$f <- matrix(res$eval$f)
  res$theta <- matrix(res$theta, ncol = 1)
  res$rows <- z$rows
  res
}

# What a fit without ridge shows of its fitted class probabilities on rows
# with positive weight: FALSE where none is numerically 0 or 1 (as glm()
# judges it); TRUE where some are and the fitted linear predictor (less the
# offset) puts every row's own class strictly ahead of the others, so the
# classes are separated: scaling the coefficients up lowers the loss towards
# 0 without end, and no finite maximum-likelihood estimate exists; NA where
# some are without that: a few extreme values of a selected column can push
# rows to 0 or 1 while the coefficients converge (glm() warns the same way),
# and a quasi-separation, which the predictor alone does not show, stays
# unclaimed.
refine_extreme <- function(args, f) {
  fam <- args$fam
  if (args$control$ridge > 0 || !fam$separable) return(FALSE)
  pos <- args$weights > 0
  f <- as.matrix(f)
  # class scores and indicators, two columns for the binomial's -1/+1 coding
  scores <- fam$scores(f)
  eps <- 10 * .Machine$double.eps
  # Scores within a range R give every class a probability of at least
  # exp(-R) / K, and at most 1 less (K - 1) times that: with R below
  # -log(2 K eps), none is near 0 or 1 (the softmax's rounding included),
  # and its n x K arithmetic is spared.
  sp <- scores[pos, , drop = FALSE]
  if (length(sp) && max(sp) - min(sp) < -log(2 * ncol(sp) * eps)) return(FALSE)
  p <- fsa_softmax(sp)
  if (!any(p < eps | p > 1 - eps)) return(FALSE)
  off <- args$offset
  if (!is.null(off)) scores <- scores - fam$scores(off)
  ind <- fam$indicators(args$y)
  scores <- scores[pos, , drop = FALSE]
  ind <- ind[pos, , drop = FALSE]
  if (!all(ind == 0 | ind == 1)) return(NA)
  own <- rowSums(scores * ind)
  other <- fsa_row_max(ifelse(ind == 1, -Inf, scores))
  # a margin within rounding of the scores proves nothing
  tol <- 1e-10 * (1 + max(abs(scores)))
  if (all(own - other > tol)) TRUE else NA
}

# Sizes whose annealing diverged: a non-finite loss or coefficient, or (for
# the families that clamp it) a linear predictor at the clamp.
fsa_diverged <- function(raw, args) {
  vapply(seq_along(raw$selected), function(j) {
    b <- as.matrix(raw$coefs[[j]])
    if (!is.finite(raw$loss[j]) || !all(is.finite(b)) || !all(is.finite(raw$a0[, j]))) {
      return(TRUE)
    }
    if (!args$fam$clamped || !length(b)) return(FALSE)
    # the engine's predictor: centred columns for Cox, which has no intercept
    f <- as.double(design_cols(args$x, raw$selected[[j]]) %*% b)
    f <- if (args$fam$centred) f - stats::weighted.mean(f, args$weights) else f + raw$a0[1, j]
    if (!is.null(args$offset)) f <- f + args$offset[, 1]
    max(abs(f)) >= 30
  }, logical(1))
}

# The messages of what went wrong in a fit, one per cause, naming the sizes
# and what to try.
fsa_problems <- function(conv) {
  at <- function(v) paste(conv$k[v], collapse = ", ")
  c(
    if (any(conv$diverged)) {
      paste0("the annealing diverged (a non-finite loss or coefficient, or a linear ",
             "predictor at the clamp of +/-30) at k = ", at(conv$diverged),
             ": the selected features may be arbitrary; use a smaller eta, or ",
             "cap_eta = TRUE and adapt_eta = TRUE")
    },
    if (any(sep <- conv$separated %in% TRUE)) {
      paste0("fitted probabilities numerically 0 or 1 occurred at k = ", at(sep),
             ": the classes are (quasi-)separable on the selected features: the fitted ",
             "linear predictor separates them, and the coefficients grow without bound; ",
             "use ridge > 0 or a smaller k")
    },
    if (any(ext <- is.na(conv$separated))) {
      paste0("fitted probabilities numerically 0 or 1 occurred at k = ", at(ext),
             ": some rows are fitted with near certainty, through extreme values of the ",
             "selected features (the coefficients stay finite, as glm() finds) or classes ",
             "partly separable on them (the coefficients grow without bound); the fitted ",
             "linear predictor does not separate the classes")
    },
    if (any(al <- if (is.null(conv$aliased)) FALSE else conv$aliased > 0)) {
      paste0("the support has aliased columns (linear combinations of the others, ",
             "as glm() reports with NA) at k = ", at(al), ": their coefficients are 0 and ",
             "df counts the others; drop duplicated or dependent columns from x")
    },
    if (any(bad <- !conv$converged %in% TRUE & !is.na(conv$converged) & !sep)) {
      paste0("the coefficients did not converge within ", refine_maxit,
             " Newton steps at k = ", at(bad), "; the best ones found are returned: ",
             "try a small ridge, or look for extreme or nearly collinear columns in x")
    }
  )
}

# Effective number of coefficients of a ridge-penalised fit: the trace of
# H^-1 (H - P), H the penalised Hessian at the solution and P the penalty's,
# i.e. the trace of the hat matrix for squared error and its usual
# generalisation for the other families. Counted over all responses.
refine_edf <- function(H, pen, icpt, m) {
  r <- icpt + length(pen)
  P <- diag(c(if (icpt) 0, 2 * pen), r)
  if (nrow(H) != r) P <- kronecker(diag(m), P)
  edf <- sum(diag(as.matrix(refine_solve(H, H - P))))
  if (nrow(H) == r) edf * m else edf
}
