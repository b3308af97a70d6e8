#' Predictions and coefficients of a fitted path
#'
#' @param object A fit from [fsa()].
#' @param newx Design to predict for: a base matrix, a numeric data frame or
#'   a sparse matrix (which stays sparse). For a fit from a formula, a data
#'   frame given here is taken as `newdata` (as `predict(glm_fit, df)` does). When both `x` and `newx` have
#'   column names, the columns are matched by name (in any order; missing or
#'   unknown names are an error that lists them); otherwise `newx` must hold
#'   the columns of `x` in the same order. Not needed for `type =
#'   "coefficients"` or `"nonzero"`.
#' @param k Support sizes of the path points to use, as requested in the fit
#'   (`fit$k`, like abess's `support.size`). A value that is not on the path
#'   selects the nearest path point (the smaller one on a tie) with a warning
#'   that names the size asked for and the size used; the names of the
#'   result show the points used. There is no interpolation between path
#'   points. `NULL` uses the whole path.
#' @param ridge Ridge values of the points to use, for a fit with several
#'   (see [fsa()]): needed there whenever `k` is given (the error names the
#'   fitted values); `NULL` with `k = NULL` uses every point. A fit with one
#'   ridge value accepts that value or `NULL`.
#' @param type `"link"`: the linear predictor. `"response"`: the fitted mean
#'   (`"gaussian"`, `"mgaussian"`: the linear predictor; `"poisson"`: its
#'   exponential; `"binomial"` with the logistic loss: the probability of the
#'   second class; `"multinomial"`: the class probabilities; `"cox"`: the
#'   relative risk `exp(link)`). `"class"` (`"binomial"` and `"multinomial"`):
#'   the predicted class, in the user's own labels. `"coefficients"`: the
#'   intercept and coefficients. `"nonzero"`: the selected features.
#' @param newoffset Offset for `newx`; required when the fit used an offset.
#'   With `newdata` it replaces the offset evaluated in `newdata`.
#' @param newdata For a fit from a formula: a data frame with the variables
#'   of the formula's right-hand side, from which the design is rebuilt with
#'   the fit's terms, factor levels and contrasts (instead of `newx`). A
#'   factor level the fit did not see, or a missing variable, is an error.
#'   The offset of the fit (`offset()` terms and the `offset` argument) is
#'   evaluated in `newdata`, as [stats::predict.lm()] does.
#' @param ... Not used: an argument the method does not know (such as
#'   glmnet's `s` or `lambda`) is an error that names it.
#' @return For `type = "link"` and `"response"`: an n x (path points) matrix;
#'   for `"multinomial"` and `"mgaussian"` an n x K x (path points) array,
#'   or an n x K matrix when a single `k` is asked for. For `"class"`: an
#'   n x (path points) matrix of class labels (character for factor
#'   responses, logical or numeric otherwise). For `"coefficients"`: a sparse
#'   (p + 1) x (path points) matrix whose first row is the intercept, or a
#'   list of them (one per class or response); for `"cox"`, which has no
#'   intercept, a p x (path points) matrix. For `"nonzero"`: a list with
#'   the selected column numbers (named by column) of each path point.
#' @examples
#' # From a formula, predictions from a data frame
#' fit <- fsa(Sepal.Length ~ ., data = iris, k = 3:1)
#' predict(fit, newdata = iris[c(1, 51, 101), ], k = 2)
#'
#' # From a design matrix
#' set.seed(2)
#' x <- matrix(rnorm(100 * 10), 100, 10)
#' y <- rpois(100, exp(0.5 * x[, 1]))
#' fit <- fsa(x, y, family = "poisson", k = c(5, 1))
#' predict(fit, x[1:3, ], type = "response")
#' predict(fit, k = 1, type = "nonzero")
#' # Sparse designs stay sparse
#' xs <- Matrix::Matrix(x * (abs(x) > 1), sparse = TRUE)
#' sfit <- fsa(xs, y, family = "poisson", k = 2)
#' predict(sfit, xs[1:3, ])
#' @export
predict.fsa <- function(object, newx, k = NULL, ridge = NULL,
                        type = c("link", "response", "class", "coefficients", "nonzero"),
                        newoffset = NULL, newdata = NULL, ...) {
  fsa_method_dots("predict()", ...)
  type <- fsa_match_arg(type, "type")
  idx <- fsa_point_index(object, k, ridge)
  if (type == "coefficients") return(fsa_coef_matrix(object, idx))
  if (type == "nonzero") return(object$selected[idx])
  if (type == "class") {
    fsa_stop("type = \"class\" is only available for the binomial and multinomial ",
             "families; this fit is ", object$family)
  }
  # glm's habit: a fit from a formula takes the data frame given in place
  # of newx as newdata.
  if (!missing(newx) && is.data.frame(newx) && !is.null(object$terms) && is.null(newdata)) {
    newdata <- newx
    newx <- NULL
  }
  if (!is.null(newdata)) {
    if (!missing(newx) && !is.null(newx)) fsa_stop("give either newx or newdata, not both")
    nd <- fsa_newdata(object, newdata, newoffset)
    newx <- nd$x
    newoffset <- nd$offset
  } else if ((missing(newx) || is.null(newx)) && !is.null(object$terms)) {
    fsa_stop("newdata is missing; give the data frame to predict for")
  }
  fsa_link(object, newx, idx, newoffset)
}

