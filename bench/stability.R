# Stability selection: error control and power of stab_fsa() against the
# stabs package with its lasso fit function (glmnet.lasso) at the same size q,
# threshold and number of complementary pairs, on simulated gaussian designs
# with a known support; and the time of stab_fsa() on 1 and 2 multisession
# workers. stabs comes from CRAN into bench/.peers-lib (`--install-peers`).

stab_settings <- function(reps) {
  sizes <- data.frame(n = c(200L, 500L, 1000L), p = c(500L, 2000L, 5000L),
                      reps = c(reps, reps, max(1L, reps %/% 2L)))
  grid <- merge(sizes, data.frame(corr = c("indep", "toeplitz", "const05")), by = NULL)
  grid[order(grid$p, match(grid$corr, c("indep", "toeplitz", "const05"))), ]
}

# One data set: both methods at cutoff 0.75 and the q for which stabs'
# unimodal bound is 1 (the same bound for both, B = 50 pairs each).
stab_one <- function(n, p, corr, seed, B = 50L, cutoff = 0.75) {
  d <- sim_setting("gaussian", n, p, s = 10L, coef = "unequal", corr = corr, seed = seed)
  par <- stabs::stabsel_parameters(p = p, cutoff = cutoff, PFER = 1, B = B,
                                   assumption = "unimodal", sampling.type = "SS")
  q <- par$q
  truth <- d$support
  score <- function(sel) c(tp = sum(sel %in% truth), fp = sum(!sel %in% truth))
  set.seed(seed)
  tk <- bench::bench_time(st <- stab_fsa(d$x, d$y, k = q, B = B, cutoff = cutoff, q = q))
  set.seed(seed)
  ts <- bench::bench_time(ss <- suppressWarnings(
    stabs::stabsel(d$x, d$y, fitfun = stabs::glmnet.lasso, cutoff = cutoff, q = q, B = B,
                   sampling.type = "SS", assumption = "unimodal", papply = lapply,
                   verbose = FALSE)))
  out <- rbind(
    data.frame(method = "kelvane stab_fsa", t(score(unname(st$stable))), bound = st$pfer,
               seconds = as.numeric(tk[["process"]])),
    data.frame(method = "stabs + glmnet.lasso", t(score(unname(ss$selected))),
               bound = ss$PFER, seconds = as.numeric(ts[["process"]]))
  )
  cbind(out, n = n, p = p, corr = corr, seed = seed, q = q)
}

