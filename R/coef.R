#' Coefficients of a fitted path
#'
#' @param object A fit from [fsa()].
#' @param k Support sizes of the path points to return; `NULL` returns the
#'   whole path. A size that is not on the path gives the nearest path point
#'   (the smaller one on a tie) with a warning naming the size used, as in
#'   [predict.fsa()]; the column names show the points returned.
#' @param ridge Ridge values of the points, for a fit with several (see
#'   [predict.fsa()]).
#' @param ... Not used: an argument the method does not know (such as
#'   glmnet's `s` or `lambda`) is an error that names it.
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
coef.fsa <- function(object, k = NULL, ridge = NULL, ...) {
  fsa_method_dots("coef()", ...)
  stats::predict(object, k = k, ridge = ridge, type = "coefficients")
}

#' @rdname predict.cv_fsa
#' @export
coef.cv_fsa <- function(object, k = "k.1se", ridge = NULL, ...) {
  do.call(stats::coef, c(list(object$fit), cv_chosen_point(object, k, ridge), list(...)))
}
