#' Plot a fitted path or its annealing trace
#'
#' `type = "path"` draws the coefficient of every feature that is selected
#' somewhere on the path against the requested support size (0 where it is
#' not selected); `"multinomial"` and `"mgaussian"` fits get one panel per
#' class or response. `type = "trace"` draws the annealing of the first
#' target size: the coefficients of the active features over the epochs (a
#' line ends when its feature is pruned) above the number of active features
#' and the training loss per epoch. The trace needs a fit with
#' `trace = TRUE` and full-data steps (`batch_size = 0`).
#'
#' @param x A fit from [fsa()].
#' @param type `"path"` or `"trace"`.
#' @param label Label the curves with the feature names.
#' @param ... Graphical parameters passed to [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(6)
#' x <- matrix(rnorm(100 * 15), 100, 15)
#' y <- x[, 1] - x[, 2] + 0.5 * x[, 3] + rnorm(100)
#' fit <- fsa(x, y, k = c(10, 6, 3, 2, 1), trace = TRUE)
#' plot(fit)
#' plot(fit, type = "trace")
#' @export
plot.fsa <- function(x, type = c("path", "trace"), label = FALSE, ...) {
  type <- match.arg(type)
  if (type == "trace") {
    fsa_plot_trace(x, label = label, ...)
  } else {
    fsa_plot_path(x, label = label, ...)
  }
  invisible(x)
}

fsa_plot_path <- function(x, label, ...) {
  betas <- if (is.list(x$beta)) x$beta else list(x$beta)
  titles <- if (is.list(x$beta)) names(x$beta) else ""
  if (length(betas) > 1) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(length(betas)))
    on.exit(graphics::par(old))
  }
  o <- order(x$k)
  ks <- x$k[o]
  for (r in seq_along(betas)) {
    b <- as.matrix(betas[[r]])[, o, drop = FALSE]
    used <- which(rowSums(b != 0) > 0)
    if (!length(used)) used <- 1L
    vals <- t(b[used, , drop = FALSE])
    do.call(graphics::matplot, with_defaults(
      list(ks, vals, type = if (length(ks) > 1) "l" else "p", lty = 1, pch = 19,
           xlab = "Support size k", ylab = "Coefficients", main = titles[r],
           xlim = range(ks) + c(0, if (label) 0.15 * diff(range(ks)) + 0.5 else 0)),
      ...))
    graphics::abline(h = 0, col = "grey")
    if (label) {
      graphics::text(max(ks), vals[nrow(vals), ], rownames(b)[used], pos = 4, cex = 0.7)
    }
  }
}

fsa_plot_trace <- function(x, label, ...) {
  tr <- x$trace
  if (is.null(tr)) {
    fsa_stop("this fit has no trace; refit with trace = TRUE to plot the annealing")
  }
  if (!length(tr$size)) {
    fsa_stop("the trace is empty: it is recorded only for full-data epochs; ",
             "refit with batch_size = 0 and trace = TRUE")
  }
  # Epochs ended by a non-finite loss are not recorded, so number the rows by
  # the recorded epoch numbers.
  epochs <- unique(tr$iter)
  feats <- sort(unique(tr$index))
  vals <- matrix(NA_real_, length(epochs), length(feats))
  vals[cbind(match(tr$iter, epochs), match(tr$index, feats))] <- tr$value
  old <- graphics::par(mfrow = c(2, 1), mar = c(4, 4, 2, 4))
  on.exit(graphics::par(old))
  do.call(graphics::matplot, with_defaults(
    list(epochs, vals, type = "l", lty = 1, xlab = "Epoch", ylab = "Coefficients",
         main = paste0("Annealing to k = ", x$k[1])),
    ...))
  graphics::abline(h = 0, col = "grey")
  if (label) {
    last <- apply(vals, 2, function(v) max(which(!is.na(v))))
    graphics::text(epochs[last], vals[cbind(last, seq_along(feats))], x$varnames[feats],
                   pos = 4, cex = 0.7)
  }
  graphics::plot(epochs, tr$size, type = "s", xlab = "Epoch", ylab = "Active features",
                 log = if (min(tr$size) > 0 && max(tr$size) > 10 * min(tr$size)) "y" else "")
  loss <- tr$loss
  if (any(is.finite(loss))) {
    graphics::par(new = TRUE)
    graphics::plot(epochs, loss, type = "l", col = "firebrick", axes = FALSE, xlab = "",
                   ylab = "")
    graphics::axis(4, col.axis = "firebrick")
    graphics::mtext("Loss", side = 4, line = 2.5, col = "firebrick")
    graphics::legend("topright", c("active features", "loss"),
                     col = c("black", "firebrick"), lty = 1, bty = "n", cex = 0.8)
  }
}

