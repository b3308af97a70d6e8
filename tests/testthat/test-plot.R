# The path, trace, cross-validation and criterion plots: which paths they
# label and where, the ticks of the support-size axes, the panels of
# several responses, and the curves of a cross-validation over ridge values.
# The drawing functions return what they drew; the plot methods return
# their object.

on_null_device <- function(code) {
  grDevices::pdf(NULL, width = 7, height = 5)
  on.exit(grDevices::dev.off())
  old <- graphics::par("mfrow")
  out <- force(code)
  expect_equal(graphics::par("mfrow"), old)
  out
}

set.seed(41)
n <- 100
p <- 12
xs <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("f", seq_len(p))))
xs[, 2] <- xs[, 2] / 1000  # a column in small units: a huge input-scale coefficient
ys <- drop(xs[, 1:4] %*% c(2, -1500, 1, -0.5)) + rnorm(n)
kpath <- c(12, 8, 6, 4, 3, 2, 1)

test_that("the path plot labels the paths that stay selected longest, apart and inside", {
  fit <- fsa(xs, ys, k = kpath, n_iter = 40)
  on_null_device({
    r <- fsa_plot_path(fit, 4, "standardized")
    gap <- 1.3 * graphics::strheight("Mg", cex = 0.8)
    usr <- graphics::par("usr")
  })
  pan <- r$panels[[1]]
  b <- as.matrix(fit$beta)
  entry <- apply(b != 0, 1, function(s) if (any(s)) min(fit$k[s]) else Inf)
  expect_length(pan$labels, 4)
  expect_equal(pan$labels[1], names(which(b[, "k1"] != 0)))
  expect_true(all(entry[pan$labels] <= sort(entry)[4]))
  # label positions: never closer than a line of text, all within the axis
  expect_gte(min(diff(sort(pan$y))), gap * (1 - 1e-8))
  expect_true(all(pan$y > usr[3] & pan$y < usr[4]))
  # they mark the standardized coefficients at the largest size
  expect_equal(unname(pan$end), unname(b[pan$labels, "k12"] * fit$xsd[pan$labels]))
  expect_equal(r$ticks, c(1, 2, 5, 10))
})

test_that("label = TRUE, a number or FALSE chooses how many paths get labels", {
  fit <- fsa(xs, ys, k = kpath, n_iter = 40)
  used <- sum(rowSums(as.matrix(fit$beta) != 0) > 0)
  expect_equal(plot_label_count(TRUE), 8L)
  expect_equal(plot_label_count(FALSE), 0L)
  expect_equal(plot_label_count(3), 3L)
  expect_error(plot(fit, label = 2.5), "label must be TRUE, FALSE or the number of paths")
  expect_error(plot(fit, label = NA), "label must be TRUE, FALSE")
  on_null_device({
    all8 <- fsa_plot_path(fit, plot_label_count(TRUE), "standardized")
    none <- fsa_plot_path(fit, 0L, "standardized")
    expect_invisible(plot(fit, label = 2))
  })
  expect_length(all8$labelled, min(8, used))
  expect_length(none$labelled, 0)
  expect_null(none$panels[[1]]$y)
})

test_that("scale = 'input' plots coefficients as coef() returns them", {
  fit <- fsa(xs, ys, k = kpath, n_iter = 40)
  on_null_device({
    inp <- fsa_plot_path(fit, 3, "input")
    std <- fsa_plot_path(fit, 3, "standardized")
  })
  b <- as.matrix(fit$beta)
  expect_equal(unname(inp$panels[[1]]$end), unname(b[inp$labelled, "k12"]))
  # the column in small units dominates the input scale but not the standardized one
  expect_gt(max(abs(inp$ylim)), 100)
  expect_lt(max(abs(std$ylim)), 10)
  # a fit without standardization keeps no scales: both are the input scale
  raw <- fsa(xs, ys, k = kpath, n_iter = 40, standardize = FALSE)
  expect_equal(plot_coef_scale(raw, "standardized"),
               list(mult = rep(1, p), ylab = "Coefficients"))
})

test_that("labels are spread as little as possible, apart and within bounds", {
  y <- c(0.5, 0.5, 0.5, -3, 10)
  pos <- plot_spread(y, gap = 1, lo = -5, hi = 10)
  expect_equal(pos[4], -3)
  expect_equal(sort(pos[1:3]), c(-0.5, 0.5, 1.5))
  expect_equal(pos[5], 9.5)
  expect_equal(plot_spread(c(1, 5, 9), gap = 1, lo = 0, hi = 10), c(1, 5, 9))
  # more labels than fit at that gap: the gap shrinks to share the range evenly
  crowd <- plot_spread(c(-9, -9, 9, 9, 9), gap = 1, lo = 0, hi = 4)
  expect_equal(sort(crowd), c(0.4, 1.2, 2, 2.8, 3.6))
  expect_equal(order(crowd)[1:2], 1:2)
})

