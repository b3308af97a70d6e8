# Dense fits against trusted implementations of the same models, the failure
# messages of the engine and its progress lines.

glm_data <- function(n = 100, p = 5, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  x[, 2] <- x[, 2] + 0.5 * x[, 1]
  list(x = x, w = runif(n, 0.5, 2), o = rnorm(n, sd = 0.3), b = c(1, -0.5, 0.25, 0, 0.8))
}

rel_err <- function(a, b) max(abs(a - b) / abs(b))

test_that("gaussian fits agree with lm, with weights and an offset", {
  d <- glm_data()
  y <- drop(d$x %*% d$b) + 1 + rnorm(nrow(d$x))
  f <- fit_dense(d$x, y, weights = d$w, offset = matrix(d$o), n_iter = 300, eta = 1,
                 momentum = 0.5, cap_eta = TRUE)
  ref <- coef(lm(y ~ d$x, weights = d$w, offset = d$o))
  expect_lt(rel_err(c(f$a0[, 1], f$coefs[[1]]), ref), 1e-4)
  expect_identical(f$selected[[1]], 1:5)
  r <- y - d$o - cbind(1, d$x) %*% ref
  expect_equal(f$loss, 0.5 * sum(d$w * r^2) / sum(d$w), tolerance = 1e-8)
  # without standardization and with a look-ahead the optimum is the same
  g <- fit_dense(d$x, y, weights = d$w, offset = matrix(d$o), n_iter = 400, eta = 1,
                 momentum = 0.5, nesterov = TRUE, standardize = FALSE, cap_eta = TRUE)
  expect_lt(rel_err(c(g$a0[, 1], g$coefs[[1]]), ref), 1e-4)
})

test_that("mgaussian fits agree with lm column by column", {
  d <- glm_data(n = 120, p = 4, seed = 2)
  n <- nrow(d$x)
  y <- cbind(d$x %*% c(1, 2, 0, -1) + rnorm(n), d$x %*% c(0, -1, 1, 1) + 2 + rnorm(n))
  o <- matrix(rnorm(2 * n), n, 2)
  f <- fit_dense(d$x, y, family = 4, weights = d$w, offset = o, n_iter = 300, eta = 1,
                 momentum = 0.5, cap_eta = TRUE)
  ref <- cbind(coef(lm(y[, 1] ~ d$x, weights = d$w, offset = o[, 1])),
               coef(lm(y[, 2] ~ d$x, weights = d$w, offset = o[, 2])))
  expect_equal(dim(f$coefs[[1]]), c(4L, 2L))
  expect_equal(dim(f$a0), c(2L, 1L))
  expect_lt(rel_err(rbind(f$a0[, 1], f$coefs[[1]]), ref), 1e-4)
})

test_that("two-class logistic fits with labels -1/+1 agree with binomial glm", {
  d <- glm_data()
  eta_true <- drop(d$x %*% d$b) + d$o
  y <- ifelse(runif(nrow(d$x)) < plogis(eta_true), 1, -1)
  f <- fit_dense(d$x, y, family = 1, loss_type = 0, weights = d$w, offset = matrix(d$o),
                 n_iter = 1000, eta = 100, momentum = 0.8, cap_eta = TRUE)
  ref <- suppressWarnings(glm((y + 1) / 2 ~ d$x, family = binomial, weights = d$w,
                              offset = d$o, control = list(epsilon = 1e-14, maxit = 100)))
  expect_lt(rel_err(c(f$a0[, 1], f$coefs[[1]]), coef(ref)), 1e-4)
  # the loss is the weighted mean deviance / 2
  expect_equal(f$loss, deviance(ref) / 2 / sum(d$w), tolerance = 1e-8)
  # the cap used the logistic curvature 0.25
  expect_equal(f$eta_cap, 1.9 / (power_bound(d$x, d$w) * 0.25), tolerance = 1e-8)
})

