# Benchmarks that others cite, rebuilt with the settings their authors
# published, so that kelvane's numbers can be put next to theirs:
#
#   bench_abess_settings()  the abess package's R comparison: p = 1000, 10 true
#                           features, linear (n = 500) and logistic (n = 1000),
#                           every method tuned by 5-fold cross-validation
#   bench_htt()             the high-dimensional settings of Hastie, Tibshirani
#                           and Tibshirani (2020), "Best subset, forward stepwise
#                           or lasso?": n = 100, p = 1000, s = 10, tuning on a
#                           validation set, over a grid of signal-to-noise ratios
#
# Sourced by bench/run.R after common.R and peers.R (load_peers(),
# cpu_seconds()); neither is part of the default run.

# ---- shared ------------------------------------------------------------------

# n x p design with Toeplitz correlation rho^|i-j| (an autoregressive process
# across the columns, exact for every pair) or constant correlation rho.
cited_design <- function(n, p, rho, type = c("toeplitz", "constant")) {
  type <- match.arg(type)
  z <- matrix(rnorm(n * p), n, p)
  if (type == "constant") return(sqrt(rho) * rnorm(n) + sqrt(1 - rho) * z)
  s <- sqrt(1 - rho^2)
  for (j in 2:p) z[, j] <- rho * z[, j - 1] + s * z[, j]
  z
}

support_counts <- function(b, support) {
  sel <- which(b != 0)
  tp <- sum(sel %in% support)
  c(nnz = length(sel), tp = tp, fp = length(sel) - tp, tpr = tp / length(support),
    fscore = if (length(sel)) 2 * tp / (length(sel) + length(support)) else 0)
}

safe_run <- function(expr) {
  tryCatch(expr, error = function(e) {
    say("  method failed:", conditionMessage(e))
    NULL
  })
}

# ---- abess's published comparison --------------------------------------------

# One data set of the abess comparison: 10 true features at random
# positions, coefficients uniform between b and 100 b with
# b = 5 sqrt(2 log p / n); gaussian noise of variance 1 (linear) or Bernoulli
# responses from the logistic model. A test set of 1000 rows from the same model.
abess_data <- function(family, n, p, rho, type, seed, s = 10L, n_test = 1000L) {
  set.seed(seed)
  support <- sort(sample.int(p, s))
  b <- 5 * sqrt(2 * log(p) / n)
  beta <- numeric(p)
  beta[support] <- stats::runif(s, b, 100 * b)
  x <- cited_design(n, p, rho, type)
  xte <- cited_design(n_test, p, rho, type)
  f <- drop(x %*% beta)
  fte <- drop(xte %*% beta)
  if (family == "gaussian") {
    y <- f + rnorm(n)
    yte <- fte + rnorm(n_test)
  } else {
    y <- stats::rbinom(n, 1, stats::plogis(f))
    yte <- stats::rbinom(n_test, 1, stats::plogis(fte))
  }
  list(family = family, x = x, y = y, xte = xte, yte = yte, beta = beta, support = support)
}

# Test error of a linear predictor: mean squared error (gaussian),
# misclassification rate (logistic).
abess_test_error <- function(eta, d) {
  if (d$family == "gaussian") mean((d$yte - eta)^2) else mean((eta > 0) != (d$yte == 1))
}

# The full-size path that kelvane's cross-validation searches: every size up
# to 30 and then 40, 50, 75, 100. The default path (about 20 sizes falling
# geometrically from 100) has no size 10; the other methods' paths are
# theirs by default.
abess_kelvane_k <- c(100L, 75L, 50L, 40L, 30:1)

