# The families on the R side, in one place: fsa_family() builds, from a
# family's name (and, for binomial, its loss), one object that holds the
# family's mathematics and properties. Every other file asks the object; the
# name is read only where a family is chosen from the user's input (the
# checks of y) and in class names. A fit's args carry the object
# (`args$fam`, built once by check_fsa_args()); a fit object keeps only the
# name and loss, and its methods rebuild the object (fsa_fit_family()), so
# that fits stay plain values. The native codes of the families are in
# native.R.
#
# Conventions: `f` is the n x m linear predictor, `y` the response in the
# layout of the native routines (binomial labels -1/+1, multinomial
# indicators, Cox time and status), `w` the observation weights.
#
# The fields of a family object:
#   name, loss_type       the family's name; the binomial loss (else NA)
#   describe              how messages name it ('family = "poisson"')
#   likelihood            FALSE for the margin losses other than logistic:
#                         their scores are not probabilities and the loss is
#                         not a likelihood (no mean, deviance residuals or
#                         log-likelihood)
#   convex                FALSE for the Lorenz loss, whose refits reach local
#                         minima only
#   solver                how one support is solved: "quadratic" (squared
#                         error in closed form from cross-products), "lean"
#                         (refine_fit_lean()'s Newton method on one predictor
#                         column) or "general" (refine_fit())
#   smooths               widths of the smooth approximations the solver
#                         minimises in turn (0: the loss itself)
#   screen_smooth         the width the exchanges' screen reads the loss at
#   centred               the predictor is centred and has no intercept (the
#                         Cox baseline hazard absorbs any constant)
#   risk_sets             the loss couples rows through risk sets (Breslow)
#   clamped               the native family clamps the predictor to [-30, 30]
#   classes               the predictor's columns are the classes of one
#                         response (their coefficients share a scale; one
#                         column fewer is free)
#   several               the predictor's columns are separate responses
#   label                 what a column of the predictor is called in tables
#   separable             classes whose separation leaves no finite estimate
#   free_columns(m)       predictor columns with free coefficients
#   response_names(resp)  names of the predictor's columns
#   row_terms(f, y, smooth)  per-row loss `l`, derivative `d1` and curvature
#                         `d2` in f (families whose loss is a sum of
#                         one-column row terms; unweighted)
#   terms(f, y, w, smooth, curvature, bs)  weighted loss sum, its derivative
#                         in f row by row (n x m) and the curvature's row
#                         weights; see fsa_loss_terms()
#   loss(f, y, w)         weighted mean loss, as the native families give it
#   mean(f), observed(y), variance(mu)  the mean at a predictor, the response
#                         on its scale, the variance function
#   unit_deviance(f, y, clip)  unit deviances (n x m)
#   saturated(y, w)       weighted mean loss of the saturated model
#   null_loss(loss_at, y, w, off, offset)  the intercept-only model's loss
#   null_curvature(y, w)  the loss's curvature at the intercept-only model per
#                         standardized column (w summing to 1); the ridge grid
#   residual_types, residuals(type, f, y, w)  residuals, the default type first
#   loglik(f, y, w), scale_params(y), base_measure(y, w)  log-likelihood,
#                         its parameters beside the coefficients, and the part
#                         of it the loss leaves out (Poisson's log y!)
#   measures, deviance_name, pointwise, misclassified(eta, yy), cv_all_rows(measure)
#                         cross-validation: the measures allowed (default
#                         first), the deviance's name, whether the measures
#                         are averages over rows, the misclassified rows, and
#                         whether a measure's fold needs every row's predictor
#   scores(f), indicators(y)  class scores and 0/1 class indicators
#   strata(y), subsample_check(y, sizes)  the strata of subsampling and the
#                         message when a stratum is too small to halve (NULL)

fsa_family <- function(family, loss_type = "logistic") {
  fam <- switch(family,
    gaussian = , mgaussian = fsa_family_gaussian(family),
    poisson = fsa_family_poisson(),
    binomial = fsa_family_binomial(loss_type),
    multinomial = fsa_family_multinomial(),
    cox = fsa_family_cox()
  )
  fsa_family_complete(fam)
}

