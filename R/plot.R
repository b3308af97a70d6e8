#' Plot a fitted path or its annealing trace
#'
#' `type = "path"` draws the coefficient of every feature that is selected
#' somewhere on the path against the support size k (0 where it is not
#' selected). `type = "trace"` draws the annealing of the first target size:
#' the coefficients of the active features over the epochs (a line ends when
#' its feature is pruned) above the number of active features and the
#' training loss per epoch. The trace needs a fit with `trace = TRUE` and
#' full-data steps (`batch_size = 0`).
#'
#' @section Reading the plot:
#' By default the coefficients are standardized: each is multiplied by the
#' scale of its column (`fit$xsd`, the weighted standard deviation), so it is
#' the change of the linear predictor per standard deviation of the feature.
#' On the input scale a column measured in small units gets a large
#' coefficient and flattens every other path near zero; standardized, the
#' paths of columns measured on different scales can be compared, which is
#' what a reader of the plot usually wants. `scale = "input"` plots the
#' coefficients as [coef()] returns them. A fit with `standardize = FALSE`
#' keeps no column scales (`fit$xsd` holds ones), so there both scales are
#' the input scale and the axis says so.
#'
#' Only the few most important paths are coloured and labelled, the others
#' are drawn in light grey: the features that stay selected down to the
#' smallest support sizes (for the trace: that stay active longest), larger
#' coefficients first on a tie. Labels sit to the right of the path, spread
#' so that they never overlap, each joined to the end of its line by a thin
#' leader. `label = FALSE` colours every path and labels none.
#'
#' `"multinomial"` and `"mgaussian"` fits get one panel per class or
#' response, titled with its name, and one legend for all panels; a feature
#' has the same colour in every panel. Multinomial panels share their
#' coefficient axis, mgaussian panels (responses on different scales) do
#' not. A `main` given for such a fit titles the whole figure (or, with one
#' title per panel, the panels).
#'
#' The support-size axis has whole-number ticks and is logarithmic when the
#' path spans more than a factor of ten (`log = ""` turns that off).
#'
#' @param x A fit from [fsa()].
#' @param type `"path"` or `"trace"`.
#' @param label Which paths to label: `TRUE` (the default) labels the 8 most
#'   important, a number labels that many, `FALSE` none.
#' @param scale (given by name) `"standardized"` (the default) plots `beta * xsd`,
#'   `"input"` the coefficients on the scale of the columns of `x`.
#' @param ridge For a fit with several ridge values: the one whose path or
#'   trace is drawn (needed there; the error names the fitted values), named
#'   in the title unless `main` is given. When one annealing served every
#'   ridge value (the default, see `ridge` in [fsa()]), its trace is the
#'   trace of every value and needs no `ridge`; the title names the value it
#'   ran at.
#' @param ... Graphical parameters passed to [graphics::matplot()]; they
#'   replace the defaults of the same name (`main`, `xlab`, `ylab`, `col`,
#'   `lwd`, `log`, `ylim`, ...). `col`, `lwd` and `lty` are recycled over
#'   the drawn paths in the order of the columns of `x`. Other arguments
#'   (such as glmnet's `s`) are an error that names them.
#' @return `x`, invisibly.
#' @seealso [plot.cv_fsa()], [plot.ic_fsa()].
#' @examples
#' set.seed(6)
#' x <- matrix(rnorm(100 * 15), 100, 15)
#' y <- x[, 1] - x[, 2] + 0.5 * x[, 3] + rnorm(100)
#' fit <- fsa(x, y, k = c(10, 6, 3, 2, 1), trace = TRUE)
#' plot(fit)
#' plot(fit, label = 3, scale = "input")
#' plot(fit, type = "trace")
#'
#' # One panel per class
#' fit3 <- fsa(as.matrix(iris[, 1:4]), iris$Species, family = "multinomial",
#'             k = 4:1, ridge = 0.01)
#' plot(fit3)
#' @export
plot.fsa <- function(x, type = c("path", "trace"), label = TRUE, ridge = NULL, ...,
                     scale = c("standardized", "input")) {
  fsa_plot_dots("plot()", ...,
                hint = "plot() of a fit takes type, label, scale, ridge and graphical parameters")
  type <- fsa_match_arg(type, "type")
  values <- fsa_ridge_values(x)
  # one annealing shared by every ridge value has one trace
  at <- if (type == "trace" && length(values) > 1 && !is.null(x$trace)) {
    vapply(x$trace, function(t) c(as.double(t$ridge), NA_real_)[1], numeric(1))
  }
  shared <- length(at) > 0 && !anyNA(at) && length(unique(at)) == 1
  if (shared && is.null(ridge)) ridge <- values[1]
  if (is.null(ridge) && length(values) > 1 || length(ridge) > 1) {
    fsa_stop("this fit has one path per ridge value: plot one of them, give ridge = one of ",
             ridge_list(values))
  }
  scale <- fsa_match_arg(scale, "scale")
  nlab <- plot_label_count(label)
  one <- x
  if (!is.null(ridge)) one <- fsa_subset_points(x, fsa_point_index(x, ridge = ridge))
  draw <- if (type == "trace") fsa_plot_trace else fsa_plot_path
  if (length(values) > 1 && !"main" %in% names(list(...))) {
    main <- if (type == "trace" && !is.null(one$trace$ridge)) {
      paste0("annealing at ridge = ", plot_num(one$trace$ridge),
             if (shared) ", shared by every ridge value")
    } else paste("ridge =", plot_num(ridge))
    draw(one, nlab, scale, main = main, ...)
  } else {
    draw(one, nlab, scale, ...)
  }
  invisible(x)
}

