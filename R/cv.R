#' Cross-validation over the path of support sizes
#'
#' Fits the [fsa()] path once per fold without that fold and summarises the
#' held-out error per size: its mean over the folds (`cvm`) and standard
#' error (`cvsd`). As glmnet's `lambda.min` and `lambda.1se`, `k.min` is the
#' size with the best mean and `k.1se` the smallest size within one standard
#' error of it; by default the ridge value is tuned too, and they become
#' (size, ridge value) pairs (see Shrinkage). `coef()` and `predict()`
#' answer from a fit of the full data at the chosen points.
#'
#' @section Measures:
#' Each fold gives a value per size and a weight: the weighted mean over its
#' rows or its AUC (weight: its sum of observation weights), or for Cox its
#' value per event (weight: its weighted number of events). `cvm` is the
#' weighted mean of the fold values and `cvsd` the square root of their
#' weighted variance over the number of folds minus one, as in glmnet. Folds
#' where the measure is undefined (an AUC with one class, a C-index without a
#' comparable pair) are left out, with a warning. Probabilities enter the
#' deviance kept within \[1e-5, 1 - 1e-5\].
#'
#' The Cox deviance is the cross-validated partial likelihood of Verweij and
#' Van Houwelingen (1993): for fold f, with coefficients \eqn{\beta_{-f}}
#' fitted without it, the deviance of all rows minus that of the rows
#' outside f, both at \eqn{\beta_{-f}}, per event of f (glmnet's `grouped =
#' TRUE`; Breslow, relative to the saturated model). Unlike the partial
#' likelihood of the fold alone, it stays defined when a fold has few events.
#'
#' @section Shrinkage:
#' With several ridge values, `cvm`, `cvsd`, `cvup` and `cvlo` are sizes x
#' ridge values matrices, and three pairs are chosen (`print()` and
#' `summary()` show them with their rules): `min` (`k.min`, `ridge.min`),
#' the smallest mean (largest for `"auc"` and `"C"`); `1se` (`k.1se`,
#' `ridge.1se`), among the pairs within one standard error of it the
#' smallest size, then the largest ridge value (the simplest model, the most
#' shrinkage); and `smooth` (`k.smooth`, `ridge.smooth`), the best mean
#' averaged with its grid neighbours (adjacent sizes and ridge values): over
#' a two-way grid the single best mean can be an outlier among many nearly
#' equal fits, and the average picks the centre of a region of good fits
#' (on a coarse grid of your own, neighbours differ more). Ties go to the
#' smaller size, then the larger ridge value. `coef()` and `predict()` at
#' `"k.min"`, `"k.1se"` or `"k.smooth"` use the pair. A ridge value costs
#' the full-data fit a search, not a path, and a fold only a refit of the
#' supports of the value below (which on fresh splits of real data sets
#' predicted as well as searching every value, at about 60% of its time).
#'
#' The default grid (`ridge = "grid"`, also in [fsa()]) is 0, 0.01, 0.03,
#' 0.1, 0.3 and 1 times the loss's curvature per standardized column at the
#' intercept-only model: 1 for `"gaussian"` and `"mgaussian"`, \eqn{p(1 -
#' p)}{p(1 - p)} for `"binomial"` (p the share of the second class; also
#' for the margin losses), the
#' mean of \eqn{p_c(1 - p_c)}{p_c(1 - p_c)} over classes for
#' `"multinomial"`, the mean count for `"poisson"`, the weighted share of
#' rows with an event for `"cox"`. A ridge r shrinks a coefficient of
#' curvature h by about \eqn{h / (h + 2r)}{h / (h + 2r)}: the grid runs
#' from none to about a third for every family, and has no units (`y`, or
#' with `standardize` any column, times a constant gives the same fits up
#' to scale and the same choice). It is tuned by default because that
#' predicted best on real data, at about twice the time of `ridge = 0`
#' ("Prediction on real data" and "Cross-validation time" in
#' `bench/RESULTS.md` of the source repository).
#'
#' @section Search and parallel runs:
#' With the default search (or `"exact"`), the full-data fit `$fit` proves
#' the best supports at the `min` and `1se` points where few columns are
#' free (see Search in [fsa()]); its other points, `smooth` among them, keep
#' swap-optimal supports (on wider designs, screened ones above the sizes
#' read), as `$fit$convergence$certificate` says. The folds use the search
#' without proofs. To prove every point, fit with [fsa()].
#'
#' Folds are dealt at random (not stratified) unless `foldid` is given, and
#' every fold fit gets its own seed, drawn before any fit runs: the result
#' depends only on [set.seed()] before the call, on any [future::plan()].
#' With \pkg{future.apply} installed the folds run through
#' `future.apply::future_lapply()` (e.g. `plan(multisession)` for local
#' cores, \pkg{future.batchtools} for a cluster), else with [lapply()]; the
#' full-data fit runs in the session. Workers load kelvane from the same
#' library; a worker that dies stops the call with an error.
#'
#' @usage
#' cv_fsa(x, ...)
#'
#' \method{cv_fsa}{default}(x, y, ..., ridge = "grid", nfolds = 10,
#'     foldid = NULL, type.measure = c("default", "deviance", "mse", "mae",
#'     "class", "auc", "C"), progress = interactive())
#'
#' \method{cv_fsa}{formula}(formula, data, subset, weights, offset,
#'     na.action, ..., ridge = "grid", nfolds = 10, foldid = NULL,
#'     type.measure = c("default", "deviance", "mse", "mae", "class", "auc",
#'     "C"), progress = interactive())
#'
#' @param x,y Design and response, as for [fsa()].
#' @param formula,data,subset,weights,offset,na.action The formula interface
#'   of [fsa()]; `predict()` and `coef()` then take `newdata`.
#' @param ... Further arguments of [fsa()] (`family`, `k`, `keep`, `search`,
#'   tuning values); every fold fits the same path `k`, and weights and
#'   offsets are split with the rows.
#' @param ridge The ridge values tuned with the size (see Shrinkage):
#'   `"grid"`, several numbers, or one (`ridge = 0`: the size alone).
#' @param nfolds Number of folds, from 3 to the number of rows.
#' @param foldid The fold of every row (any labels, at least 3 distinct),
#'   overriding `nfolds`: for stratified or grouped folds, or to compare fits.
#' @param type.measure `"deviance"` (squared error, summed over responses
#'   for `"mgaussian"`; binomial deviance \eqn{-2 \log p}{-2 log(p)},
#'   Poisson, multinomial, or Cox partial-likelihood deviance, see
#'   Measures), `"mse"` or `"mae"` (error of the fitted mean or
#'   probabilities, summed over classes; not for Cox), `"class"`
#'   (misclassification; binomial, multinomial), `"auc"` (binomial) or
#'   `"C"` (Harrell's concordance; Cox). `"default"`: `"deviance"`, but
#'   `"class"` for the binomial margin losses, whose scores are not
#'   probabilities (only `"class"` and `"auc"` apply to them).
#' @param progress Show a progress bar (\pkg{cli}) while the folds run.
#' @return An object of class `"cv_fsa"`, a list with
#'   \item{k, cvm, cvsd, cvup, cvlo, nzero}{the sizes; per size (or pair)
#'     the mean held-out measure, its standard error, `cvm` plus and minus
#'     `cvsd`, and the number of features of the full-data fit.}
#'   \item{k.min, k.1se}{the size with the best `cvm` (the smaller on a tie)
#'     and the smallest size whose `cvm` is within one `cvsd` of it; with
#'     several ridge values, the sizes of the chosen pairs.}
#'   \item{ridge, ridge.min, ridge.1se, k.smooth, ridge.smooth}{with several
#'     ridge values only: the values, those of the `min` and `1se` pairs,
#'     and the `smooth` pair (see Shrinkage).}
#'   \item{index}{the positions of the chosen points in `cvm` (sizes varying
#'     fastest), named `min`, `1se` (and `smooth`).}
#'   \item{name, type.measure, fit, call}{the measure's name (e.g.
#'     "Mean-squared error") and code, the full-data [fsa()] fit, the call.}
#'   \item{foldid, nfolds, cvraw, foldweights}{the folds, the values per
#'     fold and size, and the fold weights.}
#' @references Verweij, P. J. M. and Van Houwelingen, H. C. (1993).
#'   Cross-validation in survival analysis. *Statistics in Medicine*, 12,
#'   2305--2314.
#'
#'   Harrell, F. E., Califf, R. M., Pryor, D. B., Lee, K. L. and Rosati,
#'   R. A. (1982). Evaluating the yield of medical tests. *JAMA*, 247,
#'   2543--2546.
#' @seealso [fsa()], [predict.cv_fsa()], [plot.cv_fsa()], [summary.cv_fsa()].
#' @examples
#' # From a formula
#' set.seed(1)
#' cvm <- cv_fsa(mpg ~ ., data = mtcars, nfolds = 5)
#' coef(cvm, k = "k.min")
#' predict(cvm, newdata = mtcars[1:3, ], k = "k.min")
#'
#' # From a design matrix
#' x <- matrix(rnorm(150 * 30), 150, 30)
#' y <- x[, 1] - x[, 2] + 0.5 * x[, 3] + rnorm(150)
#' cv <- cv_fsa(x, y, k = c(10, 6, 4, 3, 2, 1), nfolds = 5)
#' cv
#' coef(cv)                      # at k.1se
#' predict(cv, x[1:3, ], k = "k.min")
#' plot(cv)
#'
#' # Two classes, area under the ROC curve
#' cls <- factor(ifelse(x[, 1] - x[, 2] + rnorm(150) > 0, "up", "down"))
#' cvb <- cv_fsa(x, cls, family = "binomial", k = c(6, 3, 2, 1), nfolds = 5,
#'               type.measure = "auc")
#' cvb$k.min
#' @export
cv_fsa <- function(x, ...) UseMethod("cv_fsa")

