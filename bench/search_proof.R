# The search section's (d): the proofs of `fsa(search = "exact")` on
# designs of 20 to 40 columns, against leaps' exhaustive branch and bound
# and abess for squared error, and against enumeration of subsets for the
# logistic and Poisson losses (15 to 20 columns). Sourced by bench/run.R
# after search.R; bench_search() runs it with --parts=proof (squared
# error) and --parts=proof_glm, and search_report() writes it.

# Columns of `x` centred, then their squares (binary columns have none) and
# the products of the pairs `pairs` (column names), so that the added
# columns are not near copies of the originals.
proof_expand <- function(x, pairs = list()) {
  xc <- scale(x, center = TRUE, scale = FALSE)
  sq <- xc[, apply(x, 2, function(v) length(unique(v)) > 2), drop = FALSE]^2
  colnames(sq) <- paste0(colnames(sq), "^2")
  pr <- vapply(pairs, function(pq) xc[, pq[1]] * xc[, pq[2]], numeric(nrow(x)))
  if (length(pairs)) colnames(pr) <- vapply(pairs, paste, "", collapse = ":")
  out <- cbind(x, sq, if (length(pairs)) pr)
  attr(out, "scaled:center") <- NULL
  out
}

# A Toeplitz-correlated design (corr rho^|i - j|, an autoregressive process
# across the columns) with a few true columns spread over it.
proof_toeplitz <- function(n, p, rho, family, seed) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n, p)
  s <- sqrt(1 - rho^2)
  for (j in 2:p) x[, j] <- rho * x[, j - 1] + s * x[, j]
  colnames(x) <- paste0("x", seq_len(p))
  b <- numeric(p)
  true <- c(1, 5, 9, 13, 17)[c(1, 5, 9, 13, 17) <= p]
  b[true] <- c(1, -0.8, 0.6, -0.5, 0.4)[seq_along(true)]
  eta <- drop(x %*% b)
  y <- switch(family,
    gaussian = eta + stats::rnorm(n, sd = stats::sd(eta) / sqrt(2)),   # signal-to-noise 2
    binomial = stats::rbinom(n, 1, stats::plogis(eta)),
    poisson = stats::rpois(n, exp(0.5 + 0.5 * eta)))
  list(x = x, y = y, true = true)
}

proof_mm <- function(f, data) {
  x <- stats::model.matrix(f, data)
  x[, colnames(x) != "(Intercept)", drop = FALSE]
}

# Squared error: real data sets with their squares (and some products) and
# Toeplitz designs, 20 to 40 columns.
proof_ls_data <- function(reps = 1L) {
  pairs <- function(v) utils::combn(v, 2, simplify = FALSE)
  bos <- proof_mm(medv ~ ., MASS::Boston)
  aq <- stats::na.omit(datasets::airquality)
  real <- list(
    list("swiss (squares, products)", proof_expand(proof_mm(Fertility ~ ., swiss),
      pairs(c("Agriculture", "Examination", "Education", "Catholic", "Infant.Mortality"))),
      swiss$Fertility),
    list("airquality (squares, products)", proof_expand(proof_mm(Ozone ~ ., aq),
      pairs(c("Solar.R", "Wind", "Temp", "Month", "Day"))), aq$Ozone),
    list("mtcars (squares, am products)", proof_expand(proof_mm(mpg ~ ., mtcars),
      lapply(c("cyl", "disp", "hp", "drat", "wt", "qsec", "carb"), function(v) c("am", v))),
      mtcars$mpg),
    # am:gear is a combination of the other columns: a singular design
    list("mtcars (the same and am:gear, aliased)", proof_expand(proof_mm(mpg ~ ., mtcars),
      lapply(c("cyl", "disp", "hp", "drat", "wt", "qsec", "carb", "gear"), function(v) c("am", v))),
      mtcars$mpg),
    list("UScrime (log y, squares)", proof_expand(proof_mm(y ~ ., MASS::UScrime)),
      log(MASS::UScrime$y)),
    list("Boston (squares)", proof_expand(bos), MASS::Boston$medv),
    list("Boston (squares, 15 products)", proof_expand(bos,
      pairs(c("lstat", "rm", "dis", "nox", "ptratio", "crim"))), MASS::Boston$medv))
  real <- lapply(real, function(s) list(name = s[[1]], source = "real", x = s[[2]], y = s[[3]]))
  sim <- list()
  for (rho in c(0.7, 0.85)) for (n in c(60L, 500L)) for (p in c(20L, 30L, 40L)) for (r in seq_len(reps)) {
    d <- proof_toeplitz(n, p, rho, "gaussian", seed = 87400L + 1000L * r + p + n + round(100 * rho))
    sim[[length(sim) + 1]] <- list(name = sprintf("Toeplitz %.2g, n = %d, p = %d%s", rho, n, p,
                                                  if (reps > 1) sprintf(" (#%d)", r) else ""),
                                   source = "simulated", x = d$x, y = d$y)
  }
  c(real, sim)
}

