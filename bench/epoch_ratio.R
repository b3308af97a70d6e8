# Full-data epoch time against the time of streaming the active design twice
# (one product with a vector and one transposed product), for several sizes,
# dense and sparse.

bench_epoch_ratio <- function(
    dense = list(c(1000, 1000), c(2000, 5000), c(10000, 2000), c(5000, 5000)),
    sparse = list(c(1e4, 1e4, 0.01), c(1e5, 1e4, 0.001), c(1e4, 1e5, 0.001), c(4e5, 1e4, 2.5e-4))) {
  # The module indexes with 32-bit words, so n * p must stay below 2^32 even
  # for a sparse design: 1e5 x 1e5 or 1e6 x 1e4 are refused.
  rows <- list()
  for (sz in dense) {
    n <- as.integer(sz[1]); p <- as.integer(sz[2])
    say("epoch ratio dense", n, "x", p)
    d <- gaussian_data(n, p)
    ep <- epoch_time(d$x, d$y, K = 30L, iterations = 5L)
    pr <- two_products_time(d$x, iterations = 10L)
    rows[[length(rows) + 1]] <- data.frame(design = "dense", n = n, p = p, stored = n * p,
      epoch_ms = 1000 * ep$epoch, two_ms = 1000 * pr$both)
    rm(d); gc()
  }
  for (sz in sparse) {
    n <- as.integer(sz[1]); p <- as.integer(sz[2])
    say("epoch ratio sparse", n, "x", p, "density", sz[3])
    d <- sparse_data(n, p, sz[3])
    ep <- epoch_time(d$x, d$y, K = 30L, iterations = 5L)
    pr <- two_products_time(d$x, iterations = 10L)
    rows[[length(rows) + 1]] <- data.frame(design = sprintf("sparse %g%%", 100 * sz[3]), n = n, p = p,
      stored = length(d$x@x), epoch_ms = 1000 * ep$epoch, two_ms = 1000 * pr$both)
    rm(d); gc()
  }
  res <- do.call(rbind, rows)
  res$ratio <- res$epoch_ms / res$two_ms
  tab <- data.frame(design = res$design, n = format(res$n, big.mark = ","), p = format(res$p, big.mark = ","),
                    `stored values` = format(res$stored, big.mark = ","),
                    `one epoch (ms)` = sprintf("%.2f", res$epoch_ms),
                    `x b + x'r (ms)` = sprintf("%.2f", res$two_ms),
                    ratio = sprintf("%.2f", res$ratio), check.names = FALSE)
  png_plot("epoch_ratio", {
    cols <- ifelse(res$design == "dense", "black", "steelblue")
    plot(res$two_ms, res$epoch_ms, log = "xy", pch = 19, col = cols,
         xlab = "x %*% b + crossprod(x, r) (ms)", ylab = "one full-data epoch (ms)",
         main = "Full-data epoch against two passes over the design")
    abline(0, 1, lty = 2)
    legend("topleft", c("dense (BLAS)", "sparse (Matrix)", "equal"), pch = c(19, 19, NA),
           lty = c(NA, NA, 2), col = c("black", "steelblue", "black"), bty = "n")
  })
  lines <- c("## Full-data epoch against streaming the design twice", "",
    "Ratio of the time of one full-data epoch (k = p, so the active design is the whole design;",
    "CPU time of a fit with 31 epochs - with 1 epoch, / 30, least of 5 runs) to the time of `x %*% b` plus",
    "`crossprod(x, r)` on the same matrix (BLAS for dense with `matprod = \"blas\"`, the Matrix",
    "package for dgCMatrix). A ratio near 1 means the epoch costs the two passes and little else.", "",
    md_table(tab), "",
    sprintf("Dense: ratio %.2f to %.2f. Sparse: ratio %.2f to %.2f.",
            min(res$ratio[res$design == "dense"]), max(res$ratio[res$design == "dense"]),
            min(res$ratio[res$design != "dense"]), max(res$ratio[res$design != "dense"])), "",
    "![Epoch against two passes](epoch_ratio.png)", "")
  write_section("40-epoch-ratio", lines)
  invisible(res)
}