# Elapsed time of stab_fsa() on one design with the sequential plan and with
# 2 local workers, as multisession starts them (started, and kelvane loaded
# on them, by an untimed run whose result is compared with the sequential
# one). The runs alternate
# between the plans, so that both meet the same load from other work; each
# pair of runs is preceded by a probe of the cores the machine gives: a loop
# of 2 CPU seconds alone in this session, then two such loops at once on
# the two workers (cores = CPU seconds / elapsed seconds of each loop, summed).
stab_timing <- function(n = 1000L, p = 5000L, B = 50L, times = 3L) {
  d <- sim_setting("gaussian", n, p, s = 10L, coef = "unequal", corr = "toeplitz", seed = 99L)
  run <- function() {
    set.seed(1)
    stab_fsa(d$x, d$y, k = 70, B = B, cutoff = 0.75, q = 70)
  }
  # The cores a busy loop gets: its CPU seconds (user + system: its clock
  # reads are system time) per elapsed second, measured where it runs; made
  # outside this frame so that the workers are not sent the design.
  busy <- local(function(i) {
    cpu <- function() sum(proc.time()[1:2])
    c0 <- cpu()
    e0 <- proc.time()[[3]]
    while (cpu() - c0 < 2) NULL
    (cpu() - c0) / (proc.time()[[3]] - e0)
  }, envir = globalenv())
  real <- function(expr) as.numeric(bench::bench_time(expr)[["real"]])
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  ref <- run()
  # The two local workers of multisession, made once: plan(multisession)
  # would start new ones every time the plan is set again.
  cl <- parallelly::makeClusterPSOCK(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  seq_plan <- future::plan()
  future::plan(future::cluster, workers = cl)
  ms_plan <- future::plan()
  # the first run loads kelvane on the workers
  same <- identical(run()$prob, ref$prob)
  t <- matrix(NA_real_, times, 4L, dimnames = list(NULL, c("seq", "ms", "core1", "core2")))
  for (r in seq_len(times)) {
    t[r, "core1"] <- busy(1)
    t[r, "core2"] <- sum(unlist(future.apply::future_lapply(1:2, busy)))
    future::plan(seq_plan)
    t[r, "seq"] <- real(run())
    future::plan(ms_plan)
    t[r, "ms"] <- real(run())
  }
  future::plan(future::sequential)
  data.frame(n = n, p = p, B = B, fits = 2L * B, runs = times, workers = c(1L, 2L),
             `median s` = c(stats::median(t[, "seq"]), stats::median(t[, "ms"])),
             `min s` = c(min(t[, "seq"]), min(t[, "ms"])),
             speedup = c(1, stats::median(t[, "seq"]) / stats::median(t[, "ms"])),
             `cores given` = c(stats::median(t[, "core1"]), stats::median(t[, "core2"])),
             identical = c(NA, same), check.names = FALSE)
}

# timing_only: measure the workers' timing again and keep the saved settings'
# rows (each records the commit it was measured at).
bench_stability <- function(reps = 4L, timing_only = FALSE) {
  saved <- file.path(bench_dir(), "results", "58-stability.rds")
  .libPaths(unique(c(peers_lib(), .libPaths())))
  if (timing_only) {
    old <- readRDS(saved)
    say("stability: timing on 1 and 2 workers (settings' rows kept)")
    timing <- cbind(stab_timing(), commit = bench_commit())
    saveRDS(list(res = old$res, timing = timing, reps = old$reps), saved)
    return(stab_report(old$res, timing, old$reps))
  }
  if (!requireNamespace("stabs", quietly = TRUE)) {
    stop("the stability section needs the stabs package: rerun with --install-peers",
         call. = FALSE)
  }
  grid <- stab_settings(reps)
  rows <- list()
  for (g in seq_len(nrow(grid))) {
    s <- grid[g, ]
    for (r in seq_len(s$reps)) {
      say(sprintf("stability: n = %d, p = %d, %s, rep %d", s$n, s$p, s$corr, r))
      rows[[length(rows) + 1L]] <- stab_one(s$n, s$p, s$corr, seed = 1000L * g + r)
    }
  }
  res <- cbind(do.call(rbind, rows), commit = bench_commit())
  say("stability: timing on 1 and 2 workers")
  timing <- cbind(stab_timing(), commit = bench_commit())
  saveRDS(list(res = res, timing = timing, reps = reps), saved)
  stab_report(res, timing, reps)
}

stab_report <- function(res, timing, reps) {
  key <- interaction(res$method, res$n, res$p, res$corr, drop = TRUE, lex.order = TRUE)
  agg <- do.call(rbind, lapply(split(res, key), function(d) data.frame(
    n = d$n[1], p = d$p[1], design = corr_label[[d$corr[1]]], q = d$q[1], method = d$method[1],
    reps = nrow(d), `mean false` = mean(d$fp), `max false` = max(d$fp),
    bound = mean(d$bound), `mean true (of 10)` = mean(d$tp), `CPU s` = mean(d$seconds),
    check.names = FALSE)))
  agg <- agg[order(agg$p, match(agg$design, corr_label), agg$method), ]
  over <- agg[agg$`mean false` > agg$bound, ]
  lines <- c(
    "## Stability selection: error control and power against stabs", "",
    paste0("`stab_fsa()` against the stabs package (", utils::packageVersion("stabs"),
           ") with its lasso fit function `glmnet.lasso` (glmnet ",
           utils::packageVersion("glmnet"), "), both with B = 50 complementary pairs, ",
           "threshold 0.75 and the q for which the unimodal bound of Shah and Samworth ",
           "is 1 (q from `stabs::stabsel_parameters()`; `stab_fsa()` at its default ",
           "`select = \"screen\"`: each half anneals every size up to a third of q on the ",
           "columns of largest score at the intercept-only model (500, or 20 per column of ",
           "that size), takes as its core the size where that path stops improving by more ",
           "than noise, and adds the best-scored of all columns up to q). ",
           "Gaussian responses, 10 true features with coefficients falling from 1 to 0.25, ",
           "signal-to-noise ratio 3 on the independent design (the settings of the peers ",
           "section). `mean false` is the mean number of noise columns in the stable set ",
           "over the data sets, to be compared with `bound` (the bound on its expectation); ",
           "`mean true` the true features in it; `CPU s` the process time of one call ",
           "(sequential)."), "",
    paste0("This is a small run (", reps, " data sets per setting, half as many for ",
           "n = 1000), sized to finish in about half an hour on a 2-core machine shared ",
           "with other work; `R_LIBS=.lib Rscript bench/run.R stability --reps=20` reruns ",
           "it larger. With few data sets per setting the mean number of false selections ",
           "is a noisy estimate of its expectation."), "",
    md_table(agg), "",
    if (nrow(over)) {
      paste0("Settings where the mean number of false selections exceeds the bound: ",
             paste(sprintf("%s on %s (n = %d, p = %d): %.2f > %.2f", over$method,
                           over$design, over$n, over$p, over$`mean false`, over$bound),
                   collapse = "; "), ".")
    } else {
      "In no setting does the mean number of false selections exceed the bound."
    }, "",
    "### Time on 1 and 2 workers", "",
    paste0("Elapsed time of one `stab_fsa()` call (Toeplitz 0.5, k = q = 70, ",
           timing$runs[1], " runs per plan, alternating) with ",
           "`future::plan(sequential)` and on the 2 local workers that `plan(multisession, ",
           "workers = 2)` starts (made once, before timing, and set with `plan(cluster)` ",
           "so that the alternation does not restart them); `speedup` compares the medians. `cores given` is what ",
           "the machine gave at the time: the CPU seconds per elapsed second of a busy loop ",
           "alone in the session (workers = 1) and of two at once on the two workers ",
           "(workers = 2); with 2 free cores they are 1 and 2, and the speed-up cannot ",
           "exceed their ratio. `identical`: the selection probabilities on the workers ",
           "equal those of the sequential run under the same `set.seed()`."), "",
    md_table(timing), "",
    if (timing$`cores given`[2] < 1.5 * timing$`cores given`[1]) {
      paste0("In this run the machine gave the two workers together ",
             sprintf("%.2f", timing$`cores given`[2]), " cores against ",
             sprintf("%.2f", timing$`cores given`[1]), " for one process alone: other work ",
             "held both cores, so the speed-up above measures the load, not the ",
             "parallel run. Rerun on a quiet machine to measure it.")
    }, "",
    paste0("Settings measured at commit ", paste(unique(res$commit), collapse = ", "),
           "; the workers' timing at ", paste(unique(timing$commit), collapse = ", "), "."), "",
    paste0("Command: `R_LIBS=.lib Rscript bench/run.R stability --install-peers [--reps=N]`; ",
           "`--timing-only` measures the workers' timing again and keeps the settings' rows."), ""
  )
  write_section("58-stability", lines)
}