# The family object of a fit (which keeps its name and loss only).
fsa_fit_family <- function(object) fsa_family(object$family, object$loss_type)

# The fields every family shares unless it says otherwise, and those built
# from its own: the loss from its terms, the terms from its row terms, the
# residuals of glm() from its mean, variance and deviance.
fsa_family_complete <- function(own) {
  fam <- list(
    loss_type = NA_character_, likelihood = TRUE, convex = TRUE, solver = "lean",
    smooths = 0, screen_smooth = 0, centred = FALSE, risk_sets = FALSE, clamped = FALSE,
    classes = FALSE, several = FALSE, label = "response", separable = FALSE,
    free_columns = function(m) m,
    response_names = function(response) response$responses,
    observed = function(y) y,
    saturated = function(y, w) 0,
    residual_types = c("deviance", "pearson", "working", "response"),
    scale_params = function(y) 0, base_measure = function(y, w) 0,
    measures = c("deviance", "mse", "mae"), pointwise = TRUE,
    cv_all_rows = function(measure) FALSE,
    strata = function(y) rep(1L, nrow(y)),
    subsample_check = function(y, sizes) NULL
  )
  fam[names(own)] <- own
  if (is.null(fam$describe)) fam$describe <- sprintf("family = \"%s\"", fam$name)
  if (is.null(fam$terms)) {
    fam$terms <- function(f, y, w, smooth = 0, curvature = FALSE, bs = NULL) {
      f <- as.matrix(f)
      rt <- fam$row_terms(f[, 1], y[, 1], smooth)
      list(loss = sum(w * rt$l), d1 = matrix(w * rt$d1), d2 = w * rt$d2)
    }
  }
  fam$loss <- function(f, y, w) fam$terms(f, y, w)$loss / sum(w)
  if (is.null(fam$residuals)) {
    fam$residuals <- function(type, f, y, w) {
      f <- as.matrix(f)
      mu <- fam$mean(f)
      r <- fam$observed(y) - mu
      switch(type,
        response = r,
        working = r / fam$variance(mu),
        pearson = r * sqrt(w) / sqrt(fam$variance(mu)),
        deviance = sign(r) * sqrt(pmax(w * fam$unit_deviance(f, y), 0))
      )
    }
  }
  if (is.null(fam$loglik) && fam$likelihood) {
    fam$loglik <- function(f, y, w) -sum(w) * fam$loss(f, y, w) - fam$base_measure(y, w)
  }
  fam
}

# Squared error, on one response or several (mgaussian): the loss is half the
# squared residual, the deviance the squared residual, and the log-likelihood
# the normal one with each response's variance profiled out.
fsa_family_gaussian <- function(name) {
  list(
    name = name, solver = "quadratic", several = name == "mgaussian",
    row_terms = function(f, y, smooth = 0) {
      f <- as.double(f)
      y <- as.double(y)
      list(l = 0.5 * (f - y)^2, d1 = f - y, d2 = rep(1, length(f)))
    },
    terms = function(f, y, w, smooth = 0, curvature = FALSE, bs = NULL) {
      f <- as.matrix(f)
      list(loss = 0.5 * sum(w * rowSums((f - y)^2)), d1 = w * (f - y), d2 = w)
    },
    mean = function(f) f,
    variance = function(mu) 1,
    unit_deviance = function(f, y, clip = 0) (y - as.matrix(f))^2,
    deviance_name = "Mean-squared error",
    null_loss = function(loss_at, y, w, off, offset) {
      loss_at(apply(y - off, 2, function(v) sum(w * v) / sum(w)))
    },
    null_curvature = function(y, w) 1,
    loglik = function(f, y, w) {
      pos <- w > 0
      nobs <- sum(pos)
      sum(apply((y - f)^2, 2, function(r2) {
        0.5 * (sum(log(w[pos])) - nobs * (log(2 * pi) + 1 - log(nobs) + log(sum(w * r2))))
      }))
    },
    scale_params = function(y) ncol(y)
  )
}