#' @rdname cv_fsa
#' @usage NULL
#' @export
cv_fsa.default <- function(x, y, ..., ridge = "grid", nfolds = 10, foldid = NULL,
                           type.measure = c("default", "deviance", "mse", "mae", "class",
                                            "auc", "C"),
                           progress = interactive()) {
  call <- match.call()
  call[[1L]] <- as.name("cv_fsa")
  cv_distinct_warnings({
    args <- check_fsa_args(x, y, ridge = ridge, ...)
    cv_fsa_args(args, call, nfolds, foldid, type.measure, progress)
  })
}

#' @rdname cv_fsa
#' @usage NULL
#' @export
cv_fsa.formula <- function(formula, data, subset, weights, offset, na.action, ...,
                           ridge = "grid", nfolds = 10, foldid = NULL,
                           type.measure = c("default", "deviance", "mse", "mae", "class",
                                            "auc", "C"),
                           progress = interactive()) {
  call <- match.call()
  call[[1L]] <- as.name("cv_fsa")
  env <- parent.frame()
  data_names <- if (!missing(data)) names(data)
  cv_distinct_warnings({
    built <- fsa_formula_args(call, env, c(list(...), list(ridge = ridge)), data_names)
    out <- cv_fsa_args(built$args, call, nfolds, foldid, type.measure, progress)
    out$fit <- fsa_formula_store(out$fit, built)
    out
  })
}

