#' Choose the support size by an information criterion
#'
#' Scores every size of a fitted path by an information criterion, computed
#' from [logLik.fsa()] (the log-likelihood at the refined coefficients and
#' its degrees of freedom \eqn{df}), and picks the size with the smallest
#' value, without cross-validation. The result works like a [cv_fsa()]
#' object: `coef()`, `predict()`, `print()` and `plot()` use the chosen size
#' `k.min`.
#'
#' With \eqn{\ell} the log-likelihood, \eqn{n} the number of observations
#' with a positive weight, \eqn{p} the number of columns of the design and
#' \eqn{s} the number of selected features:
#' * `"aic"`: \eqn{-2\ell + 2\,df} (Akaike, 1974).
#' * `"bic"`: \eqn{-2\ell + \log(n)\,df} (Schwarz, 1978).
#' * `"ebic"`: \eqn{-2\ell + \log(n)\,df + 2\gamma\log\binom{p}{s}}, the
#'   extended BIC of Chen and Chen (2008), which also counts the number of
#'   models of each size and so suits \eqn{p} much larger than \eqn{n};
#'   `gamma` in \[0, 1\], default 1 (0 gives the BIC).
#' * `"gic"`: \eqn{-2\ell + \log(p)\log(\log n)\,df}, the generalized
#'   information criterion of Fan and Tang (2013) for high-dimensional
#'   designs.
#'
#' The margin losses other than logistic have no likelihood, so no
#' criterion applies to them; use [cv_fsa()].
#'
#' @param fit A fit from [fsa()].
#' @param criterion The criterion (see Details).
#' @param gamma The \eqn{\gamma} of `"ebic"`.
#' @return An object of class `"ic_fsa"`: a list with `k` (the size of
#'   every point of the fit), `ic` (the criterion per point), `criterion`,
#'   `gamma`, `k.min` (the size with the smallest value; the smaller size,
#'   then the larger ridge value, on a tie), `index` (its position),
#'   `nzero` (selected features per point), `df` (the degrees of freedom
#'   used), `name` (the criterion's label) and `fit`; for a fit with several
#'   ridge values (see [fsa()]) also `ridge` (per point) and `ridge.min`,
#'   the ridge value of the chosen point: the criterion compares all points,
#'   their effective degrees of freedom counting the shrinkage.
#' @references
#' Akaike, H. (1974). A new look at the statistical model identification.
#' *IEEE Transactions on Automatic Control*, 19, 716--723.
#'
#' Schwarz, G. (1978). Estimating the dimension of a model. *The Annals of
#' Statistics*, 6, 461--464.
#'
#' Chen, J. and Chen, Z. (2008). Extended Bayesian information criteria for
#' model selection with large model spaces. *Biometrika*, 95, 759--771.
#'
#' Fan, Y. and Tang, C. Y. (2013). Tuning parameter selection in high
#' dimensional penalized likelihood. *Journal of the Royal Statistical
#' Society, Series B*, 75, 531--552.
#' @seealso [cv_fsa()] to choose by cross-validation, [logLik.fsa()].
#' @examples
#' fit <- fsa(bloodbrain$x, bloodbrain$y, k = c(30, 20, 15, 10, 7, 5, 3, 2, 1))
#' ic <- ic_fsa(fit)
#' ic
#' coef(ic)[coef(ic)[, 1] != 0, , drop = FALSE]
#' ic_fsa(fit, "bic")$k.min
#' plot(ic)
#' @export
ic_fsa <- function(fit, criterion = c("ebic", "bic", "aic", "gic"), gamma = 1) {
  if (!inherits(fit, "fsa")) fsa_stop("fit must be a result of fsa()")
  criterion <- check_choice(criterion, c("ebic", "bic", "aic", "gic"), "criterion")
  gamma <- check_number(gamma, "gamma", lower = 0, upper = 1)
  ll <- stats::logLik(fit)
  df <- attr(ll, "df")
  n <- attr(ll, "nobs")
  p <- fit$dim[1]
  s <- as.double(fit$df)
  penalty <- switch(criterion,
    aic = 2 * df,
    bic = log(n) * df,
    ebic = log(n) * df + 2 * gamma * lchoose(p, s),
    gic = log(p) * log(log(n)) * df
  )
  ic <- stats::setNames(-2 * as.double(ll) + penalty, names(fit$loss))
  ok <- which(is.finite(ic))
  if (!length(ok)) fsa_stop("the criterion is not finite at any size of the path")
  best <- ok[ic[ok] == min(ic[ok])]
  ridge <- fsa_point_ridge(fit)
  i <- best[order(fit$k[best], -ridge[best])[1]]
  out <- list(
    k = fit$k, ic = ic, criterion = criterion, gamma = gamma, k.min = fit$k[i],
    index = c(min = i), nzero = fit$df, df = df,
    name = c(ebic = "EBIC", bic = "BIC", aic = "AIC", gic = "GIC")[[criterion]],
    fit = fit, call = match.call()
  )
  if (length(fsa_ridge_values(fit)) > 1) {
    out$ridge <- ridge
    out$ridge.min <- ridge[i]
  }
  structure(out, class = "ic_fsa")
}

#' @rdname ic_fsa
#' @param x,object An `"ic_fsa"` object.
#' @param digits Significant digits.
#' @param ... Passed on: to [predict.fsa()] or [coef.fsa()], or graphical
#'   parameters for `plot()`.
#' @export
print.ic_fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fsa_method_dots("print()", ..., hint = "print() takes digits")
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  what <- if (x$criterion == "ebic") sprintf("EBIC (gamma = %s)", format(x$gamma)) else x$name
  cat("Criterion: ", what, "; chosen support size k = ", x$k.min,
      if (!is.null(x$ridge)) paste0(", ridge = ", signif(x$ridge.min, 3)), "\n\n", sep = "")
  tab <- data.frame(k = x$k, df = signif(x$df, digits), value = signif(x$ic, digits),
                    chosen = ifelse(seq_along(x$k) == x$index, "<--", ""))
  names(tab)[3] <- x$name
  if (!is.null(x$ridge)) tab <- cbind(tab[1], ridge = x$ridge, tab[-1])
  print(tab, row.names = FALSE)
  cat("\n")
  invisible(x)
}

#' @rdname ic_fsa
#' @param newx Design to predict for, as for [predict.fsa()].
#' @param k The support size: `"k.min"` (the chosen one) or sizes of the
#'   path.
#' @param ridge For a fit with several ridge values: the ridge value of the
#'   point (`"k.min"` brings its own, `ridge.min`; one size alone takes the
#'   ridge value with the smallest criterion at that size).
#' @export
predict.ic_fsa <- function(object, newx, k = "k.min", ridge = NULL, ...) {
  design <- if (!missing(newx)) list(newx)
  do.call(stats::predict, c(list(object$fit), design, ic_chosen_point(object, k, ridge), list(...)))
}

#' @rdname ic_fsa
#' @export
coef.ic_fsa <- function(object, k = "k.min", ridge = NULL, ...) {
  do.call(stats::coef, c(list(object$fit), ic_chosen_point(object, k, ridge), list(...)))
}

# The point named by k: "k.min" (with its ridge value) or sizes of the path;
# one size alone, with several ridge values, takes the best-scoring one.
ic_chosen_point <- function(object, k, ridge) {
  fsa_chosen_point(object, k, ridge, "k.min", object$ic)
}
