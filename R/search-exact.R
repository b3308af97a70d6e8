# The exact search: a branch and bound over the refitted objective that
# proves the best support of the path's sizes where few columns are free.
# A set of columns bounds every subset of it (a left-out column is a
# coefficient held at 0). Built on search-workspace.R and the removal costs
# of search-exchange.R.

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
# With search = "exact" the user buys the proof: it is tried on up to this
# many free columns whatever the number of subsets, and a size whose bounds
# do not close within the budget says its gap.
search_exact_cols_asked <- c(quadratic = 40L, newton = 20L, other = 15L)
# Squared error with one response is proved by leaps (search_exact_leaps())
# on up to this many free columns by default, whatever the number of
# subsets: about a second at 30 columns, ten times that per five more.
search_exact_leaps_cols <- 28L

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
# where the search found better supports, and per size whether it is proved
# and its gap (0 when proved): the relative distance of its objective above
# the lowest bound of the branches left open when the budget ran out.
search_exact <- function(st, fits, ks) {
  if (search_exact_kind(st) == "quadratic") {
    ex <- search_exact_leaps(st, fits, ks)
    if (!is.null(ex)) return(ex)
  }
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
  # For a child of size k whose subsets' sizes start at `from`, whether
  # bounds lo <= its minimum <= hi decide everything the search does with
  # its minimum now: it improves no size (lo at or above the bar of size k),
  # and at every size below k it prunes (lo at or above the bar) or cannot
  # prune (hi below it) whatever the minimum, for its own subsets and, among
  # its siblings' bounds, for theirs (from size `from` up). A node valued by
  # such a lo is bounded soundly; a bar lowered later may close less than
  # the minimum would have.
  settled <- function(from, k) {
    s <- seq.int(max(from, 1L), length.out = max(k - max(from, 1L), 0L))
    # (no bound, or a value that is not finite, settles nothing)
    function(lo, hi) {
      isTRUE(lo >= bar[k]) && isTRUE(is.finite(hi)) && all(lo >= bar[s] | hi < bar[s])
    }
  }
  # the search's own fits of the sizes (not those the search below makes,
  # which hold no solver result): a node on one of their supports takes it
  fitted <- function(U) {
    j <- on_path[length(U)]
    f <- if (!is.na(j)) fits[[j]]
    if (!is.null(f$res) && length(f$sel) == length(U) && all(sort(f$sel) == sort(U))) f
  }
  top <- fits[[which.max(ks)]]
  root <- solve_node(seq_len(p), top, done = fitted(seq_len(p)))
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
        if (!exact && length(later) > 1L) later <- sort.int(later, method = "quick")
        clb[sz] <- pmax.int(clb[sz], later[nU - 1L - sz])
      }
      if (!exact) {
        known[i] <- own
        if (!open(clb, nF + i - 1L, nU - 1L)) next
        U <- fit$sel[fit$sel != C[i]]
        kids[[i]] <- solve_node(U, fit, settled(nF, nU - 1L), fitted(U))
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
  # A size is proved when no node left open could still improve it; else
  # the open nodes' bounds at that size bound its best objective below, and
  # its gap is how far above that bound its support is, relative.
  proved <- rep(TRUE, length(ks))
  low <- rep(Inf, length(ks))
  for (node in stack) {
    nF <- length(node$F)
    hi <- nF + length(node$C) - 1L
    if (hi < max(nF, 1L)) next
    k <- seq.int(max(nF, 1L), hi)
    j <- on_path[k]
    on <- !is.na(j)
    proved[j[on & bar[k] > node$lb[k]]] <- FALSE
    low[j[on]] <- pmin(low[j[on]], node$lb[k[on]])
  }
  proved[ks < length(keep)] <- FALSE
  gap <- ifelse(proved, 0, (best - pmin(low, best)) / abs(best))
  gap[ks < length(keep) | !is.finite(gap)] <- NA
  # the sizes left open whose subsets are few enough, by fitting every one
  en <- search_exact_enumerate(st, fits, ks, !proved & ks >= length(keep), budget)
  fits <- en$fits
  proved[en$done] <- TRUE
  gap[en$done] <- 0
  nfit <- nfit + en$fits_made
  # the supports found by the search's own arithmetic, through the solver
  fits <- lapply(fits, function(f) {
    if (!is.null(f$res)) return(f)
    start <- if (is.null(f$theta)) {
      matrix(0, args$control$intercept + length(f$sel), args$m)
    } else f$theta
    search_fit(st, f$sel, list(start))
  })
  list(fits = fits, proved = proved, gap = gap, fits_made = nfit)
}

