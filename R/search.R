# The support search of a path: for every size, the support and the
# coefficients that a fit returns. The annealing proposes a support and the
# solver of refine.R fits it; the exchange search (search-exchange.R) then
# improves it until it is swap-optimal, or at the sizes no user reads until
# a screen of the best-scored columns finds nothing; where the design has
# few columns, the exact search (search-exact.R) proves the best support of
# the sizes asked. This file holds the path driver and what it decides per
# size (which sizes are read, aliased columns, the certificate); the
# workspace every support needs is search-workspace.R's.

# The objective's tolerance: decreases smaller than this are rounding.
search_tol <- function(value) ifelse(is.finite(value), 1e-10 * (1 + abs(value)), 0)

# Noise: a likelihood-ratio statistic of 2 log(p), about the largest gain of
# one of p columns without signal. A path whose gain per added column falls
# below it has stopped improving (search_read_sizes()); for the families
# refitted by Newton's method, decreases of the objective below it (the
# statistic is 2 sw times the decrease of a mean log-likelihood loss) are
# not worth a screened search's refits. (Squared error's screen refits in
# closed form, and takes every decrease within its budget of refits.)
search_noise <- function(args) 2 * log(max(args$p, 2))
search_noise_gain <- function(st) search_noise(st$args) / (2 * st$sw)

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
# where the design is small enough. `cache`: the environment in which the
# ridge values of one fit share the workspace (search_setup()). Returns the
# input-scale coefficients and
# intercepts, the supports, the losses, and per size whether the solver
# converged, its Newton steps and Hessians, how many of the annealing's
# columns were replaced, the exchanges made and the certificate, and (with
# `edf` and a ridge) the effective degrees of freedom.
fsa_search <- function(raw, args, edf = TRUE, prove = NULL, start = raw, cache = NULL) {
  st <- search_setup(args, as.double(raw$xsd), cache)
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
    read <- search_read_sizes(args, vapply(first, `[[`, numeric(1), "value"), args$k)
  }
  if (is.null(prove)) prove <- read
  at <- which(args$k %in% prove)
  screen <- rep(if (search == "auto") search_screen_cols else 0L, nk)
  screen[args$k %in% c(read, prove)] <- 0L
  # the first models' products of all sizes at once
  if (!is.null(first) && rounds > 0 && !st$quadratic) first <- search_first_products(st, first, screen)
  info <- list(converged = rep(NA, nk), steps = integer(nk), hessians = integer(nk),
               extreme = logical(nk), edf = rep(NA_real_, nk), swapped = integer(nk),
               exchanges = integer(nk), certificate = rep("annealing", nk), aliased = integer(nk),
               gap = rep(NA_real_, nk))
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
      info <- search_note(info, j, ex, ex$status)
      un <- search_unalias(st, ex$fit, rounds, screen[j], info, j)
      fit <- un$fit
      info <- un$info
    }
    fits[[j]] <- fit
    prev <- fit
  }
  if (rounds > 0) {
    up <- search_upward(st, fits, info, rounds, screen)
    fits <- up$fits
    info <- up$info
  }
  if (length(at) && search %in% c("exact", "auto") &&
      search_exact_possible(st, args$k[at], asked = search == "exact")) {
    ex <- search_exact(st, fits[at], args$k[at])
    fits[at] <- ex$fits
    info$certificate[at[ex$proved]] <- "exact"
    info$gap[at] <- ex$gap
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
    al <- if (is.null(fit$aliased)) search_aliased(st, fit) else fit$aliased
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
    info$extreme[j] <- refine_extreme(search_rows_args(args, res$rows), res$eval$f)
    info$swapped[j] <- sum(!fit$sel %in% raw$selected[[j]])
    if (args$control$ridge > 0 && edf) {
      info$edf[j] <- refine_edf(search_hessian(st, fit), st$pen[fit$sel], icpt, m)
    }
  }
  list(coefs = coefs, a0 = a0, loss = loss, info = info,
       selected = lapply(fits, `[[`, "sel"))
}

# A support with aliased columns fits as its other columns do, and its
# singular model hides every exchange: the aliased columns make room for the
# best-scored outside ones (with the size's `screen`), and the exchanges go
# on from there, a few times at most. Returns the fit and the search's
# record `info`, updated at size j.
search_unalias <- function(st, fit, rounds, screen, info, j) {
  icpt <- st$args$control$intercept
  for (again in 1:3) {
    al <- search_aliased(st, fit)
    # kept with the fit: the path's end asks again unless the fit changed
    fit$aliased <- al
    if (!length(al) || length(fit$sel) >= st$args$p) break
    less <- search_fit(st, fit$sel[-al], list(search_start(fit$res$theta, fit$sel,
                                                            fit$sel[-al], icpt)))
    up <- search_ascend(st, less, length(fit$sel), screen)
    ex <- search_exchanges(st, up, rounds, screen)
    info <- search_note(info, j, less)
    info <- search_note(info, j, up)
    info <- search_note(info, j, ex, ex$status)
    if (!isTRUE(ex$fit$value < fit$value - search_tol(fit$value))) break
    fit <- ex$fit
  }
  list(fit = fit, info = info)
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
  # (squared error's was factored by its fit: its block of the columns has
  # the factor's conditioning, the intercept's row adding a 1 on the
  # diagonal of a block whose diagonal is 1 without a ridge)
  if (isTRUE(fit$res$factored) || !is.null(refine_chol(search_hessian(st, fit)))) return(integer())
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
  # Newton's first steps from the larger size's Hessian at its solution, its
  # block of a support within it: the nested supports of a path fit close
  # to each other, and a tall design's Hessian costs many steps
  at <- if (!is.null(prev) && isTRUE(prev$res$fresh)) match(sel, prev$sel)
  H <- if (length(at) && !anyNA(at)) {
    ip <- c(if (icpt) 1L, icpt + at)
    prev$res$H[ip, ip, drop = FALSE]
  }
  search_fit(st, sel, Filter(Negate(is.null), starts), H)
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
# Past it, best subsets fit noise. (It reads the checked arguments `args`
# alone, so stab_fsa()'s halves read their cores with it too.)
search_read_sizes <- function(args, value, ks) {
  ord <- order(ks)
  v <- as.double(value)[ord]
  k <- ks[ord]
  sw <- sum(args$weights)
  lr <- if (refine_quadratic(args)) {
    sw * log(pmax(v[-length(v)], 0) / pmax(v[-1], 1e-300))
  } else {
    2 * sw * (v[-length(v)] - v[-1])
  }
  noise <- which(!(lr / diff(k) > search_noise(args)))
  k[seq_len(if (length(noise)) noise[1] + 1L else length(k))]
}