fsa_clamp <- function(f) pmin(pmax(f, -30), 30)

fsa_xlogx <- function(v) ifelse(v > 0, v * log(v), 0)

# Poisson counts with the log link; the native family clamps the predictor
# to [-30, 30].
fsa_family_poisson <- function() {
  list(
    name = "poisson", clamped = TRUE,
    row_terms = function(f, y, smooth = 0) {
      y <- as.double(y)
      z <- fsa_clamp(as.double(f))
      mu <- exp(z)
      list(l = mu - y * z, d1 = mu - y, d2 = mu)
    },
    mean = function(f) exp(f),
    variance = function(mu) mu,
    unit_deviance = function(f, y, clip = 0) {
      f <- as.matrix(f)
      2 * (fsa_xlogx(y) - y * f - (y - exp(f)))
    },
    saturated = function(y, w) sum(w * (y[, 1] - fsa_xlogx(y[, 1]))) / sum(w),
    deviance_name = "Poisson deviance",
    null_loss = function(loss_at, y, w, off, offset) {
      mu_y <- sum(w * y[, 1]) / sum(w)
      loss_at(if (mu_y > 0) log(mu_y / (sum(w * exp(off[, 1])) / sum(w))) else -30)
    },
    # the null fitted mean
    null_curvature = function(y, w) sum(w * y[, 1]),
    base_measure = function(y, w) sum(w * lgamma(y[, 1] + 1))
  )
}

