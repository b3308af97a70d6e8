# Prediction on real data: held-out error, number of selected features and
# CPU time (tuning included) of kelvane's cross-validated fits against
# cv.glmnet (lasso and relaxed lasso), abess, L0Learn (L0L2) and ncvreg (MCP)
# on data sets shipped with R packages, over repeated random 75/25 splits.
# Every method tunes itself on the training part only. The evidence for
# whether cv_fsa() should tune ridge by default.

# ---- data sets ----------------------------------------------------------------

# Each loader returns the design (factors expanded by model.matrix, no
# intercept column), the response (0/1 for binomial) and where it comes from.
realdata_sets <- function() {
  mm <- function(formula, data) {
    x <- stats::model.matrix(formula, data)
    x[, colnames(x) != "(Intercept)", drop = FALSE]
  }
  list(
    bloodbrain = function() {
      e <- new.env(); utils::data("bloodbrain", package = "kelvane", envir = e)
      list(family = "gaussian", x = e$bloodbrain$x, y = e$bloodbrain$y,
           source = "kelvane::bloodbrain", response = "logBBB")
    },
    Boston = function() {
      d <- MASS::Boston
      list(family = "gaussian", x = mm(medv ~ ., d), y = d$medv,
           source = "MASS::Boston", response = "medv")
    },
    UScrime = function() {
      d <- MASS::UScrime
      list(family = "gaussian", x = mm(y ~ ., d), y = d$y,
           source = "MASS::UScrime", response = "y (crime rate) on the 15 others")
    },
    cpus = function() {
      d <- MASS::cpus
      d <- d[, c("syct", "mmin", "mmax", "cach", "chmin", "chmax", "perf")]
      list(family = "gaussian", x = mm(log(perf) ~ ., d), y = log(d$perf),
           source = "MASS::cpus", response = "log(perf) on the 6 machine features")
    },
    biopsy = function() {
      d <- stats::na.omit(MASS::biopsy[, -1])
      list(family = "binomial", x = mm(class ~ ., d), y = as.numeric(d$class == "malignant"),
           source = "MASS::biopsy (complete cases)", response = "class malignant, V1..V9")
    },
    Pima = function() {
      d <- rbind(MASS::Pima.tr, MASS::Pima.te)
      list(family = "binomial", x = mm(type ~ ., d), y = as.numeric(d$type == "Yes"),
           source = "MASS::Pima.tr + Pima.te", response = "type")
    },
    birthwt = function() {
      d <- MASS::birthwt
      d$race <- factor(d$race, labels = c("white", "black", "other"))
      d$ptl <- factor(pmin(d$ptl, 1)); d$ftv <- factor(pmin(d$ftv, 2))
      d$bwt <- NULL
      list(family = "binomial", x = mm(low ~ ., d), y = d$low,
           source = "MASS::birthwt (bwt left out)", response = "low")
    },
    Sonar = function() {
      e <- new.env(); utils::data("Sonar", package = "mlbench", envir = e)
      d <- e$Sonar
      list(family = "binomial", x = mm(Class ~ ., d), y = as.numeric(d$Class == "M"),
           source = "mlbench::Sonar (Debian r-cran-mlbench)", response = "Class M (mine) vs R (rock)")
    },
    Ionosphere = function() {
      e <- new.env(); utils::data("Ionosphere", package = "mlbench", envir = e)
      d <- e$Ionosphere
      d$V1 <- as.numeric(as.character(d$V1)); d$V2 <- NULL   # V2 is constant
      list(family = "binomial", x = mm(Class ~ ., d), y = as.numeric(d$Class == "good"),
           source = "mlbench::Ionosphere (Debian r-cran-mlbench)", response = "Class good vs bad")
    },
    spam = function() {
      e <- new.env(); utils::data("spam", package = "kernlab", envir = e)
      d <- e$spam
      x <- log(as.matrix(d[, setdiff(names(d), "type")]) + 0.1)
      list(family = "binomial", x = x, y = as.numeric(d$type == "spam"),
           source = "kernlab::spam (Debian r-cran-kernlab), features log(x + 0.1)",
           response = "type spam vs nonspam")
    })
}

# ---- methods --------------------------------------------------------------------

