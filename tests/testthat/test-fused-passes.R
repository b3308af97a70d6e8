# On a dense design of at least 1e6 elements (and at most 1536 columns),
# full-data epochs of the row-wise families and the step bound's power
# iteration take fused passes over blocks of 32 rows. The fits below start
# above that size, with row counts that are not multiples of the block, and
# prune below it; they must give the results of the plain R reference of the
# engine's full-data path (ref_path() in helper-reference.R) up to rounding.

fused_data <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p) + 0.3 * rnorm(n)
  f <- drop(x[, round(seq(1, p, length.out = 6))] %*% c(1, -1, 0.8, 1, -0.8, 0.6))
  o <- rnorm(n, sd = 0.3)
  eta3 <- cbind(0.7 * f, -0.7 * f, 0)
  cls <- apply(eta3 - log(-log(runif(3 * n))), 1, which.max)
  list(x = x, w = runif(n, 0.2, 2), o = o,
       gaussian = f + rnorm(n),
       mgaussian = matrix(c(f, -0.5 * f), n, 2) + matrix(rnorm(2 * n), n, 2),
       binomial = ifelse(runif(n) < plogis(f), 1, -1),
       poisson = rpois(n, exp(0.3 * f + o)),
       multinomial = diag(3)[cls, ])
}

test_that("fused passes give the plain full-data path's results up to rounding", {
  d3 <- fused_data(3001, 400, 1)
  # 4001 x 500: the recomputed bound after the support halves (250 columns)
  # still takes fused passes
  d4 <- fused_data(4001, 500, 2)
  cases <- list(
    list(name = "binomial, trace", d = d3, y = "binomial",
         a = list(family = 1, trace = TRUE)),
    list(name = "binomial, weights, no intercept", d = d4, y = "binomial",
         a = list(family = 1, weights = d4$w, intercept = FALSE)),
    list(name = "poisson with offset", d = d3, y = "poisson",
         a = list(family = 2, offset = matrix(d3$o))),
    list(name = "poisson with offset, no intercept, trace", d = d4, y = "poisson",
         a = list(family = 2, offset = matrix(d4$o), intercept = FALSE, trace = TRUE)),
    list(name = "multinomial, weights", d = d3, y = "multinomial",
         a = list(family = 3, weights = d3$w)),
    list(name = "gaussian, weights, ridge", d = d4, y = "gaussian",
         a = list(family = 0, weights = d4$w, ridge = 0.01)),
    list(name = "gaussian, no intercept, trace and warm-up", d = d3, y = "gaussian",
         a = list(family = 0, intercept = FALSE, trace = TRUE, n_warmup = 3)),
    list(name = "mgaussian, offset, ridge", d = d3, y = "mgaussian",
         a = list(family = 4, offset = cbind(d3$o, -d3$o), ridge = 0.02))
  )
  for (cs in cases) {
    args <- utils::modifyList(list(k_seq = c(40, 12, 5), n_iter = 30, mu = 10, eta = 1,
                                   momentum = 0.9, nesterov = TRUE, adapt_eta = TRUE,
                                   cap_eta = TRUE), cs$a)
    y <- cs$d[[cs$y]]
    got <- call_fit(do.call(fit_args, c(list(cs$d$x, y), args)))
    ref <- do.call(ref_path, c(list(cs$d$x, y), args))
    expect_path_matches(got, ref, cs$name, eta_cap_tol = 1e-10)
  }
})

test_that("the step bound of a large dense design is the plain power iteration's", {
  d <- fused_data(3001, 400, 3)
  # with mini-batches also the three row blocks of 2100 rows (fused as well)
  cases <- list(
    list(name = "unit weights", w = rep(1, 3001), batch = 0, curv = 1),
    list(name = "weights", w = d$w, batch = 0, curv = 1),
    list(name = "weights, mini-batches", w = d$w, batch = 2100, curv = 1),
    list(name = "two-class, mini-batches", w = d$w, batch = 2100, curv = 0.25, family = 1)
  )
  for (cs in cases) {
    family <- if (is.null(cs$family)) 0 else cs$family
    y <- if (family == 1) d$binomial else d$gaussian
    f <- fit_dense(d$x, y, weights = cs$w, family = family, batch_size = cs$batch, eta = 1e6,
                   cap_eta = TRUE, n_iter = 0)
    z <- standardized(d$x, cs$w)
    lambda <- power_iter(z, cs$w)
    if (cs$batch > 0) {
      for (r in 0:2) {
        rows <- trunc((r / 3) * (3001 - cs$batch)) + seq_len(cs$batch)
        lambda <- max(lambda, power_iter(z[rows, ], cs$w[rows], iters = 8))
      }
    }
    expect_equal(f$eta_cap, 1.9 / (lambda * cs$curv), tolerance = 1e-10, info = cs$name)
  }
})

test_that("inputs that the plain route refuses raise its errors on large designs too", {
  d <- fused_data(3001, 400, 4)
  short <- function(v) v[-1]
  cases <- list(
    list(name = "offset rows", a = list(offset = matrix(short(d$o))),
         msg = "addition: incompatible matrix dimensions: 3001x1 and 3000x1"),
    list(name = "offset columns", a = list(offset = cbind(d$o, d$o)),
         msg = "addition: incompatible matrix dimensions: 3001x1 and 3001x2"),
    list(name = "gaussian response rows", y = short(d$gaussian), a = list(),
         msg = "subtraction: incompatible matrix dimensions: 3001x1 and 3000x1"),
    list(name = "two-class response rows", y = short(d$binomial), a = list(family = 1),
         msg = "element-wise multiplication: incompatible matrix dimensions: 3001x1 and 3000x1"),
    list(name = "poisson response columns", y = cbind(d$poisson, d$poisson),
         a = list(family = 2),
         msg = "element-wise multiplication: incompatible matrix dimensions: 3001x1 and 3001x2"),
    list(name = "unknown family", a = list(family = 9), msg = unknown_family_message)
  )
  for (cs in cases) {
    y <- if (is.null(cs$y)) d$gaussian else cs$y
    args <- utils::modifyList(list(weights = d$w, k_seq = 20, n_iter = 5, eta = 0.1), cs$a)
    expect_error(call_fit(do.call(fit_args, c(list(d$x, y), args))), cs$msg, fixed = TRUE,
                 info = cs$name)
  }
})
