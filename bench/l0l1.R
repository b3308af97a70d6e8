# An L1 penalty on the selected support ("L0L1") as an alternative to
# cv_fsa()'s ridge grid: the supports of kelvane's ridge = 0 path, each
# refitted by the lasso over one lambda sequence, the pair (size, lambda)
# chosen by 10-fold cross-validation. An experiment, not a feature of the
# package. Compared with cv_fsa() at its defaults, cv_fsa(ridge = 0) and
# cv.glmnet on six real data sets of bench/realdata.R, on the fresh splits
# and folds of `realdata --fresh`. Sourced by bench/run.R after common.R,
# peers.R and realdata.R.

l0l1_sets <- c("bloodbrain", "Boston", "UScrime", "biopsy", "Sonar", "Ionosphere")

# ---- L0L1 -------------------------------------------------------------------------

# Held-out deviance per row, the measure cv_fsa() and cv.glmnet choose by:
# squared error (gaussian), -2 log p with p kept within [1e-5, 1 - 1e-5]
# (binomial). eta: rows x lambdas.
l0l1_deviance <- function(eta, y, family) {
  if (family == "gaussian") return((y - eta)^2)
  p <- pmin(pmax(stats::plogis(eta), 1e-5), 1 - 1e-5)
  -2 * (y * log(p) + (1 - y) * log(1 - p))
}

# The lasso on the columns `cols` alone over the decreasing sequence
# `lambda`; glmnet needs two columns, so a single one gets a zero column
# beside it (constant columns keep a zero coefficient). Returns the fit and
# the number of lambdas it reached: glmnet stops a user's sequence at the
# first value that does not converge (a separable binomial fit at lambda = 0)
# and returns the larger ones.
l0l1_lasso <- function(x, y, family, lambda, cols) {
  xs <- x[, cols, drop = FALSE]
  if (ncol(xs) == 1) xs <- cbind(xs, 0)
  fit <- suppressWarnings(glmnet::glmnet(xs, y, family = family, lambda = lambda))
  list(fit = fit, reached = length(fit$lambda), one = length(cols) == 1)
}

l0l1_link <- function(l, xnew, cols) {
  xs <- xnew[, cols, drop = FALSE]
  if (l$one) xs <- cbind(xs, 0)
  stats::predict(l$fit, xs, type = "link")
}

# L0L1 on one training part: the ridge = 0 path of the whole part fixes the
# sizes (its default path) and glmnet's lambda sequence on all columns, with
# 0 appended, the lambdas; every fold fits that path without its rows, as
# cv_fsa()'s folds do (seeds drawn the same way; the search stops at
# swap-optimal supports, without the exact search's proof), refits each
# size's support by the lasso at every lambda and adds its held-out
# deviances; the pair with the smallest mean wins (ties: the smaller size,
# then the larger lambda), and the whole part's support of that size is
# refitted at that lambda. Everything here is timed.
l0l1_fit <- function(d, foldid, seed) {
  fam <- d$family
  folds <- sort(unique(foldid))
  set.seed(seed)
  seeds <- sample.int(.Machine$integer.max, length(folds))
  full <- suppressWarnings(kelvane::fsa(d$x, d$y, family = fam, ridge = 0))
  ks <- full$k
  lambda <- c(glmnet::glmnet(d$x, d$y, family = fam)$lambda, 0)
  total <- matrix(0, length(ks), length(lambda))
  for (j in seq_along(folds)) {
    out <- foldid == folds[j]
    set.seed(seeds[j])
    fit <- suppressWarnings(kelvane::fsa(d$x[!out, , drop = FALSE], d$y[!out], family = fam,
                                         k = ks, ridge = 0, search = "swap"))
    for (i in seq_along(ks)) {
      cols <- fit$selected[[i]]
      l <- l0l1_lasso(d$x[!out, , drop = FALSE], d$y[!out], fam, lambda, cols)
      dev <- colSums(l0l1_deviance(l0l1_link(l, d$x[out, , drop = FALSE], cols), d$y[out], fam))
      # lambdas a fold did not reach cannot be chosen
      total[i, ] <- total[i, ] + c(dev, rep(Inf, length(lambda) - l$reached))
    }
  }
  cvm <- total / length(foldid)
  cell <- order(cvm, row(cvm), -col(cvm))[1]
  i <- row(cvm)[cell]; j <- col(cvm)[cell]
  cols <- full$selected[[i]]
  l <- l0l1_lasso(d$x, d$y, fam, lambda[seq_len(j)], cols)
  if (l$reached < j) stop("the refit did not reach the chosen lambda")
  b <- stats::coef(l$fit)[, j]
  list(eta = l0l1_link(l, d$xte, cols)[, j], nfeat = sum(b[-1][seq_along(cols)] != 0),
       k = ks[i], lambda_index = j, lambda_zero = j == length(lambda),
       lambda_ratio = lambda[j] / lambda[1], cvm = cvm, ks = ks, lambda = lambda,
       unreached = sum(!is.finite(cvm)))
}

