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
#' @return An object of class `"ic_fsa"`: a list with `k` (the path),
#'   `ic` (the criterion per size), `criterion`, `gamma`, `k.min` (the size
#'   with the smallest value; the smaller size on a tie), `index` (its
#'   position), `nzero` (selected features per size), `df` (the degrees of
#'   freedom used), `name` (the criterion's label) and `fit`.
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
  if (inherits(fit, "fsa_grid")) {
    fsa_stop("fit has one path per ridge value; score one of them, e.g. ic_fsa(fit$fits[[1]]), ",
             "or tune ridge by cv_fsa()")
  }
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
  i <- best[which.min(fit$k[best])]
  structure(list(
    k = fit$k, ic = ic, criterion = criterion, gamma = gamma, k.min = fit$k[i],
    index = c(min = i), nzero = fit$df, df = df,
    name = c(ebic = "EBIC", bic = "BIC", aic = "AIC", gic = "GIC")[[criterion]],
    fit = fit, call = match.call()
  ), class = "ic_fsa")
}

#' @rdname ic_fsa
#' @param x,object An `"ic_fsa"` object.
#' @param digits Significant digits.
#' @param ... Passed on: to [predict.fsa()] or [coef.fsa()], or graphical
#'   parameters for `plot()`.
#' @export
print.ic_fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  what <- if (x$criterion == "ebic") sprintf("EBIC (gamma = %s)", format(x$gamma)) else x$name
  cat("Criterion: ", what, "; chosen support size k = ", x$k.min, "\n\n", sep = "")
  tab <- data.frame(k = x$k, df = signif(x$df, digits), value = signif(x$ic, digits),
                    chosen = ifelse(seq_along(x$k) == x$index, "<--", ""))
  names(tab)[3] <- x$name
  print(tab, row.names = FALSE)
  cat("\n")
  invisible(x)
}

#' @rdname ic_fsa
#' @param newx Design to predict for, as for [predict.fsa()].
#' @param k The support size: `"k.min"` (the chosen one) or sizes of the
#'   path.
#' @export
predict.ic_fsa <- function(object, newx, k = "k.min", ...) {
  stats::predict(object$fit, newx, k = ic_resolve_k(object, k), ...)
}

#' @rdname ic_fsa
#' @export
coef.ic_fsa <- function(object, k = "k.min", ...) {
  stats::coef(object$fit, k = ic_resolve_k(object, k), ...)
}

ic_resolve_k <- function(object, k) {
  if (is.character(k)) {
    if (!identical(k, "k.min")) {
      fsa_stop("k must be \"k.min\" or support sizes from the path (",
               paste(object$k, collapse = ", "), ")")
    }
    return(object$k.min)
  }
  k
}
