# Several ridge values: one path of support sizes per value, run into one
# table of points, the pairs (size, ridge value) (see R/path.R), from which
# fsa_build() makes the fit.

# The default grid of ridge values: 0, 0.01, 0.03, 0.1, 0.3 and 1 times the
# curvature of the loss at the intercept-only model per standardized
# column. A ridge value r shrinks a coefficient whose loss has curvature h
# by about h / (h + 2 r), so these factors shrink from not at all to about
# a third, for every family alike. The curvature carries the units of the
# loss per squared coefficient, as the penalty does, so the grid has no
# units (each family's null_curvature(), R/family.R): for "gaussian" (loss
# half the mean squared error) it is 1, whatever the units of y; for
# "binomial" p (1 - p) at the share p of the second
# class (also for the margin losses, whose scores are on the logistic
# scale); for "multinomial" the mean of p (1 - p) over the classes; for
# "poisson" the mean count (the null fitted mean); for "cox" the weighted
# share of rows with an event (each event adds the variance of the column
# over its risk set, about 1 on standardized columns). The values are half
# a decade apart, so that neighbouring values give similar fits (the
# cross-validated choice averages over neighbours, see cv_pick()). On
# Boston, Pima.tr, lung and bloodbrain the cross-validated error is lowest
# inside the grid and clearly worse at its largest value.
fsa_ridge_factors <- c(0, 0.01, 0.03, 0.1, 0.3, 1)

fsa_default_ridge <- function(args) {
  signif(fsa_ridge_factors * fsa_null_curvature(args), 3)
}

fsa_null_curvature <- function(args) {
  h <- args$fam$null_curvature(args$y, args$weights / sum(args$weights))
  if (is.finite(h) && h > 0) h else 1
}

# Checks `ridge`: a number >= 0, several (sorted, duplicates removed: one
# path per value), or "grid" for the default grid (computed by `grid()` from
# the checked arguments).
check_ridge <- function(ridge, grid) {
  if (identical(ridge, "grid")) return(grid())
  if (is.numeric(ridge) && length(ridge) > 1) {
    if (anyNA(ridge) || any(!is.finite(ridge)) || any(ridge < 0)) {
      fsa_stop("ridge must hold finite numbers >= 0 (one path per value)")
    }
    return(sort(unique(as.double(ridge))))
  }
  if (is.character(ridge)) {
    fsa_stop("ridge must be a number >= 0, several of them, or \"grid\" for the default grid ",
             "(see ?cv_fsa)")
  }
  check_number(ridge, "ridge", lower = 0)
}

# The annealing and the support search of every ridge value, returned as one
# table of points (fsa_runs_points()). With several values and the search
# on, the annealing runs once, at the smallest value, and the values are
# searched in increasing order, each from the supports and coefficients of
# the value below it: the search makes every size swap-optimal at its own
# value, and starting from a neighbouring value's optimum it needs few
# exchanges and Newton steps (a cross-validation fold refits the supports of
# the value below instead). Without the search each value anneals its own
# path (its supports are the annealing's), and so does every value when the
# shared annealing diverged. `prove` names the only points whose supports
# are proved (fsa_refine()).
fsa_runs <- function(args, user, prove = NULL) {
  values <- args$control$ridge
  if (length(values) == 1) {
    raw <- fsa_native(args)
    run <- list(args = args, raw = raw, ref = fsa_refine(raw, args, user, prove = prove))
    return(fsa_runs_points(list(run)))
  }
  # the support search's setup and cross-products serve every ridge value
  cache <- new.env()
  shared <- args$control$refine && args$control$search != "none"
  at <- function(r) {
    a <- args
    a$control$ridge <- r
    a
  }
  first <- if (shared) fsa_native(at(min(values)))
  # an annealing that diverged (at the clamp without ridge, say) is no start
  # for the other values: each then anneals its own path
  diverged <- if (shared) fsa_diverged(first, args)
  if (shared && any(diverged)) shared <- FALSE
  ref <- first
  runs <- vector("list", length(values))
  for (i in order(values)) {
    a <- at(values[i])
    if (shared) {
      raw <- first
      # A cross-validation fold only predicts: above the smallest value it
      # refits the supports of the value below, without exchanges (on 10 to
      # 40 fresh splits of eight real data sets, the same held-out error at
      # about 60% of the time).
      if (!user && values[i] > min(values)) a$control$search <- "none"
      ref <- fsa_refine(raw, a, user, start = ref, prove = prove, cache = cache)
    } else {
      raw <- if (!is.null(first) && values[i] == min(values)) first else fsa_native(a)
      ref <- fsa_refine(raw, a, user, prove = prove, cache = cache)
    }
    # the shared annealing's divergence, found once (a Cox or Poisson
    # predictor per size on all rows)
    runs[[i]] <- list(args = a, raw = raw, ref = ref, diverged = if (shared) diverged)
  }
  fsa_runs_points(runs, shared)
}

