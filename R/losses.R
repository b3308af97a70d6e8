# The loss formulas of the families, in one place on the R side. They follow
# the native families exactly (Poisson and Cox clamp the predictor to
# [-30, 30]) and serve the fraction of deviance explained, the refinement of
# the coefficients, the cross-validation deviances and the likelihood methods.
#
# Conventions: `f` is the n x m linear predictor, `y` the response in the
# layout of the native routines (binomial labels -1/+1, multinomial
# indicators, Cox time and status), `w` the observation weights.

fsa_clamp <- function(f) pmin(pmax(f, -30), 30)

# The mean of the response at an n x m linear predictor: the identity for
# squared error and for the margin losses other than logistic (whose scores
# are not probabilities), exp() for Poisson and for the Cox relative risk,
# the logistic probability of the second class, the softmax over classes.
fsa_mean <- function(family, loss_type, f) {
  switch(family,
    poisson = , cox = exp(f),
    binomial = if (identical(loss_type, "logistic")) stats::plogis(f) else f,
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
          q <- stats::plogis(-u)
          list(l = log1p(exp(-abs(u))) + pmax(-u, 0), d1 = -y * q, d2 = q * (1 - q))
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

# Softmax probabilities of an n x K predictor, row by row.
fsa_softmax <- function(f) {
  a <- f - apply(f, 1, max)
  e <- exp(a)
  e / rowSums(e)
}

# Weighted negative log partial likelihood with Breslow ties of every column
# of `f` (an n x nk matrix), unnormalised. With `clamp` the predictor is
# clamped to [-30, 30] first, as in the native family.
breslow_nll <- function(f, time, status, w, clamp = FALSE) {
  f <- as.matrix(f)
  if (clamp) f <- fsa_clamp(f)
  o <- order(time)
  ts <- time[o]
  first <- match(ts, ts)
  ev <- status[o] > 0.5
  wo <- w[o]
  apply(f[o, , drop = FALSE], 2L, function(fs) {
    mx <- max(fs)
    risk <- rev(cumsum(rev(wo * exp(fs - mx))))[first]
    -sum(wo[ev] * (fs[ev] - mx - log(pmax(risk[ev], 1e-300))))
  })
}

# The Breslow partial likelihood on time-ordered rows, for the solvers that
# need its derivatives: breslow_setup() orders the rows once per response
# (o: the time order; first, last: the first and last ordered row of each
# row's tie group; ev: events; wo: ordered weights), and breslow_terms()
# gives at a linear predictor f (input order, clamped as the native family
# clamps it) the weighted loss sum, its derivative in f (input order), and
# in time order the weighted relative risks r, the risk-set sums and the
# cumulative hazard.
breslow_setup <- function(y, w) {
  o <- order(y[, 1])
  ts <- y[o, 1]
  list(o = o, first = match(ts, ts), last = length(ts) + 1L - match(ts, rev(ts)),
       ev = y[o, 2] > 0.5, wo = w[o])
}

breslow_terms <- function(bs, f) {
  zc <- fsa_clamp(f[bs$o])
  r <- bs$wo * exp(zc)
  risk <- pmax(rev(cumsum(rev(r)))[bs$first], 1e-300)
  haz <- cumsum(ifelse(bs$ev, bs$wo / risk, 0))[bs$last]
  d1 <- numeric(length(bs$o))
  d1[bs$o] <- r * haz - bs$wo * bs$ev
  list(loss = -sum((bs$wo * (zc - log(risk)))[bs$ev]), d1 = d1, r = r, risk = risk, haz = haz)
}

# Weighted mean loss of a linear predictor `f` (n x m), as the native families
# compute it.
fsa_family_loss <- function(family, loss_type, f, y, w) {
  f <- as.matrix(f)
  val <- switch(family,
    gaussian = , mgaussian = 0.5 * sum(w * rowSums((f - y)^2)),
    binomial = , poisson = sum(w * fsa_row_terms(family, loss_type, f[, 1], y[, 1])$l),
    multinomial = {
      a <- f - apply(f, 1, max)
      -sum(w * (rowSums(y * a) - log(rowSums(exp(a)))))
    },
    cox = breslow_nll(f[, 1], y[, 1], y[, 2], w, clamp = TRUE)
  )
  val / sum(w)
}

# Weighted mean loss of the saturated model: 0 except for poisson, for
# multinomial responses that are not indicators, and for Cox data with tied
# event times or unequal weights.
fsa_saturated_loss <- function(family, y, w) {
  xlogx <- function(v) ifelse(v > 0, v * log(v), 0)
  switch(family,
    poisson = sum(w * (y[, 1] - xlogx(y[, 1]))) / sum(w),
    multinomial = -sum(w * rowSums(xlogx(y))) / sum(w),
    cox = {
      ev <- y[, 2] > 0.5
      d <- tapply(w[ev], y[ev, 1], sum)
      sum(xlogx(d)) / sum(w)
    },
    0
  )
}

# Cox partial-likelihood deviance of every column of `f`: twice the weighted
# negative log partial likelihood (Breslow) minus the saturated model's.
cox_deviance <- function(f, time, status, w) {
  sat <- fsa_saturated_loss("cox", cbind(time, status), w) * sum(w)
  2 * (breslow_nll(f, time, status, w) - sat)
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
