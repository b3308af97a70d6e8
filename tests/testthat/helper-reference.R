# A plain R version of the engine's full-data path, against which the tests
# of its faster routes (Gram epochs, fused passes over dense designs) compare
# their fits: two products with the standardized design per epoch, the
# families' losses, the step-size control, pruning and the step cap.

# Positions of the q largest scores, ascending, with the engine's tie rules.
ref_select_top <- function(v, q, exact) {
  n <- length(v)
  if (q >= n) return(seq_len(n))
  s <- sort(v, decreasing = TRUE)
  thr <- (s[q + 1] + s[q]) * 0.5
  idx <- which(v > thr)
  exact_top <- function() {
    out <- idx
    for (j in seq_len(n)) {
      if (length(out) >= q) break
      if (v[j] == thr) out <- c(out, j)
    }
    sort(out)
  }
  if (exact || length(idx) >= n) return(exact_top())
  ties <- c(idx, which(v == thr))
  if (length(ties) >= n) return(exact_top())
  sort(ties)
}

# Weighted loss sum and derivative dloss (n x m) of the families computed row
# by row, at the linear predictor lp: gaussian and mgaussian (0, 4), the
# logistic loss of the two-class family (1, labels -1 and +1), poisson (2) and
# multinomial (3).
ref_family <- function(family, lp, y, w) {
  switch(as.character(family),
    "0" = , "4" = list(loss = 0.5 * sum(w * (lp - y)^2), dloss = w * (lp - y)),
    "1" = {
      u <- lp[, 1] * y[, 1]
      e <- exp(-abs(u))
      list(loss = sum(w * ifelse(u > 0, log1p(e), log1p(e) - u)),
           dloss = matrix(w * (-y[, 1]) * ifelse(u > 0, e, 1) / (1 + e)))
    },
    "2" = {
      z <- pmin(pmax(lp, -30), 30)
      list(loss = sum(w * (exp(z) - z * y)), dloss = w * (exp(z) - y))
    },
    "3" = {
      a <- lp - apply(lp, 1, max)
      s <- rowSums(exp(a))
      list(loss = -sum((rowSums(y * a) - log(s)) * w), dloss = w * (exp(a) / s - y))
    },
    stop("no reference for family ", family))
}

# The family's curvature constant in the step cap 1.9 / (lambda_max * curvature).
ref_curvature <- function(family, y, offset) {
  switch(as.character(family),
    "1" = 0.25, "3" = 0.5,
    "2" = max(1, y, if (!is.null(offset)) exp(min(max(offset), 30))),
    1)
}