# Logistic and Poisson: Toeplitz designs and real data sets with squares.
proof_glm_data <- function(reps = 1L) {
  pima <- MASS::Pima.tr
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  q <- proof_mm(Days ~ (Eth + Sex + Age + Lrn)^2, MASS::quine)
  q <- q[, colSums(q != 0) > 0]   # no pupil of age F3 is a slow learner
  real <- list(
    list("Pima.tr (squares, glu:bmi)", "binomial",
         proof_expand(proof_mm(type ~ ., pima), list(c("glu", "bmi"))), as.numeric(pima$type == "Yes")),
    list("birthwt (squares, 2 products)", "binomial",
         proof_expand(proof_mm(low ~ . - bwt, bw), list(c("age", "lwt"), c("lwt", "smoke"))), bw$low),
    list("quine (pairwise products)", "poisson", q, MASS::quine$Days))
  real <- lapply(real, function(s) list(name = s[[1]], source = "real", family = s[[2]],
                                        x = s[[3]], y = s[[4]]))
  sim <- list()
  for (fam in c("binomial", "poisson")) for (p in c(15L, 20L)) for (r in seq_len(reps)) {
    d <- proof_toeplitz(200L, p, 0.7, fam, seed = 87600L + 1000L * r + p + if (fam == "poisson") 50L else 0L)
    sim[[length(sim) + 1]] <- list(name = sprintf("Toeplitz 0.7, n = 200, p = %d%s", p,
                                                  if (reps > 1) sprintf(" (#%d)", r) else ""),
                                   source = "simulated", family = fam, x = d$x, y = d$y)
  }
  c(real, sim)
}

# CPU seconds of `fun()` and its value: the least of up to `reps` runs,
# repeated only while a run takes under a second.
proof_time <- function(fun, reps = 3L) {
  best <- Inf; val <- NULL
  for (r in seq_len(reps)) {
    set.seed(r)
    t <- cpu_seconds(v <- fun())
    if (t < best) best <- t
    val <- v
    if (t >= 1) break
  }
  list(time = best, value = val)
}

# The supports of a kelvane fit, by size.
proof_kel_supports <- function(f) {
  lapply(seq_along(f$k), function(j) which(as.matrix(f$beta)[, j] != 0))
}

