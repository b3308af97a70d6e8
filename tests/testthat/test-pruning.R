# Pruning after each epoch: the ranking of features, ties at the boundary,
# forced columns and the recomputed step cap. The first full-data step on
# score_design() sets the coefficients to chosen values exactly, and the
# schedule is chosen to ask for the count under test at epoch 1.

prune_once <- function(scores, k, n_iter = 1, mu = 100, keep = integer(0)) {
  sd <- score_design(scores)
  fit_dense(sd$x, sd$y, k_seq = k, n_iter = n_iter, mu = mu, eta = 1, standardize = FALSE,
            keep = keep, trace = TRUE)
}

# Active columns during epoch 2, i.e. the survivors of the pruning after epoch 1.
after_epoch1 <- function(f) f$trace$index[f$trace$iter == 2]

test_that("the first step gives the designed coefficients", {
  f <- prune_once(c(5, 3, 3, 1), k = 4)
  expect_identical(f$coefs[[1]][, 1], c(5, 3, 3, 1))
  expect_identical(f$trace$value, c(5, 3, 3, 1))
})

test_that("ties at the boundary: lowest positions when exact, all tied ones otherwise", {
  # exact: the schedule reaches k = 2 at epoch 1
  expect_identical(schedule_cpp(1, n_iter = 1, k = 2, start_size = 4), 2L)
  # not exact: k = 1 but the schedule asks for 2 at epoch 1
  expect_identical(schedule_cpp(1, n_iter = 4, k = 1, start_size = 4, mu = 0.5), 2L)
  cases <- list(
    list(scores = c(5, 3, 3, 1), exact = c(1L, 2L), loose = c(1L, 2L, 3L)),
    list(scores = c(1, 3, 5, 3), exact = c(2L, 3L), loose = c(2L, 3L, 4L)),
    list(scores = c(4, 4, 4, 4), exact = c(1L, 2L), loose = c(1L, 2L)),
    list(scores = c(9, 7, 5, 1), exact = c(1L, 2L), loose = c(1L, 2L)),
    list(scores = c(1, 5, 7, 9), exact = c(3L, 4L), loose = c(3L, 4L)),
    list(scores = c(-5, 3, -3, 1), exact = c(1L, 2L), loose = c(1L, 2L, 3L))
  )
  for (cs in cases) {
    info <- paste(cs$scores, collapse = ",")
    ex <- prune_once(cs$scores, k = 2)
    expect_identical(ex$selected[[1]], cs$exact, info = info)
    loose <- prune_once(cs$scores, k = 1, n_iter = 4, mu = 0.5)
    expect_identical(after_epoch1(loose), cs$loose, info = info)
    expect_identical(loose$trace$size[2], length(cs$loose), info = info)
  }
})

test_that("forced columns survive unless more of them are forced than the count asked for", {
  # a forced column with coefficient 0 survives
  f <- prune_once(c(5, 3, 0, 1), k = 2, keep = 2)
  expect_identical(f$selected[[1]], c(1L, 3L))
  expect_identical(f$coefs[[1]][, 1], c(5, 0))
  # more forced columns than asked for: exact keeps the lowest forced positions
  expect_identical(prune_once(c(5, 3, 3, 1), k = 2, keep = 1:3)$selected[[1]], c(2L, 3L))
  expect_identical(prune_once(c(5, 3, 3, 1), k = 2, keep = 0:3)$selected[[1]], c(1L, 2L))
  # not exact: all forced columns tie and survive, unless every active one is forced
  loose <- prune_once(c(5, 3, 3, 1), k = 1, n_iter = 4, mu = 0.5, keep = 1:3)
  expect_identical(after_epoch1(loose), 2:4)
  all_forced <- prune_once(c(5, 3, 3, 1), k = 1, n_iter = 4, mu = 0.5, keep = 0:3)
  expect_identical(after_epoch1(all_forced), 1:2)
  # forced columns stay through a long path
  set.seed(10)
  x <- matrix(rnorm(50 * 20), 50, 20)
  y <- drop(x[, 1:3] %*% c(3, -2, 1)) + rnorm(50)
  g <- fit_dense(x, y, k_seq = c(10, 4, 2), n_iter = 20, eta = 0.3, keep = c(19, 17))
  for (j in 1:3) expect_true(all(c(18L, 20L) %in% g$selected[[j]]))
  expect_identical(g$df, c(10L, 4L, 2L))
  expect_identical(g$selected[[3]], c(18L, 20L))
})

test_that("several linear-predictor columns rank features by the norm of their rows", {
  # mgaussian: coefficient rows (3, 4, 0) and (0, 0, 4.5) after the first step
  x <- rbind(diag(2), -diag(2))
  y <- 2 * rbind(c(3, 4, 0), c(0, 0, 4.5), -c(3, 4, 0), -c(0, 0, 4.5))
  f <- fit_dense(x, y, family = 4, k_seq = 1, n_iter = 1, eta = 1, standardize = FALSE)
  expect_identical(f$selected[[1]], 1L)
  expect_identical(f$coefs[[1]], matrix(c(3, 4, 0), 1, 3))
  g <- fit_dense(x, y[, c(3, 2, 1)], family = 4, k_seq = 1, n_iter = 1, eta = 1,
                 standardize = FALSE)
  expect_identical(g$selected[[1]], 1L)
  # multinomial: column 1 gets coefficients (1, 1, -1) / sum_w, column 2 (1.5, 0, 0) / sum_w;
  # the norm keeps column 1 although its largest and first elements are smaller
  xm <- cbind(c(1, 1, -1, -1, 0, 0, 0, 0), c(0, 0, 0, 0, 1, 1, -1, -1))
  ym <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0, 0, 0),
              c(1, 0, 0), c(0, 0, 0), c(0, 0, 0), c(0, 0, 0))
  w <- rep(c(1, 1.5), each = 4)
  full <- fit_dense(xm, ym, family = 3, weights = w, k_seq = 2, n_iter = 1, eta = 1,
                    standardize = FALSE)
  expect_equal(unname(full$coefs[[1]]), rbind(c(1, 1, -1), c(1.5, 0, 0)) / sum(w))
  h <- fit_dense(xm, ym, family = 3, weights = w, k_seq = 1, n_iter = 1, eta = 1,
                 standardize = FALSE)
  expect_identical(h$selected[[1]], 1L)
})