#' @rdname predict.fsa
#' @export
predict.binomial_fsa <- function(object, newx, k = NULL, ridge = NULL,
                                 type = c("link", "response", "class", "coefficients",
                                          "nonzero"),
                                 newoffset = NULL, newdata = NULL, ...) {
  type <- fsa_match_arg(type, "type")
  if (!type %in% c("response", "class")) return(NextMethod())
  if (type == "response" && !fsa_fit_family(object)$likelihood) {
    fsa_stop("type = \"response\" gives probabilities only for loss = \"logistic\"; ",
             "this fit used loss = \"", object$loss_type, "\": use type = \"link\" or \"class\"")
  }
  f <- NextMethod(type = "link")
  if (type == "response") return(fsa_fit_family(object)$mean(f))
  cls <- object$response$classes
  out <- matrix(cls[ifelse(f > 0, 2L, 1L)], nrow(f), ncol(f), dimnames = dimnames(f))
  out
}

#' @rdname predict.fsa
#' @export
predict.poisson_fsa <- function(object, newx, k = NULL, ridge = NULL,
                                type = c("link", "response", "class", "coefficients",
                                         "nonzero"),
                                newoffset = NULL, newdata = NULL, ...) {
  type <- fsa_match_arg(type, "type")
  if (type != "response") return(NextMethod())
  fsa_fit_family(object)$mean(NextMethod(type = "link"))
}

# The Cox relative risk is exp(link), as the Poisson mean is: the family's
# mean gives both.
#' @rdname predict.fsa
#' @export
predict.cox_fsa <- predict.poisson_fsa

#' @rdname predict.fsa
#' @export
predict.multinomial_fsa <- function(object, newx, k = NULL, ridge = NULL,
                                    type = c("link", "response", "class", "coefficients",
                                             "nonzero"),
                                    newoffset = NULL, newdata = NULL, ...) {
  type <- fsa_match_arg(type, "type")
  if (!type %in% c("response", "class")) return(NextMethod())
  f <- NextMethod(type = "link")
  single <- length(dim(f)) == 2
  if (single) {
    point <- names(object$loss)[fsa_point_index(object, k, ridge, quiet = TRUE)]
    f <- array(f, c(dim(f), 1), c(dimnames(f), list(point)))
  }
  prob <- f
  fam <- fsa_fit_family(object)
  for (j in seq_len(dim(f)[3])) prob[, , j] <- fam$mean(fsa_slice(f, j))
  if (type == "response") {
    return(if (single) fsa_slice(prob, 1) else prob)
  }
  cls <- object$response$classes
  out <- matrix(NA_character_, dim(f)[1], dim(f)[3],
                dimnames = list(dimnames(f)[[1]], dimnames(f)[[3]]))
  for (j in seq_len(dim(f)[3])) {
    out[, j] <- cls[max.col(fsa_slice(prob, j), ties.method = "first")]
  }
  out
}

