# Cross-validation measures. cv_fold_score() turns the held-out linear
# predictors of one fold into one value per support size plus the fold's
# weight; cv_fsa() averages the folds with those weights.

cv_measure_names <- c(
  mse = "Mean-squared error", mae = "Mean absolute error",
  class = "Misclassification error", auc = "AUC", C = "C-index"
)

# The measure asked of a family object `fam` (its first allowed one by
# default). The margin losses other than logistic give scores, not
# probabilities, so only the measures that need nothing but a ranking or a
# sign apply to them.
cv_resolve_measure <- function(type.measure, fam) {
  allowed <- fam$measures
  if (type.measure == "default") return(allowed[1L])
  if (!type.measure %in% allowed) {
    fsa_stop(sprintf("type.measure = \"%s\" does not apply to %s; use one of %s",
                     type.measure, fam$describe, paste0("\"", allowed, "\"", collapse = ", ")))
  }
  type.measure
}

cv_measure_label <- function(measure, fam) {
  if (measure == "deviance") fam$deviance_name else unname(cv_measure_names[measure])
}

# Larger is better for the ranking measures.
cv_maximise <- function(measure) measure %in% c("auc", "C")

# Per-observation losses (n x nk) for the measures that are averages over rows.
# eta: n x m x nk array of linear predictors; yy: response in the engine's
# layout (n x m numeric; binomial labels -1/+1; multinomial indicators). The
# measures on the mean apply to the likelihoods only (the family's measures).
cv_pointwise <- function(measure, fam, eta, yy) {
  if (!fam$pointwise) fsa_stop("no pointwise measure for this family")
  n <- dim(eta)[1L]
  nk <- dim(eta)[3L]
  if (measure == "class") return(fam$misclassified(eta, yy))
  obs <- fam$observed(yy)
  matrix(vapply(seq_len(nk), function(j) {
    f <- matrix(eta[, , j], n, dim(eta)[2L])
    v <- switch(measure,
      deviance = fam$unit_deviance(f, yy, clip = 1e-5),
      mse = (obs - fam$mean(f))^2,
      mae = abs(obs - fam$mean(f))
    )
    rowSums(v)
  }, numeric(n)), n, nk)
}

# Weighted area under the ROC curve of score s for 0/1 labels y01; ties in s
# count one half. NA when the fold holds one class only.
weighted_auc <- function(s, y01, w) {
  wp <- sum(w[y01 == 1])
  wn <- sum(w[y01 == 0])
  if (wp <= 0 || wn <= 0) return(NA_real_)
  u <- sort(unique(s))
  g <- match(s, u)
  neg <- as.numeric(rowsum(w * (y01 == 0), factor(g, levels = seq_along(u)), reorder = TRUE))
  below <- cumsum(neg) - neg
  pos <- y01 == 1
  sum(w[pos] * (below[g[pos]] + 0.5 * neg[g[pos]])) / (wp * wn)
}

# Harrell's concordance of risk scores f with right-censored survival:
# a pair is comparable when the row with the shorter time is an event (a
# censored row with the same time as an event counts as longer); it is
# concordant when that row has the larger risk score, half when the scores tie.
harrell_c <- function(f, time, status, w) {
  ev <- which(status > 0.5)
  num <- 0
  den <- 0
  for (i in ev) {
    comp <- time > time[i] | (time == time[i] & status <= 0.5)
    if (!any(comp)) next
    wc <- w[comp] * w[i]
    num <- num + sum(wc * ((f[i] > f[comp]) + 0.5 * (f[i] == f[comp])))
    den <- den + sum(wc)
  }
  if (den > 0) num / den else NA_real_
}

# The value of one fold per support size, and the fold's weight.
cv_fold_score <- function(run, args, foldid, measure) {
  fam <- args$fam
  w <- args$weights
  y <- args$y
  test <- run$test
  # Cox: its measures are not averages over rows
  if (!fam$pointwise) {
    ev <- y[, 2] > 0.5
    weight <- sum(w[test][ev[test]])
    if (measure == "C") {
      f <- matrix(run$link[, 1, ], length(test))
      value <- apply(f, 2L, harrell_c, time = y[test, 1], status = y[test, 2], w = w[test])
    } else {
      f <- matrix(run$link[, 1, ], args$n)
      train <- setdiff(seq_len(args$n), test)
      full <- cox_deviance(f, y[, 1], y[, 2], w)
      rest <- cox_deviance(f[train, , drop = FALSE], y[train, 1], y[train, 2], w[train])
      value <- if (weight > 0) (full - rest) / weight else rep(NA_real_, ncol(f))
    }
    return(list(value = value, weight = weight))
  }
  wt <- w[test]
  weight <- sum(wt)
  if (measure == "auc") {
    f <- matrix(run$link[, 1, ], length(test))
    y01 <- as.numeric(y[test, 1] > 0)
    return(list(value = apply(f, 2L, weighted_auc, y01 = y01, w = wt), weight = weight))
  }
  raw <- cv_pointwise(measure, fam, run$link, y[test, , drop = FALSE])
  value <- if (weight > 0) colSums(wt * raw) / weight else rep(NA_real_, ncol(raw))
  list(value = value, weight = weight)
}
