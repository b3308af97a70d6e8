# Shared fixtures for the tests of the native routines. Every fit goes through
# the registered routines by kelvane:::call_fit_routine(), the one place that
# puts their 24 arguments in order; fit_args() gives the arguments named
# defaults so that each test states what it changes.

as_response <- function(y) if (is.matrix(y)) y else matrix(y, ncol = 1)

# The 24 arguments, named as the routines name them, in their order.
fit_args <- function(x, y, weights = NULL, offset = NULL, k_seq = NULL, family = 0,
                     loss_type = 0, ridge = 0, n_iter = 0, mu = 100, eta = 0.1,
                     momentum = 0, nesterov = FALSE, batch_size = 0, schedule = 0,
                     decay = 0.9, standardize = TRUE, intercept = TRUE, keep = integer(0),
                     n_warmup = 0, adapt_eta = FALSE, cap_eta = FALSE, trace = FALSE,
                     verbose = 0) {
  y <- as_response(y)
  if (is.null(weights)) weights <- rep(1, nrow(y))
  if (is.null(offset)) offset <- matrix(0, 0, 0)
  if (is.null(k_seq)) k_seq <- ncol(x)
  list(x = x, y = y, weights = weights, offset = offset, k_seq = k_seq, family = family,
       loss_type = loss_type, ridge = ridge, n_iter = n_iter, mu = mu, eta = eta,
       momentum = momentum, nesterov = nesterov, batch_size = batch_size,
       schedule = schedule, decay = decay, standardize = standardize,
       intercept = intercept, keep = keep, n_warmup = n_warmup, adapt_eta = adapt_eta,
       cap_eta = cap_eta, trace = trace, verbose = verbose)
}

# Calls a routine with an argument list from fit_args(), possibly altered.
call_fit <- function(args, sparse = FALSE) {
  do.call(kelvane:::call_fit_routine, c(args, list(sparse = sparse)))
}

# Armadillo's message when a family code the engine does not know reaches a
# fit: the family leaves the loss derivative empty, so the first gradient
# product has mismatched sizes.
unknown_family_message <- "matrix multiplication"

fit_dense <- function(x, y, ...) call_fit(fit_args(x, y, ...))

fit_sparse <- function(x, y, ...) call_fit(fit_args(x, y, ...), sparse = TRUE)

schedule_cpp <- function(epochs, n_iter = 100, k = 10, start_size = 1000, mu = 100,
                         schedule = 0, decay = 0.9) {
  .Call(kelvane:::`_kelvane_fsa_schedule_cpp`, epochs, n_iter, k, start_size, mu,
        schedule, decay)
}

# Loss and per-row derivative of a family at a given linear predictor. The
# predictor enters as an offset; the design is the identity, unscaled, and one
# full-data step with eta 1 and no momentum moves the intercept by
# -sum(dloss) / sum_w and each coefficient by -(centred column)' dloss / sum_w,
# from which dloss is recovered. The loss is the trace value of that epoch,
# taken before the step.
family_probe <- function(linpred, y, family, loss_type = 0, weights = NULL) {
  linpred <- as.matrix(linpred)
  y <- as_response(y)
  n <- nrow(linpred)
  if (is.null(weights)) weights <- rep(1, n)
  sw <- sum(weights)
  f <- fit_dense(diag(n), y, weights = weights, offset = linpred, k_seq = n,
                 family = family, loss_type = loss_type, n_iter = 1, eta = 1,
                 standardize = FALSE, intercept = TRUE, trace = TRUE)
  beta <- f$coefs[[1]]
  xm <- as.vector(f$xm)
  a0_work <- f$a0[, 1] + colSums(xm * beta)
  dsum <- -sw * a0_work
  dloss <- -sw * beta + outer(xm, dsum)
  list(loss = f$trace$loss * sw, dloss = unname(dloss))
}

# Loss of a family at a linear predictor, divided by the weight sum (no epoch).
family_loss <- function(linpred, y, family, loss_type = 0, weights = NULL) {
  linpred <- as.matrix(linpred)
  n <- nrow(linpred)
  fit_dense(matrix(0, n, 1), y, weights = weights, offset = linpred, family = family,
            loss_type = loss_type, n_iter = 0)$loss
}

# Design whose centred columns are orthogonal and whose first full-data step
# (eta 1, no momentum, standardize FALSE, gaussian) gives coefficient j exactly
# scores[j]: column j is +1 in row j and -1 in row j + p.
score_design <- function(scores) {
  p <- length(scores)
  list(x = rbind(diag(p), -diag(p)), y = p * c(scores, -scores))
}

# The fixed power iteration behind the step cap, on an already standardized
# design z with weights w: an estimate of the largest eigenvalue of
# z' diag(w) z / sum(w).
power_iter <- function(z, w, iters = 12) {
  p <- ncol(z)
  v <- 1 + 0.01 * sin(0.7 * (seq_len(p) - 1))
  v <- v / sqrt(sum(v^2))
  for (i in seq_len(iters)) {
    u <- drop(z %*% v) * w
    zz <- drop(crossprod(z, u)) / sum(w)
    lambda <- sqrt(sum(zz^2))
    v <- zz / lambda
  }
  lambda
}

# x centred on its weighted means and scaled by its weighted population
# standard deviations (scales <= 0 replaced by 1); like base::scale(), the
# means and scales are kept as the attributes "scaled:center" and
# "scaled:scale".
standardized <- function(x, w) {
  sw <- sum(w)
  xm <- colSums(w * x) / sw
  xc <- sweep(x, 2, xm)
  xsd <- sqrt(colSums(w * xc^2) / sw)
  xsd[xsd <= 0] <- 1
  z <- sweep(xc, 2, xsd, "/")
  attr(z, "scaled:center") <- xm
  attr(z, "scaled:scale") <- xsd
  z
}

power_bound <- function(x, w, iters = 12) power_iter(standardized(x, w), w, iters)

# Linear predictor of a fitted size on the input scale.
fitted_link <- function(fit, x, j = 1, offset = 0) {
  sweep(x[, fit$selected[[j]], drop = FALSE] %*% fit$coefs[[j]], 2, fit$a0[, j], "+") + offset
}

# Two fit results agree up to rounding: same structure, numbers within a
# relative tolerance (base all.equal, much faster than a full diff).
expect_same_fit <- function(a, b, tolerance = 1e-8, info = NULL) {
  eq <- all.equal(a, b, tolerance = tolerance)
  expect_true(isTRUE(eq), info = paste(c(info, if (!isTRUE(eq)) eq), collapse = ": "))
}
