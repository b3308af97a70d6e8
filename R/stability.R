#' Stability selection with error control
#'
#' Fits the path of support sizes on B complementary pairs of half-samples
#' (Shah and Samworth, 2013) and estimates every column's selection
#' probability at every size `k`: the share of the 2B fits that selected it.
#' The stable set holds the columns whose probability at one size reaches
#' `cutoff`, with a bound on the expected number of noise columns in it; it
#' is refitted on all rows for `coef()` and `predict()`.
#'
#' @section Half-samples:
#' Each pair deals the shuffled rows alternately into two halves of
#' `floor(n / 2)` rows, stratified by class for `"binomial"` and
#' `"multinomial"` and by event status for `"cox"` (each half gets every
#' class and about half the events; this needs two rows of every class, or
#' two events). Halves and seeds are drawn before any fit, so the result
#' depends only on [set.seed()]; the pairs run in parallel as the folds of
#' [cv_fsa()] do. A failed fit stops the call with an error naming the pair
#' and half. Every half takes the same path `k` (see Selection on a half for
#' the sizes it fits); without `k`, with `q` only
#' the size of `q` candidates (`q` plus the kept columns; a fraction of a
#' path's cost), else the default path of [fsa()] started at `min(p,
#' floor(floor(n / 2) / 2), 100)`, far from the rows of a half (a fit that
#' nearly interpolates its half, or separates classes by chance, selects
#' noise). `keep` columns are in every fit and are not candidates: they
#' count neither in `q` nor in `p` below.
#'
#' @section Selection on a half:
#' With `select = "fit"` a half selects at each size the support its fit of
#' that size found. On half-samples that support chases noise once the size
#' is well above the number of columns with signal: a joint fit of many
#' columns on few rows has room to trade a weak true column for several
#' noise columns that together fit the noise, so weak columns lose
#' selection probability (on the designs of the benchmark, 200 rows and q =
#' 22 with 10 true columns, a true column with coefficient 0.5 was selected
#' with probability 0.62, against 0.86 for the lasso's first 22 entering). With
#' `select = "screen"` (the default) a half fits every size from one
#' candidate up to a third of the largest size's candidates (at least one)
#' and takes as its *core* the size where that path stops improving by more
#' than noise, as the default search of [fsa()] reads its sizes: the first
#' size whose gain over the one below (a likelihood-ratio statistic) is at
#' most 2 log(p), or the largest fitted. The sizes up to the core select
#' their fits' supports; a larger size k takes the core's support and the
#' candidates of the largest scores against the core's fit (the gradient
#' of the loss in the column over its standard deviation, as if each were
#' added alone), up to k columns. So the core holds the columns a half has
#' the rows to find, and the scores the weaker ones: a core of a fixed
#' share of q either fits noise columns that crowd weak true ones out of
#' the scores (a quarter of q = 70 on halves of 500 rows with correlated
#' columns) or stops short of columns the half could fit (a smaller share
#' on halves of 100 rows). The halves' fits are the annealing's, every
#' size annealed, without refinement or search (`refine` and `search`
#' serve the refit on the stable set), on the 500 candidates (or 20 per
#' column of the largest core, if more) of largest score at the
#' intercept-only model; the scores of the larger sizes see every
#' candidate. Each half still selects at most k columns, so the bounds
#' below hold as before. The sizes above the largest core cost no fit: on
#' the benchmark's designs a call at one size takes two fifths to four fifths of
#' the CPU time of stabs with the lasso.
#'
#' @section Error control:
#' Let p be the number of candidate columns, q the mean number of candidates
#' a half-sample fit selects at the chosen size (`k` minus the kept columns,
#' unless the annealing stopped above it) and V the number of noise columns
#' in the stable set. For a threshold \eqn{\pi} in (1/2, 1], two bounds on
#' E(V), the per-family error rate (PFER):
#'
#' * `assumption = "none"` (Meinshausen and Bühlmann, 2010; shown by Shah
#'   and Samworth, 2013, to hold for complementary pairs):
#'   \deqn{E(V) \le \frac{q^2}{(2\pi - 1)p}.}{E(V) <= q^2 / ((2 pi - 1) p).}
#' * `assumption = "unimodal"` (the default; Shah and Samworth, 2013,
#'   equation 8): if moreover the selection probability of each noise column
#'   has a unimodal distribution over the draws of half-samples,
#'   \eqn{E(V) \le C(\pi, B) q^2 / p} with
#'   \eqn{C(\pi, B) = 1 / (2(2\pi - 1 - 1/(2B)))}{C(pi, B) = 1 / (2 (2 pi - 1 - 1/(2B)))} for
#'   \eqn{\pi \le 3/4}{pi <= 3/4} (and \eqn{\pi > 1/2 + \min(\theta^2, 1/(2B) +
#'   3\theta^2/4)}{pi > 1/2 + min(theta^2, 1/(2B) + 3 theta^2 / 4)},
#'   \eqn{\theta = q/p}{theta = q/p}) and
#'   \eqn{C(\pi, B) = 4(1 - \pi + 1/(2B)) / (1 + 1/B)}{C(pi, B) = 4 (1 - pi + 1/(2B)) / (1 + 1/B)}
#'   for \eqn{\pi > 3/4}{pi > 3/4}; it needs
#'   \eqn{\theta \le 1/\sqrt{3}}{theta <= 1/sqrt(3)}. Where it does not
#'   apply or is larger, the bound of `"none"` is used.
#'
#' Both assume exchangeable noise columns and a selection no worse than
#' random guessing (a noise column selected with probability at most q/p).
#' Correlated designs can break the first: a noise column correlated with a
#' true one is selected more often. Without these assumptions the bounds
#' still hold for the columns selected with probability at most q/p (Shah
#' and Samworth, Theorem 1), which need not be all the noise columns.
#'
#' Two of `cutoff`, `pfer` and `q` fix the stable set, as in \pkg{stabs}:
#' with `cutoff` and `q` the bound is reported as `pfer`; with `pfer` and
#' `q` the threshold is the smallest whose bound is at most `pfer`; with
#' `cutoff` and `pfer` the size is the largest of the path whose bound is at
#' most `pfer`. Missing ones are filled in as `cutoff = 0.75`, then `pfer =
#' 1`; a bound no threshold or size meets is an error saying what would.
#' Probabilities are multiples of 1/(2B), so `cutoff` is raised to the next
#' multiple (the same columns, a smaller bound). [stab_select()] chooses
#' again from the same fits.
#'
#' @section Refit and methods:
#' `x$fit` is the [fsa()] fit on all rows of the stable set and the kept
#' columns (as `keep`, `k` their number) with the call's family, weights,
#' offset, ridge value and tuning values: by default, without ridge, the
#' maximum-likelihood fit of those columns ([stats::glm()] and the like).
#' `coef()` and `predict()` are those of this fit; with an empty stable set
#' and no kept columns there is none (`x$fit` is `NULL`) and they stop with
#' an error. `print()` shows the stable set, its probabilities and the
#' bound; [plot.stab_fsa()] draws the probabilities; `tidy()` gives a row per
#' candidate and size (`term`, `k`, `probability`, `stable`), `glance()` one
#' row (`k`, `q`, `cutoff`, `pfer`, `assumption`, `n.stable`, `B`, `nobs`).
#'
#' @usage
#' stab_fsa(x, ...)
#'
#' \method{stab_fsa}{default}(x, y, ..., B = 50, cutoff = NULL, pfer = NULL,
#'     q = NULL, assumption = c("unimodal", "none"), select = c("screen", "fit"),
#'     progress = interactive())
#'
#' \method{stab_fsa}{formula}(formula, data, subset, weights, offset,
#'     na.action, ..., B = 50, cutoff = NULL, pfer = NULL, q = NULL,
#'     assumption = c("unimodal", "none"), select = c("screen", "fit"),
#'     progress = interactive())
#'
#' \method{print}{stab_fsa}(x, digits = max(3, getOption("digits") - 3), ...)
#'
#' \method{predict}{stab_fsa}(object, newx, type = "link", newoffset = NULL,
#'     newdata = NULL, ...)
#'
#' \method{coef}{stab_fsa}(object, ...)
#'
#' \method{tidy}{stab_fsa}(x, ...)
#'
#' \method{glance}{stab_fsa}(x, ...)
#'
#' @param x,y Design and response, as for [fsa()]; for the methods, a
#'   result of `stab_fsa()`.
#' @param formula,data,subset,weights,offset,na.action The formula interface
#'   of [fsa()]; `predict()` then takes `newdata`.
#' @param ... Further arguments of [fsa()] (`family`, `k`, `keep`, one
#'   `ridge` value, tuning values), for every half-sample fit and the refit.
#' @param B Number of complementary pairs (2B fits): more give finer
#'   probabilities and a tighter `"unimodal"` bound, at more time.
#' @param cutoff Threshold on the selection probability, in (1/2, 1].
#' @param pfer Requested bound on the expected number of false selections.
#' @param q Number of selected candidates at which the stable set is taken,
#'   from 1 to the number of candidates: with `k` (or in [stab_select()])
#'   one of `k` minus the number of kept columns; without `k`, the only
#'   size fitted (see Half-samples).
#' @param assumption The error bound, `"unimodal"` or `"none"` (see Error
#'   control).
#' @param select How a half selects the columns of a size: `"screen"` the
#'   support of its core size and the best-scored other candidates, `"fit"`
#'   the support of its fit of that size (the earlier default; see Selection
#'   on a half).
#' @param progress Show a progress bar (\pkg{cli}) while the pairs run.
#' @return An object of class `"stab_fsa"`, a list with
#'   \item{prob, k, q}{the selection probabilities, candidates x sizes
#'     (named by column and `k<size>`), the sizes (decreasing) and the mean
#'     number of candidates selected per fit at each size.}
#'   \item{stable, keep, candidates}{the stable set and the kept columns
#'     (named 1-based numbers), and the candidates (the rows of `prob`).}
#'   \item{size, cutoff, pfer, assumption}{the size at which the stable set
#'     is taken, the threshold, the bound on E(V) there and its assumption.}
#'   \item{select}{the rule of the halves' selections.}
#'   \item{fit}{the refit on the stable set, or `NULL`.}
#'   \item{B, halves}{the number of pairs and the rows of the halves, an
#'     integer array (rows of a half) x 2 x B.}
#'   \item{family, nobs, p, call, args, formula}{the family, the number of
#'     rows and of candidates, the call, and what [stab_select()]'s refits
#'     need (the checked arguments, the design among them, and the formula).}
#' @references Meinshausen, N. and Bühlmann, P. (2010). Stability selection.
#'   *Journal of the Royal Statistical Society, Series B*, 72, 417--473.
#'
#'   Shah, R. D. and Samworth, R. J. (2013). Variable selection with error
#'   control: another look at stability selection. *Journal of the Royal
#'   Statistical Society, Series B*, 75, 55--80.
#' @seealso [stab_select()], [plot.stab_fsa()], [fsa()], [cv_fsa()].
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(120 * 40), 120, 40,
#'             dimnames = list(NULL, paste0("x", 1:40)))
#' y <- x[, 1] - x[, 2] + 0.8 * x[, 3] + rnorm(120)
#' st <- stab_fsa(x, y, k = 10:1, B = 20)
#' st
#' coef(st)
#' plot(st)
#' plot(st, type = "bar")
#' # another threshold from the same fits
#' stab_select(st, cutoff = 0.9, q = 5)
#'
#' # From a formula, two classes
#' st2 <- stab_fsa(I(mpg > 20) ~ ., data = mtcars, family = "binomial",
#'                 k = 5:1, B = 10, cutoff = 0.8, q = 3)
#' predict(st2, newdata = mtcars[1:3, ], type = "class")
#' @export
stab_fsa <- function(x, ...) UseMethod("stab_fsa")