# How many paths to label: TRUE labels the 8 most important, a number that
# many, FALSE none.
plot_label_count <- function(label) {
  if (is.logical(label) && length(label) == 1 && !is.na(label)) {
    return(if (label) 8L else 0L)
  }
  if (!is.numeric(label) || length(label) != 1 || !is.finite(label) || label < 0 ||
      label != round(label)) {
    fsa_stop("label must be TRUE, FALSE or the number of paths to label")
  }
  as.integer(min(label, .Machine$integer.max))
}

# The factor of every column (its scale, or 1) and the axis title.
plot_coef_scale <- function(x, scale) {
  std <- scale == "standardized" && !isFALSE(x$control$standardize)
  list(mult = if (std) x$xsd else rep(1, length(x$xsd)),
       ylab = if (std) "Standardized coefficients" else "Coefficients")
}

# Ranks features: first by `first` (smaller is more important), then by
# the size of their coefficients; returns positions.
plot_rank <- function(first, size) order(first, -size)

# Colours and widths of m features of which `lab` (positions, most important
# first) are labelled: the labelled ones get distinct colours, the others
# light grey; with nothing to label every feature gets a colour.
plot_feature_style <- function(m, lab, nlab) {
  if (nlab == 0L) {
    return(list(col = plot_palette(m), lwd = rep(1, m)))
  }
  col <- rep("grey78", m)
  lwd <- rep(1, m)
  col[lab] <- plot_palette(length(lab))
  lwd[lab] <- 2
  list(col = col, lwd = lwd)
}

plot_palette <- function(n) {
  base <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9",
            "#000000", "#8C564B", "#7F3C8D", "#4D7F17")
  if (n <= length(base)) base[seq_len(n)] else grDevices::hcl.colors(n, "Dark 3")
}

# Whole-number ticks between lo and hi, on a log or linear axis.
plot_whole_ticks <- function(lo, hi, log = FALSE) {
  lo <- max(lo, if (log) 1 else -Inf)
  at <- if (log && hi > lo) {
    grDevices::axisTicks(log10(c(lo, hi)), log = TRUE, nint = 6)
  } else {
    pretty(c(lo, hi), n = 6)
  }
  at <- at[at == round(at) & at >= lo - 1e-8 & at <= hi + 1e-8]
  if (length(at) < 2) at <- unique(round(seq(lo, hi, length.out = min(5, floor(hi - lo) + 1))))
  at
}

# Spreads label positions y so that neighbours lie at least `gap` apart and
# within [lo, hi], moving them as little as possible (least squares): with
# the labels in order, z[i] = y[i] - (i - 1) * gap must be non-decreasing,
# an isotonic regression, and lie between two constant bounds, which the
# isotonic fit clipped to them satisfies best.
plot_spread <- function(y, gap, lo, hi) {
  n <- length(y)
  if (n == 0) return(numeric(0))
  gap <- min(gap, (hi - lo) / n)
  o <- order(y)
  off <- (seq_len(n) - 1) * gap
  z <- y[o] - off
  fit <- if (n > 1) stats::isoreg(z)$yf else z
  pos <- pmin(pmax(fit, lo + gap / 2), hi - gap / 2 - (n - 1) * gap) + off
  out <- numeric(n)
  out[o] <- pos
  out
}

