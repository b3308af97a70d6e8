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

# Second round: combinations of the best single changes of the first round,
# with the current defaults again as the reference.
tune_variants_combined <- function() {
  list(
    `current defaults` = list(),
    `mu = 10, momentum = 0.5` = list(mu = 10, momentum = 0.5),
    `mu = 3` = list(mu = 3),
    `mu = 10, n_iter = 200` = list(mu = 10, n_iter = 200),
    `geometric 0.9, momentum = 0.5` = list(schedule = "geometric", decay = 0.9, momentum = 0.5),
    `linear, momentum = 0.5` = list(schedule = "linear", momentum = 0.5),
    `geometric 0.8` = list(schedule = "geometric", decay = 0.8))
}

# Third round, after the choice of mu = 10: warm-up epochs at the full width
# before the first size anneals, and fewer epochs per size (speed).
tune_variants_warmup <- function() {
  list(
    `current defaults` = list(),
    `n_warmup = 10` = list(n_warmup = 10),
    `n_warmup = 30` = list(n_warmup = 30),
    `n_warmup = 100` = list(n_warmup = 100),
    `n_iter = 50` = list(n_iter = 50),
    `n_iter = 50, n_warmup = 30` = list(n_iter = 50, n_warmup = 30),
    `n_warmup = 30, momentum = 0.5` = list(n_warmup = 30, momentum = 0.5))
}

# Fourth round: the schedule's rate with ten times as many columns, where the
# annealing from all columns is a larger share of the path's work.
tune_variants_wide <- function() {
  list(
    `current defaults` = list(),
    `mu = 30` = list(mu = 30),
    `mu = 100` = list(mu = 100))
}

tune_grid <- function(p = 1000L) {
  g <- expand.grid(corr = c("toeplitz", "const05", "const09"), coef = c("equal", "unequal"),
                   s = c(10L, 100L), p = p, family = c("gaussian", "binomial", "cox"),
                   stringsAsFactors = FALSE)
  g[order(g$family, g$s, g$coef, g$corr), ]
}

bench_tune <- function(seeds = 2L, variants = tune_variants(), name = "70-tune",
                       title = "Choosing the defaults", base_defaults = "`mu = 100`",
                       p = 1000L) {
  peers <- load_peers()
  grid <- tune_grid(p)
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
  saveRDS(res, file.path(bench_dir(), "results", paste0(name, ".rds")))
  write_section(name, tune_report(res, seeds, names(variants), title, base_defaults = base_defaults))
  invisible(res)
}

tune_report <- function(res, seeds, order_v = names(tune_variants()),
                        title = "Choosing the defaults", time_kind = "CPU",
                        base_defaults = "`mu = 100`") {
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
    `mean path time (s)` = mean(d$time, na.rm = TRUE),
    `faster than glmnet` = mean(d$time < d$time_lasso, na.rm = TRUE), check.names = FALSE)))
  summ <- summ[order(match(summ$variant, order_v)), ]
  byfam <- stats::aggregate(tpr ~ variant + family, data = kel, FUN = mean)
  byfam <- stats::reshape(byfam, idvar = "variant", timevar = "family", direction = "wide")
  byfam <- byfam[order(match(byfam$variant, order_v)), ]
  names(byfam) <- sub("^tpr\\.", "TPR ", names(byfam))
  nh <- sum(las$tpr_lasso <= 0.30)
  # Recommendation: the variant with the highest mean TPR among those whose
  # mean path time is not above that of the current defaults.
  rec <- NULL
  if ("current defaults" %in% summ$variant) {
    t0 <- summ$`mean path time (s)`[summ$variant == "current defaults"]
    ok <- summ[summ$`mean path time (s)` <= t0, ]
    best <- ok[which.max(ok$`mean TPR`), ]
    d0 <- summ[summ$variant == "current defaults", ]
    rec <- c("### Recommendation from this round", "",
      sprintf(paste("Highest mean TPR among the variants no slower than the current defaults: **%s**",
                    "(mean TPR %.3f against %.3f; where the lasso recovers <= 30%%: %.3f against %.3f;",
                    "test error / lasso's %.3f against %.3f; mean path time %.3f s against %.3f s)."),
              best$variant, best$`mean TPR`, d0$`mean TPR`, best$`TPR where lasso <= 0.3`,
              d0$`TPR where lasso <= 0.3`, best$`test error / lasso's`, d0$`test error / lasso's`,
              best$`mean path time (s)`, d0$`mean path time (s)`), "")
  }
  lasso_sum <- stats::aggregate(cbind(tpr_lasso, time_lasso) ~ family + s + coef + corr, data = las, FUN = mean)
  c(paste("##", title), "",
    sprintf("kelvane alone, each variant changing tuning values of the current defaults (`n_iter = 100`, inverse schedule with %s, `eta = 1` capped, `momentum = 0.9`, Nesterov, full-data steps, no warm-up), on %d",
            base_defaults, nrow(unique(res[, c("family", "s", "coef", "corr")]))),
    sprintf("correlated settings (gaussian, binomial, cox; n = 1000, p = %d; s = 10 and 100; equal and unequal; Toeplitz 0.5, constant 0.5 and 0.9) x %d seeds,",
            res$p[1], seeds),
    "the same data for every variant, the same path and scoring as the peer benchmark.",
    sprintf("The lasso (glmnet) on the same data defines the hard cases: TPR <= 0.30 at its size in %d of %d fits.",
            nh, nrow(las)),
    "Test error is relative to the lasso's on the same data (below 1 is better).",
    sprintf("Times are %s times of the whole path fit (mean over fits).", time_kind), "",
    md_table(summ), "",
    rec,
    "Mean TPR by family:", "", md_table(byfam), "",
    "The lasso on these settings (mean over seeds):", "",
    md_table(data.frame(family = lasso_sum$family, s = lasso_sum$s, coef = lasso_sum$coef,
                        design = corr_label[lasso_sum$corr], `lasso TPR` = sprintf("%.2f", lasso_sum$tpr_lasso),
                        `glmnet path time (s)` = sprintf("%.3f", lasso_sum$time_lasso), check.names = FALSE)), "")
}