# Evaluates `expr` and raises each distinct warning it gave once, when it
# ends (also when it fails): the folds and the full-data fit meet the same
# problems (separation, say) and would otherwise report them again and again.
cv_distinct_warnings <- function(expr) {
  seen <- character(0)
  on.exit(for (msg in unique(seen)) warning(msg, call. = FALSE), add = TRUE)
  withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
}

# Cross-validates on checked arguments (from either method); `call` is the
# user's call of cv_fsa().
cv_fsa_args <- function(args, call, nfolds, foldid, type.measure, progress) {
  type.measure <- check_choice(type.measure, eval(formals(cv_fsa.default)$type.measure),
                               "type.measure")
  progress <- check_flag(progress, "progress")
  measure <- cv_resolve_measure(type.measure, args$fam)
  foldid <- cv_check_folds(nfolds, foldid, args$n)

  folds <- sort(unique(foldid))
  seeds <- sample.int(.Machine$integer.max, length(folds))

  # The folds run first and leave R's generator as they found it: the
  # full-data fit after them draws what it would have drawn first.
  task <- list(args = args, foldid = foldid, rng_kind = RNGkind(),
               all_rows = args$fam$cv_all_rows(measure))
  runs <- fsa_keep_rng(fsa_run_jobs(
    seq_along(folds), "cv_fold_run", folds = folds, seeds = seeds, task = task,
    progress = progress, label = "Cross-validating",
    failure = "a cross-validation worker failed before returning its folds"))

  scores <- lapply(runs, cv_fold_score, args = args, foldid = foldid,
                   measure = measure)
  cvraw <- do.call(rbind, lapply(scores, `[[`, "value"))
  foldweights <- vapply(scores, `[[`, numeric(1), "weight")
  # One column per (size, ridge value) pair, the sizes varying fastest.
  ridge <- args$control$ridge
  nk <- length(args$k)
  pairs <- list(k = rep(args$k, length(ridge)), ridge = rep(ridge, each = nk))
  dimnames(cvraw) <- list(paste0("fold", folds), fsa_point_names(args$k, ridge))
  curve <- cv_summarise(cvraw, foldweights)
  undefined <- rowSums(!is.finite(cvraw)) > 0 & foldweights > 0 | foldweights <= 0
  if (any(undefined)) {
    warning("the measure is undefined in ", sum(undefined), " of ", length(folds),
            " folds (no events, one class or no comparable pair in the fold); cvm and cvsd ",
            "leave them out: use fewer folds (nfolds) or folds that hold both (foldid)",
            call. = FALSE)
  }
  pick <- cv_pick(pairs$k, curve$cvm, curve$cvsd, cv_maximise(measure), pairs$ridge)

  fit_call <- call
  fit_call[[1L]] <- quote(fsa)
  fit_call[c("nfolds", "foldid", "type.measure", "progress")] <- NULL
  # the full-data fit used cross-validation's default ridge grid when none was given
  if (!"ridge" %in% names(fit_call)) fit_call$ridge <- eval(formals(cv_fsa.default)$ridge)
  # Its exact search proves the supports of the min and 1se points only:
  # the others, smooth among them, stay swap-optimal (their certificates say
  # so), which spares most of the fit's time on small designs.
  chosen <- pick[c("min", "1se")]
  fit <- fsa_fit_args(args, call = fit_call, user = TRUE,
                      prove = list(k = pairs$k[chosen], ridge = pairs$ridge[chosen]))

  # With several ridge values the curves are sizes x ridge matrices.
  shape <- function(v) {
    if (length(ridge) == 1) return(stats::setNames(v, paste0("k", args$k)))
    matrix(v, nk, length(ridge), dimnames = list(paste0("k", args$k), paste0("ridge", ridge)))
  }
  out <- list(
    k = args$k, cvm = shape(curve$cvm), cvsd = shape(curve$cvsd),
    cvup = shape(curve$cvm + curve$cvsd), cvlo = shape(curve$cvm - curve$cvsd),
    nzero = shape(as.integer(fit$df)),
    k.min = pairs$k[pick[["min"]]], k.1se = pairs$k[pick[["1se"]]],
    index = pick,
    name = cv_measure_label(measure, args$fam), type.measure = measure,
    fit = fit, foldid = foldid, nfolds = length(folds),
    cvraw = cvraw, foldweights = foldweights, call = call
  )
  if (length(ridge) > 1) {
    out$ridge <- ridge
    out$ridge.min <- pairs$ridge[pick[["min"]]]
    out$ridge.1se <- pairs$ridge[pick[["1se"]]]
    out$k.smooth <- pairs$k[pick[["smooth"]]]
    out$ridge.smooth <- pairs$ridge[pick[["smooth"]]]
  }
  class(out) <- "cv_fsa"
  out
}

