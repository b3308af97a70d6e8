# Stability selection: the error bounds, the complementary pairs, the
# selection probabilities, the choice of the stable set and its refit,
# runs on future plans, and the errors.

stab_data <- function(n = 100, p = 30, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
  list(x = x, f = 1.2 * x[, 1] - 1.2 * x[, 2] + x[, 3])
}

test_that("the bounds equal hand-computed values", {
  bound <- kelvane:::stab_bound
  cases <- data.frame(
    q = c(10, 10, 10, 60, 30, 10),
    p = c(100, 1000, 1000, 100, 100, 1000),
    cutoff = c(0.75, 0.75, 0.9, 0.9, 0.55, 0.7),
    B = c(50, 50, 50, 50, 50, 2),
    assumption = c("none", "unimodal", "unimodal", "unimodal", "unimodal", "unimodal"),
    # none: q^2 / ((2 cutoff - 1) p); unimodal: C q^2 / p, where it applies
    # and is smaller
    expect = c(100 / (0.5 * 100),                      # Meinshausen-Buehlmann
               1 / (2 * (0.5 - 0.01)) * 100 / 1000,    # cutoff <= 3/4: 1/(2(2c-1-1/(2B)))
               4 * (0.1 + 0.01) / 1.02 * 100 / 1000,   # cutoff > 3/4: 4(1-c+1/(2B))/(1+1/B)
               3600 / (0.8 * 100),                     # q/p > 1/sqrt(3): no unimodal bound
               900 / (0.1 * 100),                      # cutoff below 1/2 + 1/(2B) + 3/4 (q/p)^2
               100 / (0.4 * 1000)),                    # B = 2: the unimodal one is larger
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    expect_equal(bound(cs$q, cs$p, cs$cutoff, cs$B, cs$assumption), cs$expect,
                 info = paste("case", i))
  }
})

test_that("pairs are disjoint halves, stratified by class and by event status", {
  d <- stab_data(n = 101)
  cls <- factor(ifelse(seq_len(101) %% 7 == 0, "rare", "common"))   # 14 rare rows
  status <- as.numeric(seq_len(101) %% 9 == 0)                      # 11 events
  cases <- list(list(y = d$f, family = "gaussian", stratum = NULL),
                list(y = cls, family = "binomial", stratum = cls == "rare"),
                list(y = cbind(time = rexp(101), status = status), family = "cox",
                     stratum = status == 1))
  for (cs in cases) {
    set.seed(3)
    st <- stab_fsa(d$x, cs$y, family = cs$family, k = 3:1, B = 6, q = 2)
    h <- st$halves
    expect_equal(dim(h), c(50L, 2L, 6L))
    for (b in 1:6) {
      expect_length(intersect(h[, 1, b], h[, 2, b]), 0)
      expect_length(unique(c(h[, 1, b], h[, 2, b])), 100)
      if (!is.null(cs$stratum)) {
        expect_lte(abs(sum(cs$stratum[h[, 1, b]]) - sum(cs$stratum[h[, 2, b]])), 1)
        expect_gte(min(sum(cs$stratum[h[, 1, b]]), sum(cs$stratum[h[, 2, b]])),
                   floor(sum(cs$stratum) / 2))
      }
    }
    # every pair is a new split
    expect_false(identical(sort(h[, 1, 1]), sort(h[, 1, 2])))
  }
})

test_that("selection probabilities are the shares of the half-sample fits", {
  d <- stab_data()
  y <- d$f + rnorm(100)
  set.seed(5)
  st <- stab_fsa(d$x, y, k = c(6, 3, 1), B = 3, q = 3, select = "fit")
  # full-data steps draw no random numbers, so each half's fit can be redone
  hits <- matrix(0, 30, 3)
  for (b in 1:3) for (h in 1:2) {
    rows <- st$halves[, h, b]
    fit <- fsa(d$x[rows, ], y[rows], k = c(6, 3, 1))
    for (i in 1:3) hits[fit$selected[[i]], i] <- hits[fit$selected[[i]], i] + 1
  }
  expect_equal(unname(st$prob), hits / 6)
  expect_equal(unname(st$q), c(6, 3, 1))
  expect_true(all(c("v1", "v2", "v3") %in% names(st$stable)))
})