# Two classes, labels -1/+1, with one of four losses of the margin u = y f:
# the logistic loss (a likelihood) and the margin losses, whose scores are
# not probabilities. For the hinge, `smooth` > 0 gives the smooth
# approximation smooth * log(1 + exp((1 - u) / smooth)), above the hinge by
# at most smooth * log(2), so that a Newton method can minimise it;
# `smooth = 0` is the hinge itself. The second derivative of the Lorenz loss
# is negative far below the margin; it is returned as 0 there, which keeps
# Newton directions descending.
fsa_family_binomial <- function(loss_type) {
  row_terms <- switch(loss_type,
    logistic = function(f, y, smooth = 0) {
      y <- as.double(y)
      u <- y * as.double(f)
      # from e = exp(-|u|) alone: the loss log1p(e) + max(-u, 0) (the latter
      # as (|u| - u) / 2, exactly), q = plogis(-u) (e / (1 + e) for u >= 0,
      # 1 / (1 + e) below, chosen by arithmetic on the sign, which is exact
      # and cheaper than indexing) and q (1 - q) = e / (1 + e)^2
      a <- abs(u)
      e <- exp(-a)
      r <- 1 / (1 + e)
      pos <- u >= 0
      q <- r * (e * pos + !pos)
      list(l = log1p(e) + (a - u) / 2, d1 = -y * q, d2 = e * r * r)
    },
    lorenz = function(f, y, smooth = 0) {
      y <- as.double(y)
      u <- y * as.double(f)
      d <- u - 1
      low <- u < 1
      den <- 1 + d^2
      list(l = ifelse(low, log1p(d^2), 0), d1 = ifelse(low, y * 2 * d / den, 0),
           d2 = ifelse(low, pmax(2 * (1 - d^2) / den^2, 0), 0))
    },
    huberized_hinge = function(f, y, smooth = 0) {
      y <- as.double(y)
      u <- y * as.double(f)
      list(l = ifelse(u > 1.1, 0, ifelse(u < 0.9, 1 - u, (1.1 - u)^2 / 0.4)),
           d1 = ifelse(u > 1.1, 0, ifelse(u < 0.9, -y, -y * (1.1 - u) / 0.2)),
           d2 = ifelse(u > 1.1 | u < 0.9, 0, 5))
    },
    hinge = function(f, y, smooth = 0) {
      y <- as.double(y)
      u <- y * as.double(f)
      if (smooth > 0) {
        v <- (1 - u) / smooth
        q <- stats::plogis(v)
        list(l = smooth * (pmax(v, 0) + log1p(exp(-abs(v)))), d1 = -y * q,
             d2 = q * (1 - q) / smooth)
      } else {
        list(l = pmax(0, 1 - u), d1 = ifelse(u <= 1, -y, 0), d2 = rep(0, length(u)))
      }
    }
  )
  logistic <- loss_type == "logistic"
  fam <- list(
    name = "binomial", loss_type = loss_type, row_terms = row_terms,
    describe = sprintf("family = \"binomial\" with loss = \"%s\"", loss_type),
    observed = function(y) (y + 1) / 2,
    null_loss = function(loss_at, y, w, off, offset) {
      # the logistic loss without an offset is least at the log odds (both
      # classes present); the others are minimised over the intercept
      p <- sum(w * (y[, 1] > 0)) / sum(w)
      if (logistic && is.null(offset) && p > 0 && p < 1) return(loss_at(log(p / (1 - p))))
      span <- 40 + max(abs(off))
      stats::optimize(loss_at, c(-span, span), tol = 1e-10)$objective
    },
    # p (1 - p) at the share p of the second class (the margin losses' scores
    # are on the logistic scale too)
    null_curvature = function(y, w) {
      p <- sum(w * (y[, 1] > 0))
      p * (1 - p)
    },
    misclassified = function(eta, yy) {
      (matrix(eta[, 1L, ], dim(eta)[1L], dim(eta)[3L]) > 0) != (yy[, 1L] > 0)
    },
    strata = function(y) as.integer(y[, 1] > 0),
    subsample_check = fsa_class_subsample_check
  )
  if (logistic) {
    c(fam, list(
      mean = stats::plogis, variance = function(mu) mu * (1 - mu),
      unit_deviance = function(f, y, clip = 0) {
        yy <- (y + 1) / 2
        p <- pmin(pmax(stats::plogis(as.matrix(f)), clip), 1 - clip)
        -2 * (yy * log(p) + (1 - yy) * log(1 - p))
      },
      measures = c("deviance", "mse", "mae", "class", "auc"),
      deviance_name = "Binomial deviance", separable = TRUE,
      scores = function(f) cbind(0, f),
      indicators = function(y) cbind(y < 0, y > 0)
    ))
  } else {
    fam <- c(fam, list(
      likelihood = FALSE, convex = loss_type != "lorenz", solver = "general",
      mean = function(f) f, residual_types = "response",
      # the 0/1 label minus the predicted class
      residuals = function(type, f, y, w) (y[, 1] > 0) - (as.matrix(f)[, 1] > 0),
      measures = c("class", "auc")
    ))
    if (loss_type == "hinge") {
      # the hinge has no curvature: the solver follows smooth approximations
      # of falling width, the screen reads one
      fam$smooths <- 10^-(1:8)
      fam$screen_smooth <- 0.1
    }
    fam
  }
}

# Stability selection's halves each need every class.
fsa_class_subsample_check <- function(y, sizes) {
  if (any(sizes < 2)) {
    paste0("stability selection needs at least 2 rows of every class so that both ",
           "halves of a pair hold it; a class of y has ", min(sizes))
  }
}

# The largest value of every row of a matrix, a column at a time (apply()
# over the rows costs a function call per row).
fsa_row_max <- function(f) {
  mx <- f[, 1]
  for (k in seq_len(ncol(f))[-1]) mx <- pmax(mx, f[, k])
  mx
}

# Softmax probabilities of an n x K predictor, row by row.
fsa_softmax <- function(f) {
  a <- f - fsa_row_max(f)
  e <- exp(a)
  e / rowSums(e)
}

