# The CPU time of cross-validation: cv_fsa() at its defaults (the size tuned
# with the ridge grid), cv_fsa(ridge = 0) (the size alone) and cv.glmnet() at
# its defaults, on the same 10 folds, on the real data sets of the prediction
# benchmark (bench/realdata.R, full data), a large sparse binomial design, a
# design of many one-hot factor levels and two survival data sets. Sourced by
# bench/run.R after common.R, peers.R and realdata.R.

# ---- data sets ------------------------------------------------------------------

# Each loader returns list(family, x, y, source); y is 0/1 for binomial and a
# two-column matrix (time, status) for cox, which both packages take.
cvspeed_sets <- function() {
  real <- lapply(realdata_sets(), function(load) function() {
    d <- load()
    list(family = d$family, x = d$x, y = d$y, source = d$source)
  })
  surv_y <- function(time, status) cbind(time = as.numeric(time), status = as.numeric(status))
  c(real, list(
    sparse_binomial = function() {
      set.seed(59001)
      n <- 20000; p <- 5000
      x <- Matrix::rsparsematrix(n, p, 0.005, rand.x = stats::rnorm)
      support <- round(seq(1, p, length.out = 10))
      eta <- as.numeric(x[, support] %*% rep(c(2, -2), 5))
      list(family = "binomial", x = x, y = stats::rbinom(n, 1, stats::plogis(eta)),
           source = sprintf("simulated: Matrix::rsparsematrix, %d x %d, density 0.5%%, 10 true features (+-2)", n, p))
    },
    factors = function() {
      set.seed(59002)
      n <- 5000
      levels <- c(12, 16, 20, 28, 36, 44, 52, 60)
      d <- as.data.frame(lapply(stats::setNames(levels, paste0("f", seq_along(levels))),
                                function(l) factor(sample.int(l, n, replace = TRUE), levels = seq_len(l))))
      # the response depends on five levels of four factors
      mu <- 1.0 * (d$f1 == 2) - 1.0 * (d$f3 == 5) + 1.5 * (d$f5 == 7) + 1.0 * (d$f8 == 10) -
        0.8 * (d$f8 == 20)
      x <- Matrix::sparse.model.matrix(~ ., d)
      list(family = "gaussian", x = x[, colnames(x) != "(Intercept)"], y = mu + stats::rnorm(n),
           source = sprintf("simulated: 8 factors of %s levels, one-hot (Matrix::sparse.model.matrix), 5 levels with effects, noise sd 1",
                            paste(levels, collapse = ", ")))
    },
    lung = function() {
      d <- stats::na.omit(survival::lung[, -1])
      x <- stats::model.matrix(~ . - time - status, d)[, -1]
      list(family = "cox", x = x, y = surv_y(d$time, d$status - 1),
           source = "survival::lung (complete cases, inst left out)")
    },
    flchain = function() {
      # chapter (cause of death) is known only for the deaths: left out
      d <- survival::flchain
      d$chapter <- NULL
      d <- stats::na.omit(d)
      d <- d[d$futime > 0, ]
      d$flc.grp <- factor(d$flc.grp)
      x <- stats::model.matrix(~ . - futime - death, d)[, -1]
      list(family = "cox", x = x, y = surv_y(d$futime, d$death),
           source = "survival::flchain (complete cases without chapter, futime > 0, flc.grp as factor)")
    }))
}

# ---- timing -------------------------------------------------------------------------

