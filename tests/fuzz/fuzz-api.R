# Hostile-input harness for kelvane's R interface.
#
# Case i of seed s starts from a valid call of one of the callers in
# `api_callers` (fsa(), cv_fsa(), predict(), coef(), plot(), summary(),
# print() and the cross-validation methods, fsa_schedule(), plot_schedule())
# on a small data set, then replaces one or two arguments by malformed or
# extreme values: non-finite and extreme numbers, wrong types, lengths and
# classes, empty and one-row designs, constant and duplicated columns,
# degenerate responses, huge or fractional k, bad weights, offsets and newx.
# api_case(i, s) gives the same case every time.
#
# Each case runs in a forked child (parallel::mcparallel) under a timeout, so
# a crash or a hang ends only that child, and is classified as
#   "error"       - a clean R error whose message names an argument (pass),
#   "result"      - a result whose numbers are all finite (pass),
#   "warning"     - a finite result with a warning (pass),
#   "unclear"     - an R error whose message names no argument (report),
#   "nonfinite"   - a result holding NA/NaN/Inf without any warning (fail),
#   "crash"       - the child died (fail),
#   "hang"        - the child was killed by the timeout (fail).
# To cover a new method, add an entry to `api_callers`: the arguments of a
# valid call (`args`), how to run it (`run`, given the fit arguments and the
# call arguments) and how likely it is drawn (`weight`).

api_pick <- function(xs) xs[[sample.int(length(xs), 1L)]]

# --- valid starting points ---------------------------------------------------

api_families <- c("gaussian", "binomial", "poisson", "multinomial", "mgaussian", "cox")

api_response <- function(family, n) {
  switch(family,
         gaussian = rnorm(n),
         binomial = factor(rep_len(c("no", "yes"), n)[sample.int(n)]),
         poisson = rpois(n, 2),
         multinomial = factor(rep_len(c("a", "b", "c"), n)[sample.int(n)]),
         mgaussian = matrix(rnorm(2 * n), n, 2, dimnames = list(NULL, c("r1", "r2"))),
         cox = cbind(time = rexp(n), status = rep_len(c(1, 1, 0), n)))
}

# Arguments of a valid small fit.
api_base_fit <- function() {
  family <- sample(api_families, 1, prob = c(3, 2, 2, 1, 1, 1))
  n <- api_pick(list(12L, 20L, 30L))
  p <- api_pick(list(2L, 3L, 5L, 8L))
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
  list(x = x, y = api_response(family, n), family = family,
       k = sort(unique(c(min(2L, p), 1L)), decreasing = TRUE), n_iter = 20)
}

# --- the callers -------------------------------------------------------------

api_fit <- function(f) do.call(kelvane::fsa, f)
api_cv <- function(f) do.call(kelvane::cv_fsa, c(f, list(nfolds = 3)))
api_on_device <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expr
}

# args(f): the valid call arguments given the fit arguments f.
# run(f, a): the call; f are the fit arguments, a the call arguments.
api_callers <- list(
  fsa = list(weight = 5, args = function(f) list(),
             run = function(f, a) api_fit(f)),
  cv_fsa = list(weight = 2, args = function(f) list(nfolds = 3, foldid = NULL,
                                                   type.measure = "default"),
                run = function(f, a) do.call(kelvane::cv_fsa, c(f, a))),
  predict = list(weight = 3,
                 args = function(f) list(newx = f$x[1:3, , drop = FALSE], k = NULL,
                                         type = "link", newoffset = NULL),
                 run = function(f, a) do.call(stats::predict, c(list(api_fit(f)), a))),
  coef = list(weight = 1.5, args = function(f) list(k = NULL),
              run = function(f, a) do.call(stats::coef, c(list(api_fit(f)), a))),
  plot = list(weight = 1, args = function(f) list(type = "path", label = FALSE),
              run = function(f, a) {
                api_on_device(do.call(graphics::plot, c(list(api_fit(f)), a)))
                NULL
              }),
  summary = list(weight = 1, args = function(f) list(),
                 run = function(f, a) {
                   s <- summary(api_fit(f))
                   utils::capture.output(print(s))
                   s
                 }),
  print = list(weight = 0.5, args = function(f) list(digits = 3),
               run = function(f, a) {
                 utils::capture.output(do.call(print, c(list(api_fit(f)), a)))
                 NULL
               }),
  predict_cv = list(weight = 1,
                    args = function(f) list(newx = f$x[1:3, , drop = FALSE], k = "k.1se"),
                    run = function(f, a) do.call(stats::predict, c(list(api_cv(f)), a))),
  coef_cv = list(weight = 0.5, args = function(f) list(k = "k.min"),
                 run = function(f, a) do.call(stats::coef, c(list(api_cv(f)), a))),
  plot_cv = list(weight = 0.5, args = function(f) list(),
                 run = function(f, a) {
                   api_on_device(do.call(graphics::plot, c(list(api_cv(f)), a)))
                   NULL
                 }),
  fsa_schedule = list(weight = 1,
                      args = function(f) list(epochs = 0:20, n_iter = 20, k = 3,
                                              start_size = 50, schedule = "inverse",
                                              mu = 10, decay = 0.9),
                      run = function(f, a) do.call(kelvane::fsa_schedule, a)),
  plot_schedule = list(weight = 0.5,
                       args = function(f) list(n_iter = 20, k = 3, start_size = 50, mu = 10,
                                               decay = 0.9),
                       run = function(f, a) {
                         api_on_device(do.call(kelvane::plot_schedule, a))
                       })
)