test_that("poisson fits agree with poisson glm, with weights and an offset", {
  d <- glm_data(seed = 4)
  y <- rpois(nrow(d$x), exp(0.3 * drop(d$x %*% d$b) + 0.5 + d$o))
  f <- fit_dense(d$x, y, family = 2, weights = d$w, offset = matrix(d$o), n_iter = 1000,
                 eta = 0.2, momentum = 0.8, nesterov = TRUE)
  ref <- glm(y ~ d$x, family = poisson, weights = d$w, offset = d$o,
             control = list(epsilon = 1e-14, maxit = 100))
  expect_lt(rel_err(c(f$a0[, 1], f$coefs[[1]]), coef(ref)), 1e-4)
})

test_that("multinomial class probabilities agree with nnet::multinom", {
  d <- glm_data(n = 120, p = 4, seed = 2)
  n <- nrow(d$x)
  B <- cbind(0, c(1, -1, 0.5, 0), c(-0.5, 0.5, 1, 0.3))
  pr <- exp(d$x %*% B)
  pr <- pr / rowSums(pr)
  cls <- apply(pr, 1, function(q) sample(3, 1, prob = q))
  y <- diag(3)[cls, ]
  o <- matrix(rnorm(n * 3, sd = 0.3), n, 3)
  probs <- function(f, off) {
    lp <- fitted_link(f, d$x, offset = off)
    exp(lp) / rowSums(exp(lp))
  }
  ctl <- list(trace = FALSE, maxit = 1000, abstol = 1e-14, reltol = 1e-14)
  f <- fit_dense(d$x, y, family = 3, weights = d$w, n_iter = 2000, eta = 100, momentum = 0.8,
                 cap_eta = TRUE)
  ref <- do.call(nnet::multinom, c(list(factor(cls) ~ d$x, weights = d$w), ctl))
  expect_lt(rel_err(probs(f, 0), fitted(ref)), 1e-4)
  g <- fit_dense(d$x, y, family = 3, weights = d$w, offset = o, n_iter = 2000, eta = 100,
                 momentum = 0.8, cap_eta = TRUE)
  ref_o <- do.call(nnet::multinom, c(list(y ~ d$x + offset(o), weights = d$w), ctl))
  expect_lt(rel_err(probs(g, o), fitted(ref_o)), 1e-4)
  expect_equal(g$eta_cap, 1.9 / (power_bound(d$x, d$w) * 0.5), tolerance = 1e-8)
})

test_that("ridge adds 2 ridge beta to the gradient on the standardized scale", {
  d <- glm_data(seed = 5)
  y <- drop(d$x %*% d$b) + rnorm(nrow(d$x))
  ridge <- 0.3
  f <- fit_dense(d$x, y, weights = d$w, ridge = ridge, n_iter = 400, eta = 0.5, momentum = 0.5)
  sw <- sum(d$w)
  z <- standardized(d$x, d$w)
  xsd <- attr(z, "scaled:scale")
  yc <- y - sum(d$w * y) / sw
  b <- solve(crossprod(z, d$w * z) / sw + 2 * ridge * diag(5), crossprod(z, d$w * yc) / sw)
  expect_equal(f$coefs[[1]][, 1], drop(b) / xsd, tolerance = 1e-8)
})

