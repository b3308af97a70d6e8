# Cox family: the time of one evaluation of the partial likelihood and its
# derivative as n grows from 1e4 to 1e6. The rows are sorted once at set-up;
# every epoch after that should cost time linear in n.

cox_data <- function(n, p = 2L, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  eta <- drop(x %*% rep(0.5, p))
  t_event <- rexp(n, exp(eta))
  t_cens <- rexp(n, 0.5)
  time <- round(pmin(t_event, t_cens), 4) + 1e-4   # rounding makes some tied times
  status <- as.numeric(t_event <= t_cens)
  list(x = x, y = cbind(time, status))
}

bench_cox <- function(ns = c(1e4, 3e4, 1e5, 3e5, 1e6), p = 2L, K = 40L, iterations = 7L) {
  rows <- list()
  for (n in ns) {
    say("cox n =", n)
    d <- cox_data(as.integer(n), p)
    # n_iter = 0: set-up (copy, standardize, sort, step bound) plus the one
    # evaluation at the end of the size; the difference to K epochs is K
    # evaluations with their two n x p products.
    f0 <- function() raw_fit(d$x, d$y, p, family = 5L, n_iter = 0L)
    fK <- function() raw_fit(d$x, d$y, p, family = 5L, n_iter = K)
    m <- bench::mark(f0 = f0(), fK = fK(), iterations = iterations, check = FALSE,
                     memory = FALSE, filter_gc = FALSE)
    t <- as.numeric(m$min)
    ties <- n - length(unique(d$y[, 1]))
    # Control: a gather of n doubles through a random permutation, the memory
    # access pattern of the running sums over the time order.
    v <- rnorm(n); o <- sample.int(n)
    g <- bench::mark(v[o], iterations = 20L, check = FALSE, memory = FALSE, filter_gc = FALSE)
    rows[[length(rows) + 1]] <- data.frame(n = as.integer(n), tied = ties,
      setup_ms = 1000 * t[1], epoch_ms = 1000 * (t[2] - t[1]) / K,
      ns_per_row = 1e9 * (t[2] - t[1]) / K / n,
      gather_ns = 1e9 * as.numeric(g$min) / n)
    rm(d); gc()
  }
  res <- do.call(rbind, rows)
  slope <- loglog_slope(res$n, res$epoch_ms)
  slope_setup <- loglog_slope(res$n, res$setup_ms)
  png_plot("cox_linear", {
    plot(res$n, res$epoch_ms, log = "xy", pch = 19, xlab = "n (rows)",
         ylab = "time of one epoch (ms)",
         main = sprintf("Cox: one evaluation + gradient per epoch (p = %d)\nlog-log slope %.3f", p, slope))
    fit <- lm(log(epoch_ms) ~ log(n), data = res)
    nn <- exp(seq(log(min(res$n)), log(max(res$n)), length.out = 50))
    lines(nn, exp(predict(fit, data.frame(n = nn))), lty = 2)
    lines(nn, res$epoch_ms[1] * nn / res$n[1], col = "grey50", lty = 3)
    legend("topleft", c("measured", sprintf("fit, slope %.3f", slope), "linear from the first point"),
           pch = c(19, NA, NA), lty = c(NA, 2, 3), col = c("black", "black", "grey50"), bty = "n")
  })
  tab <- data.frame(n = format(res$n, big.mark = ",", scientific = FALSE),
                    `tied rows` = format(res$tied, big.mark = ","),
                    `set-up + final loss (ms)` = sprintf("%.1f", res$setup_ms),
                    `one epoch (ms)` = sprintf("%.2f", res$epoch_ms),
                    `ns per row` = sprintf("%.1f", res$ns_per_row),
                    `random gather, ns per element` = sprintf("%.2f", res$gather_ns),
                    check.names = FALSE)
  gather_growth <- res$gather_ns[nrow(res)] / res$gather_ns[1]
  row_growth <- res$ns_per_row[nrow(res)] / res$ns_per_row[1]
  lines <- c(
    "## Cox evaluation in linear time (issue 4)", "",
    sprintf("Design n x %d, times rounded to 1e-4 (tied times), about a third censored. One epoch is", p),
    sprintf("(fastest of %d fits with n_iter = %d - fastest with n_iter = 0) / %d:", iterations, K, K),
    "one Cox evaluation (loss and derivative, Breslow ties) plus the two n x p products of the",
    "gradient step; with p = 2 the evaluation dominates. The n_iter = 0 time is the set-up,",
    "including the single sort of the times, plus one evaluation.", "",
    md_table(tab), "",
    sprintf("Least-squares slope of log(epoch time) on log(n): **%.3f** (1 = linear); of the set-up: %.3f.",
            slope, slope_setup),
    sprintf("From the smallest to the largest n the time per row grows %.1f-fold; the control column,", row_growth),
    sprintf("R's `v[o]` with a random permutation `o`, grows %.1f-fold per element over the same range.", gather_growth),
    "The evaluation reads the rows through the sorted order, so once its vectors outgrow the",
    "caches each read is a cache miss; the work per row is constant (two running sums, no search).", "",
    "![Cox epoch time against n](cox_linear.png)", "")
  write_section("20-issue4-cox", lines)
  invisible(res)
}
