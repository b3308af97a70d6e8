# The default path on tall designs against glmnet's default path: CPU time of
# `fsa(x, y)` (its default sizes plus the true size 10) and of
# `glmnet::glmnet(x, y)` (100 lambdas), the faster of two fits each, and the
# true-positive rate of kelvane's size-10 support and of glmnet's first
# lambda with at least 10 non-zero coefficients. Gaussian and binomial responses on dense designs
# (n = 1e4, 2e4, 1e5; p = 1000; Toeplitz correlation 0.3) and a sparse one
# (n = 1e5, p = 1e4, 0.1% stored). With --before=LIB, the same kelvane fits
# also run in a child process against the build in LIB (the engine before a
# change), on the same data and timed the same way; with --blas=FILE, in a
# child process that loads the BLAS library FILE in place of R's own.

tall_designs <- function() {
  data.frame(design = c("dense", "dense", "dense", "sparse"),
             n = c(1e4, 2e4, 1e5, 1e5), p = c(1e3, 1e3, 1e3, 1e4),
             stringsAsFactors = FALSE)
}

# Ten true features spread over the columns, coefficients 1; gaussian noise
# for a signal-to-noise ratio of 3; binomial responses from the signal
# scaled to norm 2 (as in the peer comparison).
tall_data <- function(design, n, p, family, seed) {
  set.seed(seed)
  n <- as.integer(n); p <- as.integer(p)
  x <- if (design == "sparse") {
    Matrix::rsparsematrix(n, p, 0.001, rand.x = stats::rnorm)
  } else {
    x <- matrix(stats::rnorm(n * p), n, p)
    r <- 0.3; s <- sqrt(1 - r^2)
    for (j in 2:p) x[, j] <- r * x[, j - 1] + s * x[, j]
    x
  }
  support <- unique(round(seq(1, p, length.out = 10)))
  f <- as.numeric(x[, support] %*% rep(1, length(support)))
  y <- switch(family,
    gaussian = f + stats::rnorm(n, sd = sqrt(stats::var(f) / 3)),
    binomial = as.numeric(stats::runif(n) < stats::plogis(f * 2 / sqrt(length(support)))))
  list(x = x, y = y, support = support, family = family)
}

tall_k <- function(n, p) sort(unique(c(kelvane:::fsa_default_k(n, p), 10L)), decreasing = TRUE)

# The kelvane fit, timed, with the CPU time of its annealing (the calls of
# the native fit routine, through call_fit_routine()); written to run in a
# child process as well.
tall_kelvane <- function(d, k) {
  ns <- asNamespace("kelvane")
  acc <- new.env()
  acc$t <- 0
  suppressMessages(trace("call_fit_routine", where = ns, print = FALSE,
    tracer = quote(.t0 <- proc.time()),
    exit = bquote({
      .dt <- proc.time() - .t0
      assign("t", get("t", envir = .(acc)) + .dt[[1]] + .dt[[2]], envir = .(acc))
    })))
  on.exit(suppressMessages(untrace("call_fit_routine", where = ns)))
  st <- system.time(f <- kelvane::fsa(d$x, d$y, family = d$family, k = k))
  sel <- as.integer(f$selected[["k10"]])
  list(time = st[["user.self"]] + st[["sys.self"]], anneal = acc$t, sel = sel,
       tpr = mean(d$support %in% sel))
}

# The faster of two runs of `run` (the machine is shared, and a first fit
# also pays for touching fresh memory).
tall_faster <- function(run) {
  a <- run()
  b <- run()
  if (b$time < a$time) b else a
}

tall_glmnet <- function(d) {
  t <- cpu_seconds(f <- glmnet::glmnet(d$x, d$y, family = d$family))
  j <- which(f$df >= 10)[1]
  sel <- if (is.na(j)) integer(0) else which(as.numeric(f$beta[, j]) != 0)
  list(time = t, df = length(sel), tpr = mean(d$support %in% sel))
}

# The kelvane fits of tall_kelvane(), the faster of two, in a child process
# on the data in file `f`: with the library path `lib` first, or with the
# BLAS library `blas` preloaded.
tall_child <- function(f, k, lib = NULL, blas = NULL) {
  callr::r(function(f, k, run) {
    loadNamespace("kelvane")
    d <- readRDS(f)
    r <- run(d, k)
    r2 <- run(d, k)
    if (r2$time < r$time) r <- r2
    r$blas <- unname(extSoftVersion()["BLAS"])
    r
  }, args = list(f = f, k = k, run = tall_kelvane),
  libpath = c(lib, .libPaths()),
  env = c(callr::rcmd_safe_env(), if (!is.null(blas)) c(LD_PRELOAD = blas)))
}