# The exact search for squared error with one response, by the exhaustive
# branch and bound of leaps (compiled, and far faster than the search above
# past 20 columns). The objective of a support S is c0 - g_S' A_SS^-1 g_S / 2
# (A the penalised cross-products, g the products with the response); with
# the kept columns K held in, it is a constant less h_U' B_UU^-1 h_U / 2 for
# the free columns U of S, B and h the free columns' cross-products given
# K. With B = R'R and z = R^-T h, the regression of c(z, 1) on rbind(R, 0)
# has residual sum of squares |z|^2 + 1 - h_U' B_UU^-1 h_U on any subset U:
# leaps' best subsets of that regression are the best supports, exactly.
# Its supports replace the searched ones only where they fit better; every
# size is then proved. NULL where it does not apply (several responses, B
# singular or ill-conditioned, where leaps' arithmetic would not decide),
# or where a support of leaps' fits worse than the searched one (a failure
# of its arithmetic): the search above then runs.
search_exact_leaps <- function(st, fits, ks) {
  g <- st$q$g
  if (ncol(g) != 1L) return(NULL)
  p <- st$args$p
  keep <- sort(st$keep)
  free <- setdiff(seq_len(p), keep)
  sizes <- ks - length(keep)
  if (!length(free) || any(sizes < 0L)) return(NULL)
  A <- search_gram(st, seq_len(p)) + diag(2 * st$pen, p)
  B <- A[free, free, drop = FALSE]
  h <- g[free, 1]
  if (length(keep)) {
    RK <- refine_chol(A[keep, keep, drop = FALSE])
    if (is.null(RK)) return(NULL)
    W <- backsolve(RK, A[keep, free, drop = FALSE], transpose = TRUE)
    B <- B - crossprod(W)
    h <- h - drop(crossprod(W, backsolve(RK, g[keep, 1], transpose = TRUE)))
  }
  R <- refine_chol(B)
  if (is.null(R) || rcond(R, triangular = TRUE) < 1e-8) return(NULL)
  z <- backsolve(R, h, transpose = TRUE)
  nv <- max(c(sizes[sizes < length(free)], 0L))
  which <- matrix(TRUE, 0, length(free))
  if (nv > 0) {
    X <- rbind(R, 0)
    colnames(X) <- paste0("c", seq_along(free))
    ls <- leaps::regsubsets(X, c(z, 1), intercept = FALSE, nvmax = nv, nbest = 1,
                            method = "exhaustive", really.big = TRUE)
    which <- summary(ls)$which[, colnames(X), drop = FALSE]
    # leaps drops columns it finds linearly dependent, and with them sizes
    if (nrow(which) < nv) return(NULL)
  }
  solve <- search_exact_quadratic(st)
  for (j in seq_along(ks)) {
    if (sizes[j] == 0L || sizes[j] == length(free)) next
    sel <- sort(c(keep, free[which[sizes[j], ]]))
    if (length(sel) != ks[j]) return(NULL)
    value <- solve(sel)$value
    best <- fits[[j]]$value
    if (is.finite(best) && value > best + 1e-8 * (1 + abs(best))) return(NULL)
    if (!is.finite(best) || value < best - search_tol(best)) fits[[j]] <- search_fit(st, sel)
  }
  list(fits = fits, proved = rep(TRUE, length(ks)), gap = rep(0, length(ks)),
       fits_made = 0L)
}

