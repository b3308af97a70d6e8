#' Likelihood, deviance, fitted values and residuals along a path
#'
#' The stats generics for a fit from [fsa()], per support size of the path,
#' as for a [stats::glm()] fit. Each takes `k`, the sizes to use (as in
#' [predict.fsa()]; `NULL`, the default, means the whole path) and, for a
#' fit with several ridge values, `ridge`: with one point the result has
#' the shape of the glm method's, with several one value (or column) per
#' point.
#'
#' `deviance()` is twice the weighted training loss minus the saturated
#' model's: the residual sum of squares for `"gaussian"` (summed over the
#' responses for `"mgaussian"`), the binomial, Poisson and multinomial
#' deviances, and the Breslow partial-likelihood deviance for `"cox"`; for
#' the margin losses other than logistic, twice the total loss.
#'
#' `logLik()` gives a `"logLik"` object with one value per size, so that
#' [stats::AIC()] and [stats::BIC()] give one value per size too; it prints
#' as a table of the sizes with their log-likelihood and `df`. Its `df`
#' attribute counts the coefficients of the selected columns and the
#' intercepts (for `"multinomial"` one class fewer, since the probabilities
#' do not change when all classes shift together), plus the residual
#' variance for `"gaussian"` (one per response for `"mgaussian"`), as
#' `logLik()` of [stats::lm()] does. A fit with a ridge penalty counts the
#' effective number of coefficients instead: the trace of \eqn{H^{-1} (H -
#' P)}, where \eqn{H} is the penalised Hessian of the loss on the support at
#' the solution and \eqn{P} the penalty's (the trace of the hat matrix for
#' squared error). The Gaussian log-likelihood is that of [stats::lm()] with
#' the same weights (the variance estimated by maximum likelihood); the
#' Poisson one includes the \eqn{\log y!} terms; the Cox one is the Breslow
#' partial log-likelihood. The margin losses other than logistic are not
#' likelihoods, and `logLik()` refuses them. `nobs()` counts the rows with a
#' positive weight.
#'
#' `fitted()` gives the fitted mean on the training rows: as
#' `predict(type = "response")` (for `"cox"` the relative risk
#' \eqn{e^{\eta}}; for the margin losses other than logistic, the score).
#'
#' `residuals()` types, as for [stats::glm()]: `"deviance"` (signed square
#' roots of the weighted deviance contributions), `"pearson"`, `"working"`
#' and `"response"` (`y` minus the fitted mean; binomial `y` as 0/1). For
#' `"mgaussian"` and `"multinomial"` the result has one column per response
#' or class (multinomial: `"response"` only). For `"cox"` the types are
#' `"martingale"` (the default, as for [survival::coxph()]) and
#' `"deviance"`, with Breslow ties. The margin losses other than logistic
#' have `"response"` only (0/1 minus the predicted class). Without `type`,
#' each family gets its first type, the one `augment()` puts in `.resid`.
#'
#' These methods need the training data, which [fsa()] keeps in the fit
#' (`fit$training`: response, weights, offset and the linear predictor of
#' every size, n x path values).
#'
#' @param object A fit from [fsa()].
#' @param k Support sizes of the path points to use; `NULL` for all.
#' @param ridge Ridge values of the points, for a fit with several (see
#'   [predict.fsa()]); `NULL` with `k = NULL` uses every point.
#' @param type The type of residuals (see Details).
#' @param ... Not used: an argument the method does not know (such as
#'   glmnet's `s`) is an error that names it.
#' @return `deviance()`: a named vector, one value per size. `logLik()`: a
#'   `"logLik"` object (a vector over the sizes) with attributes `df` and
#'   `nobs`. `nobs()`: a number. `fitted()` and `residuals()`: a vector (one
#'   size, one response) or a matrix with one column per size (or per
#'   response or class for one size), or an n x K x sizes array.
#' @examples
#' fit <- fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = c(10, 5, 3, 2, 1))
#' deviance(fit)
#' AIC(fit)            # one value per size
#' BIC(fit)
#' logLik(fit, k = 3)
#' head(residuals(fit, k = 3))
#' # At all ten columns the fit is the least-squares fit
#' all.equal(unname(logLik(fsa(as.matrix(mtcars[, -1]), mtcars$mpg, k = 10))),
#'           as.numeric(logLik(lm(mpg ~ ., mtcars))))
#' @name fsa-likelihood
NULL

# The training data of a fit, or a clear error for a fit that has none.
fsa_training <- function(object) {
  tr <- object$training
  if (is.null(tr)) {
    fsa_stop("this fit keeps no training data (it is a cross-validation fold's fit, ",
             "or was made by an older version); refit it with fsa()")
  }
  tr
}

# The n x m linear predictor of the training rows at path position j.
fsa_training_link <- function(tr, j) {
  l <- tr$link
  matrix(l[, , j], dim(l)[1], dim(l)[2])
}

