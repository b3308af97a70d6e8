# Sparse designs: peak memory of a fit on a 1e5 x 1e4 design at 0.1% density,
# mini-batch epoch time against n at fixed density and batch size, and the
# cost of a full-data epoch against two passes over the stored entries.

bench_sparse_memory <- function(n = 1e5, p = 1e4, density = 0.001) {
  say("sparse fit memory", n, "x", p)
  mk <- function() sparse_data(100000L, 10000L, 0.001)
  full <- child_peak_memory(mk, function(d)
    raw_fit(d$x, d$y, c(100L, 10L), n_iter = 50L))
  mb <- child_peak_memory(mk, function(d)
    raw_fit(d$x, d$y, c(100L, 10L), n_iter = 20L, batch_size = 1000L))
  dense_bytes <- 8 * n * p
  tab <- data.frame(
    fit = c("full-data epochs, k = (100, 10), n_iter = 50",
            "mini-batches of 1000 rows, k = (100, 10), n_iter = 20"),
    `stored design (dgCMatrix)` = c(fmt_bytes(full$data_bytes), fmt_bytes(mb$data_bytes)),
    `peak above pre-fit RSS` = c(fmt_bytes(full$extra), fmt_bytes(mb$extra)),
    `peak / dense size` = sprintf("%.5f", c(full$extra, mb$extra) / dense_bytes),
    `fit CPU time (s)` = sprintf("%.1f", c(full$elapsed, mb$elapsed)),
    check.names = FALSE)
  c(sprintf("### Peak memory of a fit on a %s x %s design at %.1f%% density", format(n, scientific = TRUE),
            format(p, scientific = TRUE), 100 * density), "",
    sprintf("Dense size of this design: %s. Measured as for the dense fit: a child R process,", fmt_bytes(dense_bytes)),
    "high-water mark reset after the data are built, `VmHWM` read after the fit.",
    if (!isTRUE(full$reset_ok)) "**The high-water mark could not be reset; the numbers are whole-process peaks.**",
    "", md_table(tab), "")
}

bench_sparse_minibatch <- function(ns = c(25000L, 50000L, 100000L, 200000L), p = 10000L,
                                   density = 0.001, batch = 256L, K = 3L, iterations = 5L) {
  rows <- list()
  for (n in ns) {
    say("sparse mini-batch epoch n =", n)
    d <- sparse_data(n, p, density)
    ep <- epoch_time(d$x, d$y, K = K, iterations = iterations, batch_size = batch)
    rows[[length(rows) + 1]] <- data.frame(n = n, nnz = length(d$x@x), epoch = ep$epoch,
                                           setup = ep$setup)
    rm(d); gc()
  }
  res <- do.call(rbind, rows)
  slope <- loglog_slope(res$n, res$epoch)
  png_plot("sparse_minibatch", {
    plot(res$n, res$epoch, log = "xy", pch = 19, xlab = "n (rows)", ylab = "time of one mini-batch epoch (s)",
         main = sprintf("Sparse mini-batch epoch, p = %d, density %.1f%%, batch %d\nlog-log slope %.2f",
                        p, 100 * density, batch, slope))
    nn <- exp(seq(log(min(res$n)), log(max(res$n)), length.out = 50))
    lines(nn, res$epoch[1] * nn / res$n[1], lty = 3, col = "grey50")
    lines(nn, res$epoch[1] * (nn / res$n[1])^2, lty = 2, col = "grey50")
    legend("topleft", c("measured", "linear from the first point", "quadratic from the first point"),
           pch = c(19, NA, NA), lty = c(NA, 3, 2), col = c("black", "grey50", "grey50"), bty = "n")
  })
  tab <- data.frame(n = format(res$n, big.mark = ","), `stored entries` = format(res$nnz, big.mark = ","),
                    batches = ceiling(res$n / batch),
                    `one epoch (s)` = sprintf("%.3f", res$epoch),
                    `us per row` = sprintf("%.2f", 1e6 * res$epoch / res$n), check.names = FALSE)
  per_row <- res$epoch / res$n
  growth <- per_row[nrow(res)] / per_row[1]
  range_n <- res$n[nrow(res)] / res$n[1]
  verdict <- sprintf(paste0("%s: the time per row rises %.1f-fold over a %.0f-fold range of n, where a cost",
                            " quadratic in n (every mini-batch walking all stored entries) would rise %.0f-fold"),
                     if (slope < 1.3) "close to linear in n" else if (slope > 1.6) "**not linear: close to quadratic in n**"
                     else "**above linear**", growth, range_n, range_n)
  c(sprintf("### Mini-batch epoch time against n (p = %d, density %.1f%%, batches of %d rows)", p, 100 * density, batch), "",
    sprintf("Epoch time = (CPU time of a fit with %d epochs - with 1 epoch) / %d, least of %d runs each, k = p (no pruning).",
            1L + K, K, iterations), "",
    md_table(tab), "",
    sprintf("Least-squares log-log slope of epoch time on n: **%.2f**, %s.", slope, verdict), "",
    "![Sparse mini-batch epoch time against n](sparse_minibatch.png)", "")
}

bench_sparse_full_epoch <- function(n = 100000L, p = 10000L, density = 0.001, K = 10L) {
  say("sparse full-data epoch", n, "x", p)
  d <- sparse_data(n, p, density)
  ep <- epoch_time(d$x, d$y, K = K, iterations = 5L)
  pr <- two_products_time(d$x, iterations = 10L)
  tab <- data.frame(
    quantity = c("one full-data epoch (k = p)", "Matrix: x %*% b", "Matrix: crossprod(x, r)",
                 "two products together", "epoch / two products"),
    value = c(fmt_ms(ep$epoch), fmt_ms(pr$xb), fmt_ms(pr$xtr), fmt_ms(pr$both),
              sprintf("%.2f", ep$epoch / pr$both)),
    unit = c("ms", "ms", "ms", "ms", "ratio"))
  c(sprintf("### Full-data epoch against two passes over the stored entries (%s x %s, %s stored)",
            format(n, big.mark = ","), format(p, big.mark = ","), format(length(d$x@x), big.mark = ",")), "",
    "The two passes are the Matrix package's products of the same dgCMatrix with a vector;",
    "all times are process CPU times, the least of repeated runs.", "",
    md_table(tab), "")
}

bench_sparse <- function() {
  a <- bench_sparse_memory()
  b <- bench_sparse_minibatch()
  c3 <- bench_sparse_full_epoch()
  write_section("30-sparse-scaling", c("## Sparse designs", "", a, b, c3))
}