# The branch and bound's bounds are weakest at the small sizes, whose
# subsets are the fewest: the sizes `open` are proved there by fitting
# every subset, the sizes with fewest subsets first, while their number
# stays within `budget` fits. A subset's fit starts from the incumbent's
# coefficients on the columns they share (squared error: closed form). Returns the fits, improved where
# a subset fits better, which sizes it proved (`done`) and the fits made.
search_exact_enumerate <- function(st, fits, ks, open, budget) {
  icpt <- st$args$control$intercept
  keep <- sort(st$keep)
  free <- setdiff(seq_len(st$args$p), keep)
  count <- ifelse(open & ks > length(keep), choose(length(free), ks - length(keep)), Inf)
  done <- logical(length(ks))
  made <- 0
  for (j in order(count)) {
    if (made + count[j] > budget) break
    m <- ks[j] - length(keep)
    subsets <- if (m == length(free)) matrix(free) else utils::combn(free, m)
    inc <- fits[[j]]
    for (i in seq_len(ncol(subsets))) {
      sel <- sort(c(keep, subsets[, i]))
      start <- if (!is.null(inc$theta)) list(search_start(inc$theta, inc$sel, sel, icpt))
      fit <- search_fit(st, sel, start)
      if (is.finite(fit$value) &&
          !(is.finite(inc$value) && fit$value >= inc$value - search_tol(inc$value))) inc <- fit
    }
    fits[[j]] <- inc
    made <- made + count[j]
    done[j] <- TRUE
  }
  list(fits = fits, done = done, fits_made = made)
}

# How the exact search fits a node's support U from its parent's fit: a
# function(U, parent) giving the support, its parameters `theta`, the
# minimum `value` and the removal cost of each of its columns (`cost`, in the
# quadratic model at the solution; `exact` when that model is the objective).
# The Newton solver also takes `settled`, function(lo, hi): where it says
# that bounds lo <= minimum <= hi decide what the search does with the node,
# the fit stops there, and its `value` is the lower bound lo (`stopped`).
# `done`: the search's own fit of U (search_fit()), taken in place of a
# new one (squared error refits anyway: it is cheap).
search_exact_solver <- function(st) {
  switch(search_exact_kind(st),
    quadratic = search_exact_quadratic(st),
    newton = search_exact_newton(st),
    other = function(U, parent, settled = NULL, done = NULL) {
      icpt <- st$args$control$intercept
      U <- sort(U)
      # from the parent's coefficients, or from 0 where those fit worse (a
      # parent's large coefficients can leave a child's fit far from its
      # minimum)
      starts <- list(search_start(parent$theta, parent$sel, U, icpt),
                     matrix(0, icpt + length(U), st$args$m))
      fit <- if (is.null(done)) search_fit(st, U, starts) else done
      c(fit, list(cost = swap_cost(search_hessian(st, fit), fit$res$theta, icpt)))
    })
}

# The exact search's fits by refine_fit_lean(). A child (its
# parent's support less one column j) starts where the parent's quadratic
# model has its minimum with that coefficient at 0,
# theta - Hinv[, j] theta_j / Hinv[j, j], which leaves a step or two of
# Newton's method. With `settled`, its Newton steps stop as soon as a lower
# bound of the minimum and the value reached decide the node: the dual
# bound of search_exact_dual() (logistic, Poisson), or for Cox that of
# search_exact_lower(), whose condition needs the largest leverage of the
# rows (about a Hessian's cost): it is computed only where the bound would
# settle the node.
search_exact_newton <- function(st) {
  args <- st$args
  icpt <- args$control$intercept
  function(U, parent, settled = NULL, done = NULL) {
    U <- sort(U)
    if (!is.null(done)) return(search_exact_newton_node(U, done$res, done$value))
    start <- search_start(parent$theta, parent$sel, U, icpt)
    gone <- match(setdiff(parent$sel, U), parent$sel)
    if (!is.null(parent$hinv) && length(gone) == 1L && length(U) == length(parent$sel) - 1L) {
      j <- icpt + gone
      hj <- parent$hinv[, j]
      if (is.finite(hj[j]) && hj[j] > 0) {
        start <- matrix((parent$theta[, 1] - hj * parent$theta[j, 1] / hj[j])[-j])
      }
    }
    z <- search_columns(st, U)
    lo <- NULL
    pen <- c(if (icpt) 0, st$pen[U])
    last <- NULL
    stop <- if (!is.null(settled) && !is.null(z$Z1)) function(cur, theta, dec, fac, step) {
      # the factor of the Hessian at theta, for the node's inverse if it stops
      last <<- fac
      # no lower bound settles what the value itself does not; both bounds
      # read a step solved exactly against a positive definite Hessian (the
      # dual's point solves the linearised gradient; on a singular one the
      # solution holds on its positive eigen-directions only)
      if (is.null(fac$R) || !settled(cur$value, cur$value)) return(FALSE)
      if (!args$fam$risk_sets) {
        lo <<- search_exact_dual(search_rows_args(args, z$rows), z$Z1, pen, cur, theta, step)
        return(!is.null(lo) && settled(lo, cur$value))
      }
      if (!settled(search_exact_lower(args$fam, cur, dec, 0), cur$value)) return(FALSE)
      lo <<- search_exact_lower(args$fam, cur, dec, search_exact_leverage(z$Z1, fac$R))
      !is.null(lo)
    }
    res <- refine_fit_lean(args, z, st$pen[U], list(start), st$breslow, stop = stop)
    if (!res$stopped) last <- NULL
    c(search_exact_newton_node(U, res, if (res$stopped) lo else res$eval$value, last$R),
      list(stopped = res$stopped))
  }
}