# The x range with room on the right for labels of the given width: the
# data take the left part of the panel, the labels and their leaders the
# rest.
plot_gutter_xlim <- function(xs, labels, cex, logx) {
  a <- if (logx) log10(range(xs)) else range(xs)
  if (diff(a) == 0) a <- a + c(-0.5, 0.5) * (if (logx) 0.3 else 1)
  if (!length(labels)) return(if (logx) 10^a else a)
  need <- max(graphics::strwidth(labels, units = "inches", cex = cex)) + 0.35
  f <- min(need / graphics::par("pin")[1], 0.45)
  a[2] <- a[2] + diff(a) * f / (1 - f)
  if (logx) 10^a else a
}

# Draws the labels of the lines ending at (xend, yend) to the right of
# xend, spread apart, with leaders; returns the label positions.
plot_end_labels <- function(xend, yend, labels, col, cex) {
  usr <- graphics::par("usr")
  ylo <- if (graphics::par("ylog")) 10^usr[3] else usr[3]
  yhi <- if (graphics::par("ylog")) 10^usr[4] else usr[4]
  gap <- 1.3 * graphics::strheight("Mg", cex = cex)
  # a line that leaves the axis is labelled where it leaves it
  yend <- pmin(pmax(yend, ylo), yhi)
  y <- plot_spread(yend, gap, ylo, yhi)
  to_in <- function(v) graphics::grconvertX(v, "user", "inches")
  from_in <- function(v) graphics::grconvertX(v, "inches", "user")
  x0 <- from_in(to_in(xend) + 0.04)
  x1 <- from_in(to_in(max(xend)) + 0.25)
  graphics::segments(x0, yend, x1, y, col = col, lwd = 0.7)
  graphics::text(x1, y, labels, pos = 4, offset = 0.2, col = col, cex = cex)
  y
}

# One panel of lines: rows of `vals` along xs, one column per feature. The
# features `lab` (positions, most important first) are labelled at the end
# of their lines when `gutter`; `style` holds per-feature col, lwd, lty;
# `args` the matplot arguments. Returns the panel's layout.
plot_lines_panel <- function(xs, vals, names, lab, style, args, gutter, whole_x) {
  logx <- grepl("x", args$log)
  cex <- 0.8
  if (is.null(args$xlim)) {
    args$xlim <- plot_gutter_xlim(xs, if (gutter) names[lab] else character(0), cex, logx)
  }
  # grey lines first, the labelled ones on top, the most important last
  draw <- c(setdiff(seq_len(ncol(vals)), lab), rev(lab))
  args$x <- xs
  args$y <- vals[, draw, drop = FALSE]
  args[c("col", "lwd", "lty")] <- lapply(style, `[`, draw)
  if (whole_x) args$xaxt <- "n"
  do.call(graphics::matplot, args)
  graphics::abline(h = 0, col = "grey60", lty = 3)
  ticks <- NULL
  if (whole_x) {
    ticks <- plot_whole_ticks(min(xs), max(xs), logx)
    graphics::axis(1, at = ticks)
  }
  last <- apply(vals[, lab, drop = FALSE], 2, function(v) max(which(!is.na(v))))
  end <- vals[cbind(last, lab)]
  pos <- NULL
  if (gutter && length(lab)) {
    pos <- plot_end_labels(xs[last], end, names[lab], style$col[lab], cex)
  }
  list(labels = names[lab], end = end, y = pos, ticks = ticks, col = style$col[lab])
}

# Per-feature styles from the defaults and the user's col, lwd, lty.
plot_user_style <- function(style, dots, m) {
  style$lty <- 1
  given <- intersect(names(dots), c("col", "lwd", "lty"))
  style[given] <- dots[given]
  lapply(style, rep_len, m)
}