# One squared-error design: every method's path and per size the residual
# sum of squares of its support (lm with intercept) against leaps' best.
proof_ls_one <- function(d, peers) {
  n <- nrow(d$x); p <- ncol(d$x)
  ks <- kelvane:::fsa_default_k(n, p)
  ks <- ks[ks <= 30]
  sizes <- sort(ks[ks < p])   # the full model is the same for every method
  rss <- function(cols) sum(stats::lm.fit(cbind(1, d$x[, cols, drop = FALSE]), d$y)$residuals^2)
  lp <- proof_time(function() leaps::regsubsets(d$x, d$y, nvmax = max(ks), method = "exhaustive",
                                                really.big = TRUE))
  wh <- summary(lp$value)$which[, -1, drop = FALSE]
  best <- vapply(sizes, function(k) rss(which(wh[k, ])), 0)
  ex <- proof_time(function() suppressWarnings(kelvane::fsa(d$x, d$y, k = ks, search = "exact")))
  df <- proof_time(function() suppressWarnings(kelvane::fsa(d$x, d$y)))
  ab <- if (isTRUE(peers$ok[["abess"]])) {
    proof_time(function() abess::abess(d$x, d$y, support.size = ks))
  }
  sup_kel <- function(f) {
    s <- proof_kel_supports(f)
    lapply(sizes, function(k) if (k %in% f$k) s[[match(k, f$k)]])
  }
  sup <- list(exact = sup_kel(ex$value), default = sup_kel(df$value))
  if (!is.null(ab)) sup$abess <- lapply(sizes, function(k) {
    b <- as.numeric(stats::coef(ab$value, support.size = k))[-1]
    which(b != 0)
  })
  val <- lapply(sup, function(s) vapply(s, function(cols) if (length(cols)) rss(cols) else NA_real_, 0))
  # a method may beat leaps' refitted support (leaps' own arithmetic): the
  # optimum is the least of all
  opt <- do.call(pmin, c(list(best), val, na.rm = TRUE))
  at <- function(v) !is.na(v) & v <= opt * (1 + 1e-8)
  cert_ex <- ex$value$convergence$certificate[match(sizes, ex$value$k)]
  cert_df <- df$value$convergence$certificate
  data.frame(
    data = d$name, source = d$source, n = n, p = p, sizes = length(sizes),
    top = max(ks),
    leaps_time = lp$time, exact_time = ex$time, default_time = df$time,
    abess_time = if (is.null(ab)) NA else ab$time,
    proved = sum(cert_ex == "exact"),
    exact_at = sum(at(val$exact)), exact_miss = paste(sizes[!at(val$exact)], collapse = " "),
    # certified "exact" yet not at the optimum: a failure of the proof
    exact_wrong = paste(sizes[cert_ex == "exact" & !at(val$exact)], collapse = " "),
    default_at = sum(at(val$default)), default_sizes = sum(!is.na(val$default)),
    default_miss = paste(sizes[!is.na(val$default) & !at(val$default)], collapse = " "),
    default_exact = sum(cert_df == "exact"), default_path = length(cert_df),
    default_worst = max(c(0, (val$default / opt - 1)), na.rm = TRUE),
    abess_at = if (is.null(ab)) NA else sum(at(val$abess)),
    abess_worst = if (is.null(ab)) NA else max(c(0, val$abess / opt - 1), na.rm = TRUE),
    leaps_at = sum(best <= opt * (1 + 1e-8)),
    stringsAsFactors = FALSE)
}

# Deviance of the unpenalised glm on `cols`, and kelvane's objective on the
# same scale: the mean negative log-likelihood (Poisson without log y!).
proof_glm_objective <- function(d, dev) {
  c0 <- if (d$family == "poisson") sum(ifelse(d$y > 0, d$y * log(d$y), 0) - d$y) else 0
  (dev / 2 - c0) / nrow(d$x)
}

# One logistic or Poisson design: kelvane's exact search on its default
# path, and per size its deviance against enumeration (every subset where
# p <= 15, else sizes 1 to 3 and p - 3 to p - 1).
proof_glm_one <- function(d) {
  n <- nrow(d$x); p <- ncol(d$x)
  ex <- proof_time(function() suppressWarnings(kelvane::fsa(d$x, d$y, family = d$family,
                                                            search = "exact")))
  f <- ex$value
  sizes <- sort(f$k[f$k < p])
  j <- match(sizes, f$k)
  cert <- f$convergence$certificate[j]
  gap <- f$convergence$gap[j]
  sup <- proof_kel_supports(f)[j]
  enum_sizes <- if (p <= 15) sizes else sizes[sizes <= 3 | sizes >= p - 3]
  t_enum <- cpu_seconds({
    en <- search_enumerate_sizes(d, enum_sizes)
  })
  kdev <- vapply(sup, function(cols) search_refit(d, cols), 0)
  e <- match(sizes, enum_sizes)
  best <- en[e]
  at <- !is.na(best) & kdev <= best + 1e-8 * abs(best)
  # the distance to the best, relative on kelvane's objective, against the gap
  obj <- proof_glm_objective(d, kdev)
  true_gap <- (obj - proof_glm_objective(d, best)) / abs(obj)
  open <- cert != "exact"
  data.frame(
    data = d$name, source = d$source, family = d$family, n = n, p = p, sizes = length(sizes),
    time = ex$time, proved = sum(!open), proved_sizes = paste(sizes[!open], collapse = " "),
    max_gap = if (any(open)) max(gap[open], na.rm = TRUE) else NA_real_,
    # the same distances relative to the deviance (the Poisson objective has
    # no saturated term, so its size, and the gap relative to it, is arbitrary)
    max_gap_dev = if (any(open)) max((gap * abs(obj) * 2 * n / kdev)[open], na.rm = TRUE) else NA_real_,
    gap_sizes = paste(sprintf("%d: %.2g%%", sizes[open], 100 * gap[open]), collapse = "; "),
    enumerated = length(enum_sizes), enum_time = t_enum,
    proved_checked = sum(!open & !is.na(best)),
    proved_ok = sum(!open & at),
    proved_wrong = paste(sizes[!open & !is.na(best) & !at], collapse = " "),
    open_at = sum(open & at), open_checked = sum(open & !is.na(best)),
    open_miss = paste(sizes[open & !is.na(best) & !at], collapse = " "),
    # a gap smaller than the support's distance to the best would be no bound
    gap_fails = paste(sizes[open & !is.na(best) & true_gap > gap + 1e-9], collapse = " "),
    stringsAsFactors = FALSE)
}