# A node of the Newton solver from refine_fit_lean()'s result `res` on U
# (its Hessian at theta gives the removal costs) and its value; `R`: the
# Hessian's Cholesky factor where the fit has it.
search_exact_newton_node <- function(U, res, value, R = NULL) {
  icpt <- length(res$theta) - length(U)
  hinv <- if (is.null(R)) refine_inverse(res$H) else chol2inv(R)
  ginv <- diag(hinv)[icpt + seq_along(U)]
  cost <- res$theta[icpt + seq_along(U), 1]^2 / (2 * ginv)
  cost[!is.finite(cost)] <- 0
  list(sel = U, theta = res$theta, value = value, cost = cost, hinv = hinv)
}

# A lower bound of the minimum of the logistic or Poisson objective from a
# Newton iterate theta (evaluation `cur`, with the linear predictor f) and
# its Newton step (theta - step the next point), by weak duality; NULL where
# the dual point below is not feasible. Each row's loss is the largest of
# lines in f: log(1 + exp(-y f)) = max over b in [0, 1] of -b y f - H(b),
# H(b) = b log b + (1 - b) log(1 - b) (y = -1 or 1), and exp(f) - y f =
# max over a >= 0 of (a - y) f - a log a + a. Any such b (or a) per row
# therefore bounds the objective below by a function linear in theta plus
# the ridge penalty, whose minimum over theta is the bound: with c the
# weighted products of [1 Z] with -b y (or a - y) over the sum of weights,
# it is the rows' constant terms (with the offset in f) less
# sum_j c_j^2 / (4 pen_j), where c is 0 wherever pen_j is (the intercept).
# The b (a) where the linearised gradient of the step's end vanishes,
# b = q + y q (1 - q) x'step (q = plogis(-y f)) and a = mu (1 - x'step),
# make c = -2 pen (theta - step): the bound is the penalty at the step's end
# subtracted from the constant terms, and it falls below the value by about
# half the decrement near the minimum. It holds where b is in [0, 1] (a >=
# 0), which every row meets when the step moves its predictor by less
# than 1. (A Poisson predictor past the clamp of +/-30 is not the loss
# above: the iterate must be inside it, and supports that pass it have
# objectives of about exp(30) per row, above every bar.)
search_exact_dual <- function(args, Z1, pen, cur, theta, step) {
  f <- cur$f
  y <- args$y[, 1]
  w <- args$weights
  off <- if (is.null(args$offset)) 0 else args$offset[, 1]
  xs <- as.double(Z1 %*% step)
  xlogx <- function(v) v * log(v + (v == 0))
  if (args$fam$clamped) {
    if (max(abs(f)) >= 30) return(NULL)
    a <- exp(f) * (1 - xs)
    if (!all(a >= 0)) return(NULL)
    rows <- (a - y) * off - xlogx(a) + a
  } else {
    q <- stats::plogis(-y * f)
    b <- q + y * q * (1 - q) * xs
    if (!all(b >= 0 & b <= 1)) return(NULL)
    rows <- -b * y * off - xlogx(b) - xlogx(1 - b)
  }
  lo <- sum(w * rows) / sum(w) - sum(pen * (theta - step)^2)
  if (is.finite(lo)) lo
}