bench_tall <- function(before = NULL, before_desc = before, blas = NULL) {
  if (!requireNamespace("glmnet", quietly = TRUE)) stop("the tall section needs glmnet", call. = FALSE)
  g <- tall_designs()
  rows <- list()
  for (i in seq_len(nrow(g))) {
    for (fam in c("gaussian", "binomial")) {
      say("tall:", fam, g$design[i], g$n[i], "x", g$p[i])
      d <- tall_data(g$design[i], g$n[i], g$p[i], fam, 100L + i)
      k <- tall_k(g$n[i], g$p[i])
      kv <- tall_faster(function() tall_kelvane(d, k))
      gl <- tall_faster(function() tall_glmnet(d))
      old <- other <- NULL
      if (!is.null(before) || !is.null(blas)) {
        f <- tempfile(fileext = ".rds")
        saveRDS(d, f)
        if (!is.null(before)) old <- tall_child(f, k, lib = before)
        if (!is.null(blas)) other <- tall_child(f, k, blas = blas)
        unlink(f)
        # a library that did not load leaves the child on R's own BLAS
        if (!is.null(other) && !identical(normalizePath(other$blas), normalizePath(blas))) {
          stop("the child process runs on ", other$blas, ", not on ", blas, call. = FALSE)
        }
      }
      rows[[length(rows) + 1]] <- data.frame(
        family = fam, design = g$design[i], n = g$n[i], p = g$p[i],
        kelvane = kv$time, anneal = kv$anneal, before = if (is.null(old)) NA else old$time,
        other_blas = if (is.null(other)) NA else other$time, glmnet = gl$time,
        tpr_kelvane = kv$tpr, tpr_glmnet = gl$tpr, glmnet_df = gl$df,
        same_support = if (is.null(old)) NA else identical(old$sel, kv$sel))
      rm(d); gc()
    }
  }
  res <- do.call(rbind, rows)
  saveRDS(res, file.path(bench_dir(), "results", "62-tall.rds"))
  tab <- data.frame(
    family = res$family,
    design = sprintf("%s %g x %g", res$design, res$n, res$p),
    `kelvane (s)` = round(res$kelvane, 2),
    `of it annealing (s)` = round(res$anneal, 2),
    check.names = FALSE)
  if (!is.null(before)) {
    tab[["kelvane before (s)"]] <- round(res$before, 2)
    tab[["same size-10 support"]] <- ifelse(res$same_support, "yes", "no")
  }
  if (!is.null(blas)) {
    tab[[sprintf("kelvane on %s (s)", blas_name(blas))]] <- round(res$other_blas, 2)
  }
  tab[["glmnet (s)"]] <- round(res$glmnet, 2)
  tab[["kelvane / glmnet"]] <- round(res$kelvane / res$glmnet, 2)
  tab[["TPR kelvane"]] <- res$tpr_kelvane
  tab[["TPR glmnet"]] <- res$tpr_glmnet
  tab[["glmnet df"]] <- res$glmnet_df
  write_section("62-tall", c(
    "## Tall designs: the default path against glmnet's", "",
    sprintf("Run on %s. CPU seconds, the faster of two fits in one process: `fsa(x, y, family)` with its", format(Sys.Date())),
    "default path (every size from 30 down to 1 and 100, 78, 62, 48, 38; the annealing visits",
    "100, 62, 38, 23, 14, 8, 5, 3, 1) plus the true size 10, the support search included (the",
    "default `search = \"auto\"`: swap-optimal supports up to where the path stops improving by",
    "more than noise, a screen of the 20 best-scored columns above),",
    "and `glmnet::glmnet(x, y, family)` with its default path of 100 lambdas. TPR: the share of the",
    "10 true features in kelvane's size-10 support and in glmnet's first lambda with at least 10",
    "non-zero coefficients (glmnet df: how many it has there). Dense designs: Toeplitz correlation",
    "0.3, coefficients 1, SNR 3 for the gaussian response; sparse: `Matrix::rsparsematrix` with",
    "0.1% of the entries stored. The gaussian default path runs its later epochs on the Gram matrix",
    "of the active columns (the squared-error families only). On dense designs of up to 1536",
    "columns, the other full-data epochs and the step bound's power iterations take fused passes",
    "over blocks of 32 rows. Of it annealing: the CPU time of that fit's calls of the native fit",
    "routine; the rest is the support search (first refits, exchanges, proofs) and the fit object.",
    if (!is.null(before)) c(sprintf(paste("kelvane before: the build given by --before (%s), the faster",
                                          "of two fits in a child process on the same data."),
                                    before_desc)),
    if (!is.null(blas)) c(sprintf(paste("kelvane on %s: the same fits in a child process that loads the BLAS",
                                        "library %s (LD_PRELOAD) in place of R's own (%s, in the other columns);",
                                        "glmnet does not use the BLAS."),
                                  blas_name(blas), blas, unname(extSoftVersion()["BLAS"]))),
    "",
    md_table(tab), ""))
  invisible(res)
}