# Slice j of an n x K x path array as an n x K matrix, also when n = 1.
fsa_slice <- function(a, j) {
  matrix(a[, , j], dim(a)[1], dim(a)[2], dimnames = dimnames(a)[1:2])
}

# Coefficients at path points idx, the intercept first (no intercept row
# for Cox, whose baseline hazard takes its place).
fsa_coef_matrix <- function(object, idx) {
  centred <- fsa_fit_family(object)$centred
  one <- function(beta, a0) {
    b <- beta[, idx, drop = FALSE]
    if (centred) return(b)
    out <- rbind(Matrix::sparseMatrix(i = rep(1L, length(idx)), j = seq_along(idx),
                                      x = as.double(a0), dims = c(1L, length(idx))), b)
    rownames(out) <- c("(Intercept)", rownames(beta))
    colnames(out) <- colnames(beta)[idx]
    methods::as(out, "CsparseMatrix")
  }
  if (is.list(object$beta)) {
    stats::setNames(lapply(seq_along(object$beta), function(r) {
      one(object$beta[[r]], object$a0[r, idx])
    }), names(object$beta))
  } else {
    one(object$beta, object$a0[idx])
  }
}

# Linear predictor at the chosen path points for a newx and newoffset given
# by the user: both are checked, then fsa_link_checked() computes it.
fsa_link <- function(object, newx, idx, newoffset) {
  newx <- check_newx(newx, object)
  n <- nrow(newx)
  m <- if (is.list(object$beta)) length(object$beta) else 1L
  if (object$offset) {
    if (is.null(newoffset)) {
      fsa_stop("newoffset is missing; the model was fitted with an offset, so ",
               "predictions need one for every row of newx")
    }
    if (is.null(dim(newoffset))) newoffset <- matrix(newoffset, ncol = 1)
    if (nrow(newoffset) != n || ncol(newoffset) != m) {
      fsa_stop("newoffset must be ", n, " x ", m, " (rows of newx by ",
               if (m == 1) "1" else "responses", ")")
    }
    if (anyNA(newoffset) || any(!is.finite(as.matrix(newoffset)))) {
      fsa_stop("newoffset has missing or infinite values")
    }
  }
  f <- fsa_link_checked(object, newx, idx, newoffset)
  if (!all(is.finite(f))) {
    warning("some predictions are not finite: newx (or newoffset) has values too large ",
            "in magnitude for the coefficients; give newx on the scale of x", call. = FALSE)
  }
  f
}

# Linear predictor of a design and offset that are already checked: an n x
# path matrix for one response, an n x K x path array (n x K matrix for one
# point) for several, named by rows, responses and points.
fsa_link_checked <- function(object, newx, idx, newoffset) {
  f <- fsa_points_link(object, newx, idx, newoffset)
  rn <- rownames(newx)
  if (!is.list(object$beta)) {
    return(matrix(f, dim(f)[1], dim(f)[3], dimnames = list(rn, colnames(object$beta)[idx])))
  }
  dimnames(f) <- list(rn, names(object$beta), colnames(object$beta[[1]])[idx])
  if (length(idx) == 1) f <- fsa_slice(f, 1)
  f
}

# The linear predictor at the points `idx` of a fit or of a table of points
# (fsa_runs_points()), for a design `newx` and an offset `newoffset` (n x
# responses; used when the points had an offset) that are already checked:
# an n x responses x points array. Prediction and cross-validation's
# held-out rows both come from here.
fsa_points_link <- function(object, newx, idx, newoffset) {
  n <- nrow(newx)
  beta <- if (is.list(object$beta)) object$beta else list(object$beta)
  a0 <- matrix(object$a0, nrow = length(beta))
  out <- if (length(beta) > 1) array(0, c(n, length(beta), length(idx)))
  for (r in seq_along(beta)) {
    b <- beta[[r]][, idx, drop = FALSE]
    # only the columns some point selected: on a tall design the product with
    # all columns would cost as much as several epochs
    used <- sort(unique(b@i)) + 1L
    f <- fsa_link_product(design_cols(newx, used), as.matrix(b[used, , drop = FALSE]),
                          as.double(a0[r, idx]))
    if (object$offset) f <- f + as.double(as.matrix(newoffset)[, r])
    # one response's matrix is the array itself, without a copy
    if (is.null(out)) {
      dim(f) <- c(n, 1L, length(idx))
      return(f)
    }
    out[, r, ] <- f
  }
  out
}