# K classes as indicators, one predictor column per class; the terms' `mean`
# holds the class probabilities, `d2` the classes' mean of the diagonal
# curvature (the solver builds the full Hessian from the probabilities).
fsa_family_multinomial <- function() {
  list(
    name = "multinomial", solver = "general", classes = TRUE, label = "class",
    separable = TRUE,
    free_columns = function(m) m - 1L,
    response_names = function(response) response$classes,
    terms = function(f, y, w, smooth = 0, curvature = FALSE, bs = NULL) {
      # (the softmax's own steps, shared with the loss)
      f <- as.matrix(f)
      a <- f - fsa_row_max(f)
      e <- exp(a)
      s <- rowSums(e)
      p <- e / s
      list(loss = -sum(w * (rowSums(y * a) - log(s))), d1 = w * (p - y),
           d2 = if (curvature) w * rowMeans(p * (1 - p)), mean = p)
    },
    mean = fsa_softmax,
    unit_deviance = function(f, y, clip = 0) {
      -2 * y * log(pmin(pmax(fsa_softmax(as.matrix(f)), clip), 1 - clip))
    },
    saturated = function(y, w) -sum(w * rowSums(fsa_xlogx(y))) / sum(w),
    residual_types = "response",
    null_loss = function(loss_at, y, w, off, offset) {
      start <- log(pmax(apply(y, 2, function(v) sum(w * v) / sum(w)), 1e-300))
      if (is.null(offset)) return(loss_at(start))
      st <- start - start[1]
      opt <- stats::optim(st[-1], function(b) loss_at(c(0, b)), method = "BFGS",
                          control = list(reltol = 1e-12))
      min(opt$value, loss_at(start))
    },
    # the mean of p (1 - p) over the classes
    null_curvature = function(y, w) {
      p <- colSums(w * y)
      mean(p * (1 - p))
    },
    measures = c("deviance", "mse", "mae", "class"),
    deviance_name = "Multinomial deviance",
    misclassified = function(eta, yy) {
      pred <- apply(eta, c(1L, 3L), which.max)
      matrix(pred != max.col(yy, ties.method = "first"), dim(eta)[1L], dim(eta)[3L])
    },
    scores = function(f) f,
    indicators = function(y) y,
    strata = function(y) max.col(y, ties.method = "first"),
    subsample_check = fsa_class_subsample_check
  )
}

# Right-censored survival (time, status) by the Breslow partial likelihood;
# the predictor is centred and clamped as the native family does it.
fsa_family_cox <- function() {
  list(
    name = "cox", centred = TRUE, risk_sets = TRUE, clamped = TRUE,
    terms = function(f, y, w, smooth = 0, curvature = FALSE, bs = NULL) {
      f <- as.matrix(f)
      if (is.null(bs)) bs <- breslow_setup(y, w)
      bt <- breslow_terms(bs, f[, 1])
      list(loss = bt$loss, d1 = matrix(bt$d1), d2 = if (curvature) breslow_curvature(bs, bt))
    },
    # the relative risk
    mean = function(f) exp(f),
    # 0 except for tied event times or unequal weights
    saturated = function(y, w) {
      ev <- y[, 2] > 0.5
      d <- tapply(w[ev], y[ev, 1], sum)
      sum(fsa_xlogx(d)) / sum(w)
    },
    # martingale first, as coxph
    residual_types = c("martingale", "deviance"),
    residuals = function(type, f, y, w) {
      mart <- breslow_terms(breslow_setup(y, w), as.matrix(f)[, 1], clamp = FALSE, mart = TRUE)$mart
      if (type == "martingale") return(mart)
      status <- y[, 2]
      sign(mart) * sqrt(-2 * (mart + ifelse(status > 0.5, status * log(status - mart), 0)))
    },
    null_loss = function(loss_at, y, w, off, offset) loss_at(rep(0, ncol(off))),
    # the weighted share of rows with an event: each event adds the variance
    # of the column over its risk set, about 1 on standardized columns
    null_curvature = function(y, w) sum(w * (y[, 2] > 0.5)),
    measures = c("deviance", "C"), pointwise = FALSE,
    deviance_name = "Partial likelihood deviance",
    # a fold's partial-likelihood deviance takes its risk sets from all rows
    cv_all_rows = function(measure) measure == "deviance",
    strata = function(y) as.integer(y[, 2]),
    subsample_check = function(y, sizes) {
      if (sum(y[, 2]) < 2) {
        paste0("stability selection needs at least 2 events so that both halves of a pair ",
               "hold one; y has ", sum(y[, 2]))
      }
    }
  )
}

