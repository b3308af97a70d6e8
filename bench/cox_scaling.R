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
    t <- c(cpu_time(f0, iterations)[["min"]], cpu_time(fK, iterations)[["min"]])
    ties <- n - length(unique(d$y[, 1]))
    # Control: the same data with the rows already in time order, so the
    # evaluation walks its vectors sequentially instead of through a random
    # permutation. Same work; only the memory access pattern differs.
    o <- order(d$y[, 1])
    ds <- list(x = d$x[o, , drop = FALSE], y = d$y[o, , drop = FALSE])
    fs0 <- function() raw_fit(ds$x, ds$y, p, family = 5L, n_iter = 0L)
    fsK <- function() raw_fit(ds$x, ds$y, p, family = 5L, n_iter = K)
    ts <- c(cpu_time(fs0, iterations)[["min"]], cpu_time(fsK, iterations)[["min"]])
    rows[[length(rows) + 1]] <- data.frame(n = as.integer(n), tied = ties,
      setup_ms = 1000 * t[1], epoch_ms = 1000 * (t[2] - t[1]) / K,
      ns_per_row = 1e9 * (t[2] - t[1]) / K / n,
      sorted_ns = 1e9 * (ts[2] - ts[1]) / K / n)
    rm(d); gc()
  }
  res <- do.call(rbind, rows)
  slope <- loglog_slope(res$n, res$epoch_ms)
  slope_setup <- loglog_slope(res$n, res$setup_ms)
  png_plot("cox_linear", {
    sorted_ms <- res$sorted_ns * res$n / 1e6
    plot(res$n, res$epoch_ms, log = "xy", pch = 19, xlab = "n (rows)",
         ylab = "CPU time of one epoch (ms)", ylim = range(c(res$epoch_ms, sorted_ms)),
         main = sprintf("Cox: one evaluation + gradient per epoch (p = %d)\nlog-log slope %.3f", p, slope))
    fit <- lm(log(epoch_ms) ~ log(n), data = res)
    nn <- exp(seq(log(min(res$n)), log(max(res$n)), length.out = 50))
    lines(nn, exp(predict(fit, data.frame(n = nn))), lty = 2)
    lines(nn, res$epoch_ms[1] * nn / res$n[1], col = "grey50", lty = 3)
    points(res$n, sorted_ms, pch = 17, col = "steelblue")
    legend("topleft", c("rows in random time order", sprintf("fit, slope %.3f", slope), "linear from the first point",
                        "rows given in time order (control)"),
           pch = c(19, NA, NA, 17), lty = c(NA, 2, 3, NA), col = c("black", "black", "grey50", "steelblue"), bty = "n")
  })
  tab <- data.frame(n = format(res$n, big.mark = ",", scientific = FALSE),
                    `tied rows` = format(res$tied, big.mark = ","),
                    `set-up + final loss (ms)` = sprintf("%.1f", res$setup_ms),
                    `one epoch (ms)` = sprintf("%.2f", res$epoch_ms),
                    `ns per row` = sprintf("%.1f", res$ns_per_row),
                    `ns per row, rows given in time order` = sprintf("%.1f", res$sorted_ns),
                    check.names = FALSE)
  sorted_growth <- res$sorted_ns[nrow(res)] / res$sorted_ns[1]
  slope_sorted <- loglog_slope(res$n, res$sorted_ns * res$n)
  row_growth <- res$ns_per_row[nrow(res)] / res$ns_per_row[1]
  lines <- c(
    "## Cox evaluation in linear time", "",
    sprintf("Design n x %d, times rounded to 1e-4 (tied times), about a third censored. One epoch is", p),
    sprintf("(least CPU time of %d fits with n_iter = %d - least with n_iter = 0) / %d:", iterations, K, K),
    "one Cox evaluation (loss and derivative, Breslow ties) plus the two n x p products of the",
    "gradient step; with p = 2 the evaluation dominates. The n_iter = 0 time is the set-up,",
    "including the single sort of the times, plus one evaluation.", "",
    md_table(tab), "",
    sprintf("Least-squares slope of log(epoch time) on log(n): **%.3f** (1 = linear); of the set-up: %.3f.",
            slope, slope_setup),
    sprintf("From the smallest to the largest n the time per row grows %.1f-fold. Control: the same", row_growth),
    "data with the rows given already sorted by time, so that the evaluation walks its vectors in",
    sprintf("order instead of through a random permutation: its time per row grows %.1f-fold (log-log slope %.3f).",
            sorted_growth, slope_sorted),
    "The work per row is the same in both (two running sums, no search of risk sets).",
    if (slope_sorted < 1.1) c("With sequential access the time is linear in n, so what grows in random row order is the",
                              "cost of going through the permutation once the vectors no longer fit in the caches: the",
                              "evaluation gathers predictor, weight and status into time order and scatters the",
                              "derivative back, and the running sums between them walk contiguous memory.")
    else "Even with sequential access the time grows faster than n here; see the numbers above.", "",
    "![Cox epoch time against n](cox_linear.png)", "")
  write_section("20-cox-scaling", lines)
  invisible(res)
}