# Held-out error from the linear predictor: mean squared error (gaussian) or
# misclassification rate (binomial, class 1 when the link is > 0).
realdata_error <- function(eta, y, family) {
  eta <- as.numeric(eta)
  if (family == "gaussian") mean((y - eta)^2) else mean((eta > 0) != (y > 0.5))
}

# The grid of an earlier default of cv_fsa() (multiples of the null
# deviance per observation, the variance of y for gaussian), chosen then by
# its single best cell; kept as a variant to show what the default changed.
realdata_previous_factors <- c(0, 0.001, 0.01, 0.1, 1)

# kelvane: cv_fsa() with ridge 0 at k.min and k.1se; cv_fsa()'s default
# (the ridge grid tuned with the size) at k.smooth; and the previous default:
# the five-value grid, predicting at the pair with the single smallest
# cross-validated mean. Same folds and the same seed for the fold fits in
# every call.
run_kelvane_real <- function(d, foldid, seed) {
  fam <- d$family
  run <- function(...) {
    set.seed(seed)
    t <- cpu_seconds(cv <- suppressWarnings(cv_fsa(d$x, d$y, family = fam, foldid = foldid, ...)))
    list(cv = cv, time = t)
  }
  score <- function(r, eta, b, ridge, factors) {
    rf <- if (is.null(r$cv$ridge)) 0 else factors[match(ridge, r$cv$ridge)]
    data.frame(err = realdata_error(eta, d$yte, fam), nfeat = sum(b[-1] != 0),
               ridge_factor = rf, time = r$time)
  }
  at <- function(r, which, factors = 0) {
    cv <- r$cv
    eta <- suppressWarnings(predict(cv, d$xte, k = which, type = "link"))
    score(r, eta, stats::coef(cv, k = which), cv[[sub("k", "ridge", which)]], factors)
  }
  # the single smallest cross-validated mean over the (size, ridge) grid
  at_cell <- function(r, factors) {
    cv <- r$cv
    i <- which(cv$cvm == min(cv$cvm, na.rm = TRUE), arr.ind = TRUE)
    i <- i[order(cv$k[i[, 1]], -i[, 2]), , drop = FALSE][1, ]
    k <- cv$k[i[1]]
    ridge <- cv$ridge[i[2]]
    eta <- suppressWarnings(predict(cv, d$xte, k = k, ridge = ridge, type = "link"))
    score(r, eta, stats::coef(cv, k = k, ridge = ridge), ridge, factors)
  }
  r0 <- run(ridge = 0)
  rd <- run()
  ref <- kelvane:::fsa_reference_losses(kelvane:::check_fsa_args(d$x, d$y, family = fam))
  rp <- run(ridge = signif(realdata_previous_factors * 2 * (ref$null - ref$sat), 3))
  cbind(method = realdata_kelvane,
        rbind(at(r0, "k.min"), at(r0, "k.1se"), at(rd, "k.smooth", kelvane:::fsa_ridge_factors),
              at_cell(rp, realdata_previous_factors)))
}

run_glmnet_real <- function(d, foldid) {
  fam <- d$family
  t1 <- cpu_seconds(cv <- glmnet::cv.glmnet(d$x, d$y, family = fam, foldid = foldid))
  at <- function(s) {
    b <- stats::coef(cv, s = s)
    c(err = realdata_error(stats::predict(cv, d$xte, s = s, type = "link"), d$yte, fam),
      nfeat = sum(b[-1] != 0))
  }
  t2 <- cpu_seconds(cvr <- glmnet::cv.glmnet(d$x, d$y, family = fam, foldid = foldid, relax = TRUE))
  br <- stats::coef(cvr, s = "lambda.min", gamma = "gamma.min")
  er <- realdata_error(stats::predict(cvr, d$xte, s = "lambda.min", gamma = "gamma.min", type = "link"),
                       d$yte, fam)
  rbind(data.frame(method = "cv.glmnet lambda.min", t(at("lambda.min")), ridge_factor = NA, time = t1),
        data.frame(method = "cv.glmnet lambda.1se", t(at("lambda.1se")), ridge_factor = NA, time = t1),
        data.frame(method = "glmnet relaxed (gamma.min)", err = er, nfeat = sum(br[-1] != 0),
                   ridge_factor = NA, time = t2))
}