#' @rdname stab_fsa
#' @usage NULL
#' @export
stab_fsa.default <- function(x, y, ..., B = 50, cutoff = NULL, pfer = NULL, q = NULL,
                             assumption = c("unimodal", "none"), select = c("screen", "fit"),
                             progress = interactive()) {
  call <- match.call()
  call[[1L]] <- as.name("stab_fsa")
  args <- check_fsa_args(x, y, ...)
  stab_fsa_args(args, call, B, cutoff, pfer, q, assumption, progress, select)
}

#' @rdname stab_fsa
#' @usage NULL
#' @export
stab_fsa.formula <- function(formula, data, subset, weights, offset, na.action, ...,
                             B = 50, cutoff = NULL, pfer = NULL, q = NULL,
                             assumption = c("unimodal", "none"), select = c("screen", "fit"),
                             progress = interactive()) {
  call <- match.call()
  call[[1L]] <- as.name("stab_fsa")
  built <- fsa_formula_args(call, parent.frame(), list(...),
                            if (!missing(data)) names(data))
  stab_fsa_args(built$args, call, B, cutoff, pfer, q, assumption, progress, select,
                formula = built[setdiff(names(built), "args")])
}

# Stability selection on checked arguments (from either method); `call` is
# the user's call of stab_fsa(), `formula` what the formula method keeps for
# predict(newdata =).
stab_fsa_args <- function(args, call, B, cutoff, pfer, q, assumption, progress,
                          select = "screen", formula = NULL) {
  if (!is.numeric(B) || length(B) != 1 || !is.finite(B) || B < 1 || B != round(B)) {
    fsa_stop("B must be a single whole number >= 1 (the number of complementary pairs)")
  }
  B <- as.integer(B)
  progress <- check_flag(progress, "progress")
  if (length(args$control$ridge) > 1) {
    fsa_stop("stab_fsa() takes one ridge value; got ", length(args$control$ridge),
             " (choose one, e.g. with cv_fsa())")
  }
  # The choice is checked before the fits, so that a mistake costs nothing.
  choice <- stab_check_choice(cutoff, pfer, q, assumption)
  select <- check_choice(select, c("screen", "fit"), "select")
  if (!"k" %in% names(call)) args$k <- stab_path(args, choice$q)
  halves <- stab_halves(args, B)
  seeds <- sample.int(.Machine$integer.max, 2L * B)
  task <- list(args = stab_fit_args(args, select), sizes = args$k, select = select,
               rng_kind = RNGkind())
  runs <- fsa_run_jobs(seq_len(B), "stab_pair_run", halves = halves, seeds = seeds,
                       task = task, progress = progress, label = "Stability selection",
                       failure = "a stability-selection worker failed before returning its pairs")
  failed <- Filter(function(r) is.character(r), unlist(runs, recursive = FALSE))
  if (length(failed)) fsa_stop(failed[[1]], "; no result was produced")

  nk <- length(args$k)
  counts <- matrix(0L, args$p, nk)
  for (half in unlist(runs, recursive = FALSE)) {
    for (i in seq_len(nk)) counts[half[[i]], i] <- counts[half[[i]], i] + 1L
  }
  cand <- setdiff(seq_len(args$p), args$keep_cols)
  if (!length(cand)) fsa_stop("every column is kept (keep); there is nothing to select")
  prob <- counts[cand, , drop = FALSE] / (2 * B)
  dimnames(prob) <- list(args$varnames[cand], paste0("k", args$k))
  out <- list(
    prob = prob, k = args$k, q = colSums(prob),
    keep = stats::setNames(args$keep_cols, args$varnames[args$keep_cols]),
    candidates = cand, B = B, halves = halves, family = args$family, nobs = args$n,
    p = length(cand), select = select,
    call = call, args = args, formula = formula
  )
  class(out) <- "stab_fsa"
  stab_apply_choice(out, choice)
}