# The engine's path with full-data epochs, on a dense copy of the design, for
# the families of ref_family(). Arguments as in fit_args().
ref_path <- function(x, y, weights = NULL, offset = NULL, k_seq, family = 0, ridge = 0, n_iter,
                     mu = 10, eta = 1, momentum = 0.9, nesterov = TRUE, schedule = 0,
                     decay = 0.9, standardize = TRUE, intercept = TRUE, keep = integer(0),
                     n_warmup = 0, adapt_eta = TRUE, cap_eta = TRUE, trace = FALSE) {
  x <- as.matrix(x)
  y <- as_response(y)
  n <- nrow(x)
  p <- ncol(x)
  m <- ncol(y)
  w <- if (is.null(weights)) rep(1, n) else weights
  off <- if (is.null(offset)) matrix(0, n, m) else offset
  sw <- sum(w)
  xm <- colSums(w * x) / sw
  z <- sweep(x, 2, xm)
  xsd <- rep(1, p)
  if (standardize) {
    xsd <- sqrt(colSums(w * z^2) / sw)
    xsd[xsd <= 0] <- 1
    z <- sweep(z, 2, xsd, "/")
  }
  active <- seq_len(p)
  beta <- vel <- matrix(0, p, m)
  a0 <- a0v <- rep(0, m)
  eta_req <- eta
  eta_factor <- 1
  curv <- ref_curvature(family, y, offset)
  if (cap_eta) eta <- min(eta, 1.9 / (power_iter(z, w) * curv))
  eta_cap <- eta
  bound_size <- p
  nshrink <- npasses <- 0L
  tr <- list(iter = integer(0), index = integer(0), value = numeric(0), loss = numeric(0),
             size = integer(0))
  out <- list(selected = list(), coefs = list(), a0 = matrix(0, m, length(k_seq)),
              df = integer(0), loss = numeric(0))
  for (j in seq_along(k_seq)) {
    k <- k_seq[j]
    start_size <- length(active)
    best <- Inf
    rise <- 0
    for (e in (if (j == 1) 1 - n_warmup else 1):n_iter) {
      be <- beta
      ae <- a0
      if (nesterov && momentum > 0) {
        be <- beta - (eta * momentum) * vel
        if (intercept) ae <- a0 - (eta * momentum) * a0v
      }
      za <- z[, active, drop = FALSE]
      lp <- za %*% be + off
      if (intercept) lp <- sweep(lp, 2, ae, "+")
      fl <- ref_family(family, lp, y, w)
      dl <- fl$dloss
      loss <- fl$loss
      if (adapt_eta && !is.finite(loss)) {
        # restart from zero; the epoch ends here
        nshrink <- nshrink + 1L
        eta_factor <- eta_factor * 0.25
        eta <- eta * 0.25
        beta[] <- 0
        vel[] <- 0
        a0[] <- 0
        a0v[] <- 0
        best <- Inf
        rise <- 0
        next
      }
      if (adapt_eta) {
        tol <- abs(best) * 1e-6 + 1e-12
        if (best == Inf || best - tol > loss) {
          best <- loss
          rise <- 0
        } else if (loss > best + tol) {
          rise <- rise + 1
          if (rise > 4) {
            nshrink <- nshrink + 1L
            eta_factor <- eta_factor * 0.5
            eta <- eta * 0.5
            vel[] <- 0
            a0v[] <- 0
            rise <- 0
            best <- loss
          }
        }
      }
      g <- crossprod(za, dl) / sw
      if (ridge > 0) g <- g + 2 * ridge * be
      vel <- momentum * vel + (1 - momentum) * g
      beta <- beta - eta * vel
      if (intercept) {
        a0v <- momentum * a0v + (1 - momentum) * colSums(dl) / sw
        a0 <- a0 - eta * a0v
      }
      npasses <- npasses + 1L
      if (trace && j == 1) {
        tr$loss <- c(tr$loss, loss / sw + if (ridge > 0) ridge * sum(beta^2) else 0)
        tr$size <- c(tr$size, length(active))
        tr$iter <- c(tr$iter, rep(as.integer(e + n_warmup), length(active)))
        tr$index <- c(tr$index, active)
        tr$value <- c(tr$value, beta[, 1] / xsd[active])
      }
      if (e >= 1) {
        new_size <- schedule_cpp(e, n_iter, k, start_size, mu, schedule, decay)
        if (length(active) > new_size) {
          score <- if (m == 1) abs(beta[, 1]) else sqrt(rowSums(beta^2))
          score[active %in% (keep + 1)] <- Inf
          kept <- ref_select_top(score, new_size, new_size <= k)
          if (length(kept) < length(active)) {
            beta <- beta[kept, , drop = FALSE]
            vel <- vel[kept, , drop = FALSE]
            active <- active[kept]
            best <- Inf
            rise <- 0
            if (cap_eta && bound_size >= 2 * length(active)) {
              l <- power_iter(z[, active, drop = FALSE], w)
              if (l > 0 && is.finite(l)) {
                eta <- min(1.9 / (l * curv), eta_req) * eta_factor
                vel[] <- 0
                a0v[] <- 0
              }
              bound_size <- length(active)
            }
          }
        }
      }
    }
    lp <- z[, active, drop = FALSE] %*% beta + off
    if (intercept) lp <- sweep(lp, 2, a0, "+")
    coefs <- beta / xsd[active]
    out$loss[j] <- ref_family(family, lp, y, w)$loss / sw
    out$selected[[j]] <- as.integer(active)
    out$coefs[[j]] <- coefs
    out$a0[, j] <- if (intercept) a0 - colSums(xm[active] * coefs) else 0
    out$df[j] <- length(active)
  }
  c(out, list(npasses = npasses, eta_cap = eta_cap, eta_final = eta, nshrink = nshrink,
              trace = if (trace) tr))
}

# Expects a native result to match ref_path()'s: the same supports, counts
# and trace positions exactly, the numbers to within rounding of a changed
# order of summation.
expect_path_matches <- function(got, ref, name, eta_cap_tol = 1e-8) {
  for (el in c("selected", "df", "npasses", "nshrink")) {
    expect_identical(got[[el]], ref[[el]], info = paste(name, el))
  }
  expect_equal(got$eta_cap, ref$eta_cap, tolerance = eta_cap_tol, info = name)
  for (el in c("coefs", "a0", "loss", "eta_final")) {
    expect_equal(unname(got[[el]]), unname(ref[[el]]), tolerance = 1e-8, info = paste(name, el))
  }
  if (!is.null(ref$trace)) {
    expect_identical(got$trace[c("iter", "index", "size")], ref$trace[c("iter", "index", "size")],
                     info = name)
    expect_equal(got$trace$loss, ref$trace$loss, tolerance = 1e-8, info = name)
    expect_equal(got$trace$value, ref$trace$value, tolerance = 1e-8, info = name)
  }
}
