# The code tables of the R side (R/native.R) against the native routines: the
# code of every name must make the routine do what the name says.

test_that("the choices of fsa()'s matrix method are the names of the code tables, in order", {
  expect_identical(eval(formals(kelvane:::fsa.default)$family), names(kelvane:::family_codes))
  expect_identical(eval(formals(kelvane:::fsa.default)$loss), names(kelvane:::twoclass_loss_codes))
  expect_identical(eval(formals(kelvane:::fsa.default)$schedule), names(kelvane:::schedule_codes))
  expect_identical(formals(fsa_schedule)$schedule, eval(formals(kelvane:::fsa.default)$schedule)[1])
})

test_that("every family and margin loss code gives the loss of the family it names", {
  set.seed(50)
  n <- 12
  x <- matrix(rnorm(n * 3), n, 3)
  f1 <- seq(-2, 2, length.out = n)
  f3 <- cbind(f1, -f1 / 2, sin(f1))
  two <- factor(rep(c("a", "b"), length.out = n))
  u <- ifelse(two == "b", 1, -1) * f1
  cls <- factor(rep(c("p", "q", "r"), length.out = n))
  ind <- diag(3)[as.integer(cls), ]
  yg <- rnorm(n)
  ym <- cbind(rnorm(n), rnorm(n))
  yp <- rpois(n, 2)
  time <- rev(seq_len(n)) + 0.5
  status <- rep(c(1, 0, 1), length.out = n)
  # the Breslow partial likelihood; times are distinct
  cox_loss <- -sum(status * (f1 - log(vapply(time, function(t) sum(exp(f1[time >= t])), 0))))
  cases <- list(
    gaussian = list(y = yg, offset = f1, loss = 0.5 * sum((f1 - yg)^2)),
    poisson = list(y = yp, offset = f1, loss = sum(exp(f1) - yp * f1)),
    multinomial = list(y = cls, offset = f3,
                       loss = -sum(rowSums(ind * f3) - log(rowSums(exp(f3))))),
    mgaussian = list(y = ym, offset = f3[, 1:2], loss = 0.5 * sum((f3[, 1:2] - ym)^2)),
    cox = list(y = cbind(time, status), offset = f1, loss = cox_loss)
  )
  margin <- list(
    logistic = log1p(exp(-u)),
    lorenz = ifelse(u < 1, log1p((u - 1)^2), 0),
    huberized_hinge = ifelse(u > 1.1, 0, ifelse(u < 0.9, 1 - u, (1.1 - u)^2 / 0.4)),
    hinge = pmax(0, 1 - u)
  )
  for (loss in names(margin)) {
    cases[[paste0("binomial/", loss)]] <- list(y = two, offset = f1, loss_type = loss,
                                               loss = sum(margin[[loss]]))
  }
  # every family and loss has a case
  expect_setequal(sub("/.*", "", names(cases)), names(kelvane:::family_codes))
  expect_setequal(names(margin), names(kelvane:::twoclass_loss_codes))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    # no epochs, no refinement and no intercept: the loss is that of the offset
    fit <- fsa(x, cs$y, family = sub("/.*", "", nm), offset = cs$offset,
               loss = if (is.null(cs$loss_type)) "logistic" else cs$loss_type,
               k = 3, n_iter = 0, intercept = FALSE, standardize = FALSE, refine = FALSE)
    expect_equal(unname(fit$loss), cs$loss / n, tolerance = 1e-12, info = nm)
  }
})

test_that("every schedule code gives the counts of the schedule it names", {
  e <- 0:60
  n_iter <- 100
  k <- 10
  s <- 1000
  mu <- 10
  decay <- 0.5
  clamp <- function(g) as.integer(pmin(pmax(g, k), s))
  formulas <- list(
    inverse = clamp(k + trunc((s - k) * (pmax(n_iter - 2 * e, 0) / (2 * e * mu + n_iter)))),
    geometric = clamp(k + trunc(s * decay^e)),
    linear = clamp(s - trunc(2 * e * s / n_iter))
  )
  expect_setequal(names(formulas), names(kelvane:::schedule_codes))
  for (nm in names(formulas)) {
    got <- fsa_schedule(e, n_iter = n_iter, k = k, start_size = s, schedule = nm, mu = mu,
                        decay = decay)
    expect_identical(got, formulas[[nm]], info = nm)
  }
  # the three differ, so a swapped code could not pass
  expect_false(anyDuplicated(lapply(formulas, `[`, 2:10)) > 0)
})