# Callers that do not fit a model: only their call arguments are mutated.
api_no_fit <- c("fsa_schedule", "plot_schedule")

# --- hostile values ------------------------------------------------------------

# Values wrong for nearly any argument.
api_hostile_any <- function() {
  api_pick(list(NULL, NA, NaN, Inf, -Inf, 1e308, -1e308, 1e-320, 0, -1, 0.5, 2^31, "a",
                c(1, 2), numeric(0), character(0), list(), list(1), TRUE, 1i,
                function() 1, quote(x), new.env(), factor("a"), data.frame(a = 1:2),
                matrix(1:4, 2), structure(1, class = "foo")))
}

# A design derived from x (a valid numeric matrix): returns list(value, label).
api_hostile_x <- function(x) {
  n <- nrow(x); p <- ncol(x)
  v <- sample.int(22, 1)
  value <- switch(v,
    matrix(1e308, n, p),
    matrix(-1e308, n, p),
    { x[, 1] <- 1e308; x },
    matrix(1e-320, n, p),
    { x[1, 1] <- -Inf; x },
    { x[1, 1] <- NaN; x },
    { x[2, 1] <- NA; x },
    x[0, , drop = FALSE],
    x[1, , drop = FALSE],
    x[, 0, drop = FALSE],
    { x[, 1] <- 3; x },                              # constant column
    cbind(x, x[, 1, drop = FALSE]),                  # duplicated column
    matrix(0, n, p),                                 # all zero
    as.vector(x),
    matrix(as.character(round(x, 2)), n, p),
    data.frame(x, f = factor(rep_len(c("a", "b"), n))),
    as.data.frame(x),
    list(x),
    Matrix::Matrix(x * (abs(x) > 1), sparse = TRUE),
    { s <- Matrix::Matrix(x * (abs(x) > 1), sparse = TRUE); s@x[] <- 1e308; s },
    x * 1e154,                                       # squares overflow
    x[c(1, 1), , drop = FALSE])                      # two identical rows
  # Designs with other rows than x come with the matching rows of y.
  rows <- switch(as.character(v), "8" = integer(0), "9" = 1L, "22" = c(1L, 1L), NULL)
  list(value = value, label = paste0("x#", v), rows = rows)
}

api_hostile_y <- function(y, family, n) {
  v <- sample.int(20, 1)
  value <- switch(v,
    rep(1e308, n),
    { z <- rnorm(n); z[1] <- NaN; z },
    { z <- rnorm(n); z[1] <- -Inf; z },
    rep(1e-320, n),
    rnorm(n + 1),
    rnorm(max(n - 1, 0)),
    rep(0, n),                                       # all zero counts / constant
    factor(rep("a", n)),                             # one class
    rep(TRUE, n),
    cbind(time = rexp(n), status = 0),               # all censored
    cbind(time = -rexp(n), status = 1),              # negative times
    cbind(time = rep(0, n), status = 1),
    rpois(n, 2) + 0.5,                               # fractional counts
    -rpois(n, 2) - 1,
    rep(1e6, n),                                     # huge counts
    as.character(y),
    list(y),
    matrix(1e308, n, 2),
    factor(c(rep("a", n - 1), "b")),                 # one observation in a class
    NULL)
  list(value = value, label = paste0("y#", v))
}