run_abess_real <- function(d) {
  t <- cpu_seconds(fit <- abess::abess(d$x, d$y, family = d$family))
  eta <- stats::predict(fit, newx = d$xte, type = "link")
  ex <- abess::extract(fit)
  data.frame(method = "abess (GIC)", err = realdata_error(eta, d$yte, d$family),
             nfeat = sum(as.numeric(ex$beta) != 0), ridge_factor = NA, time = t)
}

# L0Learn does not standardize the columns itself; they are scaled with the
# training means and standard deviations (inside the timed part), as its
# documentation advises for a penalty that depends on the scale.
# On very small training sets (UScrime: 35 rows) its 10-fold cross-validation
# stops with an index error; it is then run with 5 folds (the time counts
# only that run) and the row says so.
run_l0learn_real <- function(d, seed, nfolds = 10L) {
  res <- tryCatch(run_l0learn_folds(d, seed, nfolds), error = function(e) e)
  if (!inherits(res, "error") || nfolds == 5L) {
    if (inherits(res, "error")) stop(res)
    return(res)
  }
  out <- run_l0learn_folds(d, seed, 5L)
  out$note <- sprintf("5 folds (10 folds failed: %s)", conditionMessage(res))
  out
}

run_l0learn_folds <- function(d, seed, nfolds) {
  t <- cpu_seconds({
    mu <- colMeans(d$x); sdv <- apply(d$x, 2, stats::sd)
    xs <- scale(d$x, mu, sdv)
    yy <- if (d$family == "binomial") 2 * d$y - 1 else d$y
    cvf <- L0Learn::L0Learn.cvfit(xs, yy, penalty = "L0L2", nFolds = nfolds, seed = seed,
                                  loss = if (d$family == "binomial") "Logistic" else "SquaredError")
    best <- vapply(cvf$cvMeans, function(v) min(unlist(v)), 0)
    g <- which.min(best)
    l <- which.min(unlist(cvf$cvMeans[[g]]))
    lambda <- cvf$fit$lambda[[g]][l]; gamma <- cvf$fit$gamma[g]
  })
  b <- as.numeric(stats::coef(cvf, lambda = lambda, gamma = gamma))
  eta <- b[1] + drop(scale(d$xte, mu, sdv) %*% b[-1])
  data.frame(method = "L0Learn L0L2 (CV min)", err = realdata_error(eta, d$yte, d$family),
             nfeat = sum(b[-1] != 0), ridge_factor = NA, time = t)
}

run_ncvreg_real <- function(d, foldid) {
  t <- cpu_seconds(cv <- ncvreg::cv.ncvreg(d$x, d$y, family = d$family, penalty = "MCP", fold = foldid))
  b <- stats::coef(cv)
  eta <- stats::predict(cv, X = d$xte, type = "link")
  data.frame(method = "ncvreg MCP (CV min)", err = realdata_error(eta, d$yte, d$family),
             nfeat = sum(b[-1] != 0), ridge_factor = NA, time = t)
}

# One split's data: a random 75/25 partition (seeded), columns constant in
# the training part dropped, and 10 folds shared by the methods that take
# folds. Returns the data `d`, the folds and the seed.
realdata_partition <- function(data, name, split, seed_base = 5000L) {
  seed <- seed_base + 100L * match(name, names(realdata_sets())) + split
  set.seed(seed)
  n <- nrow(data$x)
  tr <- sort(sample.int(n, round(0.75 * n)))
  keep <- apply(data$x[tr, , drop = FALSE], 2, function(v) length(unique(v)) > 1)
  d <- list(family = data$family, x = data$x[tr, keep, drop = FALSE], y = data$y[tr],
            xte = data$x[-tr, keep, drop = FALSE], yte = data$y[-tr])
  if (d$family == "binomial" && length(unique(d$y)) < 2) stop("one class in the training part")
  foldid <- sample(rep(seq_len(10), length.out = length(tr)))
  list(d = d, foldid = foldid, seed = seed)
}