# ---- the methods on one split ------------------------------------------------------

l0l1_methods <- c("cv.glmnet lambda.min", "kelvane default (ridge grid, k.min)",
                  "kelvane ridge = 0 (k.min)", "L0L1 (ridge = 0 supports + lasso)")

# The four methods on one split, each timed on its own (tuning and final
# fit), kelvane's calls from the split's seed.
l0l1_one <- function(data, name, split) {
  s <- realdata_partition(data, name, split, seed_base = 9000L)
  d <- s$d; fam <- d$family
  row <- function(method, eta, nfeat, time, k = NA_real_) {
    data.frame(method = method, err = realdata_error(eta, d$yte, fam), nfeat = nfeat, time = time,
               k = k, k_top = NA, lambda_zero = NA, lambda_ratio = NA_real_)
  }
  t <- cpu_seconds(g <- glmnet::cv.glmnet(d$x, d$y, family = fam, foldid = s$foldid))
  rg <- row(l0l1_methods[1], stats::predict(g, d$xte, s = "lambda.min", type = "link"),
            sum(stats::coef(g, s = "lambda.min")[-1] != 0), t)
  kel <- function(label, ...) {
    set.seed(s$seed)
    t <- cpu_seconds(cv <- suppressWarnings(kelvane::cv_fsa(d$x, d$y, family = fam,
                                                            foldid = s$foldid, ...)))
    eta <- suppressWarnings(stats::predict(cv, d$xte, k = "k.min", type = "link"))
    list(row = row(label, eta, sum(stats::coef(cv, k = "k.min")[-1] != 0), t, cv$k.min), cv = cv)
  }
  kd <- kel(l0l1_methods[2])
  k0 <- kel(l0l1_methods[3], ridge = 0)
  t <- cpu_seconds(l1 <- l0l1_fit(d, s$foldid, s$seed))
  r1 <- row(l0l1_methods[4], l1$eta, l1$nfeat, t, l1$k)
  r1$k_top <- l1$k == max(l1$ks)
  r1$lambda_zero <- l1$lambda_zero
  r1$lambda_ratio <- l1$lambda_ratio
  # At lambda = 0 L0L1 refits, unpenalised, the supports that
  # cv_fsa(ridge = 0) scores: the two curves should agree at that call's
  # k.min, up to glmnet's convergence (which is poor at lambda = 0 on large,
  # nearly collinear supports, so larger sizes are not compared).
  i0 <- match(k0$cv$k.min, l1$ks)
  check <- abs(l1$cvm[i0, ncol(l1$cvm)] / k0$cv$cvm[[i0]] - 1)
  # Would an unreached lambda = 0 cell have won? cv_fsa(ridge = 0)'s mean at
  # that size stands for it.
  gap <- !is.finite(l1$cvm[, ncol(l1$cvm)])
  lost <- any(gap) && min(k0$cv$cvm[gap]) < min(l1$cvm[is.finite(l1$cvm)])
  cbind(data = name, family = fam, n_train = nrow(d$x), p = ncol(d$x), split = split,
        rbind(rg, kd$row, k0$row, r1), check = check, unreached = l1$unreached, lost = lost,
        cells = length(l1$cvm), sizes = length(l1$ks), row.names = NULL)
}

# ---- the section ------------------------------------------------------------------------