api_hostile_values <- list(
  family = function() api_pick(list("foo", NA, 1, c("gaussian", "binomial"), "", "Gaussian")),
  k = function(p) api_pick(list(1e9, 2.5, -1, 0, NA, Inf, "a", integer(0), 1e308, c(1, 1, 1),
                                p + 1, TRUE, -Inf, c(p, NaN), 2^31, 1e-320)),
  weights = function(n) api_pick(list(-rep(1, n), c(NA, rep(1, n - 1)), c(Inf, rep(1, n - 1)),
                                      rep(0, n), rep(1, n + 1), rep(1e308, n),
                                      rep(1e-320, n), c(1e308, rep(1e-308, n - 1)),
                                      as.character(rep(1, n)), matrix(1, n, 2), NaN)),
  offset = function(n) api_pick(list(rep(NA, n), rep(Inf, n), rep(0, n + 1), rep(1e308, n),
                                     rep(-1e308, n), rep(700, n), matrix(0, n, 5),
                                     as.character(rep(0, n)), rep(1e-320, n), list(0))),
  keep = function(p) api_pick(list(0, p + 1, "nope", NA, c(TRUE, FALSE, TRUE, TRUE, FALSE,
                                                          TRUE, TRUE, TRUE, TRUE),
                                    -1, 1.5, seq_len(p), 1e308)),
  ridge = function() api_pick(list(1e308, -1, Inf, NaN, 1e-320, 1e10)),
  n_iter = function() api_pick(list(-1, 2.5, NA, Inf, 1e308, 2^31, 0, 1)),
  mu = function() api_pick(list(0, -1, Inf, NaN, 1e308, 1e-320)),
  decay = function() api_pick(list(0, 1, 2, -1, NaN, 1e-320)),
  eta = function() api_pick(list(0, -1, Inf, NaN, 1e308, 1e-320)),
  momentum = function() api_pick(list(1, 2, -1, NaN, 1e-320)),
  batch_size = function() api_pick(list(-1, 1, 2.5, 1e308, NA, 2^31)),
  n_warmup = function() api_pick(list(-1, 2.5, NA, 1e308, 2^31 - 1)),
  standardize = function() api_pick(list(NA, "yes", c(TRUE, FALSE), 1, NULL)),
  loss = function() api_pick(list("foo", NA, "hinge", "lorenz", "huberized_hinge")),
  schedule = function() api_pick(list("foo", NA, 2, "geometric", "linear")),
  newx = function(x) {
    n <- nrow(x); p <- ncol(x)
    api_pick(list(x[, -1, drop = FALSE], cbind(x, 1), x[0, , drop = FALSE],
                  x[1, , drop = FALSE], x[1, ], { x[1, 1] <- NaN; x }, { x[1, 1] <- Inf; x },
                  matrix(1e308, n, p), as.data.frame(x), matrix("a", n, p), list(x),
                  Matrix::Matrix(x[, -1, drop = FALSE], sparse = TRUE), NULL, NA))
  },
  newoffset = function(n) api_pick(list(rep(NA, n), rep(0, n + 1), "a", rep(Inf, n), 0)),
  type = function() api_pick(list("foo", NA, 1, "class", "response", "coefficients",
                                  "nonzero", c("link", "response"), "trace")),
  nfolds = function(n) api_pick(list(1, 0, n + 1, 1e9, NA, 2.5, -3, 2, n)),
  foldid = function(n) api_pick(list(rep(1, n), rep(1:2, length.out = n - 1), c(NA, rep(1:3, length.out = n - 1)),
                                     rep_len(c("a", "b", "c"), n), rep_len(c(1.5, 2.5), n),
                                     rep_len(1:n, n))),
  type.measure = function() api_pick(list("foo", "auc", "C", "class", "mae", NA, 1)),
  epochs = function() api_pick(list(c(-1, 5), c(NA, 1), 1e308, c(0.5, 2), "1", numeric(0),
                                    -Inf, 1:1e5)),
  start_size = function() api_pick(list(-1, 0, 1e308, NA, 2.5, 2^31)),
  digits = function() api_pick(list(-1, NA, 1e308, "a", 0)),
  label = function() api_pick(list(NA, "yes", c(TRUE, FALSE))),
  s = function() api_pick(list("k.min", "foo", NA, 1e308))
)

