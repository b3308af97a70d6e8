# The families on the R side, in one place: for each family (and, for
# binomial, each margin loss) the loss and its derivatives in the linear
# predictor, the mean, the variance, the deviance and its saturated model,
# and the Breslow risk sets of Cox. They follow the native families exactly
# (Poisson and Cox clamp the predictor to [-30, 30]) and serve the fraction
# of deviance explained, the refinement and the search of the coefficients,
# the cross-validation measures and the likelihood methods. The native codes
# of the families are in native.R.
#
# Conventions: `f` is the n x m linear predictor, `y` the response in the
# layout of the native routines (binomial labels -1/+1, multinomial
# indicators, Cox time and status), `w` the observation weights.

fsa_clamp <- function(f) pmin(pmax(f, -30), 30)

# Whether the loss is a margin loss other than logistic: its scores are not
# probabilities and it is not a likelihood, so it has no mean, deviance
# residuals or log-likelihood.
fsa_margin_loss <- function(family, loss_type) {
  family == "binomial" && !identical(loss_type, "logistic")
}

# The mean of the response at an n x m linear predictor: the identity for
# squared error and for the margin losses other than logistic (whose scores
# are not probabilities), exp() for Poisson and for the Cox relative risk,
# the logistic probability of the second class, the softmax over classes.
fsa_mean <- function(family, loss_type, f) {
  switch(family,
    poisson = , cox = exp(f),
    binomial = if (fsa_margin_loss(family, loss_type)) f else stats::plogis(f),
    multinomial = fsa_softmax(f),
    f
  )
}

