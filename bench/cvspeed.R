# The CPU time of cross-validation: cv_fsa() at its defaults (the size tuned
# with the ridge grid), cv_fsa(ridge = 0) (the size alone) and cv.glmnet() at
# its defaults, on the same 10 folds, on the real data sets of the prediction
# benchmark (bench/realdata.R, full data), a large sparse binomial design, a
# design of many one-hot factor levels and two survival data sets. Sourced by
# bench/run.R after common.R, peers.R and realdata.R.

# ---- data sets ------------------------------------------------------------------

# Each loader returns list(family, x, y, source); y is 0/1 for binomial and a
# two-column matrix (time, status) for cox, which both packages take.
cvspeed_sets <- function() {
  real <- lapply(realdata_sets(), function(load) function() {
    d <- load()
    list(family = d$family, x = d$x, y = d$y, source = d$source)
  })
  surv_y <- function(time, status) cbind(time = as.numeric(time), status = as.numeric(status))
  c(real, list(
    sparse_binomial = function() {
      set.seed(59001)
      n <- 20000; p <- 5000
      x <- Matrix::rsparsematrix(n, p, 0.005, rand.x = stats::rnorm)
      support <- round(seq(1, p, length.out = 10))
      eta <- as.numeric(x[, support] %*% rep(c(2, -2), 5))
      list(family = "binomial", x = x, y = stats::rbinom(n, 1, stats::plogis(eta)),
           source = sprintf("simulated: Matrix::rsparsematrix, %d x %d, density 0.5%%, 10 true features (+-2)", n, p))
    },
    factors = function() {
      set.seed(59002)
      n <- 5000
      levels <- c(12, 16, 20, 28, 36, 44, 52, 60)
      d <- as.data.frame(lapply(stats::setNames(levels, paste0("f", seq_along(levels))),
                                function(l) factor(sample.int(l, n, replace = TRUE), levels = seq_len(l))))
      # the response depends on five levels of four factors
      mu <- 1.0 * (d$f1 == 2) - 1.0 * (d$f3 == 5) + 1.5 * (d$f5 == 7) + 1.0 * (d$f8 == 10) -
        0.8 * (d$f8 == 20)
      x <- Matrix::sparse.model.matrix(~ ., d)
      list(family = "gaussian", x = x[, colnames(x) != "(Intercept)"], y = mu + stats::rnorm(n),
           source = sprintf("simulated: 8 factors of %s levels, one-hot (Matrix::sparse.model.matrix), 5 levels with effects, noise sd 1",
                            paste(levels, collapse = ", ")))
    },
    lung = function() {
      d <- stats::na.omit(survival::lung[, -1])
      x <- stats::model.matrix(~ . - time - status, d)[, -1]
      list(family = "cox", x = x, y = surv_y(d$time, d$status - 1),
           source = "survival::lung (complete cases, inst left out)")
    },
    flchain = function() {
      # chapter (cause of death) is known only for the deaths: left out
      d <- survival::flchain
      d$chapter <- NULL
      d <- stats::na.omit(d)
      d <- d[d$futime > 0, ]
      d$flc.grp <- factor(d$flc.grp)
      x <- stats::model.matrix(~ . - futime - death, d)[, -1]
      list(family = "cox", x = x, y = surv_y(d$futime, d$death),
           source = "survival::flchain (complete cases without chapter, futime > 0, flc.grp as factor)")
    }))
}

# ---- timing -------------------------------------------------------------------------