# Each method returns c(time, coefficients with the intercept first).
abess_methods <- function(peers, with_grid) {
  m <- list(
    kelvane = function(d) {
      t <- cpu_seconds(cv <- suppressWarnings(kelvane::cv_fsa(d$x, d$y, family = d$family,
                                                              k = abess_kelvane_k, nfolds = 5,
                                                              ridge = 0)))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    # More epochs per size: with coefficients spanning two orders of
    # magnitude the default 100 can prune a small true feature before its
    # coefficient has grown (linear settings only, for time).
    `kelvane (n_iter = 400)` = function(d) {
      if (d$family != "gaussian") return(NULL)
      t <- cpu_seconds(cv <- kelvane::cv_fsa(d$x, d$y, family = d$family, k = abess_kelvane_k,
                                             nfolds = 5, n_iter = 400, ridge = 0))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    # The exchange search after the annealing. The logistic classes are
    # separable on the true features: without a penalty every separating
    # support has a training loss of 0 and no exchange can be judged, so
    # those settings take a small ridge.
    `kelvane (swaps = 3)` = function(d) {
      ridge <- if (d$family == "gaussian") 0 else 1e-4
      t <- cpu_seconds(cv <- suppressWarnings(kelvane::cv_fsa(d$x, d$y, family = d$family,
                                                              k = abess_kelvane_k, nfolds = 5,
                                                              ridge = ridge, swaps = 3)))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    # The same small ridge without the exchanges, to tell their part from the
    # ridge's (logistic settings).
    `kelvane (ridge = 1e-4)` = function(d) {
      if (d$family == "gaussian") return(NULL)
      t <- cpu_seconds(cv <- suppressWarnings(kelvane::cv_fsa(d$x, d$y, family = d$family,
                                                              k = abess_kelvane_k, nfolds = 5,
                                                              ridge = 1e-4)))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    # The exchanges repair what the annealing's pruning loses, so fewer
    # epochs per size do (linear settings).
    `kelvane (swaps = 3; n_iter = 25)` = function(d) {
      if (d$family != "gaussian") return(NULL)
      t <- cpu_seconds(cv <- kelvane::cv_fsa(d$x, d$y, family = d$family, k = abess_kelvane_k,
                                             nfolds = 5, ridge = 0, swaps = 3, n_iter = 25))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    `kelvane (ridge grid)` = function(d) {
      t <- cpu_seconds(cv <- suppressWarnings(kelvane::cv_fsa(d$x, d$y, family = d$family,
                                                              k = abess_kelvane_k, nfolds = 5,
                                                              ridge = "grid")))
      c(t, as.numeric(stats::coef(cv, k = "k.min")))
    },
    lasso = function(d) {
      t <- cpu_seconds(cv <- glmnet::cv.glmnet(d$x, d$y, family = d$family, nfolds = 5))
      c(t, as.numeric(stats::coef(cv, s = "lambda.min")))
    },
    `relaxed lasso` = function(d) {
      t <- cpu_seconds(cv <- glmnet::cv.glmnet(d$x, d$y, family = d$family, nfolds = 5,
                                               relax = TRUE))
      c(t, as.numeric(stats::coef(cv, s = "lambda.min", gamma = "gamma.min")))
    },
    abess = function(d) {
      t <- cpu_seconds(fit <- abess::abess(d$x, d$y, family = d$family, tune.type = "cv",
                                           nfolds = 5))
      c(t, as.numeric(stats::coef(fit, support.size = fit$best.size)))
    },
    `L0Learn (L0)` = function(d) {
      loss <- if (d$family == "gaussian") "SquaredError" else "Logistic"
      y <- if (d$family == "binomial") 2 * d$y - 1 else d$y
      t <- cpu_seconds(cv <- L0Learn::L0Learn.cvfit(d$x, y, loss = loss, penalty = "L0",
                                                    nFolds = 5))
      j <- which.min(cv$cvMeans[[1]])
      c(t, as.numeric(stats::coef(cv, lambda = cv$fit$lambda[[1]][j], gamma = cv$fit$gamma[1])))
    },
    `ncvreg (MCP)` = function(d) {
      t <- cpu_seconds(cv <- suppressWarnings(ncvreg::cv.ncvreg(d$x, d$y, family = d$family,
                                                                penalty = "MCP", nfolds = 5)))
      c(t, as.numeric(stats::coef(cv)))
    })
  need <- c(lasso = "glmnet", `relaxed lasso` = "glmnet", abess = "abess",
            `L0Learn (L0)` = "L0Learn", `ncvreg (MCP)` = "ncvreg")
  for (nm in names(need)) if (!isTRUE(peers$ok[[need[[nm]]]])) m[[nm]] <- NULL
  if (!with_grid) m[["kelvane (ridge grid)"]] <- NULL
  m
}

abess_settings <- function() {
  data.frame(family = c("gaussian", "gaussian", "binomial", "binomial"),
             n = c(500L, 500L, 1000L, 1000L),
             type = c("toeplitz", "constant", "toeplitz", "constant"),
             rho = c(0.1, 0.7, 0.1, 0.7), stringsAsFactors = FALSE)
}

# `reps` data sets per setting of each model; the ridge grid (five paths per
# fold) runs on the first `grid_reps` of them. The logistic settings take
# about ten times as long (n = 1000, and every cross-validation of the
# separable data runs its paths to the end), so they get fewer.
#
# `methods` restricts the run to some methods; with `add`, their rows replace
# those of the same methods in the saved results (the data sets are rebuilt
# from the same seeds), so that one method can be added without rerunning all.
bench_abess_settings <- function(reps = c(gaussian = 10L, binomial = 6L),
                                 grid_reps = c(gaussian = 10L, binomial = 3L), p = 1000L,
                                 methods = NULL, add = FALSE) {
  peers <- load_peers()
  st <- abess_settings()
  rds <- file.path(bench_dir(), "results", "85-abess-settings.rds")
  say("abess's comparison settings:", nrow(st), "settings x", paste(reps, collapse = "/"), "data sets")
  rows <- list()
  for (i in seq_len(nrow(st))) for (r in seq_len(reps[[st$family[i]]])) {
    s <- st[i, ]
    d <- abess_data(s$family, s$n, p, s$rho, s$type, seed = 81000L + 100L * i + r)
    ms <- abess_methods(peers, with_grid = r <= grid_reps[[s$family]])
    if (!is.null(methods)) ms <- ms[names(ms) %in% methods]
    for (nm in names(ms)) {
      set.seed(r)
      out <- safe_run(ms[[nm]](d))
      if (is.null(out)) next
      b <- out[-(1:2)]
      eta <- drop(d$xte %*% b) + out[2]
      rows[[length(rows) + 1]] <- data.frame(
        family = s$family, n = s$n, correlation = sprintf("%s %.1f", s$type, s$rho), rep = r,
        method = nm, time = out[1], t(support_counts(b, d$support)),
        test_error = abess_test_error(eta, d), stringsAsFactors = FALSE)
    }
    say(sprintf("  %s n = %d %s %.1f, data set %d done", s$family, s$n, s$type, s$rho, r))
  }
  res <- do.call(rbind, rows)
  if (add && file.exists(rds)) {
    saved <- readRDS(rds)
    old <- saved$results
    res <- rbind(old[!old$method %in% unique(res$method), ], res)
    # peers not installed now keep the versions their saved rows were measured with
    gone <- !peers$ok & saved$peers$ok[names(peers$ok)] %in% TRUE
    peers$ok[gone] <- TRUE
    peers$version[gone] <- saved$peers$version[names(peers$ok)][gone]
  }
  saveRDS(list(results = res, peers = peers), rds)
  write_section("85-abess-settings", abess_report(res, peers, reps, grid_reps))
  invisible(res)
}

abess_report <- function(res, peers, reps, grid_reps) {
  agg <- stats::aggregate(cbind(tpr, fp, nnz, test_error, time) ~ family + n + correlation + method,
                          data = res, FUN = mean)
  cnt <- stats::aggregate(rep ~ family + n + correlation + method, data = res, FUN = length)
  agg <- merge(agg, cnt)
  sd_te <- stats::aggregate(test_error ~ family + n + correlation + method, data = res, FUN = stats::sd)
  names(sd_te)[5] <- "te_sd"
  agg <- merge(agg, sd_te)
  ord <- c("kelvane", "kelvane (n_iter = 400)", "kelvane (ridge = 1e-4)", "kelvane (swaps = 3)",
           "kelvane (swaps = 3; n_iter = 25)", "kelvane (ridge grid)", "lasso", "relaxed lasso",
           "abess", "L0Learn (L0)", "ncvreg (MCP)")
  agg <- agg[order(agg$family != "gaussian", agg$correlation, match(agg$method, ord)), ]
  tab <- data.frame(
    model = ifelse(agg$family == "gaussian", "linear", "logistic"), n = agg$n,
    correlation = agg$correlation, method = agg$method, `data sets` = agg$rep,
    TPR = sprintf("%.2f", agg$tpr), `false positives` = sprintf("%.1f", agg$fp),
    `selected` = sprintf("%.1f", agg$nnz),
    `test error (sd)` = sprintf("%.3g (%.2g)", agg$test_error, agg$te_sd),
    `CPU s` = sprintf("%.2f", agg$time), check.names = FALSE)
  ver <- peers$version[!is.na(peers$version)]
  c("## Cited benchmarks: the abess comparison settings", "",
    "The settings of the abess package's published R comparison: p = 1000 columns, 10 true features",
    "at random positions with coefficients uniform between b and 100 b, b = 5 sqrt(2 log p / n);",
    "linear model with n = 500 and noise variance 1, logistic model with n = 1000; rows with",
    "Toeplitz correlation 0.1^|i-j| or constant correlation 0.7 between columns. Every method is tuned",
    "by 5-fold cross-validation at its error minimum: kelvane `cv_fsa(nfolds = 5, ridge = 0)` at",
    "`k.min` on the sizes 1 to 30, 40, 50, 75 and 100 (its default path, about 20 sizes falling",
    "geometrically from 100, has no size 10) and with `ridge = \"grid\"` (ridge values tuned with",
    sprintf("the size: the five-value grid of its run; on the first %d linear and %d logistic data sets, for time); glmnet",
            grid_reps[["gaussian"]], grid_reps[["binomial"]]),
    "`cv.glmnet` at `lambda.min`; the relaxed lasso `cv.glmnet(relax = TRUE)` at `lambda.min` and",
    "`gamma.min`; `abess(tune.type = \"cv\", nfolds = 5)` at its best size; `L0Learn.cvfit(nFolds = 5)`",
    "with the L0 penalty at its lowest cross-validated error; `cv.ncvreg(nfolds = 5)` with the MCP",
    "penalty at `lambda.min`. Defaults otherwise. On the linear settings also kelvane with",
    "`n_iter = 400` epochs per size instead of 100 (see below); on all settings kelvane with the",
    "exchange search `swaps = 3`, and on the linear ones with it and `n_iter = 25` (see the last",
    "part).", "",
    sprintf("%d data sets per linear and %d per logistic setting (the logistic ones take ten times as long);",
            reps[["gaussian"]], reps[["binomial"]]),
    "means over data sets (the column counts the data sets of each method).",
    "With coefficients up to 100 b the logistic classes are (quasi-)separable on the true features:",
    "kelvane warns about it (the warnings are silenced here) and every method's coefficients are large.",
    "TPR: share of the 10 true features selected; false positives: selected columns outside them;",
    "test error on 1000 fresh rows: mean squared error (linear; the noise alone gives 1) or",
    "misclassification rate (logistic), with its standard deviation over data sets. CPU seconds",
    "include the tuning (every fold and the full-data fit); the machine was shared with other",
    "developers' work, so these are process CPU times, not elapsed times.", "",
    sprintf("Peers: %s.", paste(sprintf("%s %s", names(ver), ver), collapse = ", ")), "",
    md_table(tab), "",
    "kelvane's misses on the linear settings are misses of the search, not of the data: on the",
    "linear Toeplitz data sets where it missed a true feature, its fit at k = 10 left out the true",
    "feature with the smallest coefficient (an order of magnitude below the others) and took a",
    "column whose training loss is many times that of the true support. The pruning ranks the",
    "columns by the size of their coefficients while the large coefficients are still growing,",
    "so a small one is pruned before it is learned; more epochs per size (`n_iter = 400`) give",
    "the small coefficients time. A missed coefficient of size c adds about c^2 to the test",
    "error, which is why a TPR of 0.97 can come with a test error ten times the noise.", "",
    abess_swap_text(agg))
}

# What the exchange search bought, per setting, against kelvane without it
# and abess.
abess_swap_text <- function(agg) {
  sw <- "kelvane (swaps = 3)"
  if (!any(agg$method == sw)) return(character(0))
  val <- function(a, m, v) if (any(a$method == m)) a[[v]][a$method == m][1] else NA
  per <- split(agg, paste(ifelse(agg$family == "gaussian", "linear", "logistic"), agg$correlation))
  lines <- vapply(names(per), function(nm) {
    a <- per[[nm]]
    # the variants present in this setting, in the order of the sentence
    ms <- c("kelvane", "kelvane (ridge = 1e-4)", sw, "kelvane (swaps = 3; n_iter = 25)")
    ms <- ms[ms %in% a$method]
    what <- c(kelvane = "without", `kelvane (ridge = 1e-4)` = "with ridge = 1e-4 alone",
              `kelvane (swaps = 3)` = "with the exchanges",
              `kelvane (swaps = 3; n_iter = 25)` = "with them and 25 epochs per size")[ms]
    vals <- function(v, fmt) paste(sprintf(fmt, vapply(ms, function(m) val(a, m, v), 0)),
                                   collapse = ", ")
    sprintf("* %s, %s: TPR %s (abess %.2f); test error %s (abess %.3g); CPU seconds %s (abess %.2f).",
            nm, paste(what, collapse = ", "), vals("tpr", "%.2f"), val(a, "abess", "tpr"),
            vals("test_error", "%.3g"), val(a, "abess", "test_error"), vals("time", "%.2f"),
            val(a, "abess", "time"))
  }, "")
  c("### The exchange search", "",
    "`swaps = 3` (see `?fsa`) exchanges, after the refinement of every size, its weakest selected",
    "columns for the strongest unselected ones while the penalised training loss falls: it repairs",
    "the true features the annealing pruned before their coefficients had grown. On the linear",
    "settings it runs with ridge 0; on the logistic ones with `ridge = 1e-4`, since their classes",
    "are separable and without a penalty every separating support has a training loss of 0, which",
    "leaves no exchange to judge; the row with that ridge alone tells the two apart. kelvane",
    "without exchanges is the `kelvane` row (ridge 0). Per setting, in the order named:",
    "", unname(lines), "",
    "On the linear settings kelvane's cross-validation stays slower than abess's with or without",
    "the exchanges: its annealing alone takes longer than abess's whole run there. The exchanges",
    "let it take fewer epochs per size (`n_iter = 25`) at no loss of recovery.", "")
}

# ---- Hastie, Tibshirani and Tibshirani (2020) ---------------------------------

htt_snr_grid <- c(0.05, 0.09, 0.14, 0.25, 0.42, 0.71, 1.22, 2.07, 3.52, 6.00)

# One data set of the paper's high-dimensional setting: beta type 2 (the
# first s coefficients 1, the rest 0), Toeplitz correlation rho^|i-j|, noise
# variance beta' Sigma beta / snr; training and validation sets of n rows.
htt_data <- function(snr, seed, n = 100L, p = 1000L, s = 10L, rho = 0.35) {
  set.seed(seed)
  beta <- c(rep(1, s), rep(0, p - s))
  Sigma <- stats::toeplitz(rho^(0:(p - 1)))
  sigma2 <- drop(crossprod(beta, Sigma %*% beta)) / snr
  mk <- function(m) {
    x <- cited_design(m, p, rho, "toeplitz")
    list(x = x, y = drop(x %*% beta) + rnorm(m, sd = sqrt(sigma2)))
  }
  tr <- mk(n)
  va <- mk(n)
  list(x = tr$x, y = tr$y, xval = va$x, yval = va$y, beta = beta, Sigma = Sigma,
       sigma2 = sigma2, snr = snr, support = seq_len(s))
}

# Metrics of coefficients b (intercept a0) in the paper's terms, in closed
# form from Sigma since the rows have mean zero: RTE = E(y0 - a0 - x0'b)^2 /
# sigma^2 and PVE = 1 - E(y0 - a0 - x0'b)^2 / Var(y0).
htt_metrics <- function(b, a0, d) {
  b <- as.numeric(b)     # drops the path's column names
  a0 <- as.numeric(a0)
  delta <- b - d$beta
  err <- drop(crossprod(delta, d$Sigma %*% delta)) + a0^2 + d$sigma2
  vary <- drop(crossprod(d$beta, d$Sigma %*% d$beta)) + d$sigma2
  c(rte = err / d$sigma2, pve = 1 - err / vary, support_counts(b, d$support))
}

# The candidate of a path (coefficients p x m, intercepts m) with the least
# validation error; the intercept-only model (the training mean) is always a
# candidate, as the empty model is in the paper's best-subset path.
htt_pick <- function(B, a0, d) {
  B <- cbind(0, as.matrix(B))
  a0 <- c(mean(d$y), a0)
  err <- colMeans((d$yval - sweep(d$xval %*% B, 2, a0, "+"))^2)
  j <- which.min(err)
  list(b = B[, j], a0 = a0[j])
}

htt_kelvane_k <- 50:1   # the paper's best-subset sizes (0 is the intercept-only candidate)

htt_methods <- function(peers) {
  m <- list(
    kelvane = function(d) {
      t <- cpu_seconds(f <- kelvane::fsa(d$x, d$y, k = htt_kelvane_k))
      c(t = t, htt_pick(f$beta, f$a0, d))
    },
    `kelvane (ridge grid)` = function(d) {
      t <- cpu_seconds(g <- kelvane::fsa(d$x, d$y, k = htt_kelvane_k, ridge = "grid"))
      c(t = t, htt_pick(g$beta, g$a0, d))
    },
    lasso = function(d) {
      t <- cpu_seconds(f <- glmnet::glmnet(d$x, d$y))
      c(t = t, htt_pick(f$beta, f$a0, d))
    },
    `relaxed lasso` = function(d) {
      t <- cpu_seconds(f <- glmnet::glmnet(d$x, d$y, relax = TRUE))
      # glmnet's relaxed path can be shorter than the lasso's (it stops where
      # the unpenalized refit saturates); coef() blends them on the lasso's
      # lambdas for each gamma.
      cf <- do.call(cbind, lapply(c(0, 0.25, 0.5, 0.75, 1), function(w)
        as.matrix(stats::coef(f, s = f$lambda, gamma = w))))
      c(t = t, htt_pick(cf[-1, , drop = FALSE], cf[1, ], d))
    },
    abess = function(d) {
      t <- cpu_seconds(f <- abess::abess(d$x, d$y, support.size = 0:50))
      c(t = t, htt_pick(f$beta, f$intercept, d))
    },
    `L0Learn (L0)` = function(d) {
      t <- cpu_seconds(f <- L0Learn::L0Learn.fit(d$x, d$y, penalty = "L0", maxSuppSize = 50))
      cf <- as.matrix(stats::coef(f))
      c(t = t, htt_pick(cf[-1, , drop = FALSE], cf[1, ], d))
    },
    `ncvreg (MCP)` = function(d) {
      t <- cpu_seconds(f <- suppressWarnings(ncvreg::ncvreg(d$x, d$y, penalty = "MCP")))
      c(t = t, htt_pick(f$beta[-1, , drop = FALSE], f$beta[1, ], d))
    })
  need <- c(lasso = "glmnet", `relaxed lasso` = "glmnet", abess = "abess",
            `L0Learn (L0)` = "L0Learn", `ncvreg (MCP)` = "ncvreg")
  for (nm in names(need)) if (!isTRUE(peers$ok[[need[[nm]]]])) m[[nm]] <- NULL
  m
}

bench_htt <- function(snrs = htt_snr_grid, reps = 20L) {
  peers <- load_peers()
  say("Hastie-Tibshirani-Tibshirani settings:", length(snrs), "SNR values x", reps, "data sets")
  ms <- htt_methods(peers)
  rows <- list()
  for (si in seq_along(snrs)) for (r in seq_len(reps)) {
    d <- htt_data(snrs[si], seed = 82000L + 100L * si + r)
    for (nm in names(ms)) {
      set.seed(r)
      out <- safe_run(ms[[nm]](d))
      if (is.null(out)) next
      rows[[length(rows) + 1]] <- data.frame(snr = snrs[si], rep = r, method = nm,
                                             time = out$t, t(htt_metrics(out$b, out$a0, d)),
                                             stringsAsFactors = FALSE)
    }
    say(sprintf("  SNR %.2f, data set %d done", snrs[si], r))
  }
  res <- do.call(rbind, rows)
  saveRDS(list(results = res, peers = peers), file.path(bench_dir(), "results", "86-htt.rds"))
  write_section("86-htt", htt_report(res, peers, reps))
  invisible(res)
}

htt_report <- function(res, peers, reps) {
  agg <- stats::aggregate(cbind(rte, pve, nnz, fscore, tpr, time) ~ snr + method, data = res, FUN = mean)
  se <- stats::aggregate(rte ~ snr + method, data = res, FUN = function(v) stats::sd(v) / sqrt(length(v)))
  names(se)[3] <- "rte_se"
  agg <- merge(agg, se)
  ord <- c("kelvane", "kelvane (ridge grid)", "lasso", "relaxed lasso", "abess", "L0Learn (L0)",
           "ncvreg (MCP)")
  methods <- ord[ord %in% agg$method]
  agg <- agg[order(agg$snr, match(agg$method, ord)), ]
  cols <- c("black", "red3", "steelblue", "darkorange", "darkgreen", "purple", "grey50")[match(methods, ord)]
  panel <- function(what, ylab, log = "x", ref = NULL) {
    yl <- range(agg[[what]], ref, na.rm = TRUE)
    plot(NA, xlim = range(agg$snr), ylim = yl, log = log, xlab = "signal-to-noise ratio",
         ylab = ylab, main = ylab)
    if (!is.null(ref)) abline(h = ref, lty = 3, col = "grey60")
    for (i in seq_along(methods)) {
      a <- agg[agg$method == methods[i], ]
      lines(a$snr, a[[what]], type = "b", pch = i, col = cols[i])
    }
  }
  png_plot("cited_htt", {
    op <- graphics::par(mfrow = c(2, 2), mar = c(4, 4, 2.5, 1))
    panel("rte", "relative test error", ref = 1)
    panel("pve", "proportion of variance explained", ref = 0)
    panel("nnz", "number of nonzeros", ref = 10)
    panel("fscore", "F-score of the support")
    legend("bottomright", methods, col = cols, pch = seq_along(methods), lty = 1, bty = "n", cex = 0.8)
    graphics::par(op)
  }, width = 1000, height = 800)
  tab <- data.frame(SNR = sprintf("%.2f", agg$snr), method = agg$method,
                    `RTE (se)` = sprintf("%.3f (%.3f)", agg$rte, agg$rte_se),
                    PVE = sprintf("%.3f", agg$pve), nonzeros = sprintf("%.1f", agg$nnz),
                    `F-score` = sprintf("%.2f", agg$fscore), TPR = sprintf("%.2f", agg$tpr),
                    `CPU s` = sprintf("%.3f", agg$time), check.names = FALSE)
  # Where kelvane stands at low SNR: its RTE against the best other method.
  low <- agg[agg$snr <= 0.25, ]
  stand <- vapply(sort(unique(low$snr)), function(v) {
    a <- low[low$snr == v, ]
    k <- a[a$method == "kelvane", ]
    o <- a[!grepl("^kelvane", a$method), ]
    kg <- a[a$method == "kelvane (ridge grid)", ]
    if (!nrow(k) || !nrow(o)) return("")
    b <- o[which.min(o$rte), ]
    sprintf("SNR %.2f: kelvane RTE %.3f%s, best other %s %.3f; lasso %.3f.", v, k$rte,
            if (nrow(kg)) sprintf(" (with the ridge grid %.3f)", kg$rte) else "",
            b$method, b$rte, if (any(o$method == "lasso")) o$rte[o$method == "lasso"] else NA)
  }, "")
  ver <- peers$version[!is.na(peers$version)]
  c("## Cited benchmarks: Hastie, Tibshirani and Tibshirani (2020), high-dimensional setting", "",
    "The setting of \"Best subset, forward stepwise or lasso?\" with n = 100, p = 1000, s = 10:",
    "beta type 2 (the first 10 coefficients 1, the rest 0), rows with Toeplitz correlation",
    "0.35^|i-j|, noise variance beta' Sigma beta / SNR. Each method is tuned on a separate validation",
    "set of 100 rows from the same model (the candidate with the least validation error), as in the",
    "paper; the intercept-only model is a candidate for every method. kelvane: `fsa()` with its",
    "defaults on the sizes 50 to 1 (the paper's best-subset sizes), and with `ridge = \"grid\"` (the",
    "same sizes for each of five ridge values, the pair chosen on the validation set); lasso: glmnet's",
    "default path; relaxed lasso: glmnet `relax = TRUE` with gamma in {0, 0.25, 0.5, 0.75, 1};",
    "abess on the sizes 0 to 50; L0Learn's L0 path up to 50 features; ncvreg's MCP path.", "",
    "Metrics in closed form from Sigma: relative test error RTE = E(y0 - x0'b)^2 / sigma^2 (1 is a",
    "perfect fit, 1 + SNR the null model), proportion of variance explained PVE = 1 - E(y0 -",
    "x0'b)^2 / Var(y0), number of nonzero coefficients, F-score and TPR of the selected support.",
    sprintf("%d data sets per SNR value; means (and the standard error of the RTE mean). CPU seconds", reps),
    "of the path fit (validation not included); the machine was shared with other developers' work.", "",
    sprintf("Peers: %s.", paste(sprintf("%s %s", names(ver), ver), collapse = ", ")), "",
    "![Relative test error, variance explained, nonzeros and F-score against the SNR](cited_htt.png)", "",
    "### Low SNR", "", stand[nzchar(stand)], "",
    "### All values", "",
    md_table(tab), "")
}