# With report_only, the fragment is rebuilt from the saved results alone.
bench_l0l1 <- function(splits = 5L, sets = l0l1_sets, report_only = FALSE) {
  rds <- file.path(bench_dir(), "results", "63-l0l1.rds")
  if (report_only) {
    saved <- readRDS(rds)
    write_section("63-l0l1", l0l1_report(saved))
    return(invisible(saved))
  }
  for (pkg in c("glmnet", "mlbench")) {
    if (!requireNamespace(pkg, quietly = TRUE)) stop("l0l1 needs ", pkg, call. = FALSE)
  }
  loaders <- realdata_sets()
  say("L0L1:", length(sets), "data sets x", splits, "splits")
  all <- list(); info <- list()
  for (nm in sets) {
    data <- loaders[[nm]]()
    info[[nm]] <- data.frame(data = nm, family = data$family, n = nrow(data$x), p = ncol(data$x),
                             source = data$source)
    for (s in seq_len(splits)) {
      say(sprintf("  %s (n = %d, p = %d) split %d", nm, nrow(data$x), ncol(data$x), s))
      all[[length(all) + 1]] <- l0l1_one(data, nm, s)
    }
    # saved after every data set, so that an interrupted run keeps what it measured
    saveRDS(list(results = do.call(rbind, all), sets = do.call(rbind, info), splits = splits,
                 glmnet = as.character(utils::packageVersion("glmnet"))), rds)
  }
  saved <- readRDS(rds)
  write_section("63-l0l1", l0l1_report(saved))
  invisible(saved)
}

# ---- report -------------------------------------------------------------------------------