# One split: every method on realdata_partition()'s data and folds.
realdata_split <- function(data, name, split, peers, seed_base = 5000L) {
  part <- realdata_partition(data, name, split, seed_base)
  d <- part$d
  foldid <- part$foldid
  seed <- part$seed
  safe <- function(label, expr) {
    tryCatch(expr, error = function(e) {
      say("    ", label, "failed:", conditionMessage(e))
      data.frame(method = label, err = NA, nfeat = NA, ridge_factor = NA, time = NA,
                 error = conditionMessage(e))
    })
  }
  # without peers (NULL): kelvane's variants only
  out <- list(safe("kelvane", run_kelvane_real(d, foldid, seed)))
  if (!is.null(peers)) {
    out <- c(out, list(safe("cv.glmnet", run_glmnet_real(d, foldid))))
    if (peers$ok[["abess"]]) out <- c(out, list(safe("abess (GIC)", run_abess_real(d))))
    if (peers$ok[["L0Learn"]]) out <- c(out, list(safe("L0Learn L0L2 (CV min)", run_l0learn_real(d, seed))))
    if (peers$ok[["ncvreg"]]) out <- c(out, list(safe("ncvreg MCP (CV min)", run_ncvreg_real(d, foldid))))
  }
  out <- lapply(out, function(o) {
    if (is.null(o$error)) o$error <- NA_character_
    if (is.null(o$note)) o$note <- NA_character_
    o
  })
  res <- do.call(rbind, out)
  cbind(data = name, family = d$family, n_train = length(d$y), p = ncol(d$x), split = split, res,
        row.names = NULL)
}

# With report_only, the fragment is rebuilt from the saved results alone.
# With add, only kelvane's variants are rerun, on the data sets of the saved
# results, and replace kelvane's rows there; the peers' rows (same splits,
# same folds) are kept, so the peers need not be installed.
# With fresh, everything runs on other splits (seeds that were never used
# while the defaults were chosen) into a section of its own: the check that
# the default's standing is not an artefact of the splits it was chosen on.
bench_realdata <- function(splits = 10L, sets = names(realdata_sets()), report_only = FALSE,
                           add = FALSE, fresh = FALSE) {
  name <- if (fresh) "57-realdata-fresh" else "56-realdata"
  seed_base <- if (fresh) 9000L else 5000L
  rds <- file.path(bench_dir(), "results", paste0(name, ".rds"))
  report <- function(res, sets, peers, splits) {
    realdata_report(res, sets, peers, splits, fresh = fresh, seed_base = seed_base)$lines
  }
  if (report_only) {
    raw <- readRDS(rds)
    splits <- max(raw$results$split)
    write_section(name, report(raw$results, raw$sets, raw$peers, splits))
    return(invisible(raw))
  }
  loaders <- realdata_sets()
  if (add) {
    saved <- readRDS(rds)
    sets <- intersect(sets, saved$sets$data)
    splits <- max(saved$results$split)
    say("real data: kelvane only,", length(sets), "data sets x", splits, "splits; peers' rows kept")
    res <- saved$results
    for (nm in sets) {
      data <- loaders[[nm]]()
      for (s in seq_len(splits)) {
        say(sprintf("  %s split %d", nm, s))
        new <- realdata_split(data, nm, s, peers = NULL, seed_base = seed_base)
        res <- res[!(res$data == nm & res$split == s & startsWith(res$method, "kelvane")), ]
        res <- rbind(res, new)
      }
      saved$results <- res
      saveRDS(saved, rds)
    }
    write_section(name, report(res, saved$sets, saved$peers, splits))
    return(invisible(saved))
  }
  peers <- load_peers()
  say("real data:", length(sets), "data sets x", splits, "splits; peers loaded:",
      paste(names(peers$ok)[peers$ok], collapse = ", "))
  all <- list(); info <- list()
  for (nm in sets) {
    data <- loaders[[nm]]()
    info[[nm]] <- data.frame(data = nm, family = data$family, n = nrow(data$x), p = ncol(data$x),
                             response = data$response, source = data$source)
    for (s in seq_len(splits)) {
      say(sprintf("  %s (n = %d, p = %d) split %d", nm, nrow(data$x), ncol(data$x), s))
      all[[length(all) + 1]] <- realdata_split(data, nm, s, peers, seed_base)
    }
    saveRDS(list(results = do.call(rbind, all), sets = do.call(rbind, info), peers = peers), rds)
  }
  raw <- readRDS(rds)
  write_section(name, report(raw$results, raw$sets, raw$peers, splits))
  invisible(raw)
}