# The sizes every half-sample fits when the call gives no k. With q, that
# one size (q candidates besides the kept columns): the stable set is taken
# there, so nothing else is fitted. Otherwise the default path of fsa() for
# a half's m rows, stopped at m / 2: past about half the rows a fit is close
# to interpolating its half (squared error), and random classes become
# linearly separable (two classes), so those sizes would select noise.
stab_path <- function(args, q) {
  nkeep <- length(args$keep_cols)
  if (!is.null(q)) {
    if (q > args$p - nkeep) {
      fsa_stop("q = ", q, " exceeds the number of candidate columns (", args$p - nkeep,
               ": the columns of x", if (nkeep) " besides the kept ones", ")")
    }
    return(as.integer(q + nkeep))
  }
  m <- args$n %/% 2
  check_k(NULL, m, args$p, args$keep_cols, most = m %/% 2)
}

# Validates cutoff, pfer, q and assumption and fills in the defaults: two of
# cutoff, pfer and q are returned, the third NULL.
stab_check_choice <- function(cutoff, pfer, q, assumption) {
  assumption <- check_choice(assumption, c("unimodal", "none"), "assumption")
  if (!is.null(cutoff)) cutoff <- check_number(cutoff, "cutoff", lower = 0.5, upper = 1,
                                               lower_open = TRUE)
  if (!is.null(pfer)) pfer <- check_number(pfer, "pfer", lower = 0, lower_open = TRUE)
  if (!is.null(q)) {
    if (!is.numeric(q) || length(q) != 1 || !is.finite(q) || q < 1 || q != round(q)) {
      fsa_stop("q must be a single whole number >= 1 (selected columns per fit)")
    }
  }
  if (!is.null(cutoff) && !is.null(pfer) && !is.null(q)) {
    fsa_stop("give at most two of cutoff, pfer and q: the third follows from them")
  }
  if (is.null(cutoff) && (is.null(pfer) || is.null(q))) cutoff <- 0.75
  if (is.null(pfer) && is.null(q)) pfer <- 1
  list(cutoff = cutoff, pfer = pfer, q = q, assumption = assumption)
}

