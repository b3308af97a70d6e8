# The exchanges of the support search (fsa(search = "swap", swaps = )): they
# must find a true feature the annealing lost, never raise the penalised loss
# of a size, leave kept columns and full supports alone, and reach the folds
# of the cross-validation and the formula interface. Fits without them use
# search = "none", the annealing's own supports.

# Constant correlation 0.7 between 50 columns and four true features whose
# coefficients span a factor of 20: the annealing prunes by the size of the
# coefficients while they grow, and loses the small one (and with it others).
swap_fixture <- function(seed = 1, n = 100, p = 50) {
  set.seed(seed)
  x <- sqrt(0.7) * rnorm(n) + sqrt(0.3) * matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  truth <- c(3L, 17L, 29L, 41L)
  y <- drop(x[, truth] %*% c(30, -20, 10, 1.5)) + rnorm(n)
  list(x = x, y = y, truth = truth)
}

# The penalised objective of every size of a fit: the training loss plus
# ridge times the squared coefficients on the standardized scale.
penalised <- function(fit) {
  b <- if (is.list(fit$beta)) fit$beta else list(fit$beta)
  pen <- Reduce(`+`, lapply(b, function(m) Matrix::colSums((m * fit$xsd)^2)))
  unname(fit$loss + fit$control$ridge * pen)
}

test_that("the exchanges find the true support that the annealing missed, with lm's coefficients", {
  d <- swap_fixture()
  plain <- fsa(d$x, d$y, k = c(10, 4), search = "none")
  swapped <- fsa(d$x, d$y, k = c(10, 4), search = "swap")
  # the fixture does what it is meant to: the annealing alone misses
  expect_false(setequal(plain$selected$k4, d$truth))
  expect_setequal(unname(swapped$selected$k4), d$truth)
  expect_lt(swapped$loss[["k4"]], 0.1 * plain$loss[["k4"]])
  ref <- stats::lm.fit(cbind(1, d$x[, d$truth]), d$y)$coefficients
  cf <- stats::coef(swapped, k = 4)
  expect_equal(as.double(cf[c(1, 1 + d$truth), 1]), unname(ref), tolerance = 1e-8)
  # the support's size is unchanged and the count of replaced columns is right
  expect_equal(unname(swapped$df), c(10L, 4L))
  expect_equal(swapped$convergence$swapped,
               mapply(function(a, b) sum(!a %in% b), swapped$selected, plain$selected,
                      USE.NAMES = FALSE))
  expect_equal(plain$convergence$swapped, c(0L, 0L))
  expect_true(all(swapped$convergence$converged))
})

test_that("swaps limits the exchanges of a size", {
  d <- swap_fixture()
  fits <- lapply(c(0, 1, 2, Inf), function(s) fsa(d$x, d$y, k = 4, search = "swap", swaps = s))
  loss <- vapply(fits, function(f) f$loss[["k4"]], numeric(1))
  expect_true(all(diff(loss) <= 1e-12 * loss[-4]))
  # one exchange is not enough on this fixture; each replaces one column
  expect_gt(loss[2], loss[4] * (1 + 1e-6))
  expect_equal(fits[[2]]$convergence$exchanges, 1L)
  expect_equal(fits[[2]]$convergence$swapped, 1L)
  expect_equal(fits[[2]]$convergence$certificate, "searched")
  expect_equal(fits[[4]]$convergence$certificate, "swap")
  expect_setequal(unname(fits[[4]]$selected$k4), d$truth)
})

