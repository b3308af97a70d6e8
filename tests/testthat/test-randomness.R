# Mini-batch epochs draw from R's uniform stream: n - 1 numbers per epoch for
# the shuffle; full-data epochs draw nothing.

rand_data <- function(n = 10, p = 3, seed = 16) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  list(x = x, y = drop(x %*% seq_len(p)) + rnorm(n), w = c(0, runif(n - 1, 0.5, 2)))
}

seed_after <- function(expr_fun, seed = 99) {
  set.seed(seed)
  expr_fun()
  .Random.seed
}

# The mini-batch epochs of a gaussian fit without pruning, written out in R:
# the shuffle from the end, batches in permutation order, the look-ahead on the
# first batch only, and the divisor 1 for a batch without weight.
minibatch_reference <- function(x, y, w, eta, momentum, nesterov, batch_size, epochs, seed) {
  set.seed(seed)
  n <- nrow(x)
  sw <- sum(w)
  xm <- colSums(w * x) / sw
  xc <- sweep(x, 2, xm)
  beta <- v <- rep(0, ncol(x))
  a0 <- av <- 0
  for (ep in seq_len(epochs)) {
    be <- beta
    ae <- a0
    if (nesterov && momentum > 0) {
      be <- beta - (eta * momentum) * v
      ae <- a0 - (eta * momentum) * av
    }
    perm <- 0:(n - 1)
    for (i in (n - 1):1) {
      j <- floor((i + 1) * runif(1))
      if (j > i) j <- i
      perm[c(i + 1, j + 1)] <- perm[c(j + 1, i + 1)]
    }
    for (start in seq(0, n - 1, by = batch_size)) {
      r <- perm[(start + 1):min(start + batch_size, n)] + 1
      dl <- w[r] * (drop(xc[r, , drop = FALSE] %*% be) + ae - y[r])
      d <- sum(w[r])
      if (d <= 0) d <- 1
      v <- momentum * v + (1 - momentum) * drop(crossprod(xc[r, , drop = FALSE], dl)) / d
      beta <- beta - eta * v
      av <- momentum * av + (1 - momentum) * sum(dl) / d
      a0 <- a0 - eta * av
      be <- beta
      ae <- a0
    }
  }
  list(coefs = beta, a0 = a0 - sum(xm * beta))
}

test_that("two fits from the same seed are identical, and a mini-batch fit advances the stream", {
  d <- rand_data(n = 40, p = 8)
  run <- function() fit_dense(d$x, d$y, k_seq = c(5, 3), n_iter = 6, eta = 0.1, batch_size = 7)
  set.seed(5)
  a <- run()
  set.seed(5)
  b <- run()
  expect_identical(a, b)
  set.seed(6)
  c6 <- run()
  expect_false(identical(a$coefs, c6$coefs))
})

test_that("a mini-batch fit draws exactly n - 1 uniforms per epoch, warm-up included", {
  d <- rand_data(n = 40, p = 8)
  cases <- list(
    list(batch_size = 7, k_seq = c(5, 3), n_iter = 4, n_warmup = 2, epochs = 10, family = 0),
    list(batch_size = 40, k_seq = 8, n_iter = 3, n_warmup = 0, epochs = 3, family = 0),
    list(batch_size = 100, k_seq = 8, n_iter = 3, n_warmup = 1, epochs = 4, family = 2),
    list(batch_size = 1, k_seq = integer(0), n_iter = 3, n_warmup = 1, epochs = 0, family = 0)
  )
  for (cs in cases) {
    y <- if (cs$family == 2) rpois(40, 2) else d$y
    after_fit <- seed_after(function() {
      fit_dense(d$x, y, family = cs$family, k_seq = cs$k_seq, n_iter = cs$n_iter,
                n_warmup = cs$n_warmup, batch_size = cs$batch_size, eta = 0.05)
    })
    after_runif <- seed_after(function() runif(39 * cs$epochs))
    expect_identical(after_fit, after_runif, info = deparse(cs))
  }
})

test_that("full-data fits, Cox fits and one-row fits draw nothing", {
  d <- rand_data(n = 40, p = 8)
  untouched <- seed_after(function() NULL)
  expect_identical(seed_after(function() fit_dense(d$x, d$y, n_iter = 5, eta = 0.1)), untouched)
  ysurv <- cbind(rexp(40), rbinom(40, 1, 0.7))
  expect_identical(seed_after(function() {
    fit_dense(d$x, ysurv, family = 5, n_iter = 5, eta = 0.1, batch_size = 5, cap_eta = TRUE)
  }), untouched)
  expect_identical(seed_after(function() {
    fit_dense(d$x[1, , drop = FALSE], d$y[1], n_iter = 5, eta = 0.1, batch_size = 3)
  }), untouched)
})

test_that("mini-batches follow the shuffle order with a look-ahead on the first batch only", {
  d <- rand_data(n = 10, p = 3)
  cases <- list(
    list(batch_size = 3, momentum = 0, nesterov = FALSE),
    list(batch_size = 3, momentum = 0.4, nesterov = TRUE),
    list(batch_size = 1, momentum = 0.4, nesterov = TRUE),
    list(batch_size = 4, momentum = 0.7, nesterov = FALSE)
  )
  for (cs in cases) {
    set.seed(21)
    f <- fit_dense(d$x, d$y, weights = d$w, k_seq = 3, n_iter = 4, eta = 0.2,
                   momentum = cs$momentum, nesterov = cs$nesterov, batch_size = cs$batch_size,
                   standardize = FALSE)
    ref <- minibatch_reference(d$x, d$y, d$w, 0.2, cs$momentum, cs$nesterov, cs$batch_size,
                               epochs = 4, seed = 21)
    expect_equal(f$coefs[[1]][, 1], ref$coefs, tolerance = 1e-12, info = deparse(cs))
    expect_equal(f$a0[1, 1], ref$a0, tolerance = 1e-12, info = deparse(cs))
    expect_null(f$trace)
  }
  # mini-batch fits record an empty trace and never shrink the rate
  t <- fit_dense(d$x, d$y, k_seq = 3, n_iter = 4, eta = 0.2, batch_size = 3, trace = TRUE,
                 adapt_eta = TRUE)
  expect_identical(t$trace, list(iter = integer(0), index = integer(0), value = numeric(0),
                                 loss = numeric(0), size = integer(0)))
})

test_that("a fit that fails after drawing still stores the advanced stream", {
  d <- rand_data(n = 20, p = 3)
  # the shuffle of the first epoch runs before the unknown family fails the first step
  after_fit <- seed_after(function() {
    expect_error(fit_dense(d$x, d$y, family = 9, n_iter = 3, batch_size = 5),
                 unknown_family_message, fixed = TRUE)
  })
  expect_identical(after_fit, seed_after(function() runif(19)))
})