# A lower bound of the minimum of the Cox objective from a Newton iterate
# (the argument holds for the logistic and Poisson objectives too, whose
# dual bound above is cheaper and closer), NULL where it gives none. `cur`:
# the objective's value and linear predictor `f` at the iterate; `dec`: the
# decrement g'H^-1 g of its gradient g and (fresh, positive definite)
# Hessian H; `h`: the largest leverage max_i x_i'H^-1 x_i over the rows x_i
# of [1 Z] (Z without an intercept; search_exact_leverage()). On the region R where no row's linear predictor moves by more
# than delta, every row's curvature stays above exp(-delta) times its value
# at the iterate (logistic: the log of p (1 - p) has slope 1 - 2p; Poisson:
# the mean exp(f)), and the Breslow Hessian above exp(-2 delta) times its
# own (each risk set's weights change by at most exp(+/-delta) before
# normalising, and a covariance is the least weighted sum of squares about a
# centre): with delta = 1, and 1/2 for Cox, the Hessian on R is at least
# m H, m = exp(-1). So on R (convex) the objective is at least
# f + g'u + m u'Hu / 2 >= f - dec / (2 m), u the move. Past R: a move u
# reaching the boundary of R has max_i |x_i'u| = delta, so its H-norm is at
# least delta / sqrt(h), h = max_i x_i'H^-1 x_i; when that is at least
# 2 sqrt(dec) / m, g'u + m u'Hu / 2 >= 0 there (|g'u| <= sqrt(dec) times the
# H-norm), the objective at the boundary is at least f, and by convexity so
# is every point beyond it. Hence min >= f - dec / (2 m) whenever
# 4 dec h <= (delta m)^2 and the clamped predictors (Poisson, Cox) stay
# inside +/-30 on R.
search_exact_lower <- function(fam, cur, dec, h) {
  m <- exp(-1)
  delta <- if (fam$risk_sets) 0.5 else 1
  lo <- cur$value - dec / (2 * m)
  if (!is.finite(lo) || dec < 0 || 4 * dec * h > (delta * m)^2) return(NULL)
  if (fam$clamped && max(abs(cur$f)) > 30 - delta) return(NULL)
  lo
}

# max_i x_i'H^-1 x_i over the rows x_i of Z1, from the Cholesky factor R of
# H = R'R: |R^-T x_i|^2.
search_exact_leverage <- function(Z1, R) {
  W <- Z1 %*% backsolve(R, diag(nrow(R)))
  max(.rowSums(W * W, nrow(W), ncol(W)))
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
  function(U, parent = NULL, settled = NULL, done = NULL) {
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

# How the exact search fits a support: from cross-products (squared error),
# by its own Newton method (logistic, Poisson) or by the general solver.
search_exact_kind <- function(st) {
  if (st$quadratic) "quadratic" else if (refine_lean_family(st$args)) "newton" else "other"
}

# Whether the exact search applies: few enough columns to choose from and
# subsets of the sizes `ks` to prove (`asked`, by search = "exact": up to
# search_exact_cols_asked columns, any number of subsets), and a convex loss
# (the Lorenz loss's refits reach local minima only, which bound nothing).
search_exact_possible <- function(st, ks = st$args$k, asked = FALSE) {
  args <- st$args
  kind <- search_exact_kind(st)
  nfree <- length(setdiff(seq_len(args$p), st$keep))
  if (!args$fam$convex) return(FALSE)
  if (asked) return(nfree <= search_exact_cols_asked[[kind]])
  if (kind == "quadratic" && ncol(st$q$g) == 1L && nfree <= search_exact_leaps_cols) return(TRUE)
  subsets <- sum(choose(nfree, ks - length(st$keep)))
  nfree <= search_exact_cols[[kind]] &&
    subsets <= search_exact_ratio[[kind]] * search_exact_fits[[kind]]
}
