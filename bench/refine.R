# The cost and effect of refining every size of the path to the optimum of
# its support: the default path with and without refinement on the quick
# peer grid (same data, same seeds) and on tall designs with n = 100000.
# Support recovery cannot change (the refinement keeps the supports); the
# test error is that of the coefficients each variant returns.

bench_refine <- function(seeds = 2L) {
  grid <- peer_grid(full = FALSE)
  say("refine:", nrow(grid), "settings x", seeds, "seeds, with and without refinement")
  rows <- list()
  for (i in seq_len(nrow(grid))) {
    for (si in seq_len(seeds)) {
      d <- sim_setting(grid$family[i], 1000L, grid$p[i], grid$s[i], grid$coef[i], grid$corr[i],
                       1000L * i + si)
      for (ref in c(FALSE, TRUE)) {
        r <- run_kelvane(d, grid$s[i], list(refine = ref))
        sr <- support_rates(r$sel, d$support, grid$p[i])
        rows[[length(rows) + 1]] <- data.frame(
          grid[i, c("family", "p", "s", "coef", "corr")], seed = si, refine = ref,
          time = r$time, tpr = sr[["tpr"]], err = test_error(r$eta_test, d), row.names = NULL)
      }
    }
  }
  res <- do.call(rbind, rows)
  saveRDS(res, file.path(bench_dir(), "results", "55-refine.rds"))

  tall <- list()
  for (fam in c("gaussian", "binomial")) {
    d <- sim_setting(fam, 100000L, 1000L, 10L, "equal", "toeplitz", 77L)
    for (ref in c(FALSE, TRUE)) {
      r <- run_kelvane(d, 10L, list(refine = ref))
      sr <- support_rates(r$sel, d$support, 1000L)
      tall[[length(tall) + 1]] <- data.frame(family = fam, refine = ref, time = r$time,
                                             tpr = sr[["tpr"]], err = test_error(r$eta_test, d))
    }
  }
  tall <- do.call(rbind, tall)

  per <- split(res, res$family)
  summ <- do.call(rbind, lapply(names(per), function(fam) {
    a <- per[[fam]][!per[[fam]]$refine, ]
    b <- per[[fam]][per[[fam]]$refine, ]
    data.frame(family = fam, runs = nrow(a),
               `median time, annealing only (s)` = round(stats::median(a$time), 2),
               `median time, refined (s)` = round(stats::median(b$time), 2),
               `median ratio` = round(stats::median(b$time / a$time), 2),
               `max ratio` = round(max(b$time / a$time), 2),
               `TPR` = round(mean(a$tpr), 3), `TPR refined` = round(mean(b$tpr), 3),
               `test error` = signif(mean(a$err), 4), `test error refined` = signif(mean(b$err), 4),
               check.names = FALSE)
  }))
  ratio_all <- stats::median(res$time[res$refine] / res$time[!res$refine])
  tall_tab <- data.frame(
    design = paste(tall$family[!tall$refine], "n = 100000, p = 1000, Toeplitz 0.5"),
    `annealing only (s)` = round(tall$time[!tall$refine], 2),
    `refined (s)` = round(tall$time[tall$refine], 2),
    ratio = round(tall$time[tall$refine] / tall$time[!tall$refine], 2),
    TPR = tall$tpr[!tall$refine], `TPR refined` = tall$tpr[tall$refine],
    `test error` = signif(tall$err[!tall$refine], 4),
    `test error refined` = signif(tall$err[tall$refine], 4), check.names = FALSE)
  write_section("55-refine", c(
    "## Refinement of every path size: cost and effect", "",
    sprintf("Run on %s. The default path (about 20 sizes from 100 down to 1, plus the true size)",
            format(Sys.Date())),
    "of `fsa()` with `refine = FALSE` (the annealing as it ends) and with the default",
    "`refine = TRUE`, on the same data and seeds: the quick peer grid (n = 1000) and tall designs.",
    "CPU seconds of the whole path; TPR and test error at the true size (test error:",
    "mean squared error, misclassification rate, 1 - C-index). The refinement keeps every",
    "support, so the TPR cannot change.", "",
    "### Quick peer grid", "",
    md_table(summ), "",
    sprintf("Median ratio of path times over all %d runs: %.2f.", sum(res$refine), ratio_all), "",
    "### Tall designs", "",
    md_table(tall_tab), ""))
  invisible(res)
}