# What select = "screen" selects on the half `rows` at the sizes `k`, for
# squared error with the largest core `top`: the sizes 1 to `top` annealed
# without refinement; the core the first size whose gain over the one below,
# n log(loss ratio), is at most 2 log(p), or `top`; the fitted supports up
# to the core, and above it the core's support and the columns most
# correlated with its residuals. Returns the core and the selections.
screen_half <- function(x, y, rows, top, k) {
  fit <- fsa(x[rows, ], y[rows], k = top:1, refine = FALSE, search = "none")
  loss <- rev(fit$loss)  # sizes 1 to top
  gain <- length(rows) * log(loss[-top] / loss[-1])
  noise <- which(gain <= 2 * log(ncol(x)))
  core <- if (length(noise)) noise[1] + 1L else top
  sel <- fit$selected[[match(core, fit$k)]]
  res <- y[rows] - predict(fit, x[rows, ], k = core)[, 1]
  ranked <- setdiff(order(-abs(cor(x[rows, ], res))), sel)
  list(core = as.integer(core), sel = lapply(k, function(s) {
    if (s <= core) fit$selected[[match(s, fit$k)]] else c(sel, ranked[seq_len(s - core)])
  }))
}

test_that("select = \"screen\" takes the core's support and the best-scored columns", {
  d <- stab_data(p = 40)
  y <- d$f + rnorm(100)
  set.seed(6)
  k <- c(12, 7, 3, 2, 1)
  st <- stab_fsa(d$x, y, k = k, B = 3, q = 7)
  expect_identical(st$select, "screen")
  # the largest core: a third of the largest size, 4; three true columns,
  # so the halves' paths improve past noise up to 3 and the core is 3 or 4;
  # sizes 12 and 7 are the core's support and the columns most correlated
  # with its residuals, sizes up to the core the fits' supports
  hits <- matrix(0, 40, length(k))
  cores <- integer()
  for (b in 1:3) for (h in 1:2) {
    half <- screen_half(d$x, y, st$halves[, h, b], 4L, k)
    cores <- c(cores, half$core)
    for (i in seq_along(k)) hits[half$sel[[i]], i] <- hits[half$sel[[i]], i] + 1
  }
  expect_true(all(cores %in% 3:4))
  expect_equal(unname(st$prob), hits / 6)
  expect_equal(unname(st$q), k)
  expect_true(all(c("v1", "v2", "v3") %in% names(st$stable)))
})

test_that("a half's core anneals on the columns of the largest scores, in the whole design's numbering", {
  set.seed(8)
  n <- 120
  p <- 300
  x <- matrix(rnorm(n * p), n)
  y <- drop(x[, 1:4] %*% c(2, -2, 1.5, 1)) + rnorm(n)
  args <- kelvane:::check_fsa_args(x, y, k = c(4, 2, 1), refine = FALSE)
  args$anneal_columns <- 40
  set.seed(1)
  raw <- kelvane:::fsa_native(args)
  # squared error: the scores at the intercept-only model are |cor(x_j, y)|
  top <- sort(order(-abs(stats::cor(x, y)))[1:40])
  set.seed(1)
  alone <- kelvane:::fsa_native(kelvane:::check_fsa_args(x[, top], y, k = c(4, 2, 1), refine = FALSE))
  expect_equal(raw$selected, lapply(alone$selected, function(s) top[s]))
  expect_setequal(raw$selected[[1]], 1:4)
  # the moments of every column, screened or not
  expect_equal(as.double(raw$xm), colMeans(x))
  expect_equal(as.double(raw$xsd), sqrt(colMeans(x^2) - colMeans(x)^2))
  # stab_fsa()'s halves anneal so past stab_anneal_columns columns
  half <- kelvane:::stab_fit_args(kelvane:::check_fsa_args(x, y, k = 8), "screen")
  expect_equal(half$anneal_columns, max(500, 20 * 3))
})