test_that("support-size ticks are whole numbers, on a log axis beyond a factor of ten", {
  expect_equal(plot_whole_ticks(1, 4), 1:4)
  expect_equal(plot_whole_ticks(1, 100, log = TRUE), c(1, 2, 5, 10, 20, 50, 100))
  expect_equal(plot_whole_ticks(2, 2), 2)
  for (r in list(c(1, 3), c(2, 13), c(3, 7), c(1, 1000), c(5, 60))) {
    for (lg in c(FALSE, TRUE)) {
      at <- plot_whole_ticks(r[1], r[2], lg)
      expect_true(length(at) >= 1 && all(at == round(at)) && all(at >= r[1] & at <= r[2]),
                  info = paste(r, lg))
    }
  }
  fit <- fsa(xs, ys, k = 4:1, n_iter = 30)
  on_null_device(r <- fsa_plot_path(fit, 2, "standardized"))
  expect_equal(r$ticks, 1:4)
})

test_that("multinomial and mgaussian paths get one titled panel each and one legend", {
  set.seed(5)
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  multi <- fsa(xs, g, family = "multinomial", k = c(6, 3, 1), n_iter = 30, ridge = 0.01)
  on_null_device(r <- fsa_plot_path(multi, 3, "standardized"))
  expect_equal(names(r$panels), c("a", "b", "c"))
  expect_equal(r$legend, r$labelled)
  expect_length(r$legend, 3)
  for (pan in r$panels) {
    expect_equal(pan$labels, r$labelled)
    expect_equal(pan$col, r$panels[[1]]$col)
  }
  resp <- cbind(up = ys, down = -2 * ys + rnorm(n))
  mg <- fsa(xs, resp, family = "mgaussian", k = c(5, 2), n_iter = 30)
  on_null_device({
    r2 <- fsa_plot_path(mg, 8, "standardized", main = "Two responses")
    r3 <- fsa_plot_path(mg, 8, "standardized", main = c("first", "second"))
  })
  expect_equal(names(r2$panels), c("up", "down"))
  expect_equal(names(r3$panels), c("first", "second"))
})

test_that("an overfitted end of the path is left off the axis, and ylim brings it back", {
  b1 <- matrix(c(1, -1, 0.5, 0.2, 40, -30), 2, 3)
  clip <- plot_path_ylim(c(1, 2, 3), list(b1), 1:2)
  expect_equal(clip$off, 3)
  expect_equal(clip$ylim, c(-1, 1))
  expect_length(plot_path_ylim(c(1, 2, 3), list(b1[, 1:2]), 1:2)$off, 0)
  fit <- fsa(xs, ys, k = kpath, n_iter = 40)
  on_null_device({
    r <- fsa_plot_path(fit, 3, "standardized", ylim = c(-50, 50))
    usr <- graphics::par("usr")
  })
  expect_length(r$off, 0)
  expect_equal(usr[3:4], c(-50, 50) + c(-4, 4))
})

test_that("user colours and titles replace the defaults", {
  fit <- fsa(xs, ys, k = kpath, n_iter = 40, trace = TRUE)
  used <- which(rowSums(as.matrix(fit$beta) != 0) > 0)
  on_null_device({
    r <- fsa_plot_path(fit, 3, "input", col = c("red", "blue"), main = "Path", xlab = "k")
    tr <- fsa_plot_trace(fit, 2, "standardized", main = "Annealing", ylab = "b")
  })
  pos <- match(r$labelled, rownames(fit$beta)[used])
  expect_equal(r$panels[[1]]$col, rep_len(c("red", "blue"), length(used))[pos])
  expect_length(tr$labelled, 2)
})

test_that("the trace plot labels the features that stay active longest", {
  fit <- fsa(xs, ys, k = c(3, 1), n_iter = 30, trace = TRUE)
  on_null_device(r <- fsa_plot_trace(fit, 5, "standardized"))
  expect_length(r$labelled, 5)
  expect_setequal(r$labelled[1:3], rownames(fit$beta)[as.matrix(fit$beta)[, "k3"] != 0])
  expect_true(all(r$ticks == round(r$ticks)))
  expect_gte(min(diff(sort(r$panels[[1]]$y))), 0)
})

