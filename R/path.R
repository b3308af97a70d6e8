# The points of a fit and how the methods address them.
#
# A fit holds one point per pair (support size, ridge value): `fit$k` and
# `fit$ridge` give the size and the ridge value of every point, and every
# per-point element (columns of beta and a0, loss, dev.ratio, df, edf,
# selected, rows of convergence, slices of the training link) follows the
# same order: the sizes of the path, largest first, for the first ridge
# value, then for the next one. A fit with one ridge value is a path of
# sizes as before.

# The ridge value of every point; fits saved before points had one carry it
# in their control values.
fsa_point_ridge <- function(object) {
  if (!is.null(object$ridge)) return(object$ridge)
  rep(object$control$ridge[1], length(object$k))
}

# The ridge values of a fit, increasing, and its path of sizes.
fsa_ridge_values <- function(object) unique(fsa_point_ridge(object))
fsa_path_sizes <- function(object) {
  r <- fsa_point_ridge(object)
  object$k[r == r[1]]
}

# Names of the points: "k5" with one ridge value, "k5_ridge0.01" with several.
fsa_point_names <- function(k, ridge) {
  if (length(ridge) == 1) return(paste0("k", k))
  paste0("k", rep(k, length(ridge)), "_ridge", rep(ridge, each = length(k)))
}

ridge_list <- function(values) paste(signif(values, 3), collapse = ", ")

# Positions of the points at sizes `k` and ridge values `ridge` (NULL: all
# of them). A fit with several ridge values needs `ridge` whenever `k` is
# given, since a size alone names one point per ridge value. `quiet` skips
# the warning for sizes off the path (for a second lookup of the same k).
fsa_point_index <- function(object, k = NULL, ridge = NULL, quiet = FALSE) {
  values <- fsa_ridge_values(object)
  sizes <- fsa_path_sizes(object)
  if (is.null(ridge)) {
    if (length(values) > 1 && !is.null(k)) {
      fsa_stop("this fit has one path per ridge value: give ridge = one of ",
               ridge_list(values), " with k")
    }
    js <- seq_along(values)
  } else {
    js <- fsa_ridge_index(values, ridge)
  }
  ks <- if (is.null(k)) seq_along(sizes) else fsa_size_index(sizes, k, quiet)
  as.vector(outer(ks, (js - 1L) * length(sizes), `+`))
}

# Positions of ridge values among the fitted ones, up to rounding.
fsa_ridge_index <- function(values, ridge) {
  if (!is.numeric(ridge) || length(ridge) == 0 || anyNA(ridge)) {
    fsa_stop("ridge must hold fitted ridge values: ", ridge_list(values))
  }
  j <- vapply(ridge, ridge_position, integer(1), grid = values)
  if (anyNA(j)) {
    fsa_stop("ridge = ", paste(format(ridge[is.na(j)]), collapse = ", "),
             " was not fitted; use one of ", ridge_list(values))
  }
  j
}

# Position of a value in a grid of ridge values, up to rounding; NA if absent.
ridge_position <- function(grid, value) {
  j <- which(abs(grid - value) <= 1e-10 * pmax(1, abs(grid)))
  if (length(j)) j[1] else NA_integer_
}

# Positions in the path of the requested sizes: the nearest size, the
# smaller one on a tie. A size that is not on the path gives a warning that
# names the size asked for and the size used, rather than an error, so that
# a script asking for a size near the path keeps running but is told.
fsa_size_index <- function(sizes, k, quiet = FALSE) {
  if (!is.numeric(k) || length(k) == 0 || anyNA(k)) {
    fsa_stop("k must hold support sizes from the fitted path (", paste(sizes, collapse = ", "), ")")
  }
  idx <- vapply(k, function(kk) {
    d <- abs(sizes - kk)
    cand <- which(d == min(d))
    cand[which.min(sizes[cand])]
  }, integer(1))
  off <- k != sizes[idx]
  if (any(off) && !quiet) {
    several <- sum(off) > 1
    warning("k = ", paste(format(k[off]), collapse = ", "),
            if (several) " are" else " is", " not on the fitted path (",
            paste(sizes, collapse = ", "), "); using the nearest size",
            if (several) "s", ", k = ", paste(sizes[idx[off]], collapse = ", "), call. = FALSE)
  }
  idx
}