test_that("a half fits every size up to the largest core, each annealed", {
  d <- stab_data(p = 40)
  y <- d$f + rnorm(100)
  # (k, kept columns) -> the sizes a half fits: from one candidate up to the
  # kept ones and a third of the largest size's candidates, and the
  # asked sizes below that
  cases <- list(list(k = 24L, keep = NULL, fit = 8:1),
                list(k = 26L, keep = c("v20", "v21"), fit = 10:3),
                list(k = c(12L, 7L, 2L), keep = NULL, fit = 4:1),
                list(k = 3L, keep = NULL, fit = 1L),
                list(k = c(10L, 3L), keep = "v20", fit = 4:2))
  for (cs in cases) {
    args <- kelvane:::check_fsa_args(d$x, y, k = cs$k, keep = cs$keep)
    half <- kelvane:::stab_fit_args(args, "screen")
    label <- paste(c(cs$k, "|", cs$keep), collapse = " ")
    expect_identical(half$k, as.integer(cs$fit), label = label)
    expect_identical(half$control$search, "none", label = label)
    expect_false(half$control$refine, label = label)
    # select = "fit" fits the path as asked
    expect_identical(kelvane:::stab_fit_args(args, "fit")$k, args$k, label = label)
  }
})

test_that("a half's core is the largest size before its path's gain falls to noise", {
  # losses of the sizes 1 to 6 and the core they give: the gain per column
  # is n log(loss ratio) for squared error, 2 n times the loss's decrease
  # for the others, and noise is at most 2 log(p) = 2 log(50); the core is
  # the first size whose gain is noise, or the largest
  set.seed(3)
  x <- matrix(rnorm(100 * 50), 100)
  cases <- list(
    list(family = "gaussian", loss = c(1, 0.8, 0.6, 0.59, 0.4, 0.3), core = 4),
    list(family = "gaussian", loss = c(1, 0.9, 0.8, 0.7, 0.6, 0.5), core = 6),
    list(family = "gaussian", loss = c(1, 0.99, 0.5, 0.4, 0.3, 0.2), core = 2),
    # 100 log(0.7 / 0.651) = 7.26 is noise, 100 log(0.7 / 0.645) = 8.18 not
    list(family = "gaussian", loss = c(1, 0.7, 0.651, 0.5, 0.4, 0.3), core = 3),
    list(family = "gaussian", loss = c(1, 0.7, 0.645, 0.64, 0.4, 0.3), core = 4),
    list(family = "binomial", loss = c(0.69, 0.6, 0.5, 0.49, 0.4, 0.3), core = 4),
    # 200 times 0.038 = 7.6 is noise, 200 times 0.04 = 8 not
    list(family = "binomial", loss = c(0.69, 0.652, 0.5, 0.4, 0.3, 0.2), core = 2),
    list(family = "binomial", loss = c(0.69, 0.65, 0.61, 0.57, 0.53, 0.49), core = 6)
  )
  for (cs in cases) {
    y <- if (cs$family == "gaussian") rnorm(100) else rbinom(100, 1, 0.5)
    args <- kelvane:::check_fsa_args(x, y, family = cs$family, k = 6:1)
    j <- kelvane:::stab_core_index(args, list(loss = rev(cs$loss)))
    expect_identical(args$k[j], as.integer(cs$core),
                     label = paste(cs$family, paste(cs$loss, collapse = " ")))
  }
})

test_that("a larger size adds the best-scored columns to the core the half's path reads", {
  # three strong columns among 60: every half's path gains past noise up
  # to size 3, so its core is the first size of noise after it (4, or 5
  # where a noise column gains more than 2 log(60)), below the largest
  # core, a third of q = 24
  set.seed(31)
  n <- 200
  x <- matrix(rnorm(n * 60), n, 60)
  y <- drop(x[, 1:3] %*% c(1.5, -1.5, 1)) + rnorm(n)
  set.seed(32)
  st <- stab_fsa(x, y, q = 24, B = 3)
  hits <- numeric(60)
  cores <- integer()
  for (b in 1:3) for (h in 1:2) {
    half <- screen_half(x, y, st$halves[, h, b], 8L, 24L)
    cores <- c(cores, half$core)
    hits[half$sel[[1]]] <- hits[half$sel[[1]]] + 1
  }
  expect_true(all(cores %in% 4:5))
  expect_true(any(cores == 4))
  expect_equal(unname(st$prob[, 1]), hits / 6)
  expect_equal(unname(st$q), 24)
  expect_true(all(1:3 %in% st$stable))
})