fsa_plot_path <- function(x, nlab, scale, ...) {
  dots <- list(...)
  multi <- is.list(x$beta)
  betas <- if (multi) x$beta else list(x$beta)
  o <- order(x$k)
  ks <- x$k[o]
  sc <- plot_coef_scale(x, scale)
  mats <- lapply(betas, function(b) as.matrix(b)[, o, drop = FALSE] * sc$mult)
  nz <- Reduce(`|`, lapply(mats, function(m) m != 0))
  used <- which(rowSums(nz) > 0)
  if (!length(used)) used <- 1L
  first <- apply(nz[used, , drop = FALSE], 1, function(r) if (any(r)) ks[which(r)[1]] else Inf)
  size <- Reduce(pmax, lapply(mats, function(m) apply(abs(m[used, , drop = FALSE]), 1, max)))
  lab <- plot_rank(first, size)[seq_len(min(nlab, length(used)))]
  names <- rownames(betas[[1]])
  if (is.null(names)) names <- x$varnames
  names <- names[used]
  style <- plot_user_style(plot_feature_style(length(used), lab, nlab), dots, length(used))
  logx <- length(ks) > 1 && min(ks) > 0 && max(ks) > 10 * min(ks)
  defaults <- list(type = if (length(ks) > 1) "l" else "p", pch = 19,
                   xlab = "Support size k", ylab = sc$ylab, main = "",
                   log = if (logx) "x" else "")
  args <- with_defaults(defaults, ...)
  args[c("col", "lwd", "lty")] <- NULL
  clip <- plot_path_ylim(ks, mats, used)
  if (is.null(args$ylim)) args$ylim <- clip$ylim else clip$off <- numeric(0)
  if (!multi) {
    panel <- plot_lines_panel(ks, t(mats[[1]][used, , drop = FALSE]), names, lab, style,
                              args, gutter = TRUE, whole_x = TRUE)
    plot_clip_note(clip)
    return(list(panels = list(panel), ticks = panel$ticks, labelled = panel$labels,
                legend = NULL, ylim = args$ylim, off = clip$off))
  }
  plot_path_panels(x, ks, mats, used, names, lab, style, args, "main" %in% names(dots),
                   clip, "ylim" %in% names(dots))
}

# The coefficient axis covers every size except those whose largest
# coefficient is more than 5 times that of the typical (median) size: an
# overfitted end of the path would otherwise flatten all the rest. Returns
# the range and the sizes left out with their largest coefficient.
plot_path_ylim <- function(ks, mats, used) {
  peak <- Reduce(pmax, lapply(mats, function(m) apply(abs(m[used, , drop = FALSE]), 2, max)))
  typical <- stats::median(peak[peak > 0])
  keep <- if (is.finite(typical)) peak <= 5 * typical else rep(TRUE, length(ks))
  vals <- unlist(lapply(mats, function(m) m[used, keep]))
  list(ylim = range(0, vals), off = ks[!keep], peak = peak[!keep])
}

plot_clip_note <- function(clip, outer = FALSE) {
  if (!length(clip$off)) return(invisible())
  graphics::mtext(sprintf("k = %s: coefficients up to %s, beyond the axis (set ylim to see them)",
                          paste(clip$off, collapse = ", "), format(max(clip$peak), digits = 2)),
                  side = 3, line = 0.2, adj = 1, cex = 0.7, col = "grey35", outer = outer)
}

# One panel per class or response, titled, and one legend for all of them
# in the right outer margin.
plot_path_panels <- function(x, ks, mats, used, names, lab, style, args, user_main, clip,
                             user_ylim) {
  n <- length(mats)
  titles <- names(mats)
  outer_main <- NULL
  if (user_main) {
    if (length(args$main) == n) titles <- args$main else outer_main <- args$main
  }
  din <- graphics::par("din")
  nc <- max(1L, min(n, ceiling(sqrt(n * din[1] / din[2]))))
  nr <- ceiling(n / nc)
  # the legend takes an empty cell of the grid, or else the right margin
  in_cell <- nr * nc > n
  leg_in <- if (length(lab) && !in_cell) {
    max(graphics::strwidth(c(names[lab], "Features"), units = "inches", cex = 0.85)) + 0.9
  } else 0
  # multinomial panels share the coefficient axis, mgaussian ones do not
  common <- fsa_fit_family(x)$classes
  clips <- if (common) rep(list(clip), n) else lapply(mats, function(m) plot_path_ylim(ks, list(m), used))
  if (user_ylim) clips <- lapply(clips, function(cl) within(cl, off <- numeric(0)))
  note <- list(off = sort(unique(unlist(lapply(clips, `[[`, "off")))),
               peak = unlist(lapply(clips, `[[`, "peak")))
  top <- (if (is.null(outer_main)) 0 else 1.8) + (if (length(note$off)) 1.2 else 0)
  old <- graphics::par(mfrow = c(nr, nc), oma = c(0, 0, top, leg_in / graphics::par("csi")),
                       mar = c(4, 4, 2.5, 1))
  on.exit(graphics::par(old))
  panels <- vector("list", n)
  for (r in seq_len(n)) {
    a <- args
    a$main <- titles[r]
    if (!user_ylim) a$ylim <- clips[[r]]$ylim
    panels[[r]] <- plot_lines_panel(ks, t(mats[[r]][used, , drop = FALSE]), names, lab, style,
                                    a, gutter = FALSE, whole_x = TRUE)
  }
  plot_clip_note(note, outer = TRUE)
  if (!is.null(outer_main)) {
    graphics::mtext(outer_main, side = 3, outer = TRUE, line = if (length(note$off)) 1.3 else 0.4,
                    font = 2, cex = 1.2)
  }
  legend <- NULL
  if (length(lab)) {
    if (in_cell) {
      graphics::plot.new()
    } else {
      graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
      graphics::plot.new()
    }
    graphics::legend(if (in_cell) "center" else "right", legend = names[lab], col = style$col[lab], lwd = 2,
                     lty = style$lty[lab], bty = "n", cex = 0.85, title = "Features",
                     title.adj = 0)
    legend <- names[lab]
  }
  names(panels) <- titles
  list(panels = panels, ticks = panels[[1]]$ticks, labelled = names[lab], legend = legend,
       off = note$off)
}