# x %*% B plus the intercepts a0 (one per column of B) for a support's
# columns x. A sparse one's product is summed per row from its stored
# entries, in their order as Matrix sums them (the same values), and only
# the rows it touches are written into the intercepts: on a tall design the
# n-row result is the cost, and Matrix's product then copies it twice.
fsa_link_product <- function(x, B, a0) {
  n <- nrow(x)
  if (!inherits(x, "dgCMatrix")) return(as.matrix(x %*% B) + rep(a0, each = n))
  f <- rep(a0, each = n)
  dim(f) <- c(n, length(a0))
  if (!length(x@x)) return(f)
  rows <- sort.int(unique.default(x@i)) + 1L
  col <- rep.int(seq_len(ncol(x)), diff(x@p))
  f[rows, ] <- rowsum(x@x * B[col, , drop = FALSE], x@i, reorder = TRUE) +
    rep(a0, each = length(rows))
  f
}

#' Coefficients and predictions of a cross-validated fit
#'
#' Use the full-data fit at a support size chosen by cross-validation:
#' `"k.1se"` (the default, the smallest support within one standard error of
#' the best) or `"k.min"` (the best), or at any size of the path.
#'
#' @param object A result of [cv_fsa()].
#' @param newx Design to predict for, as for [predict.fsa()] (or `newdata`
#'   through `...` for a fit from a formula).
#' @param k `"k.1se"`, `"k.min"`, `"k.smooth"` (when `cv_fsa()` tuned the
#'   ridge value; see its section Shrinkage), or support sizes of the path.
#' @param ridge When `cv_fsa()` tuned the ridge value: the ridge value of
#'   the point. `"k.min"`, `"k.1se"` and `"k.smooth"` bring their own
#'   (`ridge.min`, `ridge.1se`, `ridge.smooth`); one size given as a number
#'   takes the ridge value that cross-validated best at that size; several
#'   sizes need one.
#' @param ... Passed to [predict.fsa()] (`type`, `newoffset`, `newdata`) or
#'   [coef.fsa()], which refuse arguments they do not know (such as glmnet's
#'   `s`). For a fit from a formula, a data frame given in place of `newx`
#'   (`predict(cv, df)`, as with `glm()`) is taken as `newdata`.
#' @return As [predict.fsa()] and [coef.fsa()].
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(100 * 20), 100, 20)
#' y <- 2 * x[, 1] - x[, 2] + rnorm(100)
#' cv <- cv_fsa(x, y, k = c(8, 4, 2, 1), nfolds = 5)
#' coef(cv, k = "k.min")
#' predict(cv, x[1:2, ])
#' @export
predict.cv_fsa <- function(object, newx, k = "k.1se", ridge = NULL, ...) {
  design <- if (!missing(newx)) list(newx)
  do.call(stats::predict, c(list(object$fit), design, cv_chosen_point(object, k, ridge), list(...)))
}

# The point named by k for a cross-validated fit: "k.1se", "k.min",
# "k.smooth" (each with its ridge value when ridge was tuned) or sizes on
# the path.
cv_chosen_point <- function(object, k, ridge) {
  score <- if (cv_maximise(object$type.measure)) -object$cvm else object$cvm
  # the default first, as the error for an unknown name lists them
  choices <- paste0("k.", c("1se", setdiff(cv_point_names(object), "1se")))
  fsa_chosen_point(object, k, ridge, choices, score)
}