test_that("no half selects more than q candidates, kept columns apart, whatever the family", {
  d <- stab_data(n = 120, p = 40, seed = 3)
  cases <- list(
    list(y = d$f + rnorm(120), family = "gaussian", keep = NULL),
    list(y = d$f + rnorm(120), family = "gaussian", keep = c("v20", "v21")),
    list(y = as.numeric(d$f + rnorm(120) > 0), family = "binomial", keep = "v20"),
    list(y = rpois(120, exp(d$f / 3)), family = "poisson", keep = NULL),
    list(y = cbind(rexp(120, exp(d$f / 2)), rbinom(120, 1, 0.8)), family = "cox",
         keep = NULL),
    list(y = factor(max.col(cbind(d$f, -d$f, 0) + matrix(rnorm(360), 120))),
         family = "multinomial", keep = NULL)
  )
  for (cs in cases) {
    set.seed(7)
    st <- stab_fsa(d$x, cs$y, family = cs$family, keep = cs$keep, q = 9, B = 4)
    label <- paste(cs$family, length(cs$keep))
    # q is the mean number selected per half: at most 9 for every half
    # means exactly 9 each (no half selected more than its q)
    expect_identical(st$k, as.integer(9 + length(cs$keep)), label = label)
    expect_equal(unname(st$q), 9, label = label)
    expect_true(all(st$prob <= 1), label = label)
    expect_false(any(cs$keep %in% rownames(st$prob)), label = label)
    expect_equal(st$pfer, kelvane:::stab_bound(9, 40 - length(cs$keep), st$cutoff, 4,
                                               "unimodal"), label = label)
    # the true columns lead the probabilities
    expect_true(all(c("v1", "v2") %in% names(sort(-st$prob[, 1]))[1:6]), label = label)
  }
})

test_that("screening keeps weak true columns that the fits of size q lose to noise", {
  # 100 rows, 10 true columns with coefficients falling from 1 to 0.25 and
  # q = 22: the half-samples' fits of size 22 trade the weak true columns
  # for noise
  set.seed(21)
  n <- 100
  p <- 200
  x <- matrix(rnorm(n * p), n, p)
  beta <- seq(1, 0.25, length.out = 10)
  y <- drop(x[, 1:10] %*% beta) + rnorm(n, sd = sqrt(sum(beta^2) / 3))
  set.seed(22)
  screen <- stab_fsa(x, y, q = 22, B = 20)
  set.seed(22)
  fit <- stab_fsa(x, y, q = 22, B = 20, select = "fit")
  expect_identical(screen$halves, fit$halves)
  weak <- 6:10
  expect_gt(sum(screen$prob[weak, 1]), sum(fit$prob[weak, 1]))
  expect_gte(sum(screen$stable %in% 1:10), sum(fit$stable %in% 1:10))
  expect_equal(unname(screen$q), 22)
})

test_that("a requested bound gives the smallest threshold or largest size meeting it", {
  d <- stab_data(p = 40)
  set.seed(2)
  st <- stab_fsa(d$x, d$f + rnorm(100), k = 12:1, B = 10, pfer = 0.3, q = 6)
  grid <- (11:20) / 20
  bound <- function(q, cutoff, a = "unimodal") kelvane:::stab_bound(q, 40, cutoff, 10, a)
  expect_lte(st$pfer, 0.3)
  expect_equal(st$pfer, bound(6, st$cutoff))
  prev <- grid[match(st$cutoff, grid) - 1]
  expect_gt(bound(6, prev), 0.3)

  for (a in c("unimodal", "none")) {
    s2 <- stab_select(st, cutoff = 0.8, pfer = 0.5, assumption = a)
    expect_lte(s2$pfer, 0.5)
    expect_gt(bound(s2$size + 1, 0.8, a), 0.5)
    expect_equal(s2$assumption, a)
    # a cutoff between attainable probabilities is raised to the next one
    s3 <- stab_select(st, cutoff = 0.61, q = 4, assumption = a)
    expect_equal(s3$cutoff, 0.65)
    expect_equal(s3$pfer, bound(4, 0.65, a))
    expect_setequal(names(s3$stable), rownames(st$prob)[st$prob[, "k4"] >= 0.65])
  }
  # the default: cutoff 0.75 and a bound of 1
  s4 <- stab_select(st)
  expect_equal(s4$cutoff, 0.75)
  expect_lte(s4$pfer, 1)
  expect_gt(bound(s4$size + 1, 0.75), 1)
})