# Replaces one argument of the fit arguments f or of the call arguments a;
# designs are derived from x0, the valid design of the case.
api_mutate <- function(f, a, caller, x0) {
  n <- nrow(x0); p <- ncol(x0)
  in_call <- caller %in% api_no_fit || (caller != "fsa" && runif(1) < 0.6 && length(a) > 0)
  if (in_call) {
    name <- if (length(a)) api_pick(as.list(names(a))) else "digits"
    if (caller == "cv_fsa" && runif(1) < 0.4) name <- api_pick(list("nfolds", "foldid"))
  } else {
    name <- api_pick(list("x", "x", "x", "y", "y", "y", "family", "k", "k", "weights", "weights",
                          "offset", "offset", "keep", "ridge", "n_iter", "mu", "decay", "eta",
                          "momentum", "batch_size", "n_warmup", "standardize", "loss",
                          "schedule", "any"))
  }
  value <- if (runif(1) < 0.15 || name == "any") {
    name <- if (name == "any") api_pick(as.list(names(f))) else name
    list(value = api_hostile_any(), label = paste0(name, "=any"))
  } else if (name == "x") {
    api_hostile_x(x0)
  } else if (name == "y") {
    api_hostile_y(f$y, f$family, n)
  } else {
    gen <- api_hostile_values[[name]]
    if (is.null(gen)) gen <- api_hostile_any
    fa <- names(formals(gen))
    val <- if (!length(fa)) gen() else
      gen(switch(fa, n = n, p = p, x = x0))
    list(value = val, label = paste0(name, "=", substr(paste(deparse(val, width.cutoff = 60L,
                                                         nlines = 1L), collapse = ""), 1, 40)))
  }
  if (in_call) a[name] <- list(value$value) else f[name] <- list(value$value)
  if (!is.null(value$rows)) f$y <- if (is.matrix(f$y)) f$y[value$rows, , drop = FALSE] else
    f$y[value$rows]
  list(f = f, a = a, label = value$label)
}

api_case <- function(i, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed + i * 7919)
  w <- vapply(api_callers, `[[`, numeric(1), "weight")
  caller <- sample(names(api_callers), 1, prob = w)
  f <- api_base_fit()
  x0 <- f$x
  a <- api_callers[[caller]]$args(f)
  labels <- character(0)
  for (r in seq_len(sample(1:2, 1, prob = c(0.75, 0.25)))) {
    m <- api_mutate(f, a, caller, x0)
    f <- m$f; a <- m$a
    labels <- c(labels, m$label)
  }
  list(id = i, seed = seed, caller = caller, fit = f, args = a,
       label = paste0(caller, ": ", paste(labels, collapse = " + ")))
}

# --- running and classifying -------------------------------------------------

# Paths of the numbers in v that are not finite (NA, NaN, Inf); text,
# logical and language parts are not numbers and are skipped.
api_nonfinite <- function(v, path = "value", depth = 0) {
  if (depth > 20) return(character(0))
  if (is.double(v) || is.integer(v) || is.complex(v)) {
    return(if (any(!is.finite(v))) path else character(0))
  }
  if (isS4(v)) {
    return(unlist(lapply(methods::slotNames(v), function(s) {
      api_nonfinite(methods::slot(v, s), paste0(path, "@", s), depth + 1)
    })))
  }
  if (is.list(v)) {
    nm <- names(v)
    if (is.null(nm)) nm <- paste0("[[", seq_along(v), "]]") else nm <- paste0("$", nm)
    return(unlist(lapply(seq_along(v), function(j) {
      api_nonfinite(v[[j]], paste0(path, nm[j]), depth + 1)
    })))
  }
  character(0)
}

# Whether an error message names an argument of the caller: one of the fit
# arguments, the call arguments, or the formals of the functions involved.
api_names_argument <- function(msg, case) {
  args <- unique(c(names(formals(kelvane:::fsa.default)), names(formals(kelvane:::cv_fsa.default)),
                   "digits", "label", "scale", "ridge", "data", "newdata", "formula",
                   names(case$args), "newx", "newoffset", "object", "epochs", "n_iter", "k",
                   "start_size", "schedules", "type", "s"))
  args <- gsub(".", "\\.", args, fixed = TRUE)
  grepl(paste0("(^|[^A-Za-z0-9_.])(", paste(args, collapse = "|"), ")([^A-Za-z0-9_.]|$)"), msg)
}