# The Breslow partial likelihood on time-ordered rows: breslow_setup()
# orders the rows once per response (o: the time order; first, last: the
# first and last ordered row of each row's tie group; ev: events; wo:
# ordered weights); the loss, its derivatives, the deviance and the
# residuals take their risk sets from breslow_risk_sums(), the Hessian's
# risk-set means from breslow_event_means().
breslow_setup <- function(y, w) {
  o <- order(y[, 1])
  ts <- y[o, 1]
  first <- match(ts, ts)
  ev <- y[o, 2] > 0.5
  # the event weight of every event time, at the first row of its risk set
  grp <- rowsum(w[o][ev], first[ev])
  event_rows <- as.integer(rownames(grp))
  wo <- w[o]
  list(o = o, first = first, last = length(ts) + 1L - match(ts, rev(ts)),
       ev = ev, wo = wo, evw = ev * wo, ev_rows = which(ev), event_rows = event_rows,
       event_w = as.double(grp), block = findInterval(seq_along(ts), event_rows))
}

# Sums of the time-ordered values v over each row's risk set: the rows
# whose time is not earlier.
breslow_risk_sums <- function(bs, v) rev(cumsum(rev(v)))[bs$first]

# The Breslow terms at a linear predictor f (input order): the weighted loss
# sum, its derivative in f and, with `mart`, the martingale residuals (input
# order), and in time order the weighted relative risks r, the risk-set sums and the
# cumulative hazard. With `clamp` the predictor is clamped as the native
# family clamps it; without, it is shifted by its maximum (which changes
# none of the results) so that exp() cannot overflow.
breslow_terms <- function(bs, f, clamp = TRUE, mart = FALSE) {
  z <- f[bs$o]
  if (clamp) z <- fsa_clamp(z)
  mx <- if (clamp) 0 else max(z)
  e <- exp(z - mx)
  r <- bs$wo * e
  risk <- breslow_risk_sums(bs, r)
  risk[risk < 1e-300] <- 1e-300
  haz <- cumsum(bs$evw / risk)[bs$last]
  d1 <- numeric(length(bs$o))
  d1[bs$o] <- r * haz - bs$evw
  if (mart) {
    res <- numeric(length(bs$o))
    res[bs$o] <- bs$ev - e * haz
  }
  ev <- bs$ev_rows
  list(loss = -sum(bs$wo[ev] * (z[ev] - mx - log(risk[ev]))), d1 = d1, mart = if (mart) res,
       r = r, risk = risk, haz = haz)
}

# The diagonal of the Breslow Hessian in f (input order), kept non-negative.
breslow_curvature <- function(bs, bt) {
  sq <- cumsum(ifelse(bs$ev, bs$wo / bt$risk^2, 0))[bs$last]
  d <- numeric(length(bs$o))
  d[bs$o] <- pmax(bt$r * bt$haz - bt$r^2 * sq, 0)
  d
}

# The Breslow Hessian in the coefficients of columns Z is
# Z' diag(r * cumulative hazard) Z - A'A, with one row of A per event time:
# sqrt(its event weight) times the risk-weighted mean of Z over its risk
# set. breslow_hessian_weights() gives the diagonal (input order),
# breslow_event_means() A from the time-ordered columns `zo`.
breslow_hessian_weights <- function(bs, bt) {
  d <- numeric(length(bs$o))
  d[bs$o] <- bt$r * bt$haz
  d
}