test_that("the penalised loss of no size rises with the exchanges, for every family", {
  skip_if_not_installed("survival")
  set.seed(3)
  n <- 150
  p <- 30
  x <- matrix(rnorm(n * p), n, p) + 0.6 * rnorm(n)
  eta <- drop(x[, 1:5] %*% c(3, -2, 1.5, 0.6, -0.5))
  w <- runif(n, 0.5, 2)
  cases <- list(
    list("gaussian", eta + rnorm(n), list()),
    list("binomial", as.numeric(eta + rlogis(n) > 0), list()),
    list("binomial", as.numeric(eta + rlogis(n) > 0), list(loss = "hinge")),
    list("poisson", rpois(n, exp(eta / 4)), list(offset = rep(c(0, 0.2), length.out = n))),
    list("multinomial", cut(eta + rnorm(n), 3, labels = c("a", "b", "c")), list()),
    list("mgaussian", cbind(eta + rnorm(n), x[, 7] + rnorm(n)), list()),
    list("cox", survival::Surv(rexp(n, exp(eta / 3)), rbinom(n, 1, 0.8)), list())
  )
  variants <- list(plain = list(), ridge = list(ridge = 0.01), weights = list(weights = w),
                   no_intercept = list(intercept = FALSE))
  for (cs in cases) {
    exchanged <- 0
    for (v in names(variants)) {
      # the hinge refits through eight smooth approximations: one variant
      if (identical(cs[[3]]$loss, "hinge") && v != "plain") next
      a <- c(list(x, cs[[2]], family = cs[[1]], k = c(10, 6, 3)), cs[[3]], variants[[v]])
      f0 <- allow_separation(do.call(fsa, c(a, list(search = "none"))))
      f1 <- allow_separation(do.call(fsa, c(a, list(search = "swap"))))
      label <- paste(cs[[1]], unlist(cs[[3]])[1], v)
      expect_true(all(penalised(f1) <= penalised(f0) + 1e-9 * (1 + abs(penalised(f0)))),
                  label = label)
      expect_equal(unname(f1$df), unname(f0$df), label = label)
      # the search may find a support that separates the classes, where the
      # likelihood has no maximum
      expect_true(all(f1$convergence$converged | f1$convergence$separated), label = label)
      exchanged <- exchanged + sum(f1$convergence$swapped)
    }
    # the search does change supports of every family here
    expect_gt(exchanged, 0, label = cs[[1]])
  }
})

test_that("the exchanged supports carry the coefficients of glm() on them", {
  set.seed(8)
  n <- 200
  x <- matrix(rnorm(n * 25), n, 25) + 0.7 * rnorm(n)
  eta <- drop(x[, c(2, 9, 14)] %*% c(2, -1.5, 0.4))
  cases <- list(binomial = list(y = as.numeric(eta + rlogis(n) > 0), fam = stats::binomial()),
                poisson = list(y = rpois(n, exp(eta / 3)), fam = stats::poisson()))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- fsa(x, cs$y, family = nm, k = c(8, 3), search = "swap")
    expect_gt(sum(fit$convergence$swapped), 0, label = nm)
    for (k in c(8, 3)) {
      sel <- fit$selected[[paste0("k", k)]]
      ref <- stats::coef(stats::glm.fit(cbind(1, x[, sel]), cs$y, family = cs$fam,
                                        control = list(epsilon = 1e-12, maxit = 100)))
      got <- as.double(stats::coef(fit, k = k)[c(1, 1 + sel), 1])
      expect_equal(got, unname(ref), tolerance = 1e-6, label = paste(nm, k))
    }
  }
})

test_that("kept columns are never exchanged out", {
  d <- swap_fixture()
  # column 5 carries nothing: only the keep holds it in the support
  fit <- fsa(d$x, d$y, k = c(10, 5, 2), keep = c("v5", "v17"), search = "swap")
  for (s in fit$selected) expect_true(all(c(5L, 17L) %in% s))
  expect_gt(sum(fit$convergence$swapped), 0)
  # a support made only of kept columns has nothing to exchange
  only <- fsa(d$x, d$y, k = 2, keep = c("v5", "v17"), search = "swap")
  expect_equal(unname(only$selected$k2), c(5L, 17L))
  expect_equal(only$convergence$swapped, 0L)
})