fake_cv <- function(ridge = NULL) {
  k <- c(20, 10, 5, 3, 2, 1)
  if (is.null(ridge)) {
    cvm <- c(0.9, 0.6, 0.5, 0.45, 0.48, 0.7)
    cvsd <- rep(0.05, 6)
  } else {
    cvm <- outer(c(0.9, 0.6, 0.5, 0.45, 0.48, 0.7), seq_along(ridge), function(a, j) a + 0.02 * j)
    cvm[3, 2] <- 0.4
    cvsd <- matrix(0.05, 6, length(ridge))
    dimnames(cvm) <- dimnames(cvsd) <- list(paste0("k", k), paste0("ridge", ridge))
  }
  out <- list(k = k, cvm = cvm, cvsd = cvsd, cvup = cvm + cvsd, cvlo = cvm - cvsd,
              nzero = k, k.min = 3, k.1se = 2, name = "Mean-squared error")
  if (!is.null(ridge)) {
    out$ridge <- ridge
    out$k.min <- 5
    out$ridge.min <- ridge[2]
    out$k.1se <- 2
    out$ridge.1se <- ridge[1]
  }
  structure(out, class = "cv_fsa")
}

test_that("the cross-validation plot labels its k.min and k.1se lines", {
  cv <- fake_cv()
  on_null_device({
    r <- cv_plot_draw(cv)
    usr <- graphics::par("usr")
    texth <- graphics::strheight("Mg", cex = 0.8)
    expect_identical(plot(cv, main = "CV", xlab = "size", col = "navy"), cv)
  })
  expect_equal(r$texts$text, c("k.min = 3", "k.1se = 2"))
  expect_equal(r$texts$x, c(3, 2))
  # the labels (their tops at y) stand clear of the frame, by at least half
  # a text height, and of the error bars below them
  expect_true(all(usr[4] - r$texts$y >= 0.5 * texth))
  expect_true(all(r$texts$y - texth > max(cv$cvup)))
  # in any window shape
  for (size in list(c(4, 3), c(10, 3), c(4, 8))) {
    grDevices::pdf(NULL, width = size[1], height = size[2])
    rr <- cv_plot_draw(fake_cv(c(0, 0.01, 0.1)))
    u <- graphics::par("usr")
    th <- graphics::strheight("Mg", cex = 0.8)
    grDevices::dev.off()
    expect_true(all(u[4] - rr$texts$y >= 0.5 * th), info = paste(size, collapse = "x"))
  }
  expect_true(r$log)
  expect_equal(r$ticks, c(1, 2, 5, 10, 20))
  expect_null(r$curves)
  # one ridge value: vectors as without ridge
  one <- cv
  one$ridge <- 0.1
  on_null_device(r1 <- cv_plot_draw(one))
  expect_equal(r1$texts$text, r$texts$text)
  same <- cv
  same$k.1se <- 3
  on_null_device(rs <- cv_plot_draw(same))
  expect_equal(rs$texts$text, "k.min = k.1se = 3")
})

test_that("a cross-validation over ridge values draws a curve per value and marks the pairs", {
  cv <- fake_cv(c(0, 0.01, 0.1))
  on_null_device({
    r <- cv_plot_draw(cv)
    expect_identical(plot(cv), cv)
  })
  expect_equal(r$curves, c(0, 0.01, 0.1))
  expect_equal(r$legend, c("ridge = 0", "ridge = 0.01", "ridge = 0.1"))
  expect_equal(r$bars, c(0.01, 0))
  expect_equal(r$marks$k, c(5, 2))
  expect_equal(r$marks$ridge, c(0.01, 0))
  expect_equal(r$marks$y, c(cv$cvm["k5", "ridge0.01"], cv$cvm["k2", "ridge0"]))
  expect_setequal(r$texts$text, c("k.min = 5, ridge = 0.01", "k.1se = 2, ridge = 0"))
  cv$ridge.1se <- 0.01
  on_null_device(r2 <- cv_plot_draw(cv))
  expect_equal(r2$bars, 0.01)
  cv$ridge.min <- 0.5
  expect_error(on_null_device(cv_plot_draw(cv)), "ridge value 0.5 is not in x\\$ridge")
})

test_that("the information-criterion plot has whole-number ticks and labels k.min", {
  fit <- fsa(xs, ys, k = kpath, n_iter = 40)
  ic <- ic_fsa(fit)
  on_null_device(r <- ic_plot_draw(ic, main = "EBIC", col = "black"))
  expect_equal(r$texts$text, paste0("k.min = ", ic$k.min))
  expect_equal(r$ticks, c(1, 2, 5, 10))
  expect_true(r$log)
})
