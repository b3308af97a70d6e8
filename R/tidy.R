#' Tidy summaries of fits, cross-validations and information criteria
#'
#' Methods for the `tidy()`, `glance()` and `augment()` generics of the
#' \pkg{generics} package (re-exported here, and used by \pkg{broom}), for
#' [fsa()], [cv_fsa()] and [ic_fsa()] objects. They return data frames.
#'
#' * `tidy(<fsa>)`: one row per coefficient and path point: `k` (and
#'   `ridge` for a fit with several ridge values), `term`,
#'   `estimate`, and `class` (multinomial) or `response` (mgaussian); only
#'   the selected features and the intercept unless `return_zeros = TRUE`.
#'   The estimates are those of [coef.fsa()].
#' * `glance(<fsa>)`: one row per path point: `k` (and `ridge` for a fit
#'   with several ridge values), `df` (selected features),
#'   `edf` (degrees of freedom of [logLik.fsa()]), `loss`, `dev.ratio`,
#'   `logLik`, `AIC`, `BIC` (`NA` for the margin losses other than
#'   logistic, which are not likelihoods) and `nobs`.
#' * `augment(<fsa>)`: the data plus `.fitted` (the fitted mean, see
#'   [fitted.fsa()]) and `.resid` (residuals of the family's first type, see
#'   [residuals.fsa()]) at one size `k`; for `"multinomial"` `.fitted` is
#'   the predicted class and `.prob_<class>` columns hold the probabilities,
#'   for `"mgaussian"` there are `.fitted_<response>` and `.resid_<response>`
#'   columns. Without `newdata` the rows are the training rows (`data`, if
#'   given, is the data they came from: it must have one row per
#'   observation); with `newdata` (a data frame for a formula fit, else a
#'   design with the columns of `x`) the rows are its rows and only
#'   `.fitted` is added.
#' * `tidy(<cv_fsa>)`: one row per size (and ridge value, in a column
#'   `ridge`, when it was tuned): `k`, `estimate` (the mean
#'   held-out measure), `std.error`, `conf.low`, `conf.high` and `nzero`;
#'   `glance(<cv_fsa>)`: `k.min`, `k.1se` (with a ridge grid also their
#'   ridge values and the smoothed choice `k.smooth`, `ridge.smooth`), the
#'   measure and `nobs`.
#' * `tidy(<ic_fsa>)`: one row per point: `k` (and `ridge`), `df`, `ic`
#'   and `nzero`; `glance(<ic_fsa>)`: `k.min` (and `ridge.min`), the
#'   criterion and its value there.
#'
#' @param x An [fsa()], [cv_fsa()] or [ic_fsa()] object.
#' @param k Path sizes (`tidy()`: `NULL` for all) or the one size
#'   (`augment()`: needed when the path has several sizes).
#' @param return_zeros Also list the coefficients that are zero.
#' @param data For `augment()`: the training data, to which the columns are
#'   added.
#' @param ridge Ridge values of the points, for a fit with several (see
#'   [predict.fsa()]); `augment()` needs one.
#' @param newdata For `augment()`: new data to predict for.
#' @param ... Not used: an argument the method does not know (such as
#'   glmnet's `s`) is an error that names it.
#' @return A data frame.
#' @examples
#' fit <- fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(5, 3, 1))
#' tidy(fit)
#' glance(fit)
#' head(augment(fit, k = 3, data = mtcars))
#' @name fsa-tidiers
NULL

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' @rdname fsa-tidiers
#' @export
tidy.fsa <- function(x, k = NULL, ridge = NULL, return_zeros = FALSE, ...) {
  fsa_method_dots("tidy()", ...)
  cf <- stats::coef(x, k = k, ridge = ridge)
  several <- length(fsa_ridge_values(x)) > 1
  one <- function(m) {
    pos <- match(colnames(m), names(x$loss))
    mm <- as.matrix(m)
    out <- data.frame(k = rep(x$k[pos], each = nrow(mm)), term = rep(rownames(mm), ncol(mm)),
                      estimate = as.double(mm), stringsAsFactors = FALSE)
    if (several) out <- cbind(out[1], ridge = rep(x$ridge[pos], each = nrow(mm)), out[-1])
    if (!return_zeros) out <- out[out$estimate != 0 | out$term == "(Intercept)", ]
    out
  }
  if (!is.list(cf)) return(fsa_rows(one(cf)))
  label <- fsa_fit_family(x)$label
  parts <- lapply(names(cf), function(r) {
    d <- one(cf[[r]])
    d[[label]] <- rep(r, nrow(d))
    d
  })
  fsa_rows(do.call(rbind, parts))
}

#' @rdname fsa-tidiers
#' @export
glance.fsa <- function(x, ...) {
  fsa_method_dots("glance()", ..., hint = "glance() gives one row per path point")
  margin <- !fsa_fit_family(x)$likelihood
  ll <- if (margin) rep(NA_real_, length(x$k)) else stats::logLik(x)
  edf <- if (margin) as.double(x$edf) else attr(ll, "df")
  nobs <- stats::nobs(x)
  out <- data.frame(
    k = x$k, df = as.integer(x$df), edf = edf, loss = as.double(x$loss),
    dev.ratio = as.double(x$dev.ratio), logLik = as.double(ll),
    AIC = -2 * as.double(ll) + 2 * edf, BIC = -2 * as.double(ll) + log(nobs) * edf,
    nobs = nobs
  )
  if (length(fsa_ridge_values(x)) > 1) out <- cbind(out[1], ridge = x$ridge, out[-1])
  fsa_rows(out)
}