# Per-row loss and its first and second derivatives in the predictor, for the
# families whose loss is a sum of one-column row terms (gaussian, binomial,
# poisson). Unweighted. For the hinge loss, `smooth` > 0 gives the smooth
# approximation smooth * log(1 + exp((1 - u) / smooth)), above the hinge by at
# most smooth * log(2), so that a Newton method can minimise it; `smooth = 0`
# is the hinge itself. The second
# derivative of the Lorenz loss is negative far below the margin; it is
# returned as 0 there, which keeps Newton directions descending.
fsa_row_terms <- function(family, loss_type, f, y, smooth = 0) {
  f <- as.double(f)
  y <- as.double(y)
  switch(family,
    gaussian = , mgaussian = list(l = 0.5 * (f - y)^2, d1 = f - y, d2 = rep(1, length(f))),
    poisson = {
      z <- fsa_clamp(f)
      mu <- exp(z)
      list(l = mu - y * z, d1 = mu - y, d2 = mu)
    },
    binomial = {
      u <- y * f
      switch(loss_type,
        logistic = {
          # from e = exp(-|u|) alone: the loss log1p(e) + max(-u, 0) (the
          # latter as (|u| - u) / 2, exactly), q = plogis(-u) (e / (1 + e)
          # for u >= 0, 1 / (1 + e) below) and q (1 - q) = e / (1 + e)^2
          a <- abs(u)
          e <- exp(-a)
          r <- 1 / (1 + e)
          q <- e * r
          neg <- u < 0
          q[neg] <- r[neg]
          list(l = log1p(e) + (a - u) / 2, d1 = -y * q, d2 = e * r * r)
        },
        lorenz = {
          d <- u - 1
          low <- u < 1
          den <- 1 + d^2
          list(l = ifelse(low, log1p(d^2), 0), d1 = ifelse(low, y * 2 * d / den, 0),
               d2 = ifelse(low, pmax(2 * (1 - d^2) / den^2, 0), 0))
        },
        huberized_hinge = list(
          l = ifelse(u > 1.1, 0, ifelse(u < 0.9, 1 - u, (1.1 - u)^2 / 0.4)),
          d1 = ifelse(u > 1.1, 0, ifelse(u < 0.9, -y, -y * (1.1 - u) / 0.2)),
          d2 = ifelse(u > 1.1 | u < 0.9, 0, 5)
        ),
        hinge = if (smooth > 0) {
          v <- (1 - u) / smooth
          q <- stats::plogis(v)
          list(l = smooth * (pmax(v, 0) + log1p(exp(-abs(v)))), d1 = -y * q,
               d2 = q * (1 - q) / smooth)
        } else {
          list(l = pmax(0, 1 - u), d1 = ifelse(u <= 1, -y, 0), d2 = rep(0, length(u)))
        }
      )
    }
  )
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

fsa_xlogx <- function(v) ifelse(v > 0, v * log(v), 0)

# The response on the scale of the mean: binomial labels as 0/1.
fsa_observed <- function(family, y) if (family == "binomial") (y + 1) / 2 else y

# The variance function at the mean, for the families with row-wise
# likelihoods (gaussian, poisson, logistic binomial).
fsa_variance <- function(family, mu) {
  switch(family, gaussian = , mgaussian = 1, poisson = mu, binomial = mu * (1 - mu))
}

# Unit deviances (unweighted, n x m) at a linear predictor `f`: the terms
# whose weighted sum is the deviance, for the families whose likelihood is a
# sum over rows (binomial with the logistic loss). `clip` keeps the
# probabilities in [clip, 1 - clip], so that one confident error cannot make
# a deviance infinite.
fsa_unit_deviance <- function(family, f, y, clip = 0) {
  f <- as.matrix(f)
  yy <- fsa_observed(family, y)
  prob <- function(p) pmin(pmax(p, clip), 1 - clip)
  switch(family,
    gaussian = , mgaussian = (yy - f)^2,
    poisson = 2 * (fsa_xlogx(yy) - yy * f - (yy - exp(f))),
    binomial = {
      p <- prob(stats::plogis(f))
      -2 * (yy * log(p) + (1 - yy) * log(1 - p))
    },
    multinomial = -2 * yy * log(prob(fsa_softmax(f)))
  )
}

# The residual types of a family, its default first (martingale for Cox, as
# coxph; response for the multinomial and the margin losses).
fsa_residual_types <- function(family, loss_type) {
  if (family == "cox") c("martingale", "deviance")
  else if (family == "multinomial" || fsa_margin_loss(family, loss_type)) "response"
  else c("deviance", "pearson", "working", "response")
}

# Residuals of one type (one of fsa_residual_types()) at a linear predictor
# `f`, as glm() and coxph() (Breslow ties) define them; for the margin
# losses, the 0/1 label minus the predicted class.
fsa_residuals <- function(family, loss_type, type, f, y, w) {
  f <- as.matrix(f)
  if (family == "cox") {
    mart <- breslow_terms(breslow_setup(y, w), f[, 1], clamp = FALSE)$mart
    if (type == "martingale") return(mart)
    status <- y[, 2]
    return(sign(mart) * sqrt(-2 * (mart + ifelse(status > 0.5, status * log(status - mart), 0))))
  }
  if (fsa_margin_loss(family, loss_type)) return((y[, 1] > 0) - (f[, 1] > 0))
  mu <- fsa_mean(family, loss_type, f)
  r <- fsa_observed(family, y) - mu
  switch(type,
    response = r,
    working = r / fsa_variance(family, mu),
    pearson = r * sqrt(w) / sqrt(fsa_variance(family, mu)),
    deviance = sign(r) * sqrt(pmax(w * fsa_unit_deviance(family, f, y), 0))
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
  list(o = o, first = first, last = length(ts) + 1L - match(ts, rev(ts)),
       ev = ev, wo = w[o], event_rows = event_rows, event_w = as.double(grp),
       block = findInterval(seq_along(ts), event_rows))
}

# Sums of the time-ordered values v over each row's risk set: the rows
# whose time is not earlier.
breslow_risk_sums <- function(bs, v) rev(cumsum(rev(v)))[bs$first]

# The Breslow terms at a linear predictor f (input order): the weighted loss
# sum, its derivative in f and the martingale residuals (input order), and in
# time order the weighted relative risks r, the risk-set sums and the
# cumulative hazard. With `clamp` the predictor is clamped as the native
# family clamps it; without, it is shifted by its maximum (which changes
# none of the results) so that exp() cannot overflow.
breslow_terms <- function(bs, f, clamp = TRUE) {
  z <- f[bs$o]
  if (clamp) z <- fsa_clamp(z)
  mx <- if (clamp) 0 else max(z)
  e <- exp(z - mx)
  r <- bs$wo * e
  risk <- pmax(breslow_risk_sums(bs, r), 1e-300)
  haz <- cumsum(bs$ev * bs$wo / risk)[bs$last]
  d1 <- mart <- numeric(length(bs$o))
  d1[bs$o] <- r * haz - bs$wo * bs$ev
  mart[bs$o] <- bs$ev - e * haz
  list(loss = -sum((bs$wo * (z - mx - log(risk)))[bs$ev]), d1 = d1, mart = mart, r = r,
       risk = risk, haz = haz)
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

# The risk-set sums are needed at the event times only: the ordered rows
# fall into blocks, each from one event time's first row to the next's
# (`block`, 0 before the first), summed per block and then from the last
# block back.
breslow_event_means <- function(bs, bt, zo) {
  s <- rowsum(zo * bt$r, bs$block)
  if (rownames(s)[1] == "0") s <- s[-1, , drop = FALSE]
  back <- rev(seq_len(nrow(s)))
  s <- s[back, , drop = FALSE]
  for (j in seq_len(ncol(s))) s[, j] <- cumsum(s[, j])
  rows <- bs$event_rows
  s[back, , drop = FALSE] / bt$risk[rows] * sqrt(bs$event_w)
}

# The loss of a family at a linear predictor `f` (n x m) as a weighted sum
# (`loss`), its derivative in f row by row (`d1`, n x m, so that the gradient
# in a column x_j is x_j' d1), and with `curvature` the row weights of its
# second derivative (`d2`: the second derivative of the row-wise losses, the
# diagonal of the Breslow Hessian, the classes' mean of the multinomial's
# diagonal). `smooth` as for fsa_row_terms(). For the multinomial, `mean`
# holds the class probabilities. Cox: `bs`, the risk sets of y and w from
# breslow_setup(), when the caller keeps them.
fsa_loss_terms <- function(family, loss_type, f, y, w, smooth = 0, curvature = FALSE,
                           bs = NULL) {
  f <- as.matrix(f)
  switch(family,
    gaussian = , mgaussian = list(loss = 0.5 * sum(w * rowSums((f - y)^2)), d1 = w * (f - y),
                                  d2 = w),
    multinomial = {
      a <- f - fsa_row_max(f)
      p <- fsa_softmax(f)
      list(loss = -sum(w * (rowSums(y * a) - log(rowSums(exp(a))))), d1 = w * (p - y),
           d2 = if (curvature) w * rowMeans(p * (1 - p)), mean = p)
    },
    cox = {
      if (is.null(bs)) bs <- breslow_setup(y, w)
      bt <- breslow_terms(bs, f[, 1])
      list(loss = bt$loss, d1 = matrix(bt$d1), d2 = if (curvature) breslow_curvature(bs, bt))
    },
    {
      rt <- fsa_row_terms(family, loss_type, f[, 1], y[, 1], smooth)
      list(loss = sum(w * rt$l), d1 = matrix(w * rt$d1), d2 = w * rt$d2)
    }
  )
}

# Weighted mean loss of a linear predictor `f` (n x m), as the native families
# compute it.
fsa_family_loss <- function(family, loss_type, f, y, w) {
  fsa_loss_terms(family, loss_type, f, y, w)$loss / sum(w)
}

# Weighted mean loss of the saturated model: 0 except for poisson, for
# multinomial responses that are not indicators, and for Cox data with tied
# event times or unequal weights.
fsa_saturated_loss <- function(family, y, w) {
  switch(family,
    poisson = sum(w * (y[, 1] - fsa_xlogx(y[, 1]))) / sum(w),
    multinomial = -sum(w * rowSums(fsa_xlogx(y))) / sum(w),
    cox = {
      ev <- y[, 2] > 0.5
      d <- tapply(w[ev], y[ev, 1], sum)
      sum(fsa_xlogx(d)) / sum(w)
    },
    0
  )
}

# Cox partial-likelihood deviance of every column of `f`: twice the weighted
# negative log partial likelihood (Breslow) minus the saturated model's.
cox_deviance <- function(f, time, status, w) {
  y <- cbind(time, status)
  bs <- breslow_setup(y, w)
  nll <- apply(as.matrix(f), 2L, function(fj) breslow_terms(bs, fj, clamp = FALSE)$loss)
  2 * (nll - fsa_saturated_loss("cox", y, w) * sum(w))
}

# Loss of the intercept-only model and of the saturated model, for the
# fraction of deviance explained.
fsa_reference_losses <- function(args) {
  y <- args$y
  w <- args$weights
  n <- args$n
  m <- args$m
  off <- if (is.null(args$offset)) matrix(0, n, m) else args$offset
  icpt <- args$control$intercept
  fam <- args$family
  loss_at <- function(a0) {
    fsa_family_loss(fam, args$loss_type, sweep(off, 2, a0, "+"), y, w)
  }
  wmean <- function(v) sum(w * v) / sum(w)
  null <- if (!icpt || fam == "cox") {
    loss_at(rep(0, m))
  } else {
    switch(fam,
      gaussian = , mgaussian = loss_at(apply(y - off, 2, wmean)),
      binomial = {
        span <- 40 + max(abs(off))
        stats::optimize(loss_at, c(-span, span), tol = 1e-10)$objective
      },
      poisson = {
        mu_y <- wmean(y[, 1])
        loss_at(if (mu_y > 0) log(mu_y / wmean(exp(off[, 1]))) else -30)
      },
      multinomial = {
        start <- log(pmax(apply(y, 2, wmean), 1e-300))
        if (is.null(args$offset)) {
          loss_at(start)
        } else {
          st <- start - start[1]
          opt <- stats::optim(st[-1], function(b) loss_at(c(0, b)), method = "BFGS",
                              control = list(reltol = 1e-12))
          min(opt$value, loss_at(start))
        }
      }
    )
  }
  list(null = null, sat = fsa_saturated_loss(fam, y, w))
}