fsa_plot_trace <- function(x, nlab, scale, ...) {
  tr <- x$trace
  if (is.null(tr)) {
    fsa_stop("this fit has no trace; refit with trace = TRUE to plot the annealing")
  }
  if (!length(tr$size)) {
    fsa_stop("the trace is empty: it is recorded only for full-data epochs; ",
             "refit with batch_size = 0 and trace = TRUE")
  }
  dots <- list(...)
  sc <- plot_coef_scale(x, scale)
  # Epochs ended by a non-finite loss are not recorded, so number the rows by
  # the recorded epoch numbers.
  epochs <- unique(tr$iter)
  feats <- sort(unique(tr$index))
  vals <- matrix(NA_real_, length(epochs), length(feats))
  vals[cbind(match(tr$iter, epochs), match(tr$index, feats))] <- tr$value * sc$mult[tr$index]
  last <- apply(vals, 2, function(v) max(which(!is.na(v))))
  size <- apply(abs(vals), 2, max, na.rm = TRUE)
  lab <- plot_rank(-last, size)[seq_len(min(nlab, length(feats)))]
  style <- plot_user_style(plot_feature_style(length(feats), lab, nlab), dots, length(feats))
  old <- graphics::par(mfrow = c(2, 1), mar = c(4, 4, 2, 4))
  on.exit(graphics::par(old))
  args <- with_defaults(list(type = "l", xlab = "Epoch", ylab = sc$ylab, log = "",
                             main = paste0("Annealing to k = ", x$k[1])), ...)
  args[c("col", "lwd", "lty")] <- NULL
  panel <- plot_lines_panel(epochs, vals, x$varnames[feats], lab, style, args,
                            gutter = TRUE, whole_x = TRUE)
  xlim <- graphics::par("usr")[1:2]
  logy <- min(tr$size) > 0 && max(tr$size) > 10 * min(tr$size)
  graphics::plot(epochs, tr$size, type = "s", xlab = "Epoch", ylab = "Active features",
                 log = if (logy) "y" else "", xlim = xlim, xaxs = "i", xaxt = "n", yaxt = "n")
  graphics::axis(1, at = panel$ticks)
  ticks <- plot_whole_ticks(min(tr$size), max(tr$size), logy)
  graphics::axis(2, at = ticks)
  loss <- tr$loss
  if (any(is.finite(loss))) {
    graphics::par(new = TRUE)
    graphics::plot(epochs, loss, type = "l", col = "firebrick", axes = FALSE, xlab = "",
                   ylab = "", xlim = xlim, xaxs = "i")
    graphics::axis(4, col.axis = "firebrick")
    graphics::mtext("Loss", side = 4, line = 2.5, col = "firebrick")
    graphics::legend("topright", c("active features", "loss"),
                     col = c("black", "firebrick"), lty = 1, bty = "n", cex = 0.8)
  }
  list(panels = list(panel), labelled = panel$labels, ticks = ticks)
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
#' of one standard error, and dotted vertical lines at `k.min` and `k.1se`,
#' labelled at their top. The support-size axis has whole-number ticks and
#' is logarithmic when the path spans more than a factor of ten. When the
#' number of features the full-data fit selected differs from k somewhere,
#' it is shown along the top.
#'
#' When the cross-validation tuned the ridge penalty as well (`x$ridge`
#' holds several values and `cvm` is a matrix of sizes by ridge values),
#' every ridge value gets its own curve and colour, named in a legend; the
#' error bars are drawn for the curve of `ridge.min` (and of `ridge.1se`
#' when it differs), and the chosen pairs are circled on their curves.
#'
#' @param x A result of [cv_fsa()].
#' @param ... Graphical parameters passed to [graphics::plot()]; they
#'   replace the defaults of the same name (`main`, `xlab`, `ylab`, `log`,
#'   `ylim`, ...). `col` sets the colour of the points, or of the curves of
#'   the ridge values.
#' @return `x`, invisibly.
#' @seealso [plot.fsa()], [plot.ic_fsa()].
#' @examples
#' set.seed(3)
#' x <- matrix(rnorm(100 * 20), 100, 20)
#' y <- x[, 1] + x[, 2] + rnorm(100)
#' plot(cv_fsa(x, y, k = c(10, 5, 3, 2, 1), nfolds = 5))
#' @export
plot.cv_fsa <- function(x, ...) {
  fsa_plot_dots("plot()", ..., hint = "plot() of a cross-validation takes graphical parameters")
  cv_plot_draw(x, ...)
  invisible(x)
}

# Draws the cross-validation plot and returns what it drew: the tick
# positions, the ridge values of the curves, those with error bars, the
# circled points and the texts at the top of the k.min and k.1se lines.
cv_plot_draw <- function(x, ...) {
  dots <- list(...)
  grid <- length(x$ridge) > 1
  as_cols <- function(v) if (is.matrix(v)) v else matrix(v, ncol = 1)
  cvm <- as_cols(x$cvm)
  lo <- as_cols(x$cvlo)
  hi <- as_cols(x$cvup)
  lo[!is.finite(lo)] <- cvm[!is.finite(lo)]
  hi[!is.finite(hi)] <- cvm[!is.finite(hi)]
  nr <- ncol(cvm)
  k <- x$k
  ok <- rowSums(is.finite(cvm)) > 0
  if (!any(ok)) fsa_stop("the cross-validation curve is not finite at any size")
  pick <- function(r) if (grid) plot_ridge_index(x$ridge, r) else 1L
  jmin <- pick(x$ridge.min)
  j1se <- pick(x$ridge.1se)
  bars <- unique(c(jmin, j1se))
  cols <- if (grid) plot_ridge_palette(nr) else "firebrick"
  if (!is.null(dots$col)) cols <- rep_len(dots$col, nr)
  logx <- sum(ok) > 1 && min(k[ok]) > 0 && max(k[ok]) > 10 * min(k[ok])
  yr <- range(cvm[ok, ][is.finite(cvm[ok, ])], lo[ok, bars], hi[ok, bars], na.rm = TRUE)
  defaults <- list(x = k[ok], y = cvm[ok, jmin], type = "n", ylim = plot_band_ylim(yr, 2),
                   log = if (logx) "x" else "", xlab = "Support size k", ylab = x$name,
                   xaxt = "n")
  args <- with_defaults(defaults, ...)
  args$col <- NULL
  do.call(graphics::plot, args)
  logx <- graphics::par("xlog")
  ticks <- plot_whole_ticks(min(k[ok]), max(k[ok]), logx)
  graphics::axis(1, at = ticks)
  for (j in c(setdiff(seq_len(nr), bars), rev(bars))) {
    f <- ok & is.finite(cvm[, j])
    if (j %in% bars) plot_error_bars(k[f], lo[f, j], hi[f, j], if (grid) cols[j] else "grey50", logx)
    if (grid) graphics::lines(k[f], cvm[f, j], col = cols[j], lwd = if (j %in% bars) 2 else 1)
    graphics::points(k[f], cvm[f, j], pch = 20, col = cols[j])
  }
  graphics::abline(v = unique(c(x$k.min, x$k.1se)), lty = 3)
  ridge_txt <- function(j) if (grid) paste0(", ridge = ", plot_num(x$ridge[j])) else ""
  marks <- NULL
  if (grid) {
    marks <- data.frame(k = c(x$k.min, x$k.1se), ridge = x$ridge[c(jmin, j1se)],
                        y = c(cvm[match(x$k.min, k), jmin], cvm[match(x$k.1se, k), j1se]),
                        row.names = c("min", "1se"))
    graphics::points(marks$k, marks$y, pch = 1, cex = 2, lwd = 1.5)
  }
  texts <- if (x$k.min == x$k.1se && jmin == j1se) {
    stats::setNames(paste0("k.min = k.1se = ", x$k.min, ridge_txt(jmin)), x$k.min)
  } else {
    stats::setNames(c(paste0("k.min = ", x$k.min, ridge_txt(jmin)),
                      paste0("k.1se = ", x$k.1se, ridge_txt(j1se))), c(x$k.min, x$k.1se))
  }
  band <- plot_band_labels(as.numeric(names(texts)), unname(texts))
  nz <- x$nzero
  if (is.numeric(nz) && is.null(dim(nz)) && length(nz) == length(k) && any(nz != k)) {
    graphics::axis(3, at = k[ok], labels = nz[ok], tick = FALSE, line = -0.5, cex.axis = 0.7)
  }
  legend <- NULL
  if (grid) {
    legend <- paste0("ridge = ", plot_num(x$ridge))
    plot_free_legend(legend, cols, k[ok], cvm[ok, , drop = FALSE], band = 2)
  }
  list(ticks = ticks, log = logx, curves = if (grid) x$ridge else NULL,
       bars = if (grid) x$ridge[bars] else NULL, marks = marks, texts = band,
       legend = legend)
}

plot_num <- function(v) trimws(formatC(v, digits = 3, format = "g"))

plot_ridge_index <- function(ridge, value) {
  j <- ridge_position(ridge, value)
  if (is.na(j)) fsa_stop("the chosen ridge value ", format(value), " is not in x$ridge")
  j
}

# Colours ordered from light to dark along the ridge values.
plot_ridge_palette <- function(n) grDevices::hcl.colors(n + 1, "viridis")[seq_len(n)]

plot_error_bars <- function(k, lo, hi, col, logx) {
  graphics::segments(k, lo, k, hi, col = col)
  w <- 0.06
  to_in <- function(v) graphics::grconvertX(v, "user", "inches")
  from_in <- function(v) graphics::grconvertX(v, "inches", "user")
  left <- from_in(to_in(k) - w / 2)
  right <- from_in(to_in(k) + w / 2)
  graphics::segments(left, lo, right, lo, col = col)
  graphics::segments(left, hi, right, hi, col = col)
}

# The y range with a band of `rows` lines of text above the data, for the
# labels of the vertical lines.
plot_band_ylim <- function(yr, rows) {
  if (diff(yr) == 0) yr <- yr + c(-0.5, 0.5) * max(1, abs(yr[1]) / 10)
  f <- min(plot_band_height(rows), 0.4)
  c(yr[1], yr[2] + diff(yr) * f / (1 - f))
}

# The share of the plot's height that `rows` rows of labels take at its
# top: rows of 1.4 lines of text at cex 0.8, and half a row between the
# frame and the first (plot_band_labels()).
plot_band_height <- function(rows) {
  (rows + 0.5) * 1.4 * 0.8 * graphics::par("csi") / graphics::par("pin")[2]
}

# Writes texts at the top of vertical lines at x. Two texts share the top
# row when the left one fits to the left of its line and the right one to
# the right of its line; otherwise each gets a row of its own, to the right
# of its line or, where that would leave the plot, to its left.
plot_band_labels <- function(x, texts, cex = 0.8) {
  usr <- graphics::par("usr")
  lim <- if (graphics::par("xlog")) 10^usr[1:2] else usr[1:2]
  h <- 1.6 * graphics::strheight("Mg", cex = cex)
  # half a row between the frame and the top of the first row
  top <- usr[4] - 0.5 * h
  to_in <- function(v) graphics::grconvertX(v, "user", "inches")
  w <- graphics::strwidth(texts, "inches", cex = cex) + 0.05
  room_right <- to_in(x) + w < to_in(lim[2])
  room_left <- to_in(x) - w > to_in(lim[1])
  o <- order(x)
  if (length(x) == 2 && room_left[o[1]] && room_right[o[2]]) {
    row <- c(1, 1)
    right <- seq_along(x) == o[2]
  } else {
    row <- seq_along(x)
    right <- room_right
  }
  y <- top - (row - 1) * h
  for (i in seq_along(x)) {
    graphics::text(x[i], y[i], texts[i], adj = c(if (right[i]) -0.05 else 1.05, 1), cex = cex)
  }
  invisible(data.frame(x = x, y = y, right = right, text = texts))
}

# A legend in the corner (below the label band) that covers the fewest
# points of the curves, sampled along their segments.
plot_free_legend <- function(legend, col, k, vals, band) {
  size <- graphics::legend("topleft", legend = legend, col = col, lwd = 2, pch = 20,
                           bty = "n", cex = 0.8, plot = FALSE)$rect
  usr <- graphics::par("usr")
  fx <- function(v) graphics::grconvertX(v, "user", "npc")
  fy <- function(v) graphics::grconvertY(v, "user", "npc")
  w <- fx(size$left + size$w) - fx(size$left)
  if (graphics::par("xlog")) w <- graphics::grconvertX(10^(usr[1] + size$w), "user", "npc")
  h <- fy(size$top) - fy(size$top - size$h)
  bandh <- plot_band_height(band) + 0.02
  px <- py <- numeric(0)
  for (j in seq_len(ncol(vals))) {
    f <- is.finite(vals[, j])
    if (sum(f) > 1) {
      s <- stats::approx(fx(k[f]), fy(vals[f, j]), n = 200)
      px <- c(px, s$x)
      py <- c(py, s$y)
    }
  }
  corners <- list(bottomright = c(1 - w, 0), bottomleft = c(0, 0),
                  topright = c(1 - w, 1 - bandh - h), topleft = c(0, 1 - bandh - h))
  hits <- vapply(corners, function(cn) {
    sum(px >= cn[1] - 0.02 & px <= cn[1] + w + 0.02 & py >= cn[2] - 0.02 & py <= cn[2] + h + 0.02)
  }, numeric(1))
  best <- corners[[which.min(hits)]]
  graphics::legend(graphics::grconvertX(best[1], "npc", "user"),
                   graphics::grconvertY(best[2] + h, "npc", "user"),
                   legend = legend, col = col, lwd = 2, pch = 20, bty = "n", cex = 0.8)
  names(corners)[which.min(hits)]
}

#' @rdname ic_fsa
#' @export
plot.ic_fsa <- function(x, ...) {
  fsa_plot_dots("plot()", ..., hint = "plot() of a criterion takes graphical parameters")
  ic_plot_draw(x, ...)
  invisible(x)
}

ic_plot_draw <- function(x, ...) {
  ok <- is.finite(x$ic)
  # one curve per ridge value when the fit has several
  group <- if (is.null(x$ridge)) rep(0, length(x$k)) else x$ridge
  values <- unique(group)
  cols <- if (length(values) > 1) plot_ridge_palette(length(values)) else "firebrick"
  k <- x$k[ok]
  ic <- x$ic[ok]
  logx <- length(k) > 1 && min(k) > 0 && max(k) > 10 * min(k)
  args <- with_defaults(
    list(range(k), range(ic), type = "n", log = if (logx) "x" else "",
         xlab = "Support size k", ylab = x$name, ylim = plot_band_ylim(range(ic), 1),
         xaxt = "n"),
    ...)
  col <- if (is.null(args$col)) cols else rep_len(args$col, length(values))
  args$col <- NULL
  do.call(graphics::plot, args)
  for (j in seq_along(values)) {
    g <- ok & group == values[j]
    o <- order(x$k[g])
    graphics::lines(x$k[g][o], x$ic[g][o], type = "b", pch = 20, col = col[j])
  }
  ticks <- plot_whole_ticks(min(k), max(k), graphics::par("xlog"))
  graphics::axis(1, at = ticks)
  graphics::abline(v = x$k.min, lty = 3)
  text <- paste0("k.min = ", x$k.min,
                 if (!is.null(x$ridge)) paste0(", ridge = ", plot_num(x$ridge.min)))
  band <- plot_band_labels(x$k.min, text)
  legend <- NULL
  if (length(values) > 1) {
    legend <- paste0("ridge = ", plot_num(values))
    vals <- sapply(values, function(v) x$ic[group == v])
    plot_free_legend(legend, col, x$k[group == values[1]], vals, band = 1)
  }
  list(ticks = ticks, log = graphics::par("xlog"), texts = band, legend = legend)
}
