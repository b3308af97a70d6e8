# Full-data epochs of the squared-error families run from the Gram matrix of
# the active columns once the support is small enough for that to pay. The
# results must be those of the ordinary epochs up to rounding: the fits below
# are compared with a plain R version of the engine's full-data path (two
# products with the standardized design per epoch, the step-size control,
# pruning and the step cap), on tall designs where the switch happens.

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

# The engine's path for family 0 / 4 with full-data epochs, on a dense copy
# of the design. Arguments as in fit_args().
ref_path <- function(x, y, weights = NULL, offset = NULL, k_seq, ridge = 0, n_iter, mu = 10,
                     eta = 1, momentum = 0.9, nesterov = TRUE, schedule = 0, decay = 0.9,
                     standardize = TRUE, intercept = TRUE, keep = integer(0), n_warmup = 0,
                     adapt_eta = TRUE, cap_eta = TRUE, trace = FALSE) {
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
  if (cap_eta) eta <- min(eta, 1.9 / power_iter(z, w))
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
      dl <- w * (lp - y)
      loss <- 0.5 * sum(w * (lp - y)^2)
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
                eta <- min(1.9 / l, eta_req) * eta_factor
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
    out$loss[j] <- 0.5 * sum(w * (lp - y)^2) / sw
    out$selected[[j]] <- as.integer(active)
    out$coefs[[j]] <- coefs
    out$a0[, j] <- if (intercept) a0 - colSums(xm[active] * coefs) else 0
    out$df[j] <- length(active)
  }
  c(out, list(npasses = npasses, eta_cap = eta_cap, eta_final = eta, nshrink = nshrink,
              trace = if (trace) tr))
}

gram_data <- function(n, p, m = 1, noise = 1, mean = 0, seed = 1, sparse = FALSE) {
  set.seed(seed)
  x <- if (sparse) {
    Matrix::rsparsematrix(n, p, 0.1, rand.x = function(k) rnorm(k, 1))
  } else {
    matrix(rnorm(n * p), n, p) + 0.3 * rnorm(n)
  }
  xd <- as.matrix(x)
  b <- matrix(0, p, m)
  b[round(seq(1, p, length.out = 6)), ] <- rnorm(6 * m, 2)
  y <- mean + xd %*% b + noise * matrix(rnorm(n * m), n, m)
  list(x = x, y = if (m == 1) drop(y) else y, w = runif(n, 0.2, 2),
       o = matrix(rnorm(n * m, sd = 0.5), n, m))
}

test_that("Gram epochs give the ordinary path's results up to rounding", {
  tall <- gram_data(1500, 120)
  tall_sp <- gram_data(1500, 150, sparse = TRUE, seed = 2)
  multi <- gram_data(1200, 80, m = 3, seed = 3)
  exact <- gram_data(1500, 100, noise = 0, mean = 40, seed = 4)
  nearly <- gram_data(1500, 100, noise = 1e-4, mean = 40, seed = 5)
  # wide at the start (Gram epochs would cost more than ordinary ones), tall
  # once pruned: the switch happens in a later size
  wide <- gram_data(150, 600, seed = 6)
  path <- c(60, 30, 12, 6, 3)
  cases <- list(
    list(name = "dense", d = tall, a = list()),
    list(name = "sparse", d = tall_sp, a = list(), sparse = TRUE),
    list(name = "weights and offset", d = tall, a = list(weights = tall$w, offset = tall$o)),
    list(name = "sparse, weights and offset", d = tall_sp,
         a = list(weights = tall_sp$w, offset = tall_sp$o), sparse = TRUE),
    list(name = "no intercept", d = tall, a = list(intercept = FALSE)),
    list(name = "no standardization", d = tall, a = list(standardize = FALSE)),
    list(name = "sparse, no standardization, no intercept", d = tall_sp,
         a = list(standardize = FALSE, intercept = FALSE), sparse = TRUE),
    list(name = "ridge", d = tall, a = list(ridge = 0.05)),
    list(name = "mgaussian", d = multi, a = list(family = 4, offset = multi$o)),
    list(name = "mgaussian, weights, ridge", d = multi,
         a = list(family = 4, weights = multi$w, ridge = 0.01)),
    list(name = "keep", d = tall, a = list(keep = c(2L, 50L))),
    list(name = "trace and warm-up", d = tall, a = list(trace = TRUE, n_warmup = 5)),
    list(name = "no look-ahead", d = tall, a = list(nesterov = FALSE, momentum = 0.5)),
    # losses far below the response's sum of squares: the Gram route's
    # rounding would be judged by the step-size control, so those epochs
    # take the ordinary route
    list(name = "exact response", d = exact, a = list(trace = TRUE, n_iter = 100)),
    list(name = "nearly exact response", d = nearly, a = list(weights = nearly$w, n_iter = 100)),
    list(name = "switch in a later size", d = wide, a = list(), k_seq = c(300, 100, 30, 10, 4))
  )
  for (cs in cases) {
    args <- utils::modifyList(list(k_seq = if (is.null(cs$k_seq)) path else cs$k_seq,
                                   n_iter = 60, mu = 10, eta = 1, momentum = 0.9,
                                   nesterov = TRUE, adapt_eta = TRUE, cap_eta = TRUE), cs$a)
    got <- call_fit(do.call(fit_args, c(list(cs$d$x, cs$d$y), args)),
                    sparse = isTRUE(cs$sparse))
    ref <- do.call(ref_path, c(list(cs$d$x, cs$d$y),
                               args[setdiff(names(args), c("family", "loss_type"))]))
    for (el in c("selected", "df", "npasses", "nshrink")) {
      expect_identical(got[[el]], ref[[el]], info = paste(cs$name, el))
    }
    for (el in c("coefs", "a0", "loss", "eta_cap", "eta_final")) {
      expect_equal(unname(got[[el]]), unname(ref[[el]]), tolerance = 1e-8,
                   info = paste(cs$name, el))
    }
    if (isTRUE(cs$a$trace)) {
      expect_identical(got$trace[c("iter", "index", "size")], ref$trace[c("iter", "index", "size")],
                       info = cs$name)
      expect_equal(got$trace$loss, ref$trace$loss, tolerance = 1e-8, info = cs$name)
      expect_equal(got$trace$value, ref$trace$value, tolerance = 1e-8, info = cs$name)
    }
  }
})

test_that("Gram epochs run on an empty support as the ordinary ones do", {
  # a NaN in the design makes every score NaN, so the first pruning empties
  # the support; the remaining epochs of this tall fit run on no columns
  set.seed(7)
  x <- matrix(rnorm(2000), 400, 5)
  x[3, 2] <- NaN
  f <- fit_dense(x, rnorm(400), k_seq = c(3, 2), n_iter = 20, eta = 0.5, mu = 10)
  expect_identical(f$df, c(0L, 0L))
  expect_identical(f$selected, list(integer(0), integer(0)))
  expect_identical(f$npasses, 40L)
  expect_true(all(is.nan(f$loss)))
})
