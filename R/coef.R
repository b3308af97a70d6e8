#' Coefficients of a fitted path
#'
#' @param object A fit from [fsa()].
#' @param k Support sizes of the path points to return; `NULL` returns the
#'   whole path. A size that is not on the path gives the nearest path point
#'   (the smaller one on a tie) with a message naming the size used, as in
#'   [predict.fsa()]; the column names show the sizes returned.
#' @param ... Passed to [predict.fsa()].
#' @return A sparse (p + 1) x (path points) matrix whose first row is the
#'   intercept, or, for `"multinomial"` and `"mgaussian"`, a list of such
#'   matrices, one per class or response. A `"cox"` model has no intercept:
#'   its matrix has the p rows of the coefficients only.
#' @examples
#' fit <- fsa(mpg ~ ., data = mtcars)
#' coef(fit, k = 3)
#'
#' set.seed(3)
#' x <- matrix(rnorm(80 * 10), 80, 10, dimnames = list(NULL, paste0("g", 1:10)))
#' y <- 2 * x[, "g3"] + rnorm(80)
#' fit <- fsa(x, y, k = c(4, 1))
#' coef(fit, k = 1)
#' @export
coef.fsa <- function(object, k = NULL, ...) {
  stats::predict(object, k = k, type = "coefficients", ...)
}

#' @rdname predict.cv_fsa
#' @export
coef.cv_fsa <- function(object, k = "k.1se", s = NULL, ridge = NULL, ...) {
  if (!is.null(s)) k <- s
  do.call(stats::coef, c(list(object$fit), cv_resolve_k(object, k, ridge), list(...)))
}