# Validates nfolds and foldid and returns the fold of every row. Folds are
# drawn here, before any fit, so set.seed() fixes them.
cv_check_folds <- function(nfolds, foldid, n) {
  if (!is.null(foldid)) {
    if (!is.atomic(foldid) || !is.null(dim(foldid)) || length(foldid) != n) {
      fsa_stop("foldid must be a vector with one fold per row of x (", n,
               " values); it has ", length(foldid))
    }
    if (anyNA(foldid)) fsa_stop("foldid has missing values; give every row a fold")
    if (length(unique(foldid)) < 3) {
      fsa_stop("foldid must have at least 3 distinct folds; it has ",
               length(unique(foldid)))
    }
    return(as.integer(factor(foldid)))
  }
  if (!is.numeric(nfolds) || length(nfolds) != 1 || !is.finite(nfolds) ||
      nfolds != round(nfolds)) {
    fsa_stop("nfolds must be a single whole number, from 3 to the number of rows (", n, ")")
  }
  if (nfolds < 3 || nfolds > n) {
    fsa_stop("nfolds must lie between 3 and the number of rows (", n, "); got ", nfolds)
  }
  sample(rep(seq_len(nfolds), length.out = n))
}

# One fold: fit without it from the fold's own seed and return the held-out
# linear predictors (for the Cox deviance, those of all rows), n x m x
# points. Runs on a worker, so it touches nothing but its arguments and
# restores the RNG.
cv_fold_run <- function(j, folds, seeds, task) {
  args <- task$args
  test <- which(task$foldid == folds[j])
  train <- which(task$foldid != folds[j])
  pts <- fsa_with_seed(seeds[j], task$rng_kind,
                       fsa_runs(fsa_subset_args(args, train), user = FALSE))
  rows <- if (task$all_rows) seq_len(args$n) else test
  # The rows were checked with the data, so they go straight to the product.
  offset <- if (is.null(args$offset)) NULL else args$offset[rows, , drop = FALSE]
  link <- fsa_points_link(pts, design_rows(args$x, rows), seq_along(pts$k), offset)
  list(test = test, rows = rows, link = link)
}