#' @rdname fsa-tidiers
#' @export
augment.fsa <- function(x, k = NULL, ridge = NULL, data = NULL, newdata = NULL, ...) {
  fsa_method_dots("augment()", ...)
  sizes <- fsa_path_sizes(x)
  values <- fsa_ridge_values(x)
  if (is.null(k)) {
    if (length(sizes) > 1) {
      fsa_stop("augment() needs one support size: give k, one of ", paste(sizes, collapse = ", "))
    }
    k <- sizes
  }
  if (length(k) != 1) fsa_stop("augment() takes one support size k")
  if (is.null(ridge) && length(values) == 1) ridge <- values
  if (length(ridge) > 1) fsa_stop("augment() takes one ridge value, one of ", ridge_list(values))
  # the point is checked once here, so that a size off the path warns once
  k <- x$k[fsa_point_index(x, k, ridge)]
  fam <- fsa_fit_family(x)
  if (!is.null(newdata)) {
    out <- as.data.frame(newdata)
    type <- if (!fam$likelihood) "link" else "response"
    fitted <- if (!is.null(x$terms)) {
      stats::predict(x, newdata = newdata, k = k, ridge = ridge, type = type)
    } else {
      stats::predict(x, newdata, k = k, ridge = ridge, type = type)
    }
    resid <- NULL
  } else {
    fitted <- stats::fitted(x, k = k, ridge = ridge)
    resid <- stats::residuals(x, k = k, ridge = ridge,
                              type = fam$residual_types[1])
    n <- length(fsa_training(x)$weights)
    if (is.null(data)) {
      out <- data.frame(.row = seq_len(n))
    } else {
      out <- as.data.frame(data)
      if (nrow(out) != n) {
        fsa_stop("data has ", nrow(out), " rows but the fit has ", n,
                 " observations; give the data the fit was made from")
      }
    }
  }
  fitted <- as.matrix(fitted)
  if (fam$classes) {
    cls <- colnames(fitted)
    if (is.null(cls)) cls <- x$response$classes
    out$.fitted <- cls[max.col(fitted, ties.method = "first")]
    for (j in seq_along(cls)) out[[paste0(".prob_", cls[j])]] <- fitted[, j]
  } else if (fam$several) {
    rn <- names(x$beta)
    for (j in seq_along(rn)) {
      out[[paste0(".fitted_", rn[j])]] <- fitted[, j]
      if (!is.null(resid)) out[[paste0(".resid_", rn[j])]] <- as.matrix(resid)[, j]
    }
  } else {
    out$.fitted <- as.double(fitted)
    if (!is.null(resid)) out$.resid <- as.double(resid)
  }
  fsa_rows(out)
}

#' @rdname fsa-tidiers
#' @export
tidy.cv_fsa <- function(x, ...) {
  fsa_method_dots("tidy()", ..., hint = "tidy() of a cross-validation gives every point")
  nr <- max(1L, length(x$ridge))
  out <- data.frame(k = rep(x$k, nr), estimate = as.double(x$cvm),
                    std.error = as.double(x$cvsd), conf.low = as.double(x$cvlo),
                    conf.high = as.double(x$cvup), nzero = as.integer(x$nzero))
  if (!is.null(x$ridge)) out <- cbind(out[1], ridge = rep(x$ridge, each = length(x$k)), out[-1])
  fsa_rows(out)
}

#' @rdname fsa-tidiers
#' @export
glance.cv_fsa <- function(x, ...) {
  fsa_method_dots("glance()", ..., hint = "glance() takes the object alone")
  out <- data.frame(k.min = x$k.min, k.1se = x$k.1se, measure = x$name,
                    nobs = length(x$foldid), stringsAsFactors = FALSE)
  if (!is.null(x$ridge)) {
    out <- cbind(out[1:2], ridge.min = x$ridge.min, ridge.1se = x$ridge.1se,
                 k.smooth = x$k.smooth, ridge.smooth = x$ridge.smooth, out[3:4])
  }
  out
}

#' @rdname fsa-tidiers
#' @export
tidy.ic_fsa <- function(x, ...) {
  fsa_method_dots("tidy()", ..., hint = "tidy() of a criterion gives every point")
  out <- data.frame(k = x$k, df = as.double(x$df), ic = as.double(x$ic),
                    nzero = as.integer(x$nzero))
  if (!is.null(x$ridge)) out <- cbind(out[1], ridge = x$ridge, out[-1])
  fsa_rows(out)
}

#' @rdname fsa-tidiers
#' @export
glance.ic_fsa <- function(x, ...) {
  fsa_method_dots("glance()", ..., hint = "glance() takes the object alone")
  out <- data.frame(k.min = x$k.min, criterion = x$criterion, ic = x$ic[[x$index]],
                    stringsAsFactors = FALSE)
  if (!is.null(x$ridge)) out <- cbind(out[1], ridge.min = x$ridge.min, out[-1])
  out
}

fsa_rows <- function(d) {
  rownames(d) <- NULL
  d
}