# ---- report -------------------------------------------------------------------------

realdata_methods <- c("kelvane k.min (ridge 0)", "kelvane k.1se (ridge 0)",
                      "kelvane default (ridge grid, k.smooth)",
                      "kelvane previous default (5 values, best cell)",
                      "cv.glmnet lambda.min", "cv.glmnet lambda.1se", "glmnet relaxed (gamma.min)",
                      "abess (GIC)", "L0Learn L0L2 (CV min)", "ncvreg MCP (CV min)")
realdata_kelvane <- realdata_methods[1:4]

realdata_summary <- function(res) {
  sp <- split(res, list(res$data, res$method), drop = TRUE)
  out <- do.call(rbind, lapply(sp, function(d) {
    ok <- !is.na(d$err)
    data.frame(data = d$data[1], family = d$family[1], method = d$method[1], splits = sum(ok),
               err = mean(d$err[ok]), se = stats::sd(d$err[ok]) / sqrt(sum(ok)),
               nfeat = mean(d$nfeat[ok]), time = mean(d$time[ok]),
               ridge_factors = if (all(is.na(d$ridge_factor))) "" else
                 paste(names(table(d$ridge_factor)), table(d$ridge_factor), sep = ": ", collapse = ", "))
  }))
  out[order(out$data, match(out$method, realdata_methods)), ]
}