# One call, timed by cpu_seconds() (process user + system time, children
# included), with its warnings kept instead of printed.
cvspeed_call <- function(fun) {
  warn <- character(0)
  t <- cpu_seconds(res <- withCallingHandlers(fun(), warning = function(w) {
    warn <<- c(warn, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  list(time = t, res = res, warn = unique(warn))
}

# The three calls on one data set with the given folds; cv_fsa() starts from
# the same seed each time (its fold fits draw seeds from it).
cvspeed_methods <- function(d, foldid) {
  list(
    fsa = function() { set.seed(1); kelvane::cv_fsa(d$x, d$y, family = d$family, foldid = foldid) },
    fsa0 = function() { set.seed(1); kelvane::cv_fsa(d$x, d$y, family = d$family, foldid = foldid, ridge = 0) },
    glmnet = function() glmnet::cv.glmnet(d$x, d$y, family = d$family, foldid = foldid))
}

# Warm-up: one call of each method on a random subsample of up to 1000 rows
# of the same data (the same family and storage), so that the timed calls do
# not pay for loading and first use. Then `runs` timed calls of each,
# interleaved, keeping the least CPU time.
cvspeed_one <- function(name, d, runs = 2L, seed = 59000L) {
  n <- nrow(d$x)
  set.seed(seed + match(name, names(cvspeed_sets())))
  foldid <- sample(rep(seq_len(10), length.out = n))
  sub <- if (n > 1000) sort(sample.int(n, 1000)) else seq_len(n)
  ds <- list(family = d$family, x = d$x[sub, , drop = FALSE],
             y = if (is.matrix(d$y)) d$y[sub, , drop = FALSE] else d$y[sub])
  for (f in cvspeed_methods(ds, foldid[sub])) {
    tryCatch(cvspeed_call(f), error = function(e) say("    warm-up failed:", conditionMessage(e)))
  }
  ms <- cvspeed_methods(d, foldid)
  times <- matrix(NA_real_, runs, length(ms), dimnames = list(NULL, names(ms)))
  last <- list()
  for (r in seq_len(runs)) for (m in names(ms)) {
    out <- cvspeed_call(ms[[m]])
    times[r, m] <- out$time
    last[[m]] <- out
  }
  cv <- last$fsa$res; cv0 <- last$fsa0$res; cg <- last$glmnet$res
  ridge_factor <- if (is.null(cv$ridge)) 0 else
    kelvane:::fsa_ridge_factors[match(cv$ridge.min, cv$ridge)]
  warns <- unlist(lapply(names(last), function(m)
    if (length(last[[m]]$warn)) sprintf("%s: %s", m, paste(last[[m]]$warn, collapse = "; "))))
  data.frame(data = name, family = d$family, n = n, p = ncol(d$x),
             storage = if (inherits(d$x, "sparseMatrix")) "sparse" else "dense",
             fsa = min(times[, "fsa"]), fsa0 = min(times[, "fsa0"]), glmnet = min(times[, "glmnet"]),
             fsa_runs = paste(sprintf("%.3f", times[, "fsa"]), collapse = " "),
             fsa0_runs = paste(sprintf("%.3f", times[, "fsa0"]), collapse = " "),
             glmnet_runs = paste(sprintf("%.3f", times[, "glmnet"]), collapse = " "),
             sizes = length(cv$k), ridges = max(1L, length(cv$ridge)),
             lambdas = length(cg$lambda),
             k_min = cv$k.min, ridge_factor = ridge_factor, k_min0 = cv0$k.min,
             glmnet_nzero = unname(cg$nzero[cg$index["min", 1]]),
             load = cvspeed_load(), warnings = if (length(warns)) paste(warns, collapse = " | ") else "",
             source = d$source, stringsAsFactors = FALSE)
}

cvspeed_load <- function() {
  tryCatch(as.numeric(scan("/proc/loadavg", what = "", n = 1, quiet = TRUE)), error = function(e) NA_real_)
}

# ---- the section --------------------------------------------------------------------

bench_cvspeed <- function(sets = names(cvspeed_sets()), runs = 2L) {
  loaders <- cvspeed_sets()
  bad <- setdiff(sets, names(loaders))
  if (length(bad)) stop("cvspeed: unknown data set(s) ", paste(bad, collapse = ", "), "; choose from ",
                        paste(names(loaders), collapse = ", "), call. = FALSE)
  if (!requireNamespace("glmnet", quietly = TRUE)) stop("cvspeed needs glmnet", call. = FALSE)
  rds <- file.path(bench_dir(), "results", "59-cvspeed.rds")
  say("cross-validation time:", length(sets), "data sets, the least of", runs, "runs each")
  rows <- list()
  for (nm in sets) {
    d <- loaders[[nm]]()
    say(sprintf("  %s (%s, n = %d, p = %d)", nm, d$family, nrow(d$x), ncol(d$x)))
    rows[[nm]] <- cvspeed_one(nm, d, runs)
    r <- rows[[nm]]
    say(sprintf("    cv_fsa %.2f s, ridge = 0 %.2f s, cv.glmnet %.2f s", r$fsa, r$fsa0, r$glmnet))
    res <- do.call(rbind, rows)
    saveRDS(list(results = res, runs = runs, glmnet = as.character(utils::packageVersion("glmnet"))), rds)
  }
  saved <- readRDS(rds)
  write_section("59-cvspeed", cvspeed_report(saved$results, saved$runs, saved$glmnet))
  invisible(saved)
}

cvspeed_report <- function(res, runs, glmnet_version) {
  gm <- function(v) exp(mean(log(v)))
  ratio <- res$fsa / res$glmnet
  ratio0 <- res$fsa0 / res$glmnet
  tab <- data.frame(data = res$data, family = res$family, n = res$n, p = res$p, storage = res$storage,
                    `cv_fsa CPU s` = sprintf("%.3f", res$fsa),
                    `cv_fsa(ridge = 0) CPU s` = sprintf("%.3f", res$fsa0),
                    `cv.glmnet CPU s` = sprintf("%.3f", res$glmnet),
                    `ratio cv_fsa / cv.glmnet` = sprintf("%.2f", ratio),
                    `ratio ridge = 0 / cv.glmnet` = sprintf("%.2f", ratio0),
                    `cv_fsa k.min (ridge.min factor)` = sprintf("%d (%s)", res$k_min, as.character(res$ridge_factor)),
                    `ridge = 0 k.min` = res$k_min0,
                    `cv.glmnet nonzero at lambda.min` = res$glmnet_nzero,
                    check.names = FALSE)
  runs_tab <- data.frame(data = res$data, `cv_fsa runs` = res$fsa_runs,
                         `ridge = 0 runs` = res$fsa0_runs, `cv.glmnet runs` = res$glmnet_runs,
                         `cv_fsa path: sizes x ridge values` = sprintf("%d x %d", res$sizes, res$ridges),
                         `cv.glmnet lambdas` = res$lambdas,
                         `load average after the data set` = sprintf("%.1f", res$load),
                         check.names = FALSE)
  sets <- unique(res[, c("data", "family", "source")])
  warned <- res[nzchar(res$warnings), ]
  c("## Cross-validation time: cv_fsa() against cv.glmnet()", "",
    "CPU seconds of one whole 10-fold cross-validation, full-data fit included, with the same",
    "`foldid` for every call on a data set (drawn at random per data set, seeded):",
    "`cv_fsa(x, y, family, foldid)` at its defaults (the default path of sizes, tuned together",
    "with the default ridge grid of 6 values, so every fold fits 6 paths), `cv_fsa(..., ridge = 0)`",
    sprintf("(the size alone, one path per fold) and `glmnet::cv.glmnet(x, y, family, foldid)` (glmnet %s,", glmnet_version),
    "its defaults: 100 lambdas or fewer where the path stops early). Each time is process CPU time",
    "(user + system, `system.time()`; the folds run one after the other in this process: future's",
    sprintf("default sequential plan, glmnet's `parallel = FALSE`), the least of %d calls; before them,", runs),
    "one warm-up call of each method on a random subsample of at most 1000 rows of the same data.",
    "The calls are interleaved (cv_fsa, ridge = 0, cv.glmnet, then again). Ratios above 1: kelvane",
    "is slower. The machine (2 cores) was shared with other developers' builds and tests; CPU time",
    "is not inflated by waiting for a core, but it still grows under cache and memory contention.", "",
    "Data sets: the nine of \"Prediction on real data\" plus spam (full data, no split), a sparse",
    "simulated binomial design, a design of one-hot factor levels and two survival data sets:", "",
    md_table(sets), "",
    md_table(tab), "",
    sprintf(paste("Over the %d data sets cv_fsa()'s default takes %.2f times cv.glmnet's CPU time",
                  "(geometric mean; from %.2f to %.2f), and is faster on %d; with `ridge = 0` %.2f times",
                  "(from %.2f to %.2f), faster on %d."),
            nrow(res), gm(ratio), min(ratio), max(ratio), sum(ratio < 1), gm(ratio0), min(ratio0),
            max(ratio0), sum(ratio0 < 1)),
    "The ridge.min factor is the chosen multiple of the null model's curvature on the default grid",
    "(0, 0.01, 0.03, 0.1, 0.3, 1; see `?cv_fsa`).", "",
    "Every timed call (CPU s), the size of the fitted paths and the load average:", "",
    md_table(runs_tab), "",
    if (nrow(warned)) c("Warnings of the timed calls (the calls completed):", "",
                        paste0("- ", warned$data, ": ", warned$warnings), ""),
    "Reproduce: `R_LIBS=.lib Rscript bench/run.R cvspeed` (`--sets=A,B` runs only those data sets).", "")
}