test_that("with all columns selected nothing changes: lm's and glm's coefficients", {
  skip_if_not_installed("MASS")
  bos <- MASS::Boston
  xb <- as.matrix(bos[, -14])
  fit <- fsa(xb, bos$medv, k = ncol(xb), search = "swap")
  expect_equal(as.double(stats::coef(fit)[, 1]),
               unname(stats::coef(stats::lm(medv ~ ., bos))), tolerance = 1e-6)
  expect_equal(fit$convergence$swapped, 0L)
  pima <- MASS::Pima.tr
  fit <- fsa(as.matrix(pima[, 1:7]), pima$type, family = "binomial", k = 7, search = "swap")
  expect_equal(as.double(stats::coef(fit)[, 1]),
               unname(stats::coef(stats::glm(type ~ ., stats::binomial, pima))),
               tolerance = 1e-6)
  expect_equal(fit$convergence$swapped, 0L)
})

test_that("sparse and dense designs exchange the same columns, for every solver", {
  d <- swap_fixture()
  xs <- d$x
  xs[abs(xs) < 0.3] <- 0
  sp <- Matrix::Matrix(xs, sparse = TRUE)
  set.seed(5)
  f <- drop(xs[, d$truth] %*% c(1, -1, 0.8, 0.5))
  # squared error in closed form, the lean Newton method (logistic, Poisson,
  # Cox) and the general solver (a margin loss)
  cases <- list(
    gaussian = list(y = d$y, family = "gaussian", loss = "logistic"),
    binomial = list(y = rbinom(100, 1, plogis(f)), family = "binomial", loss = "logistic"),
    poisson = list(y = rpois(100, exp(0.3 * f)), family = "poisson", loss = "logistic"),
    cox = list(y = survival::Surv(rexp(100, exp(0.5 * f)), rbinom(100, 1, 0.8)),
               family = "cox", loss = "logistic"),
    huberized = list(y = rbinom(100, 1, plogis(f)), family = "binomial",
                     loss = "huberized_hinge")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- function(x) {
      fsa(x, cs$y, family = cs$family, loss = cs$loss, k = c(10, 4),
          ridge = 0.01, search = "swap")
    }
    a <- fit(xs)
    b <- fit(sp)
    expect_true(b$sparse)
    expect_equal(b$selected, a$selected, info = nm)
    expect_equal(b$loss, a$loss, tolerance = 1e-8, info = nm)
    expect_equal(as.matrix(b$beta), as.matrix(a$beta), tolerance = 1e-6, info = nm)
  }
})

test_that("the cross-validation's folds fit with the exchanges", {
  d <- swap_fixture()
  foldid <- rep(1:4, each = 25)
  cv <- cv_fsa(d$x, d$y, k = c(10, 4), foldid = foldid, ridge = 0, search = "swap", swaps = 3)
  expect_equal(cv$fit$control$swaps, 3L)
  expect_setequal(unname(cv$fit$selected$k4), d$truth)
  # fold 1 (rows 1 to 25) is scored by a fit with exchanges on rows 26 to 100
  fit <- fsa(d$x[26:100, ], d$y[26:100], k = c(10, 4), search = "swap", swaps = 3)
  mse <- colMeans((d$y[1:25] - predict(fit, d$x[1:25, ]))^2)
  expect_equal(unname(cv$cvraw[1, ]), unname(mse), tolerance = 1e-10)
  plain <- cv_fsa(d$x, d$y, k = c(10, 4), foldid = foldid, ridge = 0, search = "none")
  expect_lt(cv$cvm[["k4"]], plain$cvm[["k4"]])
  # the ridge grid passes them on to every ridge value
  grid <- cv_fsa(d$x, d$y, k = 4, foldid = foldid, ridge = c(0, 0.01), search = "swap",
                 swaps = 3)
  expect_equal(grid$fit$control$swaps, 3L)
  one <- fsa(d$x, d$y, k = 4, ridge = 0.01, search = "swap", swaps = 3)
  expect_equal(unname(as.matrix(coef(grid$fit, k = 4, ridge = 0.01))), unname(as.matrix(coef(one))))
})