realdata_report <- function(res, sets, peers, splits, fresh = FALSE, seed_base = 5000L) {
  sm <- realdata_summary(res)
  sets <- sets[order(sets$family, sets$data), ]
  order_data <- sets$data
  ver <- peers$version[!is.na(peers$version)]
  skipped <- names(peers$ok)[!peers$ok]
  fails <- res[!is.na(res$error), ]
  per_set <- unlist(lapply(order_data, function(nm) {
    s <- sm[sm$data == nm, ]
    meas <- if (s$family[1] == "gaussian") "test MSE" else "test misclass."
    c(sprintf("#### %s (%s; n = %d, p = %d)", nm, s$family[1], sets$n[sets$data == nm], sets$p[sets$data == nm]), "",
      md_table(data.frame(method = s$method,
                          check.names = FALSE,
                          `mean test error (se)` = sprintf("%.4g (%.2g)", s$err, s$se),
                          measure = meas,
                          `mean features` = sprintf("%.1f", s$nfeat),
                          `mean CPU s` = sprintf("%.3f", s$time),
                          `ridge chosen (factor: splits)` = s$ridge_factors)), "")
  }))
  # Error of each kelvane variant relative to the better of cv.glmnet's
  # lambda.min and abess; time relative to cv.glmnet.
  ref <- function(nm) {
    s <- sm[sm$data == nm, ]
    min(s$err[s$method %in% c("cv.glmnet lambda.min", "abess (GIC)")], na.rm = TRUE)
  }
  tg <- function(nm) sm$time[sm$data == nm & sm$method == "cv.glmnet lambda.min"]
  with_abess <- "abess (GIC)" %in% sm$method
  all_methods <- intersect(realdata_methods, unique(sm$method))
  ratio <- sapply(all_methods, function(m) vapply(order_data, function(nm) {
    v <- sm$err[sm$data == nm & sm$method == m]; if (length(v)) v / ref(nm) else NA_real_
  }, 0))
  tratio <- sapply(all_methods, function(m) vapply(order_data, function(nm) {
    v <- sm$time[sm$data == nm & sm$method == m]; if (length(v)) v / tg(nm) else NA_real_
  }, 0))
  rownames(ratio) <- rownames(tratio) <- order_data
  gm <- function(v) exp(mean(log(v[is.finite(v) & v > 0])))
  summ <- data.frame(method = all_methods, check.names = FALSE,
                     t(vapply(all_methods, function(m) sprintf("%.3f", ratio[, m]), rep("", length(order_data)))),
                     `geometric mean` = sprintf("%.3f", apply(ratio, 2, gm)),
                     `data sets with ratio <= 1` = sprintf("%d of %d", colSums(ratio <= 1 + 1e-12, na.rm = TRUE),
                                                            colSums(!is.na(ratio))),
                     `time / cv.glmnet (geom. mean)` = sprintf("%.2f", apply(tratio, 2, gm)))
  names(summ)[1 + seq_along(order_data)] <- order_data
  # Rank of each method on each data set by mean error (1 = best).
  rk <- t(apply(ratio, 1, function(v) rank(v, na.last = "keep", ties.method = "min")))
  rank_tab <- data.frame(method = all_methods, `mean rank over data sets` = sprintf("%.1f", colMeans(rk, na.rm = TRUE)),
                         `geometric mean error ratio` = sprintf("%.3f", apply(ratio, 2, gm)),
                         `geometric mean time / cv.glmnet` = sprintf("%.2f", apply(tratio, 2, gm)),
                         check.names = FALSE)
  rank_tab <- rank_tab[order(as.numeric(rank_tab[[2]])), ]
  list(sm = sm, ratio = ratio, tratio = tratio, rank = rank_tab,
       lines = c(if (fresh) "## Prediction on real data: fresh splits" else "## Prediction on real data", "",
    if (fresh) c(
      "The benchmark of the previous section, run again on other splits: the seeds (from",
      sprintf("%d on) were not used while `cv_fsa()`'s default grid and rule were chosen, which", seed_base),
      "happened on that section's splits. Peers that could not be loaded are left out, and the",
      "ratios below are then to the peers that ran (to cv.glmnet alone when abess is missing).",
      "This is the honest estimate of where the default stands; the previous section's ratios",
      "are the ones it was chosen on.", ""),
    sprintf("%d random 75/25 train/test splits per data set (fixed seeds); every method tunes on the", splits),
    "training part only, with its own cross-validation or criterion, and is scored on the held-out",
    "part: mean squared error (gaussian) or misclassification rate (binomial, class 1 when the",
    "linear predictor is > 0). Columns constant in a training part are dropped; factors are",
    "expanded with `model.matrix`. Means over splits, the standard error of the mean error in",
    "parentheses; features = non-zero coefficients of the chosen model; CPU time of the whole",
    "tuning and final fit (process CPU time: the machine, 2 cores, was shared with other",
    "developers' work, and CPU time is not inflated by waiting). kelvane's rows may come from a",
    "later run than the peers' (`realdata --add` reruns kelvane alone on the same splits and folds).", "",
    "Methods, all with 10-fold cross-validation where they cross-validate; cv.glmnet, its relaxed",
    "fit, ncvreg and kelvane use the same folds in a split:", "",
    "- kelvane: `cv_fsa(x, y, family, foldid)` with its default path and measure (deviance),",
    "  predicting at `k.min` or `k.1se` with `ridge = 0`; \"default\": `cv_fsa(x, y, family, foldid)`,",
    "  which tunes the size with `ridge = \"grid\"` (0, .01, .03, .1, .3, 1 times the curvature of",
    "  the loss at the null model: 1 for gaussian, p(1 - p) for binomial), predicting at `k.smooth`, the",
    "  pair (k, ridge) whose cross-validated mean averaged with its grid neighbours is the smallest;",
    "  \"previous default\": an earlier grid, 0, .001, .01, .1, 1 times the null deviance per",
    "  observation (the variance of y for gaussian), predicting at the pair with the single smallest",
    "  cross-validated mean.",
    "  Each variant is timed as its own `cv_fsa()` call (same folds, same seed).",
    "- `cv.glmnet` (lasso; default measure, deviance) at `lambda.min` and `lambda.1se` (one run, one time);",
    "  relaxed lasso: `cv.glmnet(relax = TRUE)` at `s = \"lambda.min\", gamma = \"gamma.min\"`.",
    "- abess: `abess(x, y, family)` with its defaults (support sizes tuned by GIC).",
    "- L0Learn: `L0Learn.cvfit(penalty = \"L0L2\", nFolds = 10)` with its default grid of 10 gamma",
    "  values, the (gamma, lambda) with the smallest CV error; the columns are scaled with the",
    "  training means and standard deviations first (L0Learn does not standardize), inside the timing.",
    "- ncvreg: `cv.ncvreg(penalty = \"MCP\")` at its `lambda.min`.", "",
    sprintf("Peers: %s.", paste(sprintf("%s %s", names(ver), ver), collapse = ", ")),
    if (length(skipped)) sprintf("Not run (could not be loaded): %s.", paste(skipped, collapse = ", ")),
    if (any(!is.na(res$note))) sprintf("Deviations from the protocol: %s.",
                                       paste(unique(sprintf("%s on %s (%d of %d splits): %s",
                                         res$method[!is.na(res$note)], res$data[!is.na(res$note)],
                                         ave(seq_along(res$note), res$method, res$data, res$note, FUN = length)[!is.na(res$note)],
                                         splits, res$note[!is.na(res$note)])), collapse = "; ")),
    if (nrow(fails)) sprintf("Failed fits (left out of the means): %s.",
                             paste(unique(sprintf("%s on %s: %s", fails$method, fails$data, fails$error)), collapse = "; ")),
    "",
    "### Data sets", "",
    md_table(sets[, c("data", "family", "n", "p", "response", "source")]), "",
    if (with_abess) c(
      "### Summary: error relative to the better of cv.glmnet (lambda.min) and abess", "",
      "Each cell: the method's mean test error on the data set divided by the smaller of the mean",
      "test errors of cv.glmnet at lambda.min and abess (below 1: better than both). Time: the")
    else c(
      "### Summary: error relative to cv.glmnet (lambda.min)", "",
      "Each cell: the method's mean test error on the data set divided by the mean test error of",
      "cv.glmnet at lambda.min (below 1: better; abess did not run). Time: the"),
    "geometric mean over data sets of the method's mean CPU time divided by cv.glmnet's.", "",
    md_table(summ), "",
    realdata_verdict(ratio, tratio, gm, res), "",
    "All methods by mean rank of their mean error over the data sets (1 = best):", "",
    md_table(rank_tab), "",
    "### Per data set", "",
    per_set))
}