# Sums of the time-ordered rows of v (a matrix) over the risk set of every
# event time (rows: the event times in order). Only those are needed: the
# ordered rows fall into blocks, each from one event time's first row to the
# next's (`block`, 0 before the first), summed per block and then from the
# last block back.
breslow_event_sums <- function(bs, v) {
  s <- rowsum(v, bs$block)
  if (rownames(s)[1] == "0") s <- s[-1, , drop = FALSE]
  back <- rev(seq_len(nrow(s)))
  s <- s[back, , drop = FALSE]
  for (j in seq_len(ncol(s))) s[, j] <- cumsum(s[, j])
  s[back, , drop = FALSE]
}

breslow_event_means <- function(bs, bt, zo) {
  breslow_event_sums(bs, zo * bt$r) / bt$risk[bs$event_rows] * sqrt(bs$event_w)
}

# The weighted Breslow loss sum of every column of the predictors `f` (input
# order) at once, each column shifted by its maximum (which changes no loss)
# so that exp() cannot overflow: cross-validation values every point of a
# fold, where one breslow_terms() per column, with the derivatives it also
# computes, cost several times as much. The events of one time share its
# risk set, whose logarithm enters once with their weight.
breslow_losses <- function(bs, f) {
  z <- as.matrix(f)[bs$o, , drop = FALSE]
  n <- nrow(z)
  z <- z - rep(apply(z, 2L, max), each = n)
  risk <- breslow_event_sums(bs, bs$wo * exp(z))
  risk[risk < 1e-300] <- 1e-300
  ev <- bs$ev
  colSums(bs$event_w * log(risk)) - colSums(bs$wo[ev] * z[ev, , drop = FALSE])
}

# Cox partial-likelihood deviance of every column of `f`: twice the weighted
# negative log partial likelihood (Breslow) minus the saturated model's.
cox_deviance <- function(f, time, status, w) {
  y <- cbind(time, status)
  bs <- breslow_setup(y, w)
  2 * (breslow_losses(bs, f) - fsa_family("cox")$saturated(y, w) * sum(w))
}

# The family's formulas by name, for callers that hold a family's name
# rather than its object. fsa_loss_terms(): the loss of a family at a linear
# predictor `f` (n x m) as a weighted sum (`loss`), its derivative in f row
# by row (`d1`, n x m, so that the gradient in a column x_j is x_j' d1), and
# with `curvature` the row weights of its second derivative (`d2`: the
# second derivative of the row-wise losses, the diagonal of the Breslow
# Hessian, the classes' mean of the multinomial's diagonal). Cox: `bs`, the
# risk sets of y and w from breslow_setup(), when the caller keeps them.
fsa_loss_terms <- function(family, loss_type, f, y, w, smooth = 0, curvature = FALSE,
                           bs = NULL) {
  fsa_family(family, loss_type)$terms(f, y, w, smooth, curvature, bs)
}

fsa_family_loss <- function(family, loss_type, f, y, w) {
  fsa_family(family, loss_type)$loss(f, y, w)
}

fsa_unit_deviance <- function(family, f, y, clip = 0) {
  fsa_family(family)$unit_deviance(f, y, clip)
}

fsa_saturated_loss <- function(family, y, w) fsa_family(family)$saturated(y, w)

fsa_residual_types <- function(family, loss_type) fsa_family(family, loss_type)$residual_types

fsa_residuals <- function(family, loss_type, type, f, y, w) {
  fsa_family(family, loss_type)$residuals(type, f, y, w)
}

# Loss of the intercept-only model and of the saturated model, for the
# fraction of deviance explained.
fsa_reference_losses <- function(args) {
  fam <- args$fam
  y <- args$y
  w <- args$weights
  m <- args$m
  off <- if (is.null(args$offset)) matrix(0, args$n, m) else args$offset
  loss_at <- function(a0) fam$loss(sweep(off, 2, a0, "+"), y, w)
  null <- if (!args$control$intercept) {
    loss_at(rep(0, m))
  } else {
    fam$null_loss(loss_at, y, w, off, args$offset)
  }
  list(null = null, sat = fam$saturated(y, w))
}