test_that("the step cap is recomputed once the support has at least halved", {
  set.seed(12)
  n <- 40
  p <- 1000
  x <- matrix(rnorm(n * p), n, p)
  x[, 1:50] <- x[, 1:50] + 2 * x[, 51]
  w <- runif(n, 0.5, 1.5)
  y <- drop(x[, 1:5] %*% c(2, -1, 1, 1, -2)) + rnorm(n)
  run <- function(k_seq) {
    fit_dense(x, y, weights = w, k_seq = k_seq, n_iter = 1, eta = 1e6, cap_eta = TRUE)
  }
  f1 <- run(600)
  expect_equal(f1$eta_cap, 1.9 / power_bound(x, w), tolerance = 1e-8)
  # 1000 -> 600: 1000 < 1200, no recomputation
  expect_identical(f1$eta_final, f1$eta_cap)
  # 600 -> 480: 1000 >= 960, recomputed on the 480 surviving columns
  f2 <- run(c(600, 480))
  l480 <- power_bound(x[, f2$selected[[2]]], w)
  expect_equal(f2$eta_final, 1.9 / l480, tolerance = 1e-8)
  expect_gt(f2$eta_final, f2$eta_cap)
  # 480 -> 300: 480 < 600, no recomputation
  f3 <- run(c(600, 480, 300))
  expect_identical(f3$eta_final, f2$eta_final)
  # 300 -> 240: 480 >= 480, recomputed again
  f4 <- run(c(600, 480, 300, 240))
  expect_equal(f4$eta_final, 1.9 / power_bound(x[, f4$selected[[4]]], w), tolerance = 1e-8)
  # the requested rate still bounds the recomputed one, and without the cap nothing changes
  f5 <- fit_dense(x, y, weights = w, k_seq = c(600, 480), n_iter = 1, eta = 1e-3,
                  cap_eta = TRUE)
  expect_identical(f5$eta_final, 1e-3)
  f6 <- fit_dense(x, y, weights = w, k_seq = c(600, 480), n_iter = 1, eta = 1e6)
  expect_identical(c(f6$eta_cap, f6$eta_final), c(1e6, 1e6))
})

test_that("a recomputed cap keeps the shrink factor of the step-size control", {
  set.seed(22)
  n <- 40
  x <- matrix(rnorm(n * 1000), n, 1000)
  y <- rpois(n, 50)
  # the second size prunes 1000 -> 480 at its epoch 6 and recomputes there only
  expect_identical(schedule_cpp(1:12, n_iter = 12, k = 480, start_size = 1000, mu = 0),
                   c(913L, 826L, 740L, 653L, 566L, rep(480L, 7)))
  # with momentum the capped Poisson steps (curvature: the largest count or
  # exp(offset)) overshoot, so the loss rises and eta is halved before the
  # recomputation
  f <- fit_dense(x, y, family = 2, offset = matrix(log(50), n, 1), k_seq = c(1000, 480),
                 n_iter = 12, mu = 0, eta = 1e6, momentum = 0.9, cap_eta = TRUE,
                 adapt_eta = TRUE)
  expect_gte(f$nshrink, 1L)
  l480 <- power_bound(x[, f$selected[[2]]], rep(1, n))
  expect_equal(f$eta_final, 1.9 / (l480 * max(y, 50)) * 0.5^f$nshrink, tolerance = 1e-8)
})

test_that("a dense design pruned within its own storage fits like the sparse design", {
  # Gradual pruning (mu = 10) keeps more than half of the storage in use for
  # several epochs, so the dense columns move within their storage, and the
  # later halvings move them into fresh storage; the sparse design is pruned
  # by building new matrices. Both must hold the same columns throughout.
  set.seed(71)
  n <- 60
  p <- 40
  x <- matrix(rnorm(n * p), n, p)
  y <- drop(x[, c(3, 17, 29, 38)] %*% c(2, -1.5, 1, 1)) + rnorm(n)
  args <- list(y = y, k_seq = c(20, 6, 2), n_iter = 30, mu = 10, eta = 0.2,
               momentum = 0.5, nesterov = TRUE, cap_eta = TRUE, adapt_eta = TRUE,
               trace = TRUE, keep = 25L)
  fd <- do.call(fit_dense, c(list(x), args))
  fs <- do.call(fit_sparse, c(list(Matrix::Matrix(x, sparse = TRUE)), args))
  expect_equal(fd, fs, tolerance = 1e-10)
  # the schedule pruned in small steps (some counts above half the one before)
  sizes <- fd$trace$size
  expect_true(any(sizes[-1] < sizes[-length(sizes)] & 2 * sizes[-1] > sizes[-length(sizes)]))
  expect_equal(lengths(fd$selected), c(20L, 6L, 2L))
  expect_true(all(c(3L, 17L, 26L) %in% fd$selected[[2]]))
})
