# Evidence for fsa()'s defaults: kelvane alone over one-at-a-time variations
# of its tuning values, on the correlated settings of the peer benchmark, with
# several seeds (never one), against the lasso on the same data.

tune_variants <- function() {
  list(
    `current defaults` = list(),
    `n_iter = 50` = list(n_iter = 50),
    `n_iter = 200` = list(n_iter = 200),
    `mu = 10` = list(mu = 10),
    `mu = 30` = list(mu = 30),
    `mu = 300` = list(mu = 300),
    `schedule = linear` = list(schedule = "linear"),
    `schedule = geometric, decay 0.9` = list(schedule = "geometric", decay = 0.9),
    `eta = 0.1` = list(eta = 0.1),
    `momentum = 0` = list(momentum = 0),
    `momentum = 0.5` = list(momentum = 0.5),
    `momentum = 0.95` = list(momentum = 0.95),
    `nesterov = FALSE` = list(nesterov = FALSE),
    `batch_size = 100` = list(batch_size = 100))
}

tune_grid <- function() {
  g <- expand.grid(corr = c("toeplitz", "const05", "const09"), coef = c("equal", "unequal"),
                   s = c(10L, 100L), p = 1000L, family = c("gaussian", "binomial", "cox"),
                   stringsAsFactors = FALSE)
  g[order(g$family, g$s, g$coef, g$corr), ]
}

bench_tune <- function(seeds = 2L, variants = tune_variants()) {
  peers <- load_peers()
  grid <- tune_grid()
  say("tune:", nrow(grid), "settings x", seeds, "seeds x", length(variants), "variants")
  # The lasso once per setting and seed: it defines the hard settings.
  base <- list()
  for (i in seq_len(nrow(grid))) for (si in seq_len(seeds)) {
    base[[length(base) + 1]] <- cbind(run_setting(grid[i, ], 50000L + 100L * i + si, peers,
                                                  methods = "glmnet"), variant = "lasso")
  }
  res <- list(do.call(rbind, base))
  for (v in names(variants)) {
    say("  variant:", v)
    out <- list()
    for (i in seq_len(nrow(grid))) for (si in seq_len(seeds)) {
      out[[length(out) + 1]] <- cbind(run_setting(grid[i, ], 50000L + 100L * i + si, peers,
                                                  kelvane_ctl = variants[[v]], methods = "kelvane"),
                                      variant = v)
    }
    res[[length(res) + 1]] <- do.call(rbind, out)
  }
  res <- do.call(rbind, res)
  saveRDS(res, file.path(bench_dir(), "results", "tune.rds"))
  write_section("70-tune", tune_report(res, seeds))
  invisible(res)
}

tune_report <- function(res, seeds) {
  key <- c("family", "p", "s", "coef", "corr", "seed")
  las <- res[res$variant == "lasso", c(key, "tpr", "time", "err")]
  names(las)[names(las) %in% c("tpr", "time", "err")] <- c("tpr_lasso", "time_lasso", "err_lasso")
  kel <- merge(res[res$variant != "lasso", ], las, by = key)
  kel$hard <- kel$tpr_lasso <= 0.30
  kel$rel_err <- kel$err / kel$err_lasso
  summ <- do.call(rbind, lapply(split(kel, kel$variant), function(d) data.frame(
    variant = d$variant[1],
    `mean TPR` = mean(d$tpr, na.rm = TRUE),
    `TPR where lasso <= 0.3` = if (any(d$hard)) mean(d$tpr[d$hard], na.rm = TRUE) else NA,
    `share >= 0.9 there` = if (any(d$hard)) mean(d$tpr[d$hard] >= 0.9, na.rm = TRUE) else NA,
    `mean FPR` = mean(d$fpr, na.rm = TRUE),
    `test error / lasso's` = mean(d$rel_err, na.rm = TRUE),
    `mean time (s)` = mean(d$time, na.rm = TRUE),
    `faster than glmnet` = mean(d$time < d$time_lasso, na.rm = TRUE), check.names = FALSE)))
  order_v <- names(tune_variants())
  summ <- summ[order(match(summ$variant, order_v)), ]
  byfam <- stats::aggregate(tpr ~ variant + family, data = kel, FUN = mean)
  byfam <- stats::reshape(byfam, idvar = "variant", timevar = "family", direction = "wide")
  byfam <- byfam[order(match(byfam$variant, order_v)), ]
  names(byfam) <- sub("^tpr\\.", "TPR ", names(byfam))
  nh <- sum(las$tpr_lasso <= 0.30)
  lasso_sum <- stats::aggregate(cbind(tpr_lasso, time_lasso) ~ family + s + coef + corr, data = las, FUN = mean)
  c("## Choosing the defaults (issue 7)", "",
    sprintf("kelvane alone, each variant changing one tuning value of the current defaults, on %d",
            nrow(unique(res[, c("family", "s", "coef", "corr")]))),
    sprintf("correlated settings (gaussian, binomial, cox; n = 1000, p = 1000; s = 10 and 100; equal and unequal; Toeplitz 0.5, constant 0.5 and 0.9) x %d seeds,", seeds),
    "the same data for every variant, the same path and scoring as the peer benchmark.",
    sprintf("The lasso (glmnet) on the same data defines the hard cases: TPR <= 0.30 at its size in %d of %d fits.",
            nh, nrow(las)),
    "Test error is relative to the lasso's on the same data (below 1 is better).", "",
    md_table(summ), "",
    "Mean TPR by family:", "", md_table(byfam), "",
    "The lasso on these settings (mean over seeds):", "",
    md_table(data.frame(family = lasso_sum$family, s = lasso_sum$s, coef = lasso_sum$coef,
                        design = corr_label[lasso_sum$corr], `lasso TPR` = sprintf("%.2f", lasso_sum$tpr_lasso),
                        `glmnet path time (s)` = sprintf("%.3f", lasso_sum$time_lasso), check.names = FALSE)), "")
}