# The best deviance of each size in `sizes`, every subset of that size
# refitted (search_refit() of part (a)).
search_enumerate_sizes <- function(d, sizes) {
  p <- ncol(d$x)
  vapply(sizes, function(k) min(apply(utils::combn(p, k), 2, function(cols) search_refit(d, cols))), 0)
}

proof_ls <- function(peers, reps) {
  sets <- proof_ls_data(reps)
  do.call(rbind, lapply(sets, function(d) {
    r <- proof_ls_one(d, peers)
    say(sprintf("  %s (n = %d, p = %d): leaps %.2f s, exact %.2f s, %d of %d proved",
                d$name, r$n, r$p, r$leaps_time, r$exact_time, r$proved, r$sizes))
    r
  }))
}

proof_glm <- function(reps) {
  sets <- proof_glm_data(reps)
  do.call(rbind, lapply(sets, function(d) {
    r <- proof_glm_one(d)
    say(sprintf("  %s %s (p = %d): %.2f s, %d of %d proved", d$family, d$name, r$p, r$time,
                r$proved, r$sizes))
    r
  }))
}

proof_report <- function(s) {
  out <- character(0)
  if (!is.null(s$proof)) {
    r <- s$proof
    cell <- function(at, tot, miss) ifelse(nzchar(miss), sprintf("%d/%d (misses %s)", at, tot, miss),
                                            sprintf("%d/%d", at, tot))
    tab <- data.frame(
      data = r$data, n = r$n, p = r$p, sizes = sprintf("1-%d", pmin(r$top, r$p - 1L)),
      `leaps s` = sprintf("%.3f", r$leaps_time),
      `exact s` = sprintf("%.3f", r$exact_time),
      `exact / leaps` = sprintf("%.2f", r$exact_time / r$leaps_time),
      `proved` = sprintf("%d/%d", r$proved, r$sizes),
      `exact at the optimum` = cell(r$exact_at, r$sizes, r$exact_miss),
      `default s` = sprintf("%.3f", r$default_time),
      `default's "exact"` = sprintf("%d/%d", r$default_exact, r$default_path),
      `default at the optimum` = cell(r$default_at, r$default_sizes, r$default_miss),
      `default worst` = sprintf("+%.2g%%", 100 * r$default_worst),
      `abess s` = sprintf("%.3f", r$abess_time),
      `abess at the optimum` = sprintf("%d/%d", r$abess_at, r$sizes),
      `abess worst` = sprintf("+%.2g%%", 100 * r$abess_worst),
      check.names = FALSE)
    wrong <- r[nzchar(r$exact_wrong), ]
    faster <- sum(r$exact_time < r$leaps_time)
    out <- c(out, "### (d) Proofs on 20 to 40 columns: squared error against leaps and abess", "",
             "Real data sets with their squares (of the centred columns; binary columns have none) and",
             "products of centred columns: swiss and airquality (complete cases) with all squares and",
             "the 10 products of pairs; mtcars (mpg ~ .) with the squares and the products of `am`",
             "with the 7 non-binary columns other than gear, and once more with am:gear, a linear",
             "combination of the other columns (a singular design); UScrime (log y) with the squares;",
             "Boston with the squares, and with the squares and the 15 products of lstat, rm, dis,",
             "nox, ptratio and crim. Simulated: Toeplitz correlation 0.7 or 0.85 (rho^|i - j|), n = 60",
             "or 500, p = 20, 30 or 40, true columns 1, 5, 9, 13, 17 (those within p; coefficients",
             "1, -0.8, 0.6, -0.5, 0.4), noise for a signal-to-noise ratio of 2;",
             sprintf("%d data set(s) per setting.", s$proof_reps),
             "",
             "Every method fits the sizes of the default path up to 30 (`k` below): kelvane",
             "`fsa(x, y, k, search = \"exact\")`; `leaps::regsubsets(x, y, nvmax = max(k), method =",
             "\"exhaustive\", really.big = TRUE)`; `abess::abess(x, y, support.size = k)`; and kelvane's",
             "default `fsa(x, y)` on its own path (every size to 30 and, at p = 40, sizes 40 and 33;",
             "it proves sizes where at most 28 columns are free). Per size below p, a method is at the",
             "optimum when its support's residual sum of squares (lm with intercept) is within 1e-8",
             "(relative) of the best of leaps' support and all the methods' (leaps' was the best at",
             sprintf("%d of %d sizes). \"proved\": sizes `search = \"exact\"` certifies `\"exact\"`;",
                     sum(r$leaps_at), sum(r$sizes)),
             "\"worst\": the largest excess residual sum of squares over the optimum. CPU seconds of",
             "one run (the least of three where a run takes under a second).", "",
             md_table(tab), "",
             sprintf(paste("Totals: `search = \"exact\"` proves %d of %d sizes and is at the optimum at %d;",
                           "the default at %d of %d (%d of its %d path sizes certified \"exact\");",
                           "abess at %d of %d. CPU time of all %d designs: leaps %.1f s, exact %.1f s,",
                           "default %.2f s, abess %.2f s; the exact search is faster than leaps on %d of",
                           "%d designs."),
                     sum(r$proved), sum(r$sizes), sum(r$exact_at), sum(r$default_at), sum(r$default_sizes),
                     sum(r$default_exact), sum(r$default_path), sum(r$abess_at, na.rm = TRUE),
                     sum(r$sizes), nrow(r), sum(r$leaps_time), sum(r$exact_time), sum(r$default_time),
                     sum(r$abess_time, na.rm = TRUE), faster, nrow(r)),
             if (nrow(wrong)) sprintf("**Certified \"exact\" but not at the optimum:** %s.",
                                      paste(sprintf("%s at k = %s", wrong$data, wrong$exact_wrong),
                                            collapse = "; "))
             else "Every size certified \"exact\" is at the optimum.",
             "", PROOF_LS_TEXT, "",
             sprintf("Reproduce: `R_LIBS=.lib Rscript bench/run.R search --parts=proof --reps=%d`",
                     s$proof_reps), "")
  }
  if (!is.null(s$proof_glm)) {
    r <- s$proof_glm
    tab <- data.frame(
      data = r$data, family = r$family, n = r$n, p = r$p,
      `exact s` = sprintf("%.2f", r$time),
      proved = ifelse(nzchar(r$proved_sizes), sprintf("%d/%d (k = %s)", r$proved, r$sizes,
                                                      r$proved_sizes), sprintf("0/%d", r$sizes)),
      `largest gap` = ifelse(is.na(r$max_gap), "-", sprintf("%.2g%%", 100 * r$max_gap)),
      `on the deviance` = ifelse(is.na(r$max_gap_dev), "-", sprintf("%.2g%%", 100 * r$max_gap_dev)),
      `sizes enumerated` = ifelse(r$enumerated == r$sizes, "all", "1-3, p-3 to p-1"),
      `proved and at the optimum` = sprintf("%d/%d", r$proved_ok, r$proved_checked),
      `not proved, at the optimum` = ifelse(nzchar(r$open_miss),
        sprintf("%d/%d (misses %s)", r$open_at, r$open_checked, r$open_miss),
        sprintf("%d/%d", r$open_at, r$open_checked)),
      `enumeration s` = sprintf("%.1f", r$enum_time),
      check.names = FALSE)
    gaps <- data.frame(data = paste(r$family, r$data), `gap per size not proved` = r$gap_sizes,
                       check.names = FALSE)
    wrong <- r[nzchar(r$proved_wrong), ]
    bad_gap <- r[nzchar(r$gap_fails), ]
    out <- c(out, "### (d) Proofs of the logistic and Poisson losses on 15 to 20 columns", "",
             "Simulated: Toeplitz correlation 0.7, n = 200, p = 15 or 20, true columns 1, 5, 9, 13",
             "(and 17) with coefficients 1, -0.8, 0.6, -0.5 (0.4); logistic on the linear predictor,",
             sprintf("Poisson with mean exp(0.5 + 0.5 eta); %d data set(s) per setting.", s$proof_glm_reps),
             "Real: MASS::Pima.tr with the squares of its 7",
             "columns and glu:bmi (15 columns); birthwt (low ~ . - bwt, race a factor) with the squares",
             "of age, lwt, ptl, ftv and the products age:lwt, lwt:smoke (15); quine (Days ~ (Eth + Sex",
             "+ Age + Lrn)^2, Poisson, less the empty AgeF3:LrnSL column: 17). kelvane",
             "`fsa(x, y, family, search = \"exact\")` on its default path (every size from p down);",
             "the gap of a size not proved is its objective's relative distance above the lowest",
             "bound of the branches left open. The enumeration refits every subset of a size by glm",
             "(convergence to 1e-14): every size where p <= 15, sizes 1-3 and p-3 to p-1 otherwise.",
             "\"not proved, at the optimum\": enumerated sizes whose swap-optimal support is the best",
             "anyway. \"on the deviance\": the largest gap as a share of the size's deviance instead",
             "of kelvane's objective (the mean negative log-likelihood, for Poisson without log y!,",
             "whose size, and so the gap relative to it, depends on the counts' scale).", "",
             md_table(tab), "",
             if (nrow(wrong)) sprintf("**Proved but not at the optimum:** %s.",
                                      paste(sprintf("%s %s at k = %s", wrong$family, wrong$data,
                                                    wrong$proved_wrong), collapse = "; "))
             else "Every proved size that was enumerated is at the optimum.",
             if (nrow(bad_gap)) sprintf("**A gap below the true distance to the best:** %s.",
                                        paste(sprintf("%s %s at k = %s", bad_gap$family, bad_gap$data,
                                                      bad_gap$gap_fails), collapse = "; "))
             else "At every enumerated size not proved, the reported gap is at least the true distance to the best.",
             "", "Gaps per size not proved:", "", md_table(gaps), "",
             PROOF_GLM_TEXT, "",
             sprintf("Reproduce: `R_LIBS=.lib Rscript bench/run.R search --parts=proof_glm --reps=%d`",
                     s$proof_glm_reps), "")
  }
  out
}