fsa_likelihood_family <- function(object, what) {
  if (!fsa_fit_family(object)$likelihood) {
    fsa_stop(what, " is not available for loss = \"", object$loss_type, "\": the margin ",
             "losses are not likelihoods; compare sizes with deviance() or cv_fsa()")
  }
}

#' @rdname fsa-likelihood
#' @export
deviance.fsa <- function(object, k = NULL, ridge = NULL, ...) {
  fsa_method_dots("deviance()", ...)
  idx <- fsa_point_index(object, k, ridge)
  tr <- fsa_training(object)
  sw <- sum(tr$weights)
  dev <- 2 * sw * (object$loss[idx] - object$satloss)
  stats::setNames(as.double(dev), names(object$loss)[idx])
}

#' @rdname fsa-likelihood
#' @export
logLik.fsa <- function(object, k = NULL, ridge = NULL, ...) {
  fsa_method_dots("logLik()", ...)
  fsa_likelihood_family(object, "logLik()")
  idx <- fsa_point_index(object, k, ridge)
  tr <- fsa_training(object)
  w <- tr$weights
  y <- tr$y
  nobs <- sum(w > 0)
  fam <- fsa_fit_family(object)
  ll <- vapply(idx, function(j) fam$loglik(fsa_training_link(tr, j), y, w), numeric(1))
  df <- object$edf[idx] + fam$scale_params(y)
  structure(stats::setNames(ll, names(object$loss)[idx]), df = unname(df), nobs = nobs,
            class = c("logLik_fsa", "logLik"))
}

# Several sizes print as a table, one row per size; stats' print.logLik
# would paste their df values into one number.
#' @rdname fsa-likelihood
#' @param x A result of `logLik()`.
#' @param digits Significant digits.
#' @export
print.logLik_fsa <- function(x, digits = getOption("digits"), ...) {
  if (length(x) == 1) return(NextMethod())
  cat("'log Lik.' per support size (nobs = ", attr(x, "nobs"), "):\n", sep = "")
  print(data.frame(k = sub("^k", "", names(x)), logLik = format(c(x), digits = digits),
                   df = format(attr(x, "df"), digits = digits)), row.names = FALSE)
  invisible(x)
}

#' @rdname fsa-likelihood
#' @export
nobs.fsa <- function(object, ...) {
  fsa_method_dots("nobs()", ..., hint = "the number of observations is the same at every path point")
  sum(fsa_training(object)$weights > 0)
}

#' @rdname fsa-likelihood
#' @export
fitted.fsa <- function(object, k = NULL, ridge = NULL, ...) {
  fsa_method_dots("fitted()", ...)
  idx <- fsa_point_index(object, k, ridge)
  tr <- fsa_training(object)
  fam <- fsa_fit_family(object)
  fsa_per_size(object, idx, function(j) fam$mean(fsa_training_link(tr, j)))
}

#' @rdname fsa-likelihood
#' @export
residuals.fsa <- function(object, k = NULL, ridge = NULL,
                          type = c("deviance", "pearson", "working", "response", "martingale"),
                          ...) {
  fsa_method_dots("residuals()", ...)
  fam <- fsa_fit_family(object)
  allowed <- fam$residual_types
  type <- if (missing(type)) allowed[1] else fsa_match_arg(type, "type")
  idx <- fsa_point_index(object, k, ridge)
  tr <- fsa_training(object)
  if (!type %in% allowed) {
    what <- if (!fam$likelihood) paste0("loss = \"", object$loss_type, "\"")
            else paste0("family = \"", object$family, "\"")
    fsa_stop("residuals of type \"", type, "\" are not available for ", what, "; use type = ",
             paste0("\"", allowed, "\"", collapse = " or "))
  }
  fsa_per_size(object, idx, function(j) {
    fam$residuals(type, fsa_training_link(tr, j), tr$y, tr$weights)
  })
}

# Results of `one(j)` (an n x m matrix) over path positions `idx`: a vector
# (one size, one response), an n x m matrix (one size, several), an n x
# sizes matrix (one response) or an n x m x sizes array.
fsa_per_size <- function(object, idx, one) {
  parts <- lapply(idx, function(j) as.matrix(one(j)))
  n <- nrow(parts[[1]])
  m <- ncol(parts[[1]])
  knames <- names(object$loss)[idx]
  rn <- rownames(object$training$link)
  if (length(idx) == 1) {
    out <- parts[[1]]
    if (m == 1) return(stats::setNames(as.double(out), rn))
    colnames(out) <- fsa_response_labels(object)
    return(out)
  }
  if (m == 1) return(matrix(unlist(parts), n, length(idx), dimnames = list(rn, knames)))
  array(unlist(parts), c(n, m, length(idx)), list(rn, fsa_response_labels(object), knames))
}

fsa_response_labels <- function(object) {
  if (is.list(object$beta)) names(object$beta) else NULL
}