# Runs a case in this process; returns outcome, message, warnings and, for
# results, the paths of non-finite numbers.
api_eval <- function(case) {
  set.seed(case$id)
  warnings <- character(0)
  res <- tryCatch(
    withCallingHandlers(
      list(value = api_callers[[case$caller]]$run(case$fit, case$args)),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
    error = function(e) list(error = conditionMessage(e)))
  if (!is.null(res$error)) {
    named <- api_names_argument(res$error, case)
    return(list(outcome = if (named) "error" else "unclear", message = res$error,
                warnings = warnings))
  }
  bad <- api_nonfinite(res$value)
  # settings that may be infinite on purpose (swaps = Inf: no limit)
  bad <- bad[!grepl("[$]control[$]swaps$", bad)]
  outcome <- if (length(bad) && !length(warnings)) "nonfinite" else
    if (length(warnings)) "warning" else "result"
  list(outcome = outcome, message = paste(utils::head(bad, 5), collapse = ", "),
       warnings = warnings)
}

# Runs a case in a forked child under a timeout (seconds).
api_run_case <- function(case, timeout = 30) {
  job <- parallel::mcparallel({
    # The child's messages (such as R's report of a segfault) are not shown.
    sink(file(nullfile(), "w"), type = "message")
    api_eval(case)
  }, silent = TRUE)
  res <- suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = timeout))
  # R's handler of a crash removes the session's temporary folder, which the
  # forked child shares with this process: make it again.
  on.exit(tempdir(check = TRUE))
  if (is.null(res)) {
    # Not done in time: the child may still be working (a hang) or have just
    # died; kill it and reap it either way.
    tools::pskill(job$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(job, wait = TRUE))
    return(list(outcome = "hang", message = sprintf("no result within %g s", timeout),
                warnings = character(0)))
  }
  r <- res[[1]]
  if (is.null(r) || inherits(r, "try-error")) {
    return(list(outcome = "crash", message = if (is.null(r)) "the child died" else
      as.character(r), warnings = character(0)))
  }
  r
}

api_outcomes <- c("result", "warning", "error", "unclear", "nonfinite", "crash", "hang")
api_failures <- c("nonfinite", "crash", "hang")

# Runs cases 1..n of a seed; a data frame with one row per case.
api_run <- function(n, seed = 1L, timeout = 30, verbose = FALSE) {
  suppressPackageStartupMessages(invisible(loadNamespace("kelvane")))
  out <- data.frame(id = seq_len(n), caller = NA_character_, outcome = NA_character_,
                    label = NA_character_, message = NA_character_, warning = NA_character_,
                    stringsAsFactors = FALSE)
  for (i in seq_len(n)) {
    case <- api_case(i, seed)
    r <- api_run_case(case, timeout)
    out$caller[i] <- case$caller
    out$outcome[i] <- r$outcome
    out$label[i] <- case$label
    out$message[i] <- gsub("[\r\n\t]+", " ", substr(r$message, 1, 200))
    out$warning[i] <- gsub("[\r\n\t]+", " ", substr(paste(r$warnings, collapse = "; "), 1, 200))
    if (verbose && i %% 100 == 0) message(sprintf("fuzz-api: %d/%d cases", i, n))
  }
  out
}

api_summary <- function(res, seed) {
  tab <- table(factor(res$outcome, levels = api_outcomes))
  cat(sprintf("%d cases: %s\n", nrow(res), paste(names(tab), tab, collapse = ", ")))
  cat("\nBy caller:\n")
  print(table(res$caller, factor(res$outcome, levels = api_outcomes)))
  show <- function(rows, title) {
    if (!nrow(rows)) return(invisible())
    cat(sprintf("\n%s (reproduce with api_eval(api_case(id, %d))):\n", title, seed))
    for (r in seq_len(nrow(rows))) {
      cat(sprintf("  case %d [%s] %s: %s\n", rows$id[r], rows$label[r], rows$outcome[r],
                  rows$message[r]))
    }
  }
  show(res[res$outcome %in% api_failures, ], "Failures")
  show(res[res$outcome == "unclear", ], "Errors that name no argument")
  invisible(res[res$outcome %in% api_failures, ])
}