# The table of points of runs, one per pair (size, ridge value), the sizes
# varying fastest (see R/path.R), as the search (or without it the
# annealing) left them. Per point, in the form of the fit object: `k`,
# `ridge`, `selected` (named 1-based columns), `df` (less aliased columns),
# `edf`, `beta` and `a0` (coefficients on the input scale, a sparse p x
# points matrix or a list of them per response, and intercepts), `loss` and
# the columns of `convergence` (a list; with a `ridge` column for several
# values);
# `offset` says whether the runs had one. Per ridge value, `runs` (its
# arguments, annealing `raw`, search `ref` and, when they shared one
# annealing, its `diverged` per size) and whether they shared one
# annealing (`shared`).
fsa_runs_points <- function(runs, shared = FALSE) {
  args <- runs[[1]]$args
  values <- vapply(runs, function(run) run$args$control$ridge, numeric(1))
  nk <- length(args$k)
  np <- nk * length(values)
  pn <- fsa_point_names(args$k, values)
  res <- lapply(runs, function(run) if (is.null(run$ref)) run$raw else run$ref)
  sel <- lapply(do.call(c, lapply(res, `[[`, "selected")), as.integer)
  coefs <- lapply(do.call(c, lapply(res, `[[`, "coefs")), as.matrix)
  a0 <- do.call(cbind, lapply(res, `[[`, "a0"))
  # aliased columns stay in the support with coefficient 0; df counts the others
  df <- unlist(lapply(runs, function(run) {
    if (is.null(run$ref)) run$raw$df else lengths(run$ref$selected) - run$ref$info$aliased
  }))
  # Coefficients per size without ridge: (s + intercept) per response, one
  # class fewer for the multinomial (its probabilities are invariant to a
  # shift shared by all classes).
  m_free <- args$fam$free_columns(args$m)
  edf <- unlist(lapply(seq_along(runs), function(j) {
    run <- runs[[j]]
    if (!is.null(run$ref) && values[j] > 0) return(run$ref$info$edf)
    m_free * (as.double(df[(j - 1) * nk + seq_len(nk)]) + args$control$intercept)
  }))
  runs_conv <- lapply(runs, fsa_run_convergence)
  conv <- lapply(stats::setNames(nm = names(runs_conv[[1]])), function(el) {
    unlist(lapply(runs_conv, `[[`, el))
  })
  if (length(values) > 1) conv <- c(conv[1], list(ridge = rep(values, each = nk)), conv[-1])
  vn <- args$varnames
  # (the supports are distinct columns of the design: nothing to check, and
  # the checks cost more than the matrix on small designs)
  coef_matrix <- function(col) {
    Matrix::sparseMatrix(
      i = unlist(sel), j = rep(seq_len(np), lengths(sel)),
      x = as.double(unlist(lapply(coefs, function(cf) cf[, col]))),
      dims = c(args$p, np), dimnames = list(vn, pn), check = FALSE
    )
  }
  if (args$m == 1) {
    beta <- coef_matrix(1)
    a0 <- stats::setNames(as.double(a0[1, ]), pn)
  } else {
    rn <- fsa_response_names(args)
    beta <- stats::setNames(lapply(seq_len(args$m), coef_matrix), rn)
    a0 <- matrix(as.double(a0), args$m, np, dimnames = list(rn, pn))
  }
  list(
    k = rep(args$k, length(values)), ridge = rep(values, each = nk),
    selected = stats::setNames(lapply(sel, function(s) stats::setNames(s, vn[s])), pn),
    df = stats::setNames(as.integer(df), pn), edf = stats::setNames(edf, pn),
    beta = beta, a0 = a0,
    loss = stats::setNames(as.double(unlist(lapply(res, `[[`, "loss"))), pn),
    convergence = conv, offset = !is.null(args$offset), runs = runs, shared = shared
  )
}

# The columns of `convergence` of one run: per size what the search (if
# any) did, and the annealing's loss (NA at sizes it derived) and
# divergence (the run's `diverged`, when fsa_runs() found it already).
fsa_run_convergence <- function(run) {
  raw <- run$raw
  ref <- run$ref
  nk <- length(run$args$k)
  conv <- list(k = run$args$k, converged = rep(NA, nk), steps = integer(nk), hessians = integer(nk),
               certificate = rep("annealing", nk), gap = rep(NA_real_, nk), exchanges = integer(nk),
               swapped = integer(nk), aliased = integer(nk),
               annealed_loss = replace(as.double(raw$loss), raw$annealed %in% FALSE, NA),
               diverged = if (is.null(run$diverged)) fsa_diverged(raw, run$args) else run$diverged,
               separated = logical(nk))
  if (!is.null(ref)) {
    fields <- c("converged", "steps", "hessians", "certificate", "gap", "exchanges", "swapped",
                "aliased")
    conv[fields] <- ref$info[fields]
    conv$separated <- ref$info$extreme
  }
  conv
}