#' Choose the stable set again
#'
#' Takes the stable set of a [stab_fsa()] result at another threshold,
#' bound or size, from the same selection probabilities (no half-sample is
#' refitted; only the refit on the stable set is redone). The arguments are
#' those of [stab_fsa()] and are resolved as there (see its section Error
#' control).
#'
#' @param object A result of [stab_fsa()].
#' @inheritParams stab_fsa
#' @return `object` with the new stable set, bound and refit.
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(100 * 30), 100, 30)
#' y <- x[, 1] + x[, 2] + rnorm(100)
#' st <- stab_fsa(x, y, k = 8:1, B = 10)
#' stab_select(st, pfer = 0.5, q = 3)
#' @export
stab_select <- function(object, cutoff = NULL, pfer = NULL, q = NULL,
                        assumption = c("unimodal", "none")) {
  if (!inherits(object, "stab_fsa")) fsa_stop("object must be a result of stab_fsa()")
  stab_apply_choice(object, stab_check_choice(cutoff, pfer, q, assumption))
}

# The bound on E(V) for the mean number q of selected candidates among p,
# threshold cutoff and B pairs (see Error control; vectorised over q).
stab_bound <- function(q, p, cutoff, B, assumption) {
  none <- q^2 / ((2 * cutoff - 1) * p)
  if (assumption == "none") return(none)
  theta <- q / p
  lower <- 0.5 + pmin(theta^2, 1 / (2 * B) + 0.75 * theta^2)
  const <- if (cutoff > 0.75) {
    4 * (1 - cutoff + 1 / (2 * B)) / (1 + 1 / B)
  } else {
    1 / (2 * (2 * cutoff - 1 - 1 / (2 * B)))
  }
  applies <- theta <= 1 / sqrt(3) & cutoff > lower & 2 * cutoff - 1 - 1 / (2 * B) > 0
  pmin(none, ifelse(applies, const * q^2 / p, Inf))
}

