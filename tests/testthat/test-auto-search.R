# The default search (search = "auto") on designs too wide to prove every
# size: swap-optimal supports at the sizes read (from 1 up to where the path
# stops improving by more than noise), a screen of the best-scored columns
# above, and sizes the annealing did not visit derived from larger ones. Its
# certificates must say what was checked, and be true.

# 200 rows, 120 columns, six true features: the path stops improving at 6.
auto_fixture <- function(seed = 2, n = 200, p = 120, family = "gaussian") {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  truth <- c(5L, 20L, 35L, 50L, 65L, 80L)
  lp <- drop(x[, truth] %*% c(2, -2, 1.5, -1.5, 1, 1))
  y <- switch(family,
    gaussian = lp + rnorm(n),
    binomial = as.numeric(runif(n) < plogis(lp / 2)))
  list(x = x, y = y, truth = truth, family = family)
}

# The squared-error objective (half the mean squared residual of the
# least-squares fit with intercept) of a support.
rss_objective <- function(x, y, sel) {
  r <- stats::lm.fit(cbind(1, x[, sel, drop = FALSE]), y)$residuals
  0.5 * mean(r^2)
}

test_that("the sizes read are swap-optimal, checked against every single exchange", {
  d <- auto_fixture()
  fit <- fsa(d$x, d$y)
  cert <- fit$convergence$certificate
  read <- fit$k[cert == "swap"]
  # the sizes read run from 1 up past the true size, the others are screened
  expect_true(all(seq_len(max(read)) %in% read))
  expect_gte(max(read), length(d$truth))
  expect_lt(max(read), max(fit$k))
  expect_true(all(cert[fit$k > max(read)] %in% c("screened", "searched")))
  expect_setequal(unname(fit$selected$k6), d$truth)
  # no exchange of one selected for one unselected column lowers the
  # objective at a size read (brute force over all of them)
  for (k in c(3, 6, max(read))) {
    sel <- fit$selected[[paste0("k", k)]]
    base <- rss_objective(d$x, d$y, sel)
    expect_equal(fit$loss[[paste0("k", k)]], base, tolerance = 1e-10)
    best <- Inf
    for (i in seq_along(sel)) for (j in setdiff(seq_len(ncol(d$x)), sel)) {
      best <- min(best, rss_objective(d$x, d$y, c(sel[-i], j)))
    }
    expect_gte(best, base * (1 - 1e-9))
  }
})

test_that("no exchange with a screened size's best-scored columns lowers its objective", {
  d <- auto_fixture()
  fit <- fsa(d$x, d$y)
  p <- ncol(d$x)
  n <- nrow(d$x)
  z <- scale(d$x) * sqrt(n / (n - 1))
  for (k in fit$k[fit$convergence$certificate == "screened"][1:3]) {
    sel <- unname(fit$selected[[paste0("k", k)]])
    base <- rss_objective(d$x, d$y, sel)
    # the screen's columns: the 20 outside ones of the largest scores
    r <- stats::lm.fit(cbind(1, d$x[, sel]), d$y)$residuals
    score <- abs(drop(crossprod(z, r)))
    score[sel] <- -Inf
    top <- order(score, decreasing = TRUE)[1:20]
    best <- Inf
    for (i in seq_along(sel)) for (j in top) {
      best <- min(best, rss_objective(d$x, d$y, c(sel[-i], j)))
    }
    expect_gte(best, base * (1 - 1e-9))
  }
})

test_that("for the logistic loss, no exchange with a screened size's best-scored columns gains more than noise", {
  d <- auto_fixture(family = "binomial")
  fit <- suppressWarnings(fsa(d$x, d$y, family = "binomial"))
  p <- ncol(d$x)
  n <- nrow(d$x)
  z <- scale(d$x) * sqrt(n / (n - 1))
  deviance_of <- function(sel) stats::glm.fit(cbind(1, d$x[, sel]), d$y, family = binomial())$deviance
  k <- min(fit$k[fit$convergence$certificate == "screened"])
  sel <- unname(fit$selected[[paste0("k", k)]])
  base <- deviance_of(sel)
  expect_equal(2 * n * fit$loss[[paste0("k", k)]], base, tolerance = 1e-8)
  pr <- stats::glm.fit(cbind(1, d$x[, sel]), d$y, family = binomial())$fitted.values
  score <- abs(drop(crossprod(z, d$y - pr)))
  score[sel] <- -Inf
  top <- order(score, decreasing = TRUE)[1:20]
  best <- Inf
  for (i in seq_along(sel)) for (j in top) best <- min(best, deviance_of(c(sel[-i], j)))
  # noise: a likelihood-ratio statistic of 2 log p
  expect_lte(base - best, 2 * log(p) + 1e-6)
})