test_that("the formula interface gives the matrix fit with exchanges", {
  d <- swap_fixture()
  df <- data.frame(y = d$y, d$x)
  a <- fsa(y ~ ., data = df, k = c(10, 4), search = "swap", swaps = 3)
  b <- fsa(d$x, d$y, k = c(10, 4), search = "swap", swaps = 3)
  expect_equal(a$selected, b$selected)
  expect_equal(a$loss, b$loss)
  expect_equal(a$control$swaps, 3L)
  cva <- cv_fsa(y ~ ., data = df, k = 4, foldid = rep(1:4, each = 25), ridge = 0, search = "swap", swaps = 3)
  expect_setequal(unname(cva$fit$selected$k4), d$truth)
})

test_that("print and summary say in one line how the supports were certified", {
  d <- swap_fixture()
  fit <- fsa(d$x, d$y, k = c(10, 4), search = "swap")
  n_ex <- sum(fit$convergence$exchanges)
  expect_gt(n_ex, 0)
  for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    line <- grep("^Supports:", out, value = TRUE)
    expect_length(line, 1)
    expect_match(line, paste0("swap-optimal at 2 of 2 sizes \\(", n_ex, " exchanges\\)"))
  }
  none <- capture.output(print(fsa(d$x, d$y, k = 4, search = "none")))
  expect_match(grep("^Supports:", none, value = TRUE), "annealing only at 1 of 1 sizes$")
  small <- capture.output(print(fsa(d$x[, 1:8], d$y, k = c(3, 2))))
  expect_match(grep("^Supports:", small, value = TRUE), "best subset proved at 2 of 2 sizes")
  # a fit over several ridge values counts its points
  grid <- capture.output(print(fsa(d$x[, 1:8], d$y, k = c(3, 2), ridge = c(0, 0.1))))
  expect_match(grep("^Supports:", grid, value = TRUE),
               "best subset proved at 4 of 4 points \\(size, ridge\\)")
  # cross-validation proves its chosen points only, and the line names them
  set.seed(1)
  cv <- cv_fsa(medv ~ ., data = MASS::Boston)
  conv <- cv$fit$convergence
  at <- unique(c(which(conv$k == cv$k.min & conv$ridge == cv$ridge.min),
                 which(conv$k == cv$k.1se & conv$ridge == cv$ridge.1se)))
  expect_length(at, 2)
  chosen <- paste0("k = ", conv$k[sort(at)], " at ridge ", conv$ridge[sort(at)])
  expect_match(grep("^Supports:", capture.output(print(cv$fit)), value = TRUE),
               paste0("best subset proved at 2 of ", nrow(conv), " points \\(size, ridge\\): ",
                      paste(chosen, collapse = ", "), "; swap-optimal"))
  set.seed(1)
  cv0 <- cv_fsa(medv ~ ., data = MASS::Boston, ridge = 0)
  sizes <- unique(c(cv0$k.min, cv0$k.1se))
  expect_length(sizes, 2)
  expect_match(grep("^Supports:", capture.output(print(cv0$fit)), value = TRUE),
               paste0("best subset proved at 2 of 13 sizes: ",
                      paste0("k = ", sort(sizes, decreasing = TRUE), collapse = ", "),
                      "; swap-optimal"))
})

test_that("bad values of swaps fail with messages that name it", {
  d <- swap_fixture()
  bad <- list(-1, 1.5, "3", NA, c(1, 2), TRUE, -Inf, NULL)
  for (v in bad) {
    expect_error(fsa(d$x, d$y, k = 4, swaps = v), "swaps must be a single whole number >= 0",
                 label = deparse(v))
  }
  expect_error(fsa(d$x, d$y, k = 4, search = "swap", swaps = 2, refine = FALSE),
               "swaps = 2 needs refine = TRUE")
  expect_error(cv_fsa(d$x, d$y, k = 4, swaps = -2), "swaps must be")
  # swaps = 0 with refine = FALSE is the plain annealing
  expect_silent(fsa(d$x, d$y, k = 4, search = "swap", swaps = 0, refine = FALSE))
})