# The kelvane variants compared by the geometric mean of their error ratios
# over the data sets, with their cost relative to the default (ridge 0).
realdata_verdict <- function(ratio, tratio, gm, res) {
  kv <- intersect(realdata_kelvane, colnames(ratio))
  if (!length(kv)) return(character(0))
  g <- vapply(kv, function(m) gm(ratio[, m]), 0)
  tt <- vapply(kv, function(m) gm(tratio[, m]), 0)
  base <- kv[1]
  best <- kv[which.min(g)]
  wins <- function(a, b) sum(ratio[, a] < ratio[, b], na.rm = TRUE)
  # Split by split against the default (ridge 0 at k.min).
  paired <- function(m) {
    a <- res[res$method == base, c("data", "split", "err")]
    b <- res[res$method == m, c("data", "split", "err")]
    x <- merge(a, b, by = c("data", "split"))
    x <- x[!is.na(x$err.x) & !is.na(x$err.y), ]
    tol <- 1e-12 * pmax(1, abs(x$err.x))
    c(lower = sum(x$err.y < x$err.x - tol), same = sum(abs(x$err.y - x$err.x) <= tol),
      higher = sum(x$err.y > x$err.x + tol))
  }
  pt <- t(vapply(kv[-1], paired, c(lower = 0, same = 0, higher = 0)))
  c(paste0("kelvane's variants: geometric mean error ratio ",
           paste(sprintf("%s %.3f (time %.1f x cv.glmnet)", kv, g, tt), collapse = "; "), "."),
    sprintf("Best over these data sets: %s; against %s it has the lower mean error on %d and the higher on %d of %d data sets, at %.1f times its CPU time.",
            best, base, wins(best, base), wins(base, best), nrow(ratio), tt[[best]] / tt[[base]]),
    "", sprintf("Split by split against %s (all data sets and splits):", base), "",
    md_table(data.frame(variant = rownames(pt), `lower error` = pt[, "lower"],
                        `same error` = pt[, "same"], `higher error` = pt[, "higher"],
                        check.names = FALSE)))
}