# The thresholds that select distinct sets: multiples of 1/(2B) above 1/2.
stab_cutoffs <- function(B) {
  j <- seq_len(2L * B)
  (j / (2 * B))[j > B]
}

# Resolves a checked choice on the probabilities of `object`: the size, the
# threshold (raised to a multiple of 1/(2B)), the bound, the stable set and
# the refit.
stab_apply_choice <- function(object, choice) {
  B <- object$B
  p <- object$p
  nkeep <- length(object$keep)
  qs <- object$k - nkeep
  grid <- stab_cutoffs(B)
  up <- function(cutoff) grid[grid >= cutoff - 1e-12][1]
  assumption <- choice$assumption
  bound <- function(i, cutoff) stab_bound(object$q[i], p, cutoff, B, assumption)
  if (!is.null(choice$q)) {
    i <- match(choice$q, qs)
    if (is.na(i)) {
      fsa_stop("q = ", choice$q, " is not on the path; q counts the selected columns ",
               "besides the kept ones, one of ", paste(qs, collapse = ", "))
    }
    if (!is.null(choice$cutoff)) {
      cutoff <- up(choice$cutoff)
    } else {
      ok <- grid[vapply(grid, function(cf) bound(i, cf) <= choice$pfer, TRUE)]
      if (!length(ok)) {
        fsa_stop("no threshold meets pfer = ", format(choice$pfer), " at q = ", choice$q,
                 ": even cutoff = 1 gives ", signif(bound(i, 1), 3),
                 "; raise pfer or take a smaller q")
      }
      cutoff <- ok[1]
    }
  } else {
    cutoff <- up(choice$cutoff)
    meets <- which(bound(seq_along(qs), cutoff) <= choice$pfer)
    if (!length(meets)) {
      fsa_stop("no size of the path meets pfer = ", format(choice$pfer), " at cutoff = ",
               format(choice$cutoff), ": its smallest size gives ",
               signif(min(bound(seq_along(qs), cutoff)), 3),
               "; raise pfer or cutoff, or add smaller sizes to k")
    }
    i <- meets[which.max(object$k[meets])]
  }
  pr <- object$prob[, i]
  hit <- which(pr >= cutoff - 1e-12)
  stable <- object$candidates[hit[order(-pr[hit], hit)]]
  object$stable <- stats::setNames(stable, object$args$varnames[stable])
  object$size <- object$k[i]
  object$cutoff <- cutoff
  object$pfer <- unname(bound(i, cutoff))
  object$assumption <- assumption
  object$fit <- stab_refit(object)
  object
}

# The fsa() fit of the stable set and the kept columns on all rows.
stab_refit <- function(object) {
  cols <- sort(c(object$keep, object$stable))
  if (!length(cols)) return(NULL)
  args <- object$args
  args$keep_cols <- as.integer(cols)
  args$keep <- native_columns(cols)
  args$k <- length(cols)
  call <- object$call
  call[[1L]] <- quote(fsa)
  call[c("B", "cutoff", "pfer", "q", "assumption", "select", "progress")] <- NULL
  call$keep <- unname(args$varnames[cols])
  call$k <- length(cols)
  fit <- fsa_fit_args(args, call = call, user = TRUE)
  if (is.null(object$formula)) fit else fsa_formula_store(fit, object$formula)
}

# The halves of B complementary pairs: rows shuffled, ordered by stratum
# (random within it; the largest stratum last, so that a row left out for
# odd n comes from it) and dealt alternately. Returns (rows per half) x 2 x B.
stab_halves <- function(args, B) {
  n <- args$n
  m <- n %/% 2
  strata <- stab_strata(args)
  sizes <- table(strata)
  small <- args$fam$subsample_check(args$y, sizes)
  if (!is.null(small)) fsa_stop(small)
  if (m < 2) fsa_stop("stability selection needs at least 4 rows; x has ", n)
  rank <- match(strata, names(sort(sizes)))
  out <- array(0L, c(m, 2L, B))
  for (b in seq_len(B)) {
    perm <- sample.int(n)
    ord <- perm[order(rank[perm])]
    out[, 1L, b] <- sort(ord[seq(1L, 2L * m, by = 2L)])
    out[, 2L, b] <- sort(ord[seq(2L, 2L * m, by = 2L)])
  }
  out
}