l0l1_report <- function(s) {
  res <- s$results
  sets <- s$sets
  gm <- function(v) exp(mean(log(v)))
  sm <- do.call(rbind, lapply(split(res, list(res$data, res$method), drop = TRUE), function(x) {
    data.frame(data = x$data[1], family = x$family[1], method = x$method[1], splits = nrow(x),
               err = mean(x$err), se = stats::sd(x$err) / sqrt(nrow(x)),
               nfeat = mean(x$nfeat), time = mean(x$time), k = mean(x$k),
               k_top = sum(x$k_top), lambda_zero = sum(x$lambda_zero), stringsAsFactors = FALSE)
  }))
  at <- function(nm, m, what) sm[[what]][sm$data == nm & sm$method == m]
  ref <- l0l1_methods[1]; def <- l0l1_methods[2]; zero <- l0l1_methods[3]; l1 <- l0l1_methods[4]
  ratio <- sapply(l0l1_methods, function(m) vapply(sets$data, function(nm)
    at(nm, m, "err") / at(nm, ref, "err"), 0))
  tdef <- sapply(l0l1_methods, function(m) vapply(sets$data, function(nm)
    at(nm, m, "time") / at(nm, def, "time"), 0))
  rownames(ratio) <- rownames(tdef) <- sets$data
  g <- apply(ratio, 2, gm)
  per_set <- unlist(lapply(sets$data, function(nm) {
    x <- sm[sm$data == nm, ]
    x <- x[match(l0l1_methods, x$method), ]
    is1 <- x$method == l1
    c(sprintf("#### %s (%s; n = %d, p = %d; test %s)", nm, x$family[1], sets$n[sets$data == nm],
              sets$p[sets$data == nm], if (x$family[1] == "gaussian") "MSE" else "misclassification"), "",
      md_table(data.frame(method = x$method, check.names = FALSE,
                          `mean test error (se)` = sprintf("%.4g (%.2g)", x$err, x$se),
                          `ratio to cv.glmnet` = sprintf("%.3f", x$err / x$err[x$method == ref]),
                          `mean features` = sprintf("%.1f", x$nfeat),
                          `mean CPU s` = sprintf("%.3f", x$time),
                          `mean chosen size` = ifelse(is.na(x$k), "", sprintf("%.1f", x$k)),
                          `top size chosen` = ifelse(is1, sprintf("%d of %d", x$k_top, x$splits), ""),
                          `lambda = 0 chosen` = ifelse(is1, sprintf("%d of %d", x$lambda_zero, x$splits), ""))),
      "")
  }))
  summ <- data.frame(method = l0l1_methods, check.names = FALSE,
                     t(vapply(l0l1_methods, function(m) sprintf("%.3f", ratio[, m]), rep("", nrow(sets)))),
                     `geometric mean` = sprintf("%.3f", g),
                     `CPU time / kelvane default (geom. mean)` = sprintf("%.2f", apply(tdef, 2, gm)))
  names(summ)[1 + seq_len(nrow(sets))] <- sets$data
  # split by split, L0L1 against the default and against ridge = 0
  paired <- function(a, b) {
    x <- merge(res[res$method == a, c("data", "split", "err")],
               res[res$method == b, c("data", "split", "err")], by = c("data", "split"))
    tol <- 1e-12 * pmax(1, abs(x$err.y))
    c(lower = sum(x$err.x < x$err.y - tol), same = sum(abs(x$err.x - x$err.y) <= tol),
      higher = sum(x$err.x > x$err.y + tol))
  }
  pt <- rbind(paired(l1, def), paired(l1, zero), paired(l1, ref))
  lz <- res[res$method == l1, ]
  tol <- 1e-12
  better <- sets$data[ratio[, l1] < ratio[, def] - tol]
  worse <- sets$data[ratio[, l1] > ratio[, def] + tol]
  equal <- setdiff(sets$data, c(better, worse))
  fmt_sets <- function(v) {
    if (!length(v)) return("none")
    if (length(v) == 1) return(v)
    paste(paste(v[-length(v)], collapse = ", "), "and", v[length(v)])
  }
  # per data set, the mean over splits of L0L1's test error minus the
  # default's, and its standard error
  diffs <- t(vapply(sets$data, function(nm) {
    x <- merge(res[res$method == l1 & res$data == nm, c("split", "err")],
               res[res$method == def & res$data == nm, c("split", "err")], by = "split")
    dv <- x$err.x - x$err.y
    c(mean = mean(dv), se = stats::sd(dv) / sqrt(length(dv)))
  }, c(mean = 0, se = 0)))
  clear <- sets$data[which(abs(diffs[, "mean"]) > 2 * diffs[, "se"])]
  # splits where L0L1's chosen size holds every column: the lasso on all of them
  all_cols <- lz$k_top & lz$k == lz$p
  # the same splits and folds as the fresh real-data section: cv.glmnet's
  # test errors there must be the same
  same <- tryCatch({
    f <- readRDS(file.path(bench_dir(), "results", "57-realdata-fresh.rds"))$results
    x <- merge(res[res$method == ref, c("data", "split", "err")],
               f[f$method == ref, c("data", "split", "err")], by = c("data", "split"))
    sprintf("cv.glmnet's test error equals that section's on %d of the %d splits found in both.",
            sum(abs(x$err.x - x$err.y) <= 1e-12 * pmax(1, abs(x$err.y))), nrow(x))
  }, error = function(e) NULL)
  c("## L0L1: an L1 penalty on the selected supports", "",
    "What a lasso penalty on kelvane's supports does, as an alternative to `cv_fsa()`'s ridge grid",
    "(L0Learn offers L0L1 beside L0L2). An experiment, not a feature of the package.",
    sprintf("Six data sets of \"Prediction on real data\", %d random 75/25 splits each: the first %d", s$splits, s$splits),
    "splits and their 10 folds of its fresh section (seeds from 9000 on, never used to choose",
    "defaults). Every method tunes on the training part only, on the same folds, and is scored on",
    "the held-out part: mean squared error (gaussian) or misclassification rate (binomial). Ratios",
    "are mean test errors over the splits divided by cv.glmnet's (below 1: better). CPU time is the",
    "process CPU time of the whole tuning and final fit of each method, timed on its own (the",
    "machine, 2 cores, was shared with other work).", same, "",
    sprintf("- cv.glmnet (glmnet %s): `cv.glmnet(x, y, family, foldid)` at `lambda.min`; the reference.", s$glmnet),
    "- kelvane default: `cv_fsa(x, y, family, foldid)` (the size tuned with the ridge grid of 6",
    "  values), at `k.min`; kelvane ridge = 0: `cv_fsa(..., ridge = 0)` (the size alone) at `k.min`.",
    "- L0L1: the whole training part's `fsa(x, y, family, ridge = 0)` gives the sizes (its default",
    "  path) and the support of each; `glmnet(x, y, family)` on all columns gives the lambda",
    "  sequence (as in cv.glmnet), with lambda = 0 appended so that the unpenalised refit of a",
    "  support is a candidate. Each fold fits `fsa(..., k = sizes, ridge = 0, search = \"swap\")`",
    "  without its rows (what `cv_fsa()`'s folds fit: swap-optimal supports, no exact proof); for",
    "  each size, `glmnet()` on that support's columns alone over the whole sequence (one absolute",
    "  lambda scale for every fold and the refit); the held-out deviance (squared error; binomial",
    "  deviance with p kept in [1e-5, 1 - 1e-5], the measure of `cv_fsa()` and cv.glmnet) is summed",
    "  over the folds. The (size, lambda) pair with the smallest mean wins (the single smallest cell;",
    "  ties to the smaller size, then the larger lambda), and glmnet refits the whole training part's",
    "  support of that size at that lambda. Features: non-zero coefficients of that refit. glmnet",
    "  stops a sequence at a lambda where the fit does not converge (a separable logistic fit near",
    sprintf("  lambda = 0); such a lambda, in any fold, is not a candidate for that size (%d of the %d cells of all splits).",
            sum(lz$unreached), sum(lz$cells)), "",
    sprintf("Check: at lambda = 0 L0L1 refits, unpenalised, the supports `cv_fsa(ridge = 0)` scores; at that call's `k.min` the two cross-validated means differ by at most %.1g (relative, over all splits; glmnet's convergence tolerance). On large, nearly collinear supports glmnet converges poorly at lambda = 0 (or not at all: the cells above); `cv_fsa(ridge = 0)`'s mean at such a size would have beaten every L0L1 cell in %d of %d splits.",
            max(lz$check, na.rm = TRUE), sum(lz$lost), nrow(lz)), "",
    "### Data sets", "",
    md_table(sets), "",
    "### Summary: test error relative to cv.glmnet (lambda.min)", "",
    md_table(summ), "",
    sprintf("Geometric mean error ratio to cv.glmnet over the six data sets: kelvane default %.3f, ridge = 0 %.3f, L0L1 %.3f.",
            g[[def]], g[[zero]], g[[l1]]),
    sprintf("L0L1 has a lower mean error than the default on %s, a higher one on %s%s. Its CPU time is %.2f times the default's (geometric mean over the data sets; %.2f to %.2f) and %.2f times that of ridge = 0.",
            fmt_sets(better), fmt_sets(worse),
            if (length(equal)) sprintf(" and the same on %s", fmt_sets(equal)) else "",
            gm(tdef[, l1]), min(tdef[, l1]), max(tdef[, l1]), gm(tdef[, l1] / tdef[, zero])),
    sprintf("It chose lambda = 0 (the unpenalised refit of a support) on %d of %d splits, and the path's largest size on %d, %d of them where that size holds every column, so that L0L1 was the lasso on all columns.",
            sum(lz$lambda_zero), nrow(lz), sum(lz$k_top), sum(all_cols)),
    "",
    if (g[[l1]] < g[[def]]) {
      sprintf("On these data sets L0L1 predicts better than the default by the geometric mean (%.3f against %.3f);", g[[l1]], g[[def]])
    } else {
      sprintf("L0L1 does not beat the default: geometric mean %.3f against %.3f;", g[[l1]], g[[def]])
    },
    sprintf("split by split it has the lower test error on %d and the higher on %d of %d; the mean difference from the default is more than twice its standard error (paired over the splits) on %s.",
            pt[1, "lower"], pt[1, "higher"], nrow(lz),
            if (length(clear)) sprintf("%s (%s)", fmt_sets(clear), paste(sprintf("%+.3g", diffs[clear, "mean"]), collapse = ", "))
            else "no data set"),
    "", "Split by split (all data sets and splits), L0L1's test error against:", "",
    md_table(data.frame(against = c(def, zero, ref), `L0L1 lower` = pt[, "lower"], same = pt[, "same"],
                        `L0L1 higher` = pt[, "higher"], check.names = FALSE)), "",
    "### Per data set", "",
    "Chosen size: `k.min` for kelvane, the size of the chosen pair for L0L1; \"top size\": the",
    "largest size of the path.", "",
    per_set,
    "Reproduce: `R_LIBS=.lib Rscript bench/run.R l0l1` (`--splits=N`, default 5; `--report-only`",
    "rebuilds this section from `bench/results/63-l0l1.rds`).", "")
}