test_that("the refit on the stable set is the maximum-likelihood fit; kept columns stand apart", {
  d <- stab_data()
  df <- data.frame(y = d$f + rnorm(100), d$x)
  set.seed(4)
  st <- stab_fsa(y ~ ., data = df, k = 8:1, B = 8, keep = "v10", cutoff = 0.9, q = 3)
  expect_equal(unname(st$keep), 10L)
  expect_false("v10" %in% rownames(st$prob))
  expect_equal(unname(st$q), 7:0 + 0)
  cols <- c(names(st$stable), "v10")
  ref <- lm(reformulate(cols, "y"), data = df)
  cf <- coef(st)
  expect_equal(as.double(cf[c("(Intercept)", cols), 1]), unname(coef(ref)[c("(Intercept)", cols)]),
               tolerance = 1e-6)
  expect_equal(as.double(predict(st, newdata = df[1:5, ])), unname(predict(ref, df[1:5, ])),
               tolerance = 1e-6)
  # without stable columns the refit holds the kept one alone
  set.seed(4)
  noise <- stab_fsa(d$x, rnorm(100), k = 3:1, B = 10, keep = "v10", cutoff = 1, q = 1)
  expect_length(noise$stable, 0)
  expect_equal(unname(noise$fit$selected[[1]]), 10L)
})

test_that("every family selects the true columns, on simulations and real data", {
  d <- stab_data(n = 120, p = 20)
  f <- d$f
  set.seed(8)
  cases <- list(
    binomial = factor(ifelse(0.8 * f + rnorm(120) > 0, "yes", "no")),
    poisson = rpois(120, exp(0.4 * f)),
    multinomial = cut(f + rnorm(120), c(-Inf, -1, 1, Inf), labels = c("a", "b", "c")),
    cox = survival::Surv(rexp(120, exp(0.6 * f)), rbinom(120, 1, 0.8)),
    mgaussian = cbind(f + rnorm(120), f + rnorm(120))
  )
  for (fam in names(cases)) {
    st <- stab_fsa(d$x, cases[[fam]], family = fam, k = 6:1, B = 5, cutoff = 0.7, q = 3)
    expect_true(all(c("v1", "v2") %in% names(st$stable)), info = fam)
    expect_s3_class(st$fit, paste0(fam, "_fsa"))
  }
  # the lung cancer data: rows with missing values dropped by the formula
  lung <- survival::lung
  set.seed(1)
  st <- stab_fsa(survival::Surv(time, status) ~ age + sex + ph.ecog + ph.karno + pat.karno +
                   meal.cal + wt.loss, data = lung, family = "cox", k = 4:1, B = 10,
                 cutoff = 0.6, q = 2)
  expect_equal(st$nobs, sum(complete.cases(lung[, -1])))
  expect_true(all(c("sex", "ph.ecog") %in% rownames(st$prob)))
  expect_true(any(c("sex", "ph.ecog") %in% names(st$stable)))
})