# Graphical arguments given by the user replace the defaults of the same name.
with_defaults <- function(defaults, ...) {
  dots <- list(...)
  defaults[names(dots)] <- dots
  defaults
}

#' Plot the cross-validation curve
#'
#' Draws the mean held-out measure against the support size with error bars
#' of one standard error, and dashed vertical lines at `k.min` and `k.1se`.
#' The number of features the full-data fit selected is shown along the top.
#' The support-size axis is logarithmic when the path spans more than a
#' factor of ten.
#'
#' @param x A result of [cv_fsa()].
#' @param ... Graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(3)
#' x <- matrix(rnorm(100 * 20), 100, 20)
#' y <- x[, 1] + x[, 2] + rnorm(100)
#' plot(cv_fsa(x, y, k = c(10, 5, 3, 2, 1), nfolds = 5))
#' @export
plot.cv_fsa <- function(x, ...) {
  ok <- is.finite(x$cvm)
  k <- x$k[ok]
  lo <- ifelse(is.finite(x$cvlo[ok]), x$cvlo[ok], x$cvm[ok])
  hi <- ifelse(is.finite(x$cvup[ok]), x$cvup[ok], x$cvm[ok])
  logx <- length(k) > 1 && min(k) > 0 && max(k) > 10 * min(k)
  graphics::plot(k, x$cvm[ok], type = "n", ylim = range(lo, hi),
                 log = if (logx) "x" else "", xlab = "Support size k", ylab = x$name, ...)
  graphics::segments(k, lo, k, hi, col = "grey50")
  width <- if (logx) 0.015 else 0.01 * diff(range(k))
  if (logx) {
    graphics::segments(k * (1 - width), lo, k * (1 + width), lo, col = "grey50")
    graphics::segments(k * (1 - width), hi, k * (1 + width), hi, col = "grey50")
  } else {
    graphics::segments(k - width, lo, k + width, lo, col = "grey50")
    graphics::segments(k - width, hi, k + width, hi, col = "grey50")
  }
  graphics::points(k, x$cvm[ok], pch = 20, col = "firebrick")
  graphics::abline(v = c(x$k.min, x$k.1se), lty = 3)
  graphics::axis(3, at = k, labels = x$nzero[ok], tick = FALSE, line = -0.5, cex.axis = 0.7)
  invisible(x)
}

#' @rdname ic_fsa
#' @export
plot.ic_fsa <- function(x, ...) {
  ok <- is.finite(x$ic)
  k <- x$k[ok]
  logx <- length(k) > 1 && max(k) > 10 * min(k)
  do.call(graphics::plot, with_defaults(
    list(k, x$ic[ok], type = "b", pch = 20, col = "firebrick", log = if (logx) "x" else "",
         xlab = "Support size k", ylab = x$name),
    ...))
  graphics::abline(v = x$k.min, lty = 3)
  graphics::mtext(paste0("k.min = ", x$k.min), side = 3, at = x$k.min, line = 0.2, cex = 0.8)
  invisible(x)
}