test_that("search = \"swap\" still certifies every size, and auto never fits worse at the sizes read", {
  for (family in c("gaussian", "binomial")) {
    d <- auto_fixture(family = family)
    auto <- suppressWarnings(fsa(d$x, d$y, family = family))
    swap <- suppressWarnings(fsa(d$x, d$y, family = family, search = "swap"))
    expect_identical(auto$k, swap$k)
    expect_true(all(swap$convergence$certificate == "swap"), label = family)
    read <- auto$convergence$certificate == "swap"
    expect_true(any(read))
    # where both are swap-optimal, squared error has the same optima; the
    # logistic loss's may differ (local optima reached from other starts),
    # and auto's recover as much of the truth
    expect_true(read[length(read)], label = family)
    if (family == "gaussian") {
      expect_true(all(read[auto$k <= length(d$truth)]))
      expect_equal(auto$loss[read], swap$loss[read], tolerance = 1e-8)
    }
    expect_gte(sum(d$truth %in% auto$selected$k6), sum(d$truth %in% swap$selected$k6))
  }
})

test_that("the default path holds every size from 1 to 30 and derives the sizes it does not anneal", {
  d <- auto_fixture()
  fit <- fsa(d$x, d$y)
  expect_identical(fit$k, as.integer(c(100, 78, 62, 48, 38, 30:1)))
  expect_identical(unname(fit$df), fit$k)
  # the annealing visits sizes about 1.6 times apart: the others have no
  # annealed loss of their own
  annealed <- !is.na(fit$convergence$annealed_loss)
  expect_identical(fit$k[annealed], as.integer(c(100, 62, 38, 23, 14, 8, 5, 3, 1)))
  # training losses never fall as k falls
  expect_true(all(diff(fit$loss) >= -1e-12 * fit$loss[-1]))
  # the other searches anneal every size
  swap <- fsa(d$x, d$y, search = "swap")
  expect_false(anyNA(swap$convergence$annealed_loss))
  # a size the user asks for is on the path and gets the search
  expect_equal(fsa(d$x, d$y, k = c(10, 7))$k, c(10L, 7L))
})

test_that("print() names the screened sizes", {
  d <- auto_fixture()
  out <- capture.output(print(fsa(d$x, d$y)))
  expect_true(any(grepl("swap-optimal at [0-9]+ of 35 sizes", out)))
  expect_true(any(grepl("screened against the best-scored columns at [0-9]+ of 35 sizes", out)))
})

# The first fits of every size of a path (the start of the search of
# search = "auto"), on a design of the fixture's rows and columns.
first_fits <- function(family, k = 1:8) {
  d <- auto_fixture(family = if (family == "gaussian") "gaussian" else "binomial")
  y <- switch(family,
    binomial = d$y,
    poisson = rpois(nrow(d$x), exp(d$x[, d$truth[1:3]] %*% c(0.4, -0.4, 0.3))),
    cox = survival::Surv(rexp(nrow(d$x), exp(d$x[, d$truth[1:3]] %*% c(0.5, -0.5, 0.4))),
                         rbinom(nrow(d$x), 1, 0.8)))
  args <- kelvane:::check_fsa_args(d$x, y, family = family, k = k)
  raw <- kelvane:::fsa_native(args)
  setup <- function() kelvane:::search_setup(args, as.double(raw$xsd))
  st <- setup()
  fits <- list()
  for (j in seq_along(args$k)) {
    fits[[j]] <- kelvane:::search_first_fit(st, raw, j, if (j > 1) fits[[j - 1]])
  }
  list(args = args, setup = setup, fits = fits)
}

# A model's values: its cross-products on the rows it holds (every column,
# or a screen's), and its other entries as they are.
model_values <- function(m, p) {
  held <- if (is.null(m$pos)) seq_len(p) else which(m$pos > 0)
  c(m[setdiff(names(m), "rows")], list(cross = unname(m$rows(held))))
}