test_that("print, tidy, glance and plot show the stable set", {
  d <- stab_data()
  set.seed(6)
  st <- stab_fsa(d$x, d$f + rnorm(100), k = 8:1, B = 6, cutoff = 0.8, q = 4)
  out <- capture.output(print(st))
  expect_true(grepl("6 complementary pairs", paste(out, collapse = " ")))
  expect_true(grepl(paste0("<= ", signif(st$pfer, 4)), paste(out, collapse = " "), fixed = TRUE))
  for (v in names(st$stable)) expect_true(any(grepl(paste0("^ *", v, " "), out)), info = v)
  td <- tidy(st)
  expect_equal(nrow(td), 30 * 8)
  expect_equal(td$probability[td$term == "v5" & td$k == 3], unname(st$prob["v5", "k3"]))
  expect_equal(sort(unique(td$term[td$stable])), sort(names(st$stable)))
  gl <- glance(st)
  expect_equal(gl[c("k", "cutoff", "pfer", "n.stable")],
               data.frame(k = 4L, cutoff = 10 / 12, pfer = st$pfer, n.stable = length(st$stable)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # the stable set is labelled first, then the most probable others up to nlab
  panel <- kelvane:::stab_plot_path(st, nlab = 5)
  others <- setdiff(names(sort(st$prob[, "k4"], decreasing = TRUE)), names(st$stable))
  expect_equal(rev(panel$labels),
               c(names(st$stable), others)[seq_len(max(5, length(st$stable)))])
  bars <- kelvane:::stab_plot_bar(st, k = 8, n = 5)
  expect_equal(bars, utils::head(sort(st$prob[, "k8"], decreasing = TRUE), 5))
  expect_invisible(plot(st, type = "bar"))
})

test_that("q alone fits that one size on every half-sample, as k = q does", {
  d <- stab_data()
  y <- d$f + rnorm(100)
  set.seed(4)
  alone <- stab_fsa(d$x, y, q = 10, B = 5)
  set.seed(4)
  with_k <- stab_fsa(d$x, y, k = 10, q = 10, B = 5)
  expect_identical(alone$k, 10L)
  same <- setdiff(names(alone), c("call", "fit"))
  expect_identical(alone[same], with_k[same])
  expect_equal(coef(alone), coef(with_k))
  # the bound is that of the mean number selected at the size, as on a path
  expect_equal(alone$pfer, kelvane:::stab_bound(alone$q[[1]], 30, alone$cutoff, 5, "unimodal"))
  # kept columns are not counted in q: the size is q plus the kept ones
  set.seed(4)
  kept <- stab_fsa(d$x, y, q = 2, keep = c("v10", "v11"), B = 2)
  expect_identical(kept$k, 4L)
  expect_equal(unname(kept$q), 2)
  expect_error(stab_fsa(d$x, y, q = 31, B = 2),
               "q = 31 exceeds the number of candidate columns \\(30: the columns of x\\)")
  expect_error(stab_fsa(d$x, y, q = 29, keep = c("v10", "v11"), B = 2),
               "q = 29 exceeds the number of candidate columns \\(28: the columns of x besides")
})

test_that("the default path stops at half the rows of a half-sample", {
  # (rows, columns, kept) -> the top of the path: min(p, floor(floor(n / 2) / 2), 100)
  cases <- list(c(n = 208, p = 150, keep = 0, top = 52), c(n = 100, p = 30, keep = 0, top = 25),
                c(n = 101, p = 10, keep = 0, top = 10), c(n = 1000, p = 500, keep = 0, top = 100),
                c(n = 9, p = 20, keep = 0, top = 2), c(n = 40, p = 30, keep = 3, top = 10))
  for (cs in cases) {
    args <- list(n = cs[["n"]], p = cs[["p"]], keep_cols = seq_len(cs[["keep"]]))
    k <- kelvane:::stab_path(args, NULL)
    label <- paste(names(cs), cs, collapse = " ")
    expect_identical(max(k), as.integer(cs[["top"]]), label = label)
    expect_identical(min(k), as.integer(max(1, cs[["keep"]])), label = label)
    expect_true(all(diff(k) < 0), label = label)
  }
  # the reported case: 208 rows, halves of 104 fitted up to 52 columns, not 100
  set.seed(1)
  x <- matrix(rnorm(208 * 150), 208)
  st <- stab_fsa(x, x[, 1] - x[, 2] + rnorm(208), B = 1)
  expect_identical(dim(st$halves)[1], 104L)
  expect_identical(max(st$k), 52L)
  expect_identical(colnames(st$prob), paste0("k", st$k))
})

test_that("bad arguments are refused before any fit", {
  d <- stab_data()
  y <- d$f
  cases <- list(
    list(list(B = 0), "B must be a single whole number >= 1"),
    list(list(B = 2.5), "B must be a single whole number"),
    list(list(cutoff = 0.5), "cutoff must lie in \\(0.5, 1\\]"),
    list(list(cutoff = 1.2), "cutoff must lie in"),
    list(list(pfer = -1), "pfer must lie in \\(0, Inf\\]"),
    list(list(q = 0), "q must be a single whole number >= 1"),
    list(list(cutoff = 0.8, pfer = 1, q = 2), "at most two of cutoff, pfer and q"),
    list(list(assumption = "r-concave"), "assumption = \"r-concave\" is not available"),
    list(list(select = "lasso"), "select = \"lasso\" is not available"),
    list(list(ridge = c(0, 1)), "takes one ridge value"),
    list(list(progress = NA), "progress must be TRUE or FALSE"),
    list(list(lambda = 1), "unknown argument\\(s\\): lambda"),
    list(list(k = 5:1, q = 7), "q = 7 is not on the path"),
    list(list(k = 5:1, q = 5, pfer = 1e-4), "no threshold meets pfer = 1e-04 at q = 5"),
    list(list(k = 5:2, cutoff = 0.6, pfer = 1e-3), "no size of the path meets pfer")
  )
  for (cs in cases) {
    expect_error(do.call(stab_fsa, utils::modifyList(list(d$x, y, B = 2), cs[[1]])), cs[[2]],
                 info = paste(names(cs[[1]]), collapse = ","))
  }
  one_rare <- factor(c("a", rep("b", 99)))
  expect_error(stab_fsa(d$x, one_rare, family = "binomial", B = 2),
               "needs at least 2 rows of every class")
  expect_error(stab_fsa(d$x, cbind(rexp(100), c(1, rep(0, 99))), family = "cox", B = 2),
               "needs at least 2 events")
  # one censored row is no obstacle: only the events are needed in both halves
  st1 <- stab_fsa(d$x, cbind(rexp(100), c(0, rep(1, 99))), family = "cox", k = 2:1, B = 2,
                  q = 1)
  expect_equal(dim(st1$halves), c(50L, 2L, 2L))
  expect_error(stab_fsa(d$x[1:3, ], y[1:3], B = 2), "needs at least 4 rows")
  expect_error(stab_select(list()), "object must be a result of stab_fsa")
  # pure noise: no column wins all 20 fits at k = 1
  set.seed(2)
  st <- stab_fsa(d$x, rnorm(100), k = 3:1, B = 10, cutoff = 1, q = 1)
  expect_length(st$stable, 0)
  expect_null(st$fit)
  expect_error(coef(st), "the stable set is empty")
  expect_error(predict(st, d$x), "the stable set is empty")
  expect_error(plot(st, type = "bar", k = 9), "k must be one size of the path")
})

test_that("a failing half-sample fit is reported with its pair and half", {
  d <- stab_data()
  # checked arguments whose response lost its rows: every half-sample fit fails
  args <- kelvane:::check_fsa_args(d$x, d$f, k = 3:1)
  args$y <- args$y[1:5, , drop = FALSE]
  expect_error(kelvane:::stab_fsa_args(args, quote(stab_fsa(x, y, k = 3:1)), 2, 0.75, 1, NULL,
                                       "unimodal", FALSE),
               "^the fit of half 1 of pair 1 failed: subscript out of bounds; no result")
})

test_that("results are identical on sequential and multisession plans under set.seed()", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  out <- run_child(c(
    'library(kelvane, lib.loc = Sys.getenv("KELVANE_LIB"))',
    'x <- bloodbrain$x[, 1:40]; y <- bloodbrain$y',
    # mini-batches draw random numbers, so every fit depends on its seed
    'run <- function() { set.seed(11); stab_fsa(x, y, k = c(8, 4, 2), B = 4, batch_size = 32, q = 4) }',
    'ref <- run()',
    'future::plan(future::multisession, workers = 2)',
    'ms <- run()',
    'future::plan(future::sequential)',
    'again <- { set.seed(12); stab_fsa(x, y, k = c(8, 4, 2), B = 4, batch_size = 32, q = 4) }',
    'cat("multisession identical:", identical(ms$prob, ref$prob) && identical(ms$halves, ref$halves), "\\n")',
    'cat("other seed differs:", !identical(again$prob, ref$prob), "\\n")'
  ))
  expect_true(any(out == "multisession identical: TRUE "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "other seed differs: TRUE "), info = paste(out, collapse = "\n"))
})