# What the last run showed, written after reading it.
PROOF_LS_TEXT <- c(
  "What it shows. The exact search proves every size of every full-rank design, and each",
  "certified support is leaps' best. Its time is leaps': it runs leaps' exhaustive branch and",
  "bound on a (p + 1)-row system made from the cross-products, and that search, not n, sets",
  "the cost (leaps 0.06 to 0.19 s at p = 30, 8.7 to 39 s at p = 40 with sizes to 30); the ratio",
  "exact / leaps is 0.8 to 1.3 at p = 40, the spread of one run each on a shared machine (the",
  "same Toeplitz 0.85, n = 60, p = 40 design took 37.8 s against leaps' 39.6 s in an earlier run).",
  "On 20 to 25 columns leaps needs a few milliseconds and the annealing and exchanges before",
  "the proof (15 to 60 ms) make the exact path several times slower, at 0.02 to 0.06 s. The",
  "default proves every size only up to 28 free columns: on UScrime (29 columns, 47 rows) and",
  "the p = 30 designs it stops at swap-optimal supports and misses the optimum at up to",
  "8 sizes (+5.1% at most), where the proof would cost 0.1 to 0.25 s; at p = 40 it misses by up",
  "to +12% (Toeplitz 0.85, n = 60) in 0.03 to 0.05 s. abess is at the optimum at about",
  "two sizes in five, up to +56% off. The aliased mtcars design (am:gear a combination of",
  "other columns) is the one where the proof fails: its cross-products are singular, so the",
  "exact search falls back to its own branch and bound, proves 6 sizes of 25 within its",
  "budget in 1.2 s, and misses 3 sizes by up to 2.4% while leaps, which drops the dependent",
  "column, takes 0.06 s.")
PROOF_GLM_TEXT <- c(
  "What it shows. The branch and bound of the logistic and Poisson losses stops on its",
  "budget (1000 Newton fits, 0.25 to 0.5 s) and proves 4 to 8 of 14 to 19 sizes per design:",
  "the largest two to five and the smallest two or three (a node's Newton fit stops once a",
  "lower bound of its minimum settles what the search does with it, which closes the small",
  "sizes' many nodes). Every proved size that could be checked is the best, and every gap",
  "bounds the true distance; but the gaps are loose. Where every subset was enumerated, the",
  "swap-optimal supports of the sizes not proved are the best at all but one size (k = 11",
  "of the first logistic Toeplitz design with p = 15, gap 0.25%), so the",
  "distance the gaps allow (up to 12% on the logistic designs) is almost all in the",
  "bound. The widest gaps are at the smallest sizes not proved (3 to 5). The Poisson gaps",
  "relative to the objective reach 42% where the objective is near 0; relative to the",
  "deviance (column \"on the deviance\") they are 7.6 to 20%, and quine's 2.1% is 12%: a gap",
  "relative to the Poisson objective does not say how far the fit may be from the best.")