test_that("engine failures reach R as errors carrying the library's message", {
  d <- glm_data(n = 20, p = 4)
  y <- rnorm(20)
  cases <- list(
    list(args = list(weights = rep(1, 19)), msg = "matrix multiplication"),
    list(args = list(keep = 4), msg = "Mat::operator(): index out of bounds"),
    list(args = list(keep = c(0, 9)), msg = "Mat::operator(): index out of bounds"),
    list(args = list(offset = matrix(0, 20, 2)), msg = "addition"),
    list(args = list(offset = matrix(0, 19, 1)), msg = "addition"),
    list(args = list(k_seq = 0), msg = "Mat::operator(): index out of bounds"),
    list(args = list(k_seq = c(3, 0)), msg = "Mat::operator(): index out of bounds")
  )
  for (cs in cases) {
    err <- tryCatch(do.call(fit_dense, c(list(d$x, y, n_iter = 3), cs$args)),
                    error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs$msg, fixed = TRUE, info = deparse(cs$args))
  }
  expect_error(fit_dense(d$x, rnorm(21), weights = rep(1, 20), n_iter = 1), "subtraction")
  expect_error(fit_dense(d$x, cbind(y, y), family = 0, n_iter = 1), "subtraction")
  # the same failures with mini-batches
  expect_error(fit_dense(d$x, y, offset = matrix(0, 20, 2), n_iter = 1, batch_size = 5),
               "addition")
})

test_that("an unknown family code fails at the first gradient product in every routine", {
  d <- glm_data(n = 20, p = 4)
  y <- rnorm(20)
  xs <- Matrix::Matrix(d$x * (abs(d$x) > 0.5), sparse = TRUE)
  cases <- list(
    list(fit = fit_dense, x = d$x, family = 6, n_iter = 3, batch_size = 0),
    list(fit = fit_dense, x = d$x, family = -1, n_iter = 3, batch_size = 0),
    list(fit = fit_dense, x = d$x, family = 9, n_iter = 1, batch_size = 5),
    list(fit = fit_sparse, x = xs, family = 8, n_iter = 1, batch_size = 0)
  )
  for (cs in cases) {
    expect_error(cs$fit(cs$x, y, family = cs$family, n_iter = cs$n_iter,
                        batch_size = cs$batch_size),
                 unknown_family_message, fixed = TRUE,
                 info = paste(class(cs$x)[1], cs$family, cs$batch_size))
  }
})

test_that("progress lines follow the verbose level", {
  set.seed(6)
  x <- matrix(rnorm(60), 10, 6)
  y <- rnorm(10)
  out2 <- capture.output(f <- fit_dense(x, y, k_seq = 4, n_iter = 4, mu = 0, verbose = 2))
  expect_identical(out2, c("k=4 iter 1  active 5", "k=4 iter 2  active 4",
                           "k=4 iter 3  active 4", "k=4 iter 4  active 4"))
  out1 <- capture.output(f <- fit_dense(x, y, k_seq = c(4, 2), n_iter = 50, n_warmup = 60,
                                   verbose = 1))
  expect_identical(out1, c("k=4 iter -50  active 6", "k=4 iter 0  active 6",
                           "k=4 iter 50  active 4", "k=2 iter 50  active 2"))
  expect_silent(fit_dense(x, y, k_seq = 4, n_iter = 3, verbose = 0))
  expect_silent(fit_dense(x, y, k_seq = 4, n_iter = 3, verbose = -1))
  expect_output(fit_dense(x, y, k_seq = 4, n_iter = 2, batch_size = 3, verbose = 5),
                "^k=4 iter 1  active \\d+\nk=4 iter 2  active 4$")
})