# The stratum of every row: the class for binomial and multinomial, the
# event status for cox, one stratum otherwise.
stab_strata <- function(args) {
  args$fam$strata(args$y)
}

# One pair: the sizes of the task fitted on each half from its own seed;
# returns per half the selected columns of every size of the path, or the
# message of a failed fit. Runs on a worker, so it touches nothing but its
# arguments.
stab_pair_run <- function(j, halves, seeds, task) {
  lapply(1:2, function(h) {
    rows <- halves[, h, j]
    tryCatch({
      half <- fsa_subset_args(task$args, rows)
      pts <- fsa_with_seed(seeds[2L * (j - 1L) + h], task$rng_kind, fsa_runs(half, user = FALSE))
      raw <- pts$runs[[1]]$raw
      stab_half_select(half, pts, task$sizes, task$select, list(mean = raw$xm, sd = raw$xsd))
    }, error = function(e) {
      paste0("the fit of half ", h, " of pair ", j, " failed: ", conditionMessage(e))
    })
  })
}

# The share of the largest size's candidates up to which select = "screen"
# reads a half's core size; the rest are ranked by their scores. (At a
# quarter the bound, not the path, set the core in most halves of 100 rows.)
stab_core_share <- 1 / 3

# The largest core size of select = "screen" for the sizes `k` with `nkeep`
# kept columns: a third of the largest size's candidates (at least one)
# and the kept columns. A half's own core is read from its path up to this
# size (stab_core_index()).
stab_core_size <- function(k, nkeep) {
  nkeep + max(1L, as.integer(ceiling(stab_core_share * (max(k) - nkeep))))
}

# The arguments of the half-sample fits: with select = "fit" every size of
# the path; with "screen" every size from one candidate up to the largest
# core size (the half reads its core from them; the larger sizes are taken
# from the core's fit and the scores), annealed without refinement or
# search: the scores need only a fit near the core's minimum, and on a
# half-sample the search's last exchanges mostly fit noise (the refit on
# the stable set keeps the call's refinement).
stab_fit_args <- function(args, select) {
  if (select == "screen") {
    nkeep <- length(args$keep_cols)
    core <- min(stab_core_size(args$k, nkeep), max(args$k))
    args$k <- sort(unique(c(seq.int(min(nkeep + 1L, core), core), args$k[args$k < core])),
                   decreasing = TRUE)
    args$control$refine <- FALSE
    # every size annealed, none derived from a larger one: the core is read
    # from their losses
    args$control$search <- "none"
    # the core anneals on the columns of the largest scores at the
    # intercept-only model; the scores that rank the others see them all
    args$anneal_columns <- max(stab_anneal_columns, stab_anneal_share * max(args$k))
  }
  args
}

# How many columns at least a half's core anneals on, and how many per
# column of the core.
stab_anneal_columns <- 500
stab_anneal_share <- 20

# The selected columns of every size of `sizes` on one half, from the
# table of points `pts` of its fit of the sizes `args$k` (fsa_runs()). "fit":
# each size's support.
# "screen": the sizes up to the half's core (stab_core_index()) give their
# supports; a larger size k takes the core's support and the outside
# candidates of the largest scores against the core's fit, up to k columns
# in all, so that no half selects more than k. `moments`: the columns'
# means and scales on the half, as its fit standardized them.
stab_half_select <- function(args, pts, sizes, select, moments) {
  sel <- lapply(unname(pts$selected), unname)
  if (select == "fit") return(sel)
  # the core's support, coefficients (support x responses) and intercepts
  j <- stab_core_index(args, pts)
  s <- sel[[j]]
  beta <- if (is.list(pts$beta)) pts$beta else list(pts$beta)
  core <- list(sel = s, b = matrix(unlist(lapply(beta, function(bt) as.double(bt[s, j]))), length(s)),
               a0 = if (is.matrix(pts$a0)) pts$a0[, j] else pts$a0[[j]])
  ranked <- NULL
  lapply(sizes, function(k) {
    i <- match(k, args$k)
    if (!is.na(i) && k <= args$k[j]) return(sel[[i]])
    if (is.null(ranked)) ranked <<- stab_score_rank(args, core, moments)
    c(core$sel, utils::head(ranked, max(0L, k - length(core$sel))))
  })
}

# The point of a half's table `pts` that is its core: the largest of the
# sizes fitted (`args$k`) that the default search of fsa() would read on a
# path with these losses, i.e. from the smallest size up to the first
# whose gain over the next smaller one is noise (search_read_sizes()).
# Past it the half's fits add noise columns, which then displace weak true
# columns from the larger sizes' scores; up to it they add columns with
# signal, which the scores of the larger sizes then see fitted.
stab_core_index <- function(args, pts) {
  read <- search_read_sizes(args, pts$loss, args$k)
  match(max(read), args$k)
}

