# Several ridge values: one path of support sizes per value, combined into
# one fit whose points are the pairs (size, ridge value) (see R/path.R).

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

# The annealing and the support search of every ridge value, in the order
# given: per value its arguments `args`, the annealing's result `raw` and
# the search's `ref` (NULL without refinement), and whether the values
# share one annealing (`shared`). With several values and the search on, the
# annealing runs once, at the smallest value, and the values are searched in
# increasing order, each from the supports and coefficients of the value
# below it: the search makes every size swap-optimal at its own value, and
# starting from a neighbouring value's optimum it needs few exchanges and
# Newton steps (a cross-validation fold refits the supports of the value
# below instead). Without the search each value anneals its own path (its
# supports are the annealing's), and so does every value when the shared
# annealing diverged.
fsa_runs <- function(args, user) {
  values <- args$control$ridge
  if (length(values) == 1) {
    raw <- fsa_native(args)
    return(list(runs = list(list(args = args, raw = raw, ref = fsa_refine(raw, args, user))),
                shared = FALSE))
  }
  # the support search's setup and cross-products serve every ridge value
  args$search_shared <- new.env()
  shared <- args$control$refine && args$control$search != "none"
  at <- function(r) {
    a <- args
    a$control$ridge <- r
    a
  }
  first <- if (shared) fsa_native(at(min(values)))
  # an annealing that diverged (at the clamp without ridge, say) is no start
  # for the other values: each then anneals its own path
  if (shared && any(fsa_diverged(first, args))) shared <- FALSE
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
      ref <- fsa_refine(raw, a, user, start = ref)
    } else {
      raw <- if (!is.null(first) && values[i] == min(values)) first else fsa_native(a)
      ref <- fsa_refine(raw, a, user)
    }
    runs[[i]] <- list(args = a, raw = raw, ref = ref)
  }
  list(runs = runs, shared = shared)
}

# The points of runs (sizes varying fastest, then ridge values): each one's
# support `sel`, coefficients `b` (input scale, support x responses) and
# intercepts `a0`, as the search (or without it the annealing) left them.
fsa_runs_points <- function(runs) {
  unlist(lapply(runs, function(run) {
    res <- if (is.null(run$ref)) run$raw else run$ref
    lapply(seq_along(res$selected), function(j) {
      list(sel = as.integer(res$selected[[j]]), b = as.matrix(res$coefs[[j]]), a0 = res$a0[, j])
    })
  }), recursive = FALSE)
}

# One fit per ridge value, combined into one fit whose points are the pairs
# (size, ridge value), the sizes varying fastest.
fsa_combine <- function(fits, values, call, shared = FALSE) {
  fit <- fits[[1]]
  nk <- length(fit$k)
  pn <- fsa_point_names(fit$k, values)
  join <- function(name) stats::setNames(unlist(lapply(fits, `[[`, name), use.names = FALSE), pn)
  cols <- function(get) {
    out <- do.call(cbind, lapply(fits, get))
    colnames(out) <- pn
    out
  }
  fit$call <- call
  fit$k <- rep(fit$k, length(values))
  fit$ridge <- rep(values, each = nk)
  for (el in c("df", "edf", "loss", "dev.ratio")) fit[[el]] <- join(el)
  fit$selected <- stats::setNames(do.call(c, lapply(fits, function(f) unname(f$selected))), pn)
  fit$beta <- if (is.list(fit$beta)) {
    lapply(stats::setNames(seq_along(fit$beta), names(fit$beta)),
           function(r) cols(function(f) f$beta[[r]]))
  } else {
    cols(function(f) f$beta)
  }
  fit$a0 <- if (is.matrix(fit$a0)) cols(function(f) f$a0) else join("a0")
  conv <- do.call(rbind, lapply(fits, `[[`, "convergence"))
  fit$convergence <- cbind(conv[1], ridge = fit$ridge, conv[-1])
  rownames(fit$convergence) <- NULL
  fit$problems <- unlist(lapply(seq_along(fits), function(j) {
    if (length(fits[[j]]$problems)) paste0("ridge = ", signif(values[j], 3), ": ", fits[[j]]$problems)
  }))
  if (is.null(fit$problems)) fit$problems <- character(0)
  # the annealings run: one when the values share it
  annealed <- if (shared) fits[1] else fits
  for (el in c("npasses", "nshrink")) fit[[el]] <- sum(vapply(annealed, `[[`, numeric(1), el))
  for (el in c("eta_cap", "eta_final")) fit[[el]] <- vapply(fits, `[[`, numeric(1), el)
  if (!is.null(fit$trace)) fit$trace <- lapply(fits, `[[`, "trace")
  fit$dim <- c(fit$dim[1], length(pn))
  fit$control$ridge <- values
  if (!is.null(fit$training)) {
    links <- lapply(fits, function(f) f$training$link)
    d <- dim(links[[1]])
    fit$training$link <- array(unlist(links), c(d[1:2], length(pn)))
  }
  fit
}