# Weighted mean over the folds and its standard error, leaving out the folds
# where the measure is undefined.
cv_summarise <- function(cvraw, foldweights) {
  one <- function(v) {
    ok <- is.finite(v) & foldweights > 0
    if (!any(ok)) return(c(NA_real_, NA_real_))
    wv <- foldweights[ok]
    mean <- sum(wv * v[ok]) / sum(wv)
    se <- if (sum(ok) > 1) {
      sqrt(sum(wv * (v[ok] - mean)^2) / sum(wv) / (sum(ok) - 1))
    } else {
      NA_real_
    }
    c(mean, se)
  }
  s <- apply(cvraw, 2L, one)
  list(cvm = s[1, ], cvsd = s[2, ])
}

# Positions among the (size, ridge) pairs of the chosen points: `min`, the
# smallest mean (as glmnet's lambda.min); `1se`, the simplest pair whose
# mean lies within one standard error of that one (the smallest size, then
# the largest ridge value); with several ridge values also `smooth`, the
# smallest mean averaged over the pair's grid neighbours
# (cv_neighbour_mean()). Ties go to the simplest pair too.
cv_pick <- function(k, cvm, cvsd, maximise, ridge = rep(0, length(k))) {
  score <- unname(if (maximise) -cvm else cvm)
  ok <- which(is.finite(score))
  if (!length(ok)) {
    fsa_stop("the cross-validated measure is undefined at every support size: every ",
             "fold needs both classes (auc) or some events and comparable pairs (Cox); use ",
             "fewer folds (nfolds) or folds that hold both (foldid)")
  }
  simplest <- function(cand) cand[order(k[cand], -ridge[cand])[1]]
  argmin <- function(s) simplest(ok[s[ok] == min(s[ok])])
  imin <- argmin(score)
  limit <- score[imin] + if (is.finite(cvsd[imin])) cvsd[imin] else 0
  out <- c(min = imin, `1se` = simplest(ok[score[ok] <= limit]))
  nridge <- length(unique(ridge))
  if (nridge > 1) out["smooth"] <- argmin(cv_neighbour_mean(score, nridge))
  out
}

# With several ridge values, the score of a (size, ridge) pair averaged with
# its neighbours on the grid (adjacent sizes and ridge values, finite values
# only): the held-out means of a two-way grid are noisy, and the single
# smallest cell can be an outlier among near-equal fits; the smoothed
# minimum picks the centre of a region of good fits instead. With one ridge
# value the scores are used as they are. `score` holds the sizes varying
# fastest.
cv_neighbour_mean <- function(score, nridge) {
  if (nridge < 2) return(score)
  m <- matrix(score, ncol = nridge)
  out <- m
  for (i in seq_len(nrow(m))) {
    for (j in seq_len(nridge)) {
      v <- m[max(1, i - 1):min(nrow(m), i + 1), max(1, j - 1):min(nridge, j + 1)]
      v <- v[is.finite(v)]
      out[i, j] <- if (is.finite(m[i, j]) && length(v)) mean(v) else NA_real_
    }
  }
  as.double(out)
}