# The candidates outside the support of the point `pt` (`sel`, `b`, `a0`),
# ranked by their scores at its fit, largest first: the norm of the loss's
# gradient in the column over its scale (`moments`, a constant column
# scoring 0), the gain in fit of a
# small step along it (as the screen of a design too wide for the annealing
# ranks columns at the intercept-only model). A column added alone by its
# score is less prone to fit noise than a support of many columns fitted
# jointly on a half-sample.
stab_score_rank <- function(args, pt, moments) {
  n <- args$n
  f <- matrix(rep(as.double(pt$a0), each = n), n)
  if (length(pt$sel)) f <- f + as.matrix(design_cols(args$x, pt$sel) %*% pt$b)
  if (!is.null(args$offset)) f <- f + args$offset
  w <- args$weights
  d1 <- args$fam$terms(f, args$y, w, smooth = search_screen_smooth(args),
                       bs = if (args$fam$risk_sets) breslow_setup(args$y, w))$d1
  xd <- as.matrix(Matrix::crossprod(args$x, d1)) - outer(as.double(moments$mean), colSums(d1))
  score <- sqrt(rowSums(xd^2)) / as.double(moments$sd)
  setdiff(order(score, decreasing = TRUE), c(pt$sel, args$keep_cols))
}

#' @rdname stab_fsa
#' @param digits Significant digits of `print()`.
#' @usage NULL
#' @export
print.stab_fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  m <- dim(x$halves)[1]
  i <- match(x$size, x$k)
  wrap <- function(...) cat(strwrap(paste0(...), width = 0.9 * getOption("width")), sep = "\n")
  wrap("Stability selection (", x$family, "): ", x$B, " complementary pairs of ",
       "half-samples of ", m, " of the ", x$nobs, " rows, ", x$p, " candidate columns.")
  wrap(
    "Stable set: the columns selected in at least ", signif(100 * x$cutoff, digits),
    "% of the ", 2 * x$B, " fits at k = ", x$size, " (q = ", signif(x$q[i], digits),
    " selected per fit). Expected number of false selections <= ",
    signif(x$pfer, digits), " (",
    if (x$assumption == "unimodal") "unimodal bound of Shah and Samworth"
    else "bound of Meinshausen and B\u00fchlmann", ").")
  cat("\n")
  if (length(x$stable)) {
    pr <- x$prob[stab_rows(x), i]
    print(data.frame(column = names(x$stable), probability = signif(pr, digits)),
          row.names = FALSE)
  } else {
    cat("(empty: no column reaches the threshold; stab_select() takes another)\n")
  }
  if (length(x$keep)) cat("\nKept in every fit (not candidates):", names(x$keep), "\n")
  cat("\n")
  invisible(x)
}

#' @rdname stab_fsa
#' @param object A result of `stab_fsa()`.
#' @param newx,newdata,type,newoffset As for [predict.fsa()], applied to the
#'   refit on the stable set.
#' @usage NULL
#' @export
predict.stab_fsa <- function(object, newx, type = "link", newoffset = NULL, newdata = NULL,
                             ...) {
  fit <- stab_fit(object)
  if (missing(newx)) newx <- NULL
  stats::predict(fit, newx, k = fit$k, type = type, newoffset = newoffset,
                 newdata = newdata, ...)
}

#' @rdname stab_fsa
#' @usage NULL
#' @export
coef.stab_fsa <- function(object, ...) stats::coef(stab_fit(object), ...)

# The rows of `prob` that hold the stable set.
stab_rows <- function(x) match(x$stable, x$candidates)

stab_fit <- function(object) {
  if (is.null(object$fit)) {
    fsa_stop("the stable set is empty (cutoff ", object$cutoff, " at k = ", object$size,
             "), so there is no refit; choose a lower cutoff or a larger pfer with stab_select()")
  }
  object$fit
}

