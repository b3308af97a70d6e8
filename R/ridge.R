# Several ridge values: one path of support sizes per value, addressed by
# both k and ridge.

# The default grid of ridge values: multiples of the null deviance per
# observation (twice the null loss minus the saturated loss; the variance
# of y for "gaussian"), so that the grid follows the scale of the data. Half
# a decade apart, so that neighbouring values give similar fits (the
# cross-validated choice averages over neighbours, see cv_pick()).
fsa_ridge_factors <- c(0, 0.01, 0.03, 0.1, 0.3, 1)

fsa_default_ridge <- function(args) {
  ref <- fsa_reference_losses(args)
  scale <- 2 * (ref$null - ref$sat)
  if (!is.finite(scale) || scale <= 0) scale <- 1
  signif(fsa_ridge_factors * scale, 3)
}

# Checks `ridge`: a number >= 0, several (sorted, duplicates removed: one
# path per value), or "grid" for the default grid (computed by `grid()` from
# the checked arguments).
check_ridge <- function(ridge, grid) {
  if (identical(ridge, "grid")) return(grid())
  if (is.numeric(ridge) && length(ridge) > 1) {
    if (anyNA(ridge) || any(!is.finite(ridge)) || any(ridge < 0)) {
      fsa_stop("ridge must hold finite numbers >= 0 (one path per value)")
    }
    return(sort(unique(as.double(ridge))))
  }
  if (is.character(ridge)) {
    fsa_stop("ridge must be a number >= 0, several of them, or \"grid\" for a grid ",
             "scaled to the data")
  }
  check_number(ridge, "ridge", lower = 0)
}

# One fit per ridge value.
fsa_fit_grid <- function(args, call, user) {
  fits <- lapply(args$control$ridge, function(r) {
    a <- args
    a$control$ridge <- r
    fsa_fit_args(a, call = call, user = user)
  })
  structure(list(
    fits = fits, ridge = args$control$ridge, k = args$k, family = args$family,
    loss_type = args$loss_type, call = call
  ), class = "fsa_grid")
}

ridge_list <- function(grid) paste(signif(grid, 3), collapse = ", ")

# Position of the fit of a ridge value: it must be one of the grid's.
fsa_grid_index <- function(object, ridge) {
  grid <- object$ridge
  if (is.null(ridge)) {
    fsa_stop("this fit has one path per ridge value: give ridge, one of ", ridge_list(grid))
  }
  if (!is.numeric(ridge) || length(ridge) != 1 || is.na(ridge)) {
    fsa_stop("ridge must be one of the fitted values: ", ridge_list(grid))
  }
  j <- ridge_position(grid, ridge)
  if (is.na(j)) {
    fsa_stop("ridge = ", format(ridge), " was not fitted; use one of ", ridge_list(grid))
  }
  j
}

# Position of a value in a grid of ridge values, up to rounding; NA if absent.
ridge_position <- function(grid, value) {
  j <- which(abs(grid - value) <= 1e-10 * pmax(1, abs(grid)))
  if (length(j)) j[1] else NA_integer_
}

#' Fits with several ridge values
#'
#' [fsa()] with a vector `ridge` (or `ridge = "grid"`) fits one path of
#' support sizes per ridge value and returns an object of class
#' `"fsa_grid"`: a list with `fits` (one [fsa()] fit per value), `ridge`
#' (the values, increasing), `k` (the path, the same for every value) and
#' `call`. `coef()` and `predict()` address a point by both `k` and `ridge`;
#' every other method of a single fit applies to `fit$fits[[j]]`.
#'
#' @param object,x An `"fsa_grid"` object.
#' @param k Support sizes of the path (see [predict.fsa()]).
#' @param ridge One of the fitted ridge values.
#' @param newx Design to predict for, as for [predict.fsa()].
#' @param digits Significant digits.
#' @param ... Passed to [predict.fsa()], [coef.fsa()] or [plot.fsa()].
#' @return `coef()` and `predict()`: as for [fsa()] fits. `print()` and
#'   `plot()`: `x`, invisibly.
#' @examples
#' fit <- fsa(bloodbrain$x, bloodbrain$y, k = c(20, 10, 5), ridge = c(0, 0.01, 0.1))
#' fit
#' coef(fit, k = 5, ridge = 0.01)[1:6, ]
#' predict(fit, bloodbrain$x[1:3, ], k = 10, ridge = 0.1)
#' @name fsa_grid
NULL

#' @rdname fsa_grid
#' @export
coef.fsa_grid <- function(object, k = NULL, ridge = NULL, ...) {
  stats::coef(object$fits[[fsa_grid_index(object, ridge)]], k = k, ...)
}

#' @rdname fsa_grid
#' @export
predict.fsa_grid <- function(object, newx, k = NULL, ridge = NULL, ...) {
  stats::predict(object$fits[[fsa_grid_index(object, ridge)]], newx, k = k, ...)
}

#' @rdname fsa_grid
#' @export
print.fsa_grid <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Percentage of deviance explained, one column per ridge value:\n\n")
  tab <- data.frame(k = x$k, df = as.integer(x$fits[[1]]$df))
  for (j in seq_along(x$ridge)) {
    tab[[paste0("ridge=", signif(x$ridge[j], 3))]] <-
      round(100 * as.double(x$fits[[j]]$dev.ratio), 2)
  }
  print(tab, row.names = FALSE)
  cat("\n")
  invisible(x)
}

#' @rdname fsa_grid
#' @export
plot.fsa_grid <- function(x, ridge = x$ridge[1], ...) {
  graphics::plot(x$fits[[fsa_grid_index(x, ridge)]], ...)
  invisible(x)
}