test_that("the initial cap divides 1.9 by the bound times the family's curvature", {
  d <- glm_data(n = 60, p = 6, seed = 20)
  lambda <- power_bound(d$x, d$w)
  n <- nrow(d$x)
  yk <- diag(3)[rep(1:3, 20), ]
  cases <- list(
    list(family = 0, loss_type = 0, y = rnorm(n), curv = 1),
    list(family = 1, loss_type = 0, y = rep(c(-1, 1), 30), curv = 0.25),
    list(family = 1, loss_type = 1, y = rep(c(-1, 1), 30), curv = 2),
    list(family = 1, loss_type = 2, y = rep(c(-1, 1), 30), curv = 5),
    list(family = 1, loss_type = 3, y = rep(c(-1, 1), 30), curv = 1),
    list(family = 1, loss_type = 7, y = rep(c(-1, 1), 30), curv = 1),
    # Poisson: the largest count (at least 1), or exp of the largest offset
    list(family = 2, loss_type = 1, y = yp <- rpois(n, 2), curv = max(yp)),
    list(family = 2, loss_type = 1, y = rep(0, n), curv = 1),
    list(family = 2, loss_type = 1, y = yp, offset = rep(log(40), n), curv = max(40, yp)),
    list(family = 3, loss_type = 2, y = yk, curv = 0.5),
    list(family = 4, loss_type = 2, y = cbind(rnorm(n), rnorm(n)), curv = 1),
    list(family = 5, loss_type = 1, y = cbind(rexp(n), 1), curv = 0.25)
  )
  for (cs in cases) {
    off <- if (is.null(cs$offset)) matrix(0, 0, 0) else matrix(cs$offset)
    f <- fit_dense(d$x, cs$y, weights = d$w, offset = off, family = cs$family,
                   loss_type = cs$loss_type, k_seq = integer(0), eta = 1e3, cap_eta = TRUE)
    expect_equal(f$eta_cap, 1.9 / (lambda * cs$curv), tolerance = 1e-10,
                 info = paste(cs$family, cs$loss_type))
  }
  # a requested rate below the cap is kept, and without the cap it is reported as given
  expect_identical(fit_dense(d$x, rnorm(n), k_seq = integer(0), eta = 1e-4,
                             cap_eta = TRUE)$eta_cap, 1e-4)
  expect_identical(fit_dense(d$x, rnorm(n), k_seq = integer(0), eta = 1e3)$eta_cap, 1e3)
})

test_that("full-data steps follow the momentum, look-ahead and ridge updates", {
  d <- glm_data(n = 50, p = 4, seed = 23)
  y <- drop(d$x %*% c(1, -1, 0.5, 2)) + rnorm(50)
  reference <- function(eta, momentum, nesterov, ridge, epochs) {
    sw <- sum(d$w)
    z <- standardized(d$x, d$w)
    xm <- attr(z, "scaled:center")
    xsd <- attr(z, "scaled:scale")
    beta <- v <- rep(0, 4)
    a0 <- av <- 0
    for (e in seq_len(epochs)) {
      be <- beta
      ae <- a0
      if (nesterov && momentum > 0) {
        be <- beta - (eta * momentum) * v
        ae <- a0 - (eta * momentum) * av
      }
      dl <- d$w * (drop(z %*% be) + ae + d$o - y)
      g <- drop(crossprod(z, dl)) / sw
      if (ridge > 0) g <- g + 2 * ridge * be
      v <- momentum * v + (1 - momentum) * g
      beta <- beta - eta * v
      av <- momentum * av + (1 - momentum) * sum(dl) / sw
      a0 <- a0 - eta * av
    }
    coefs <- beta / xsd
    list(coefs = coefs, a0 = a0 - sum(xm * coefs))
  }
  cases <- list(
    list(eta = 0.3, momentum = 0, nesterov = TRUE, ridge = 0),
    list(eta = 0.3, momentum = 0.6, nesterov = FALSE, ridge = 0),
    list(eta = 0.3, momentum = 0.6, nesterov = TRUE, ridge = 0),
    list(eta = 0.2, momentum = 0.9, nesterov = TRUE, ridge = 0.4)
  )
  for (cs in cases) {
    f <- fit_dense(d$x, y, weights = d$w, offset = matrix(d$o), n_iter = 7, eta = cs$eta,
                   momentum = cs$momentum, nesterov = cs$nesterov, ridge = cs$ridge)
    ref <- reference(cs$eta, cs$momentum, cs$nesterov, cs$ridge, 7)
    expect_equal(f$coefs[[1]][, 1], ref$coefs, tolerance = 1e-12, info = deparse(cs))
    expect_equal(f$a0[1, 1], ref$a0, tolerance = 1e-12, info = deparse(cs))
  }
})