#' Plot selection probabilities
#'
#' `type = "path"` draws the selection probability of every candidate column
#' against the support size k, the columns of the stable set in colour and
#' labelled at the right end of their lines (most probable first; see `nlab`), the
#' others in grey; the threshold is a dashed horizontal line and the size of
#' the stable set a dotted vertical one. `type = "bar"` draws the
#' probabilities at one size as horizontal bars, largest first, the stable
#' set in colour, with the threshold.
#'
#' @param x A result of [stab_fsa()].
#' @param type `"path"` or `"bar"`.
#' @param k For `type = "bar"`: the size (by default that of the stable
#'   set).
#' @param nlab For `type = "path"`: when the stable set has fewer than
#'   `nlab` columns, the most probable other columns at its size are
#'   labelled too, up to `nlab` labels, and drawn dashed.
#' @param n For `type = "bar"`: the number of columns shown, the most
#'   probable (those with probability 0 are left out).
#' @param ... Graphical parameters (`main`, `xlab`, `ylab`, ...) replacing
#'   the defaults.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100 * 30), 100, 30)
#' y <- x[, 1] + x[, 2] + rnorm(100)
#' st <- stab_fsa(x, y, k = 8:1, B = 10)
#' plot(st)
#' plot(st, type = "bar", k = 3)
#' @export
plot.stab_fsa <- function(x, type = c("path", "bar"), k = NULL, n = 30, nlab = 5, ...) {
  type <- fsa_match_arg(type, "type")
  if (type == "path") {
    stab_plot_path(x, check_count(nlab, "nlab"), ...)
  } else {
    stab_plot_bar(x, k, n, ...)
  }
  invisible(x)
}

stab_plot_path <- function(x, nlab, ...) {
  dots <- list(...)
  o <- order(x$k)
  ks <- x$k[o]
  vals <- t(x$prob[, o, drop = FALSE])
  pr <- x$prob[, match(x$size, x$k)]
  stable <- stab_rows(x)
  extra <- setdiff(order(-pr), stable)[seq_len(max(0L, nlab - length(stable)))]
  extra <- extra[pr[extra] > 0]
  # most probable label on top: labels of equal height are stacked in the
  # order given
  lab <- rev(c(stable, extra))
  style <- plot_user_style(plot_feature_style(ncol(vals), lab, length(lab)), dots, ncol(vals))
  if (!"lty" %in% names(dots)) style$lty[extra] <- 2
  if (!length(lab)) style$col <- rep("grey60", ncol(vals))
  logx <- length(ks) > 1 && max(ks) > 10 * min(ks)
  defaults <- list(type = if (length(ks) > 1) "l" else "p", pch = 19,
                   xlab = "Support size k", ylab = "Selection probability", ylim = c(0, 1),
                   main = "", log = if (logx) "x" else "")
  args <- with_defaults(defaults, ...)
  args[c("col", "lwd", "lty")] <- NULL
  panel <- plot_lines_panel(ks, vals, colnames(vals), lab, style, args, gutter = TRUE,
                            whole_x = TRUE)
  graphics::abline(h = x$cutoff, lty = 2, col = "grey30")
  graphics::abline(v = x$size, lty = 3, col = "grey30")
  invisible(panel)
}

stab_plot_bar <- function(x, k, n, ...) {
  if (is.null(k)) k <- x$size
  i <- match(k, x$k)
  if (length(k) != 1 || is.na(i)) {
    fsa_stop("k must be one size of the path: ", paste(x$k, collapse = ", "))
  }
  n <- check_count(n, "n")
  o <- order(-x$prob[, i])
  o <- utils::head(o[x$prob[o, i] > 0], max(1L, n))
  if (!length(o)) fsa_stop("no column was selected at k = ", k)
  pr <- x$prob[o, i]
  stable <- o %in% stab_rows(x) & k == x$size
  cols <- ifelse(stable, plot_palette(1), "grey75")
  # room on the left for the column names
  left <- max(graphics::strwidth(names(pr), "inches", cex = 0.8)) / graphics::par("csi") + 2
  old <- graphics::par(mar = pmax(graphics::par("mar"), c(0, left, 0, 0)))
  on.exit(graphics::par(old))
  defaults <- list(height = rev(pr), names.arg = rev(names(pr)), horiz = TRUE, las = 1,
                   col = rev(cols), border = NA, xlim = c(0, 1), cex.names = 0.8,
                   xlab = paste0("Selection probability at k = ", k), main = "")
  do.call(graphics::barplot, with_defaults(defaults, ...))
  graphics::abline(v = x$cutoff, lty = 2, col = "grey30")
  invisible(pr)
}

#' @rdname stab_fsa
#' @usage NULL
#' @export
tidy.stab_fsa <- function(x, ...) {
  nk <- length(x$k)
  fsa_rows(data.frame(
    term = rep(rownames(x$prob), nk), k = rep(x$k, each = nrow(x$prob)),
    probability = as.double(x$prob),
    stable = rep(seq_len(nrow(x$prob)) %in% stab_rows(x), nk), stringsAsFactors = FALSE
  ))
}

#' @rdname stab_fsa
#' @usage NULL
#' @export
glance.stab_fsa <- function(x, ...) {
  data.frame(k = x$size, q = x$q[[match(x$size, x$k)]], cutoff = x$cutoff, pfer = x$pfer,
             assumption = x$assumption, n.stable = length(x$stable), B = x$B,
             nobs = x$nobs, stringsAsFactors = FALSE)
}