# One call, timed by cpu_seconds() (process user + system time, children
# included), with its warnings kept instead of printed.
cvspeed_call <- function(fun) {
  warn <- character(0)
  t <- cpu_seconds(res <- withCallingHandlers(fun(), warning = function(w) {
    warn <<- c(warn, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  list(time = t, res = res, warn = unique(warn))
}

# The three methods on one data set with the given folds; cv_fsa() starts
# from the same seed each time (its fold fits draw seeds from it).
cvspeed_methods <- function(d, foldid) {
  list(
    fsa = function() { set.seed(1); kelvane::cv_fsa(d$x, d$y, family = d$family, foldid = foldid) },
    fsa0 = function() { set.seed(1); kelvane::cv_fsa(d$x, d$y, family = d$family, foldid = foldid, ridge = 0) },
    glmnet = function() glmnet::cv.glmnet(d$x, d$y, family = d$family, foldid = foldid))
}

# What the report shows of a finished call besides its time.
cvspeed_info <- function(method, res) {
  switch(method,
    fsa = list(k_min = res$k.min, sizes = length(res$k), ridges = max(1L, length(res$ridge)),
               ridge_factor = if (is.null(res$ridge)) 0 else
                 kelvane:::fsa_ridge_factors[match(res$ridge.min, res$ridge)]),
    fsa0 = list(k_min0 = res$k.min),
    glmnet = list(glmnet_nzero = unname(res$nzero[res$index["min", 1]]), lambdas = length(res$lambda)))
}

# One method on one data set, in a child R process of its own: one warm-up
# call on a small part of the data (up to 500 rows and 50 columns that vary
# there, same family and storage), so that the timed calls do not pay for
# loading and first use, then `runs` timed calls. The child notes in a file
# when each call starts (its CPU time then) and saves its results after each
# call; a call whose CPU time passes `cap` seconds is stopped (the child is
# killed), so that one very slow call cannot hold up the run: its time is
# then reported as more than the cap.
cvspeed_child <- function(d, foldid, method, runs, cap) {
  progress <- tempfile("cvspeed-progress"); result <- tempfile("cvspeed-result", fileext = ".rds")
  on.exit(unlink(c(progress, result)))
  child <- function(bdir, d, foldid, method, runs, progress, result) {
    options(kelvane.bench_dir = bdir)
    for (f in c("common.R", "peers.R", "realdata.R", "cvspeed.R")) source(file.path(bdir, f))
    mark <- function() {
      t <- proc.time()
      cat("start", t[["user.self"]] + t[["sys.self"]], "\n", file = progress, append = TRUE)
    }
    n <- nrow(d$x)
    set.seed(2)
    rows <- if (n > 500) sort(sample.int(n, 500)) else seq_len(n)
    xs <- as.matrix(d$x[rows, , drop = FALSE])
    cols <- utils::head(which(apply(xs, 2, function(v) length(unique(v)) > 1)), 50)
    ds <- list(family = d$family, x = d$x[rows, cols, drop = FALSE],
               y = if (is.matrix(d$y)) d$y[rows, , drop = FALSE] else d$y[rows])
    mark()
    warm <- tryCatch({ cvspeed_call(cvspeed_methods(ds, foldid[rows])[[method]]); "" },
                     error = function(e) conditionMessage(e))
    out <- list(times = numeric(0), warm = warm)
    for (r in seq_len(runs)) {
      mark()
      o <- cvspeed_call(cvspeed_methods(d, foldid)[[method]])
      out$times <- c(out$times, o$time)
      out$info <- cvspeed_info(method, o$res)
      out$warn <- o$warn
      saveRDS(out, result)
    }
    out
  }
  proc <- callr::r_bg(child, args = list(bench_dir(), d, foldid, method, runs, progress, result),
                      libpath = .libPaths(), supervise = TRUE)
  stopped <- FALSE
  while (proc$is_alive()) {
    Sys.sleep(0.5)
    l <- if (file.exists(progress)) utils::tail(readLines(progress, warn = FALSE), 1) else character(0)
    if (length(l) && cvspeed_cpu(proc$get_pid()) - as.numeric(sub("^start ", "", l)) > cap) {
      proc$kill()
      stopped <- TRUE
    }
  }
  err <- if (stopped) NULL else tryCatch({ proc$get_result(); NULL }, error = function(e) {
    m <- conditionMessage(if (!is.null(e$parent)) e$parent else e); if (nzchar(m)) m else "the child failed"
  })
  out <- if (file.exists(result)) readRDS(result) else list(times = numeric(0))
  out$stopped <- stopped
  out$error <- err
  out
}

# CPU seconds (user + system) used so far by the process `pid`, from
# /proc/PID/stat (fields 14 and 15, in clock ticks).
cvspeed_cpu <- function(pid) {
  st <- tryCatch(suppressWarnings(readLines(sprintf("/proc/%d/stat", pid), warn = FALSE)),
                 error = function(e) "")
  f <- strsplit(sub("^.*\\) ", "", st), " ")[[1]]
  if (length(f) < 13) return(0)
  (as.numeric(f[12]) + as.numeric(f[13])) / cvspeed_ticks
}
cvspeed_ticks <- tryCatch(as.numeric(system("getconf CLK_TCK", intern = TRUE)), error = function(e) 100)

# The three methods on one data set, one after the other, each in its own
# child process (cvspeed_child()), on the same folds.
cvspeed_one <- function(name, d, runs = 2L, cap = 150, seed = 59000L) {
  set.seed(seed + match(name, names(cvspeed_sets())))
  foldid <- sample(rep(seq_len(10), length.out = nrow(d$x)))
  out <- lapply(c(fsa = "fsa", fsa0 = "fsa0", glmnet = "glmnet"), function(m) {
    r <- cvspeed_child(d, foldid, m, runs, cap)
    say(sprintf("    %s: %s", m, cvspeed_cell(r, cap)))
    r
  })
  info <- c(list(k_min = NA, sizes = NA, ridges = NA, ridge_factor = NA), list(k_min0 = NA),
            list(glmnet_nzero = NA, lambdas = NA))
  for (r in out) info[names(r$info)] <- r$info
  best <- vapply(out, function(r) if (length(r$times)) min(r$times) else NA_real_, 0)
  notes <- unlist(lapply(names(out), function(m) {
    r <- out[[m]]
    c(if (length(r$warn)) sprintf("%s: %s", m, paste(r$warn, collapse = "; ")),
      if (!is.null(r$error)) sprintf("%s failed: %s", m, r$error),
      if (nzchar(r$warm %||% "")) sprintf("%s warm-up failed: %s", m, r$warm))
  }))
  data.frame(data = name, family = d$family, n = nrow(d$x), p = ncol(d$x),
             storage = if (inherits(d$x, "sparseMatrix")) "sparse" else "dense",
             fsa = best[["fsa"]], fsa0 = best[["fsa0"]], glmnet = best[["glmnet"]],
             fsa_cell = cvspeed_cell(out$fsa, cap), fsa0_cell = cvspeed_cell(out$fsa0, cap),
             glmnet_cell = cvspeed_cell(out$glmnet, cap),
             fsa_runs = cvspeed_runs(out$fsa, cap), fsa0_runs = cvspeed_runs(out$fsa0, cap),
             glmnet_runs = cvspeed_runs(out$glmnet, cap),
             as.data.frame(info), load = cvspeed_load(),
             notes = if (length(notes)) paste(notes, collapse = " | ") else "",
             source = d$source, commit = bench_commit(), stringsAsFactors = FALSE)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The least time of a method's calls, "> cap" when its first call was stopped.
cvspeed_cell <- function(r, cap) {
  if (length(r$times)) sprintf("%.3f", min(r$times))
  else if (isTRUE(r$stopped)) sprintf("> %g (stopped)", cap)
  else "failed"
}
cvspeed_runs <- function(r, cap) {
  paste(c(sprintf("%.3f", r$times), if (isTRUE(r$stopped)) sprintf("> %g (stopped)", cap)), collapse = " ")
}

cvspeed_load <- function() {
  tryCatch(as.numeric(scan("/proc/loadavg", what = "", n = 1, quiet = TRUE)), error = function(e) NA_real_)
}

# ---- the section --------------------------------------------------------------------

# With add, the data sets run replace their rows in the saved results and
# the others are kept (each row records the commit it was measured at).
bench_cvspeed <- function(sets = names(cvspeed_sets()), runs = 2L, cap = 150, add = FALSE) {
  loaders <- cvspeed_sets()
  bad <- setdiff(sets, names(loaders))
  if (length(bad)) stop("cvspeed: unknown data set(s) ", paste(bad, collapse = ", "), "; choose from ",
                        paste(names(loaders), collapse = ", "), call. = FALSE)
  if (!requireNamespace("glmnet", quietly = TRUE)) stop("cvspeed needs glmnet", call. = FALSE)
  rds <- file.path(bench_dir(), "results", "59-cvspeed.rds")
  say("cross-validation time:", length(sets), "data sets, the least of", runs,
      "calls per method, calls stopped after", cap, "CPU s")
  rows <- list()
  if (add && file.exists(rds)) {
    old <- readRDS(rds)$results
    if (is.null(old$commit)) old$commit <- "earlier"
    rows <- split(old, old$data)
  }
  for (nm in sets) {
    d <- loaders[[nm]]()
    say(sprintf("  %s (%s, n = %d, p = %d)", nm, d$family, nrow(d$x), ncol(d$x)))
    rows[[nm]] <- cvspeed_one(nm, d, runs, cap)
    rows <- rows[intersect(names(loaders), names(rows))]
    # saved after every data set, so that an interrupted run keeps what it measured
    saveRDS(list(results = do.call(rbind, unname(rows)), runs = runs, cap = cap,
                 glmnet = as.character(utils::packageVersion("glmnet")),
                 all = all(names(loaders) %in% names(rows))),
            rds)
  }
  saved <- readRDS(rds)
  write_section("59-cvspeed", cvspeed_report(saved))
  invisible(saved)
}

cvspeed_report <- function(s) {
  res <- s$results
  gm <- function(v) exp(mean(log(v)))
  # a stopped call gives a lower bound: the cap
  ratio_cell <- function(t) ifelse(is.na(t), sprintf("> %.1f", s$cap / res$glmnet), sprintf("%.2f", t / res$glmnet))
  tab <- data.frame(data = res$data, family = res$family, n = res$n, p = res$p, storage = res$storage,
                    `cv_fsa CPU s` = res$fsa_cell, `cv_fsa(ridge = 0) CPU s` = res$fsa0_cell,
                    `cv.glmnet CPU s` = res$glmnet_cell,
                    `ratio cv_fsa / cv.glmnet` = ratio_cell(res$fsa),
                    `ratio ridge = 0 / cv.glmnet` = ratio_cell(res$fsa0),
                    `cv_fsa k.min (ridge.min factor)` = ifelse(is.na(res$k_min), "-",
                      sprintf("%s (%s)", res$k_min, as.character(res$ridge_factor))),
                    `ridge = 0 k.min` = ifelse(is.na(res$k_min0), "-", as.character(res$k_min0)),
                    `cv.glmnet nonzero at lambda.min` = res$glmnet_nzero,
                    check.names = FALSE)
  runs_tab <- data.frame(data = res$data, `cv_fsa calls` = res$fsa_runs,
                         `ridge = 0 calls` = res$fsa0_runs, `cv.glmnet calls` = res$glmnet_runs,
                         `cv_fsa path: sizes x ridge values` = ifelse(is.na(res$sizes), "-",
                           sprintf("%s x %s", res$sizes, res$ridges)),
                         `cv.glmnet lambdas` = res$lambdas,
                         `load average after the data set` = sprintf("%.1f", res$load),
                         check.names = FALSE)
  sets <- unique(res[, c("data", "family", "source")])
  noted <- res[nzchar(res$notes), ]
  summary_line <- function(t, what) {
    ok <- !is.na(t) & !is.na(res$glmnet)
    r <- t[ok] / res$glmnet[ok]
    if (!any(ok)) return(sprintf("%s: no call finished.", what))
    sprintf("%s: %.2f times cv.glmnet's CPU time (geometric mean over the %d data sets where it finished; from %.2f to %.2f), faster on %d%s.",
            what, gm(r), sum(ok), min(r), max(r), sum(r < 1),
            if (any(!ok)) sprintf("; stopped after %g CPU s on %s", s$cap, paste(res$data[!ok], collapse = ", ")) else "")
  }
  c("## Cross-validation time against glmnet", "",
    "CPU seconds of one whole 10-fold cross-validation, full-data fit included, with the same",
    "`foldid` for every call on a data set (drawn at random per data set, seeded):",
    "`cv_fsa(x, y, family, foldid)` at its defaults (the default path of sizes, tuned together",
    "with the default ridge grid of 6 values: every fold anneals once and searches the supports",
    "of every ridge value), `cv_fsa(..., ridge = 0)`",
    sprintf("(the size alone, one path per fold) and `glmnet::cv.glmnet(x, y, family, foldid)` (glmnet %s,", s$glmnet),
    "its defaults: 100 lambdas or fewer where the path stops early).", "",
    "Each method runs on each data set in a fresh R process of its own: first one warm-up call on",
    "a part of the data (up to 500 random rows and the first 50 columns that vary in them; same",
    sprintf("family and storage), then %d timed calls on the whole data; the table shows the least.", s$runs),
    "A time is the process CPU time of the call (user + system, `system.time()`; the folds run one",
    "after the other in that process: future's default sequential plan, glmnet's `parallel = FALSE`).",
    sprintf("A call still running after %g CPU seconds is stopped (its process killed) and shown as", s$cap),
    "\"> cap (stopped)\", its ratio as a lower bound; the remaining calls of that method are then",
    "skipped. Ratios above 1: kelvane is slower. The machine (2 cores) was shared with other",
    "developers' builds and tests; CPU time is not inflated by waiting for a core, but it still grows",
    "under cache and memory contention.", "",
    if (isTRUE(s$all)) c("Data sets: the nine of \"Prediction on real data\" plus spam (the full data, no split), a",
                         "sparse simulated binomial design, a design of one-hot factor levels and two survival data sets:", "")
    else c("Data sets (a subset, `--sets`):", ""),
    md_table(sets), "",
    md_table(tab), "",
    summary_line(res$fsa, "cv_fsa()'s default"),
    summary_line(res$fsa0, "With `ridge = 0`"),
    "The ridge.min factor is the chosen multiple of the null model's curvature on the default grid",
    "(0, 0.01, 0.03, 0.1, 0.3, 1; see `?cv_fsa`).", "",
    "Every timed call (CPU s), the size of the fitted paths and the load average:", "",
    md_table(runs_tab), "",
    if (nrow(noted)) c("Warnings and failures of the calls:", "", paste0("- ", noted$data, ": ", noted$notes), ""),
    if (!is.null(res$commit) && length(unique(res$commit)) > 1) {
      by <- split(res$data, res$commit)
      c(paste0("Rows measured at different commits (`--add`): ",
               paste(sprintf("%s: %s", names(by), vapply(by, paste, "", collapse = ", ")),
                     collapse = "; "), "."), "")
    },
    "Reproduce: `R_LIBS=.lib Rscript bench/run.R cvspeed` (`--sets=A,B` runs only those data sets,",
    "`--add` keeps the saved rows of the others, `--cap=SECONDS` sets the limit of a call).", "")
}
