# Time and peak memory of a default fit (`fsa(x, y)`, gaussian, default path
# of about 20 sizes from 100 down to 1) as n and p grow, dense and sparse.
# Each fit runs in a fresh child process so that its peak resident memory can
# be read; the time is the faster of two fits in that process.

scaling_grid <- function() {
  ns <- c(1e3, 1e4, 1e5); ps <- c(1e3, 1e4, 1e5)
  g <- rbind(expand.grid(n = ns, p = ps, design = "dense", stringsAsFactors = FALSE),
             expand.grid(n = ns, p = ps, design = "sparse", stringsAsFactors = FALSE))
  # Dense designs are capped at 1e8 values (800 MB): larger ones (8 GB and
  # more) exceed what a benchmark can build and copy on this machine in time.
  # Sparse designs too must have n * p below 2^32: the module indexes with
  # 32-bit words (fsa() refuses larger designs), which rules out 1e5 x 1e5.
  g$run <- ifelse(g$design == "sparse", g$n * g$p < 2^32, g$n * g$p <= 1e8)
  g
}

bench_scaling <- function(density = 0.001) {
  g <- scaling_grid()
  rows <- list()
  for (i in seq_len(nrow(g))) {
    if (!g$run[i]) next
    n <- as.integer(g$n[i]); p <- as.integer(g$p[i]); sparse <- g$design[i] == "sparse"
    say("scaling", g$design[i], n, "x", p)
    mk <- if (sparse) {
      eval(bquote(function() sparse_data(.(n), .(p), .(density))))
    } else {
      eval(bquote(function() gaussian_data(.(n), .(p))))
    }
    r <- tryCatch(child_peak_memory(mk, function(d) {
      cpu <- function(st) st[["user.self"]] + st[["sys.self"]]
      t1 <- cpu(system.time(f <- kelvane::fsa(d$x, d$y)))
      t2 <- cpu(system.time(kelvane::fsa(d$x, d$y)))
      list(df = f$df, info = c(t1 = t1, t2 = t2))
    }), error = function(e) { say("  failed:", conditionMessage(e)); NULL })
    if (is.null(r)) next
    rows[[length(rows) + 1]] <- data.frame(design = g$design[i], n = n, p = p,
      data_bytes = r$data_bytes, extra = r$extra, time = min(r$info))
  }
  res <- do.call(rbind, rows)
  saveRDS(res, file.path(bench_dir(), "results", "scaling.rds"))
  png_plot("scaling_time", {
    op <- par(mfrow = c(1, 2)); on.exit(par(op))
    for (des in c("dense", "sparse")) {
      r <- res[res$design == des, ]
      plot(r$n, r$time, log = "xy", type = "n", xlab = "n (rows)", ylab = "fit CPU time (s)",
           main = sprintf("%s: default fit time", des), ylim = range(res$time))
      ps <- sort(unique(r$p))
      for (j in seq_along(ps)) {
        q <- r[r$p == ps[j], ]; q <- q[order(q$n), ]
        lines(q$n, q$time, type = "b", pch = 19, col = j)
      }
      legend("topleft", sprintf("p = %g", ps), col = seq_along(ps), lty = 1, pch = 19, bty = "n")
    }
  }, width = 1200, height = 550)
  png_plot("scaling_memory", {
    op <- par(mfrow = c(1, 2)); on.exit(par(op))
    for (des in c("dense", "sparse")) {
      r <- res[res$design == des, ]
      plot(r$data_bytes / 1e6, pmax(r$extra, 1e5) / 1e6, log = "xy", pch = 19, col = match(r$p, sort(unique(r$p))),
           xlab = "design size in R (MB)", ylab = "peak memory of the fit above pre-fit RSS (MB)",
           main = sprintf("%s: peak memory against design size", des))
      abline(0, 1, lty = 2)
      legend("topleft", c(sprintf("p = %g", sort(unique(r$p))), "equal to the design"),
             col = c(seq_along(unique(r$p)), 1), pch = c(rep(19, length(unique(r$p))), NA),
             lty = c(rep(NA, length(unique(r$p))), 2), bty = "n")
    }
  }, width = 1200, height = 550)
  tab <- data.frame(design = res$design, n = format(res$n, big.mark = ","), p = format(res$p, big.mark = ","),
                    `design in R` = vapply(res$data_bytes, fmt_bytes, ""),
                    `peak above pre-fit RSS` = vapply(res$extra, fmt_bytes, ""),
                    `peak / design` = sprintf("%.2f", res$extra / res$data_bytes),
                    `fit CPU time (s)` = sprintf("%.2f", res$time), check.names = FALSE)
  skipped <- g[!g$run, ]
  lines <- c("## Scaling of a default fit", "",
    "`fsa(x, y)` with every default (gaussian, about 20 target sizes from min(p, n - 1, 100) down",
    sprintf("to 1, 100 epochs each); 10 true features. Sparse designs: `Matrix::rsparsematrix` at %.1f%% density.", 100 * density),
    "Each fit runs in a fresh child R process: the peak is `VmHWM` above the resident size just",
    "before the fit (high-water mark reset with `/proc/self/clear_refs`), the time the smaller CPU",
    "time of two fits in that process.",
    if (nrow(skipped)) sprintf("Not run: %s. Dense designs are capped at 1e8 values (800 MB; 8 GB and more cannot be built, copied and fitted here in the time of a benchmark), and no design, sparse included, may have n * p >= 2^32, because the native module indexes with 32-bit words (fsa() refuses such designs).",
                               paste(sprintf("%s %g x %g", skipped$design, skipped$n, skipped$p), collapse = ", ")),
    "", md_table(tab), "",
    "![Fit time](scaling_time.png)", "", "![Peak memory](scaling_memory.png)", "")
  write_section("60-scaling", lines)
  invisible(res)
}
