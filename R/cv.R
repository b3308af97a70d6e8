#' Cross-validation over the path of support sizes
#'
#' Fits the full data once with [fsa()] and then once per fold without that
#' fold, predicts the held-out rows along the whole path of support sizes and
#' summarises the held-out error per size: its mean over the folds (`cvm`)
#' and the standard error of that mean (`cvsd`). `k.min` is the support size
#' with the best mean (over the pairs of size and ridge value when the ridge
#' value is tuned, as by default), `k.1se` the smallest support size whose
#' mean lies within one standard error of that best value, as glmnet's
#' `lambda.min` and `lambda.1se`.
#'
#' @section Measures:
#' \tabular{lll}{
#'   `type.measure` \tab families \tab held-out quantity \cr
#'   `"deviance"` \tab all but binomial with a non-logistic loss \tab
#'     squared error (gaussian: the squared error; mgaussian: summed over
#'     responses), binomial deviance \eqn{-2 \log p}, Poisson deviance,
#'     multinomial deviance, Cox partial-likelihood deviance (below) \cr
#'   `"mse"`, `"mae"` \tab gaussian, mgaussian, poisson, binomial (logistic),
#'     multinomial \tab squared or absolute error of the fitted mean
#'     (probabilities for binomial and multinomial, summed over classes) \cr
#'   `"class"` \tab binomial, multinomial \tab misclassification rate \cr
#'   `"auc"` \tab binomial \tab area under the ROC curve, per fold \cr
#'   `"C"` \tab cox \tab Harrell's concordance, per fold \cr
#' }
#' `"default"` is `"deviance"`, except for the binomial family with a margin
#' loss other than logistic, whose scores are not probabilities: there it is
#' `"class"`, and only `"class"` and `"auc"` apply. A measure that does not
#' apply to the family is refused. Binomial and multinomial probabilities
#' enter the deviance kept within \[1e-5, 1 - 1e-5\].
#'
#' Every measure gives one value per fold and support size, with a fold
#' weight: for the row-wise measures the weighted mean over the fold's rows
#' (weight: the fold's sum of observation weights); for `"auc"` the fold's
#' AUC (same weight); for the Cox measures the fold's value per event
#' (weight: the fold's weighted number of events). `cvm` is the weighted mean
#' of the fold values and `cvsd` the square root of their weighted variance
#' divided by the number of folds minus one, as in glmnet. Folds where a
#' measure is undefined (an AUC with one class, a C-index without a
#' comparable pair) are left out of that mean.
#'
#' The Cox deviance is the cross-validated partial likelihood of Verweij and
#' Van Houwelingen (1993): for fold f with coefficients \eqn{\beta_{-f}} fitted
#' without it, the fold's value is the deviance of the full data minus the
#' deviance of the data without the fold, both at \eqn{\beta_{-f}}, per
#' event of the fold (glmnet's `grouped = TRUE`). Deviances use the Breslow
#' partial likelihood and are taken relative to the saturated model. This
#' stays well defined when a fold holds few events, unlike the partial
#' likelihood of the fold alone.
#'
#' @section Shrinkage:
#' With several ridge values every fold fits one path per value, the held-out
#' measure is summarised for every pair (size, ridge value), and `k.min` and
#' `k.1se` become pairs. The `min` pair (`k.min`, `ridge.min`) has the
#' smallest mean of all pairs (the largest for `"auc"` and `"C"`). The
#' `1se` pair (`k.1se`, `ridge.1se`) is, among the pairs whose mean lies
#' within one standard error of the `min` pair's mean, the one with the
#' smallest size and then the largest ridge value (the simplest model, the
#' most shrinkage). A third pair, `smooth` (`k.smooth`, `ridge.smooth`), has
#' the smallest mean averaged with those of its neighbours on the grid (the
#' adjacent sizes and ridge values): over a two-way grid the single smallest
#' mean can be an outlier among many nearly equal fits, and the average over
#' its neighbourhood picks the centre of a region of good fits instead (with
#' the default grid, half a decade between values; with a coarse grid of
#' your own the neighbours differ more). Ties go to the smaller size, then
#' the larger ridge value. `print()` and `summary()` show the three pairs
#' and the rule of each. `cvm`, `cvsd`,
#' `cvup` and `cvlo` are then sizes x ridge values matrices; `coef()` and
#' `predict()` at `"k.min"`, `"k.1se"` or `"k.smooth"` use the chosen pair.
#' Every fit
#' (each fold's and the full data's) anneals once, at the smallest ridge
#' value, and searches the supports of every value from those of the value
#' below it (see `ridge` in [fsa()]), so a ridge value costs a search, not a
#' path. The full-data fit `$fit` is one [fsa()] fit whose points are the
#' pairs. It runs after the folds, and its exact search (`search = "exact"`,
#' see [fsa()]) proves the best supports at the `min` and `1se` points only
#' (with one ridge value, the sizes `k.min` and `k.1se`): the other points,
#' `smooth` among them, keep the swap-optimal
#' supports of the search, as their certificates in `$fit$convergence` say
#' (the same supports nearly always, at a fraction of the time). Fit with
#' [fsa()] (`ridge = "grid"` for the default grid) to prove them all.
#'
#' The default grid (`ridge = "grid"`, also in [fsa()]) is 0, 0.01, 0.03,
#' 0.1, 0.3 and 1 times the curvature of the loss per standardized column at
#' the intercept-only model: 1 for `"gaussian"` and `"mgaussian"`, \eqn{p(1
#' - p)} for `"binomial"` (p the share of the second class; the same for the
#' margin losses), the mean of \eqn{p_c(1 - p_c)} over the classes for
#' `"multinomial"`, the mean count for `"poisson"` and the weighted share of
#' rows with an event for `"cox"`. A ridge value r shrinks a coefficient
#' whose loss has curvature h by about \eqn{h / (h + 2r)}, so the grid runs
#' from no shrinkage to about a third for every family. The penalty
#' (`ridge * sum(beta^2)` on standardized columns) and the loss carry the
#' same units, so the grid has none: the same data in other units (`y`
#' times a constant, or, with `standardize = TRUE`, any column times a
#' constant) give the same fits up to that scale, the same chosen pair, and
#' predictions scaled accordingly.
#'
#' The default tunes the ridge value because that predicted best on real
#' data; the evidence (held-out error and time against `cv.glmnet()` and
#' other peers, on the splits the defaults were chosen on and on fresh ones)
#' is in `bench/RESULTS.md` of the source repository ("Prediction on real
#' data"), and the vignette shows a tuned fit. It costs time: on the
#' benchmark's data sets the default takes about 9 times the CPU time of
#' `cv.glmnet()` on the same folds (geometric mean; 2.1 to 23 times) and
#' `ridge = 0` about 3.2 times ("Cross-validation time" in
#' `bench/RESULTS.md`). On large dense designs most of it is R's matrix
#' products, which an optimized BLAS (such as OpenBLAS) speeds up; the folds
#' can also run in parallel (below).
#'
#' @section Folds, random numbers and parallel runs:
#' Unless `foldid` is given, rows are assigned to folds at random
#' (`sample(rep(seq_len(nfolds), length.out = n))`; no stratification). Then
#' one integer seed per fold is drawn, all from R's generator and before any
#' fit runs; every fold fit starts from its own seed (with the calling
#' session's kind of generator) and the session's generator state is put back
#' afterwards. Fits with mini-batches draw random numbers, so this makes the
#' result depend only on the seed set with [set.seed()] before the call: it
#' is the same whether the folds run one after the other, on local cores or
#' on remote machines.
#'
#' When the \pkg{future.apply} package is installed the folds run through
#' `future.apply::future_lapply()`, so they follow whatever [future::plan()]
#' is set: sequential (the default), `plan(multisession)` for local cores, or
#' a cluster or batch scheduler (\pkg{future.batchtools}). Without it they
#' run with [lapply()]. The full-data fit always runs in the calling session.
#' Workers are told the library this session loaded kelvane from, so a
#' package installed in a project library (loaded with
#' `library(kelvane, lib.loc = ...)`) works on new worker processes too. A
#' worker that dies stops the cross-validation with an error that says so.
#'
#' @param x,y Design and response, as for [fsa()].
#' @param formula,data,subset,weights,offset,na.action The formula interface,
#'   as for [fsa()]: the formula is expanded into a design once, and the
#'   folds split its rows. `predict()` and `coef()` of the result then take
#'   `newdata`.
#' @param ... Further arguments of [fsa()] (`family`, `k`, `loss`,
#'   `weights`, `offset`, tuning values). Weights and offsets are split with
#'   the rows; the same path `k` is fitted in every fold.
#' @param ridge The ridge values tuned together with the support size (see
#'   Shrinkage): `"grid"` (the default grid, see Shrinkage), several
#'   numbers, or one number (`ridge = 0` cross-validates the size alone).
#' @param nfolds Number of folds, from 3 to the number of rows.
#' @param foldid Optional fold of every row: a vector of length `nrow(x)`
#'   with at least 3 distinct values (any labels). Overrides `nfolds`.
#' @param type.measure Error measure (see Measures).
#' @param progress Show a progress bar (from \pkg{cli}) while the folds run.
#'   The default shows it only in interactive sessions.
#' @return An object of class `"cv_fsa"`, a list with
#'   \item{k}{the path of support sizes.}
#'   \item{cvm, cvsd, cvup, cvlo}{the mean held-out measure per size, its
#'     standard error, and `cvm` plus and minus `cvsd`.}
#'   \item{nzero}{the number of selected features of the full-data fit per
#'     size (a sizes x ridge values matrix with several ridge values).}
#'   \item{k.min, k.1se}{the size with the best `cvm` (the smallest one on a
#'     tie) and the smallest size whose `cvm` is within one `cvsd` of it;
#'     with several ridge values, the sizes of the chosen pairs (see
#'     Shrinkage).}
#'   \item{ridge, ridge.min, ridge.1se}{with several ridge values only: the
#'     values and those of the two chosen pairs (see Shrinkage).}
#'   \item{k.smooth, ridge.smooth}{with several ridge values only: the pair
#'     with the best mean averaged over its grid neighbours (see Shrinkage).}
#'   \item{index}{the positions of the chosen points among the points of
#'     `cvm` (sizes varying fastest), named by rule: `min`, `1se` and, with
#'     several ridge values, `smooth`.}
#'   \item{name}{the measure's name, e.g. "Mean-squared error"; its code is
#'     the element `type.measure`.}
#'   \item{fit}{the full-data fit, an [fsa()] object; its exact search proves
#'     the chosen points only (see Shrinkage).}
#'   \item{foldid, nfolds}{the folds used.}
#'   \item{cvraw, foldweights}{the per-fold values (folds x sizes) and the
#'     fold weights.}
#'   \item{call}{the call.}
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
  measure <- cv_resolve_measure(type.measure, args$family, args$loss_type)
  foldid <- cv_check_folds(nfolds, foldid, args$n)

  folds <- sort(unique(foldid))
  seeds <- sample.int(.Machine$integer.max, length(folds))

  # The folds run first and leave R's generator as they found it: the
  # full-data fit after them draws what it would have drawn first.
  task <- list(args = args, foldid = foldid, rng_kind = RNGkind(),
               all_rows = args$family == "cox" && measure == "deviance")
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
  args$prove_points <- list(k = pairs$k[chosen], ridge = pairs$ridge[chosen])
  fit <- fsa_fit_args(args, call = fit_call, user = TRUE)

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
    name = cv_measure_label(measure, args$family), type.measure = measure,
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
# linear predictors (for the Cox deviance, those of all rows). Runs on a
# worker, so it touches nothing but its arguments and restores the RNG.
cv_fold_run <- function(j, folds, seeds, task) {
  args <- task$args
  test <- which(task$foldid == folds[j])
  train <- which(task$foldid != folds[j])
  runs <- fsa_with_seed(seeds[j], task$rng_kind,
                        fsa_runs(fsa_subset_args(args, train), user = FALSE)$runs)
  rows <- if (task$all_rows) seq_len(args$n) else test
  # The rows were checked with the data, so they go straight to the product.
  offset <- if (is.null(args$offset)) NULL else args$offset[rows, , drop = FALSE]
  list(test = test, rows = rows, link = cv_runs_link(runs, design_rows(args$x, rows), offset))
}

# The linear predictors of the rows `newx` at every point of a fold's runs
# (fsa_runs()), n x m x (sizes x ridge values), the sizes varying fastest:
# straight from the coefficients the search (or the annealing) left, as the
# fit object would predict, without building it.
cv_runs_link <- function(runs, newx, offset) {
  pts <- fsa_runs_points(runs)
  # the columns some point uses, taken from the design once
  used <- sort(unique(unlist(lapply(pts, `[[`, "sel"))))
  xu <- design_cols(newx, used)
  n <- nrow(newx)
  out <- array(0, c(n, ncol(pts[[1]]$b), length(pts)))
  for (q in seq_along(pts)) {
    pt <- pts[[q]]
    f <- as.matrix(xu[, match(pt$sel, used), drop = FALSE] %*% pt$b) + rep(pt$a0, each = n)
    out[, , q] <- if (is.null(offset)) f else f + offset
  }
  out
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