# The point named for a cross-validated or criterion-chosen fit (`object`
# has `k.min`, perhaps `k.1se`, `ridge.min`, `ridge.1se`): a chosen name
# brings its own ridge value; one size alone, on a fit with several ridge
# values, takes the ridge value whose `score` (sizes x ridge values,
# smaller is better) is best at that size. Returns the k and ridge to pass
# to the fit's methods.
fsa_chosen_point <- function(object, k, ridge, choices, score) {
  if (is.character(k)) {
    if (length(k) != 1 || !k %in% choices) {
      fsa_stop("k must be ", paste0("\"", choices, "\"", collapse = ", "),
               " or support sizes from the path (",
               paste(fsa_path_sizes(object$fit), collapse = ", "), ")")
    }
    if (!is.null(object$ridge) && is.null(ridge)) ridge <- object[[sub("^k", "ridge", k)]]
    k <- object[[k]]
  }
  values <- fsa_ridge_values(object$fit)
  if (length(values) > 1 && is.null(ridge) && is.numeric(k) && length(k) == 1) {
    i <- fsa_size_index(fsa_path_sizes(object$fit), k, quiet = TRUE)
    s <- matrix(score, ncol = length(values))[i, ]
    ridge <- values[which.min(s)]
  }
  list(k = k, ridge = ridge)
}

# The methods take `...` only because their generics do: anything landing
# there is an argument they do not know, such as glmnet's `s` or `lambda`.
# `what` names the method, `hint` says how it is told what to do.
fsa_method_dots <- function(what, ...,
                            hint = "path points are chosen by k = (support sizes) and ridge = (ridge values)") {
  if (...length() == 0) return(invisible())
  nm <- names(list(...))
  if (is.null(nm)) nm <- rep("", ...length())
  nm[nm == ""] <- "(unnamed)"
  fsa_stop(what, " does not know the argument", if (length(nm) > 1) "s", " ",
           paste(nm, collapse = ", "), ": ", hint)
}

# Graphical parameters a plot method passes on; anything else in its `...`
# is refused as fsa_method_dots() does.
fsa_plot_dots <- function(what, ..., hint) {
  nm <- names(list(...))
  known <- c(names(formals(graphics::plot.default)), names(formals(graphics::matplot)),
             get(".Pars", envir = asNamespace("graphics")))
  bad <- if (...length()) (if (is.null(nm)) rep(TRUE, ...length()) else !nm %in% known)
  if (any(bad)) do.call(fsa_method_dots, c(list(what), list(...)[bad], list(hint = hint)))
}

# The fit restricted to the points `idx` of one ridge value (for a method
# that draws one path or its trace).
fsa_subset_points <- function(object, idx) {
  ridge <- fsa_point_ridge(object)
  values <- unique(ridge)
  if (length(values) > 1 && !is.null(object$trace)) {
    object$trace <- object$trace[[match(ridge[idx[1]], values)]]
  }
  for (el in c("k", "df", "edf", "loss", "dev.ratio", "selected")) {
    object[[el]] <- object[[el]][idx]
  }
  object$ridge <- ridge[idx]
  cols <- function(b) b[, idx, drop = FALSE]
  object$beta <- if (is.list(object$beta)) lapply(object$beta, cols) else cols(object$beta)
  object$a0 <- if (is.matrix(object$a0)) cols(object$a0) else object$a0[idx]
  object$convergence <- object$convergence[idx, , drop = FALSE]
  if (!is.null(object$training)) object$training$link <- object$training$link[, , idx, drop = FALSE]
  object$dim[2] <- length(idx)
  object$control$ridge <- unique(object$ridge)
  object
}