test_that("the first models' products of all sizes at once are those of each size alone", {
  for (family in c("binomial", "poisson", "cox")) {
    ff <- first_fits(family)
    args <- ff$args
    x <- args$x
    screen <- ifelse(args$k > 4, 20L, 0L)
    # chunks of three right-hand columns: a size's products span chunks
    batched <- kelvane:::search_first_products(ff$setup(), ff$fits, screen, cells = 3 * nrow(x))
    st0 <- ff$setup()
    st1 <- ff$setup()
    for (j in seq_along(args$k)) {
      fit <- ff$fits[[j]]
      lt <- args$fam$terms(fit$res$eval$f, args$y, args$weights, curvature = TRUE,
                           bs = st0$breslow)
      pre <- batched[[j]]$prods
      label <- paste(family, "size", args$k[j])
      expect_equal(unname(pre$xD), unname(crossprod(x, cbind(lt$d1, lt$d2))), tolerance = 1e-12,
                   label = label)
      if (screen[j] == 0) {
        expect_equal(pre$sq, unname(colSums(lt$d2 * x^2)), tolerance = 1e-12, label = label)
        expect_equal(unname(pre$xdx), unname(crossprod(x, x[, fit$sel] * lt$d2)),
                     tolerance = 1e-12, label = label)
      } else {
        expect_null(pre$sq)
        expect_null(pre$xdx)
      }
      # the model from them is the model computed afresh
      expect_equal(model_values(kelvane:::search_model(st1, batched[[j]], TRUE, screen[j]), args$p),
                   model_values(kelvane:::search_model(st0, fit, TRUE, screen[j]), args$p),
                   tolerance = 1e-10, label = label)
    }
  }
})

test_that("a screen's model holds the full model's entries on its rows", {
  for (family in c("binomial", "poisson", "cox")) {
    ff <- first_fits(family, k = c(10, 3))
    for (fit in ff$fits) {
      ms <- kelvane:::search_model(ff$setup(), fit, TRUE, 20L)
      mf <- kelvane:::search_model(ff$setup(), fit, TRUE, 0L)
      rows <- order(ms$pos)[-seq_len(sum(ms$pos == 0))]
      expect_length(rows, length(fit$sel) + 20)
      expect_equal(rows[seq_along(fit$sel)], fit$sel)
      expect_equal(unname(ms$rows(rows)), unname(mf$rows(rows)), tolerance = 1e-10)
      expect_equal(ms$dA[rows], mf$dA[rows], tolerance = 1e-10)
      expect_equal(ms$rho, mf$rho, tolerance = 1e-12)
      expect_equal(unname(ms$ASS), unname(mf$ASS), tolerance = 1e-10)
    }
  }
})

test_that("a screened size stops on its budget of refits, for squared error too, and says so", {
  d <- auto_fixture()
  args <- kelvane:::check_fsa_args(d$x, d$y, k = 40)
  raw <- kelvane:::fsa_native(args)
  st <- kelvane:::search_setup(args, as.double(raw$xsd))
  # a support of noise columns, far from any swap-optimal one
  start <- kelvane:::search_fit(st, setdiff(seq_len(ncol(d$x)), d$truth)[1:40])
  ns <- asNamespace("kelvane")
  fit_one <- ns$search_fit
  refits <- 0L
  counting <- function(...) {
    refits <<- refits + 1L
    fit_one(...)
  }
  unlockBinding("search_fit", ns)
  assign("search_fit", counting, envir = ns)
  on.exit({
    assign("search_fit", fit_one, envir = ns)
    lockBinding("search_fit", ns)
  })
  budget <- kelvane:::search_screen_refits
  screened <- kelvane:::search_exchanges(st, start, Inf, screen = 20L)
  expect_identical(refits, budget)
  expect_identical(screened$status, "searched")
  expect_lt(screened$fit$value, start$value)
  # without a screen the search goes on until no exchange helps
  refits <- 0L
  full <- kelvane:::search_exchanges(st, start, Inf)
  expect_identical(full$status, "swap")
  expect_gt(refits, budget)
  expect_lte(full$fit$value, screened$fit$value)
})

test_that("a screen's model takes the support's block from the fit's Hessian only when fresh", {
  ff <- first_fits("binomial", k = c(10, 3))
  fit <- ff$fits[[1]]
  ms <- kelvane:::search_model(ff$setup(), fit, TRUE, 20L)
  sel <- seq_along(fit$sel)
  # a Hessian that is not at the solution is not read: the block is computed
  stale <- fit
  stale$res$fresh <- FALSE
  stale$res$H <- 2 * fit$res$H
  expect_equal(model_values(kelvane:::search_model(ff$setup(), stale, TRUE, 20L), ff$args$p),
               model_values(ms, ff$args$p), tolerance = 1e-12)
  # a fresh one is: the support's block and curvature are the Hessian's
  read <- fit
  read$res$H <- 2 * fit$res$H
  mr <- kelvane:::search_model(ff$setup(), read, TRUE, 20L)
  expect_equal(unname(mr$rows(fit$sel)), 2 * unname(ms$rows(fit$sel)), tolerance = 1e-12)
  expect_equal(mr$dA[fit$sel], 2 * ms$dA[fit$sel], tolerance = 1e-12)
  top <- which(ms$pos > length(sel))
  expect_equal(mr$rows(top), ms$rows(top))
})
