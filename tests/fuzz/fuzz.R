# Fuzz harness for the three native routines of kelvane.
#
# Case i of seed s is built from a valid small argument set that is then
# mutated one to three times (wrong types and lengths, NA/NaN/Inf, empty and
# huge dimensions, broken sparse slots, out-of-range keep and k_seq, unknown
# codes, extreme scalars). Every case is reproducible on its own:
# fuzz_case(i, s) gives the same routine and arguments every time.
#
# fuzz_run() calls the cases in child R processes, a batch per child, under a
# timeout and an address-space limit, and classifies every case as
#   "result"    - the routine returned a value of the expected shape,
#   "error"     - the routine signalled an ordinary R error,
#   "malformed" - the routine returned something of the wrong shape,
#   "crash"     - the child died (signal or abort) during the case,
#   "hang"      - the child was killed by the timeout during the case.
# A crash or hang ends its child; the next child resumes after that case.
# The work of each case is bounded (epochs x design size), so no case is an
# honest but endless fit.

fuzz_fit_args <- c("x", "y", "weights", "offset", "k_seq", "family", "loss_type", "ridge",
                   "n_iter", "mu", "eta", "momentum", "nesterov", "batch_size", "schedule",
                   "decay", "standardize", "intercept", "keep", "n_warmup", "adapt_eta",
                   "cap_eta", "trace", "verbose")
fuzz_schedule_args <- c("epochs", "n_iter", "k", "start_size", "mu", "schedule", "decay")

# Upper bound on the work of one fit, in units of "one design entry touched
# once"; about 10-50 ms of engine time.
fuzz_work_budget <- 3e6

pick <- function(xs) xs[[sample.int(length(xs), 1L)]]

set_arg <- function(args, name, value) {
  args[name] <- list(value)  # keeps NULL values as elements
  args
}

# Values that are wrong for nearly every argument.
hostile_value <- function() {
  pick(list(NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 0, -1, 0.5, -0.5, 2.9,
            1e300, -1e300, .Machine$integer.max, -.Machine$integer.max, 2^31, -2^31, 2^32,
            2^32 + 1, 1e10, TRUE, FALSE, "a", "1", c(1, 2), numeric(0), integer(0),
            logical(0), character(0), list(), list(1), list(1, 2), 1i, as.raw(1),
            function() 1, quote(x), quote(f(x)), new.env(), matrix(1:4, 2),
            matrix(numeric(0), 0, 0), factor("a"), structure(1, class = "foo"),
            data.frame(a = 1:2), rep(NA_real_, 3), c(NA, 1), 1:1000))
}

# --- valid starting points ----------------------------------------------

fuzz_response <- function(family, n) {
  switch(as.character(family),
         "0" = matrix(rnorm(n), n, 1),
         "1" = matrix(sample(c(-1, 1), n, TRUE), n, 1),
         "2" = matrix(rpois(n, 2), n, 1),
         "3" = {
           K <- sample(2:4, 1)
           cls <- sample.int(K, n, TRUE)
           y <- matrix(0, n, K)
           y[cbind(seq_len(n), cls)] <- 1
           y
         },
         "4" = matrix(rnorm(n * 2), n, 2),
         "5" = cbind(rexp(n), rbinom(n, 1, 0.7)))
}

fuzz_sparse_from <- function(x) {
  nz <- which(x != 0, arr.ind = TRUE)
  Matrix::sparseMatrix(i = nz[, 1], j = nz[, 2], x = x[nz], dims = dim(x))
}

fuzz_base_fit <- function(sparse) {
  n <- pick(list(1L, 2L, 3L, 8L, 30L, 60L))
  p <- pick(list(1L, 2L, 4L, 10L, 25L))
  family <- sample(0:5, 1)
  x <- matrix(rnorm(n * p), n, p)
  if (sparse) {
    x[runif(n * p) < 0.6] <- 0
    x <- fuzz_sparse_from(x)
  }
  y <- fuzz_response(family, n)
  m <- if (family %in% c(3, 4)) ncol(y) else 1L
  list(x = x, y = y,
       weights = if (runif(1) < 0.5) rep(1, n) else runif(n, 0.5, 2),
       offset = if (runif(1) < 0.7) matrix(0, 0, 0) else matrix(rnorm(n * m, sd = 0.1), n, m),
       k_seq = sort(sample.int(p, sample(1:3, 1), TRUE), decreasing = TRUE),
       family = family, loss_type = sample(0:3, 1), ridge = pick(list(0, 0.01)),
       n_iter = pick(list(0L, 1L, 5L, 30L)), mu = pick(list(1, 100)),
       eta = pick(list(0.01, 0.1, 1)), momentum = pick(list(0, 0.9)),
       nesterov = runif(1) < 0.5, batch_size = pick(list(0L, 1L, 7L, n + 5L)),
       schedule = sample(0:2, 1), decay = pick(list(0.5, 0.9)),
       standardize = runif(1) < 0.7, intercept = runif(1) < 0.7,
       keep = if (runif(1) < 0.7) numeric(0) else sample.int(p, 1) - 1,
       n_warmup = pick(list(0L, 2L)), adapt_eta = runif(1) < 0.7, cap_eta = runif(1) < 0.7,
       trace = runif(1) < 0.3, verbose = 0L)
}

fuzz_base_schedule <- function() {
  list(epochs = sample(-5:120, sample(0:20, 1), TRUE), n_iter = pick(list(1L, 10L, 100L)),
       k = sample(0:20, 1), start_size = sample(0:500, 1), mu = pick(list(1, 100)),
       schedule = sample(0:2, 1), decay = pick(list(0.5, 0.9)))
}

# --- mutations of a fit ----------------------------------------------------

# Rows and columns of a design as the fuzzer sees it; broken or odd shapes
# give a small stand-in so that mutations stay cheap to build.
design_dims <- function(x) {
  d <- if (methods::is(x, "Matrix")) x@Dim else if (length(dim(x)) == 2) dim(x) else
    c(length(x), 1L)
  d <- suppressWarnings(as.numeric(d))
  if (length(d) != 2 || anyNA(d) || any(d < 0)) return(c(5, 4))
  pmin(d, 1e4)
}

# A numeric design to mutate: the current one when it still is one, else a
# fresh one with a row per response.
mutable_design <- function(a) {
  if (is.matrix(a$x) && is.double(a$x) && length(a$x) > 0) return(a$x)
  if (methods::is(a$x, "dgCMatrix") && length(a$x) > 0 && isTRUE(tryCatch(methods::validObject(a$x),
                                                       error = function(e) FALSE))) {
    return(as.matrix(a$x))
  }
  n <- if (is.matrix(a$y)) max(1L, nrow(a$y)) else 5L
  matrix(rnorm(n * 4), n, 4)
}

mutate_dense_x <- function(a) {
  x <- mutable_design(a)
  n <- nrow(x); p <- ncol(x)
  variant <- sample.int(15, 1)
  value <- switch(variant,
         { x[sample.int(length(x), 1)] <- NA; x },
         { x[sample.int(length(x), 1)] <- NaN; x },
         { x[sample.int(length(x), 1)] <- pick(list(Inf, -Inf, 1e300, -1e300)); x },
         x[0, , drop = FALSE],
         x[, 0, drop = FALSE],
         matrix(numeric(0), 0, 0),
         as.vector(x),
         matrix(as.character(x), n, p),
         { storage.mode(x) <- "integer"; x },
         matrix(sample(c(TRUE, FALSE, NA), n * p, TRUE), n, p),
         matrix(complex(real = x), n, p),
         as.data.frame(x),
         array(x, c(n, p, 1)),
         matrix(rnorm(2 * 3000), 2, 3000),      # wide
         matrix(0, 2e5, 1))                     # long
  list(value = value, variant = variant)
}

# A valid dgCMatrix whose slots are then broken without validity checks.
mutate_sparse_x <- function(a) {
  x <- fuzz_sparse_from(mutable_design(a))
  n <- nrow(x); p <- ncol(x)
  brk <- function(obj, slot, value) {
    methods::slot(obj, slot, check = FALSE) <- value
    obj
  }
  stm <- function(i, j, v, nrow, ncol) {
    structure(list(i = i, j = j, v = v, nrow = nrow, ncol = ncol),
              class = "simple_triplet_matrix")
  }
  nz <- length(x@x)
  variant <- sample.int(34, 1)
  value <- switch(variant,
         brk(x, "i", x@i + pick(list(n, 1e6L, .Machine$integer.max - n))),
         brk(x, "i", -x@i - 1L),
         brk(x, "i", c(x@i, 0L)),
         brk(x, "i", c(x@i, seq_len(1000L) %% max(n, 1L))),
         brk(x, "i", x@i[-1]),
         brk(x, "i", rev(x@i)),
         brk(x, "p", x@p[-1]),
         brk(x, "p", c(x@p, nz)),
         brk(x, "p", rev(x@p)),
         brk(x, "p", x@p * 2L),
         brk(x, "p", c(0L, rep(.Machine$integer.max, p))),
         brk(x, "p", c(-5L, x@p[-1])),
         brk(x, "x", x@x[-1]),
         brk(x, "x", c(x@x, 1, 2, 3)),
         brk(x, "x", rep(NaN, nz)),
         brk(x, "Dim", c(n, p) + pick(list(c(1L, 0L), c(0L, 1L), c(-1L, 0L), c(0L, -1L)))),
         brk(x, "Dim", c(-1L, p)),
         brk(x, "Dim", c(n, -1L)),
         brk(x, "Dim", c(NA_integer_, p)),
         brk(x, "Dim", c(n, p, 1L)),
         brk(x, "Dim", c(100000L, 100000L)),
         brk(x, "Dim", c(.Machine$integer.max, 2L)),
         as.matrix(x),
         methods::new("dgeMatrix", x = as.vector(as.matrix(x)), Dim = c(n, p)),
         methods::new("dtCMatrix", i = 0L, p = c(0L, 0L, 1L), x = 1, Dim = c(2L, 2L),
                      uplo = "U", diag = "U"),
         brk(methods::new("dtCMatrix", Dim = c(2L, 2L), p = c(0L, 0L, 0L), diag = "U"),
             "Dim", c(3L, 2L)),
         brk(methods::new("dsCMatrix", Dim = c(2L, 2L), p = c(0L, 0L, 1L), i = 1L, x = 1,
                          uplo = "L"), "i", 5L),
         brk(methods::new("dgTMatrix", i = 0L, j = 0L, x = 1, Dim = c(n, p)), "j", p + 3L),
         brk(methods::new("indMatrix", perm = rep(1L, n), Dim = c(n, 1L)), "perm",
             rep(5L, n)),
         brk(methods::new("ddiMatrix", Dim = c(2L, 2L), diag = "N", x = c(1, 2)), "x", 1),
         stm(c(0L, 1L), c(1L, 1L), c(1, 2), n, p),
         stm(c(1L, n + 1L), c(1L, 1L), c(1, 2), n, p),
         stm(1:3, 1:2, 1, pick(list(-1L, NA, 2^31, NULL)), p),
         pick(list(structure(list(), class = "simple_triplet_matrix"),
                   structure(1:3, class = "simple_triplet_matrix"),
                   stm(integer(0), integer(0), numeric(0), 100000L, 100000L),
                   stm(c(1L, 2L), c(1L, 100000L), c(1, 1), 100000L, 100000L))))
  list(value = value, variant = variant)
}

mutate_y <- function(a) {
  n <- nrow(a$y)
  y <- a$y
  switch(sample.int(12, 1),
         y[-1, , drop = FALSE],
         rbind(y, y[1, , drop = FALSE]),
         y[, 0, drop = FALSE],
         cbind(y, y),
         { y[1] <- pick(list(NA, NaN, Inf, -Inf)); y },
         matrix(as.character(y), nrow(y)),
         as.vector(y),
         matrix(sample(0:1, n, TRUE), n, 1),                  # 0/1 labels for twoclass
         matrix(-abs(rnorm(n)) * 10, n, 1),                    # negative counts
         cbind(c(NaN, rexp(n - 1))[seq_len(n)], 1),            # NaN times
         matrix(rexp(n), n, 1),                                # cox without status
         matrix(runif(n * 3), n, 3))                           # rows not summing to 1
}

mutate_weights <- function(a) {
  w <- a$weights
  n <- length(w)
  switch(sample.int(9, 1),
         w[-1], c(w, 1), numeric(0), -w, rep(0, n),
         { w[1] <- NA; w }, { w[1] <- Inf; w }, { w[1] <- NaN; w },
         rep(1e300, n))
}

mutate_offset <- function(a) {
  n <- nrow(a$y)
  m <- if (isTRUE(a$family %in% c(3, 4))) ncol(a$y) else 1L
  switch(sample.int(7, 1),
         matrix(0, n, m + 1L), matrix(0, max(n - 1L, 0L), m), matrix(NA_real_, n, m),
         matrix(Inf, n, m), rep(0, n), matrix(0, 0, 5), matrix(1e300, n, m))
}

mutate_k_seq <- function(a) {
  p <- design_dims(a$x)[2]
  pick(list(integer(0), 0L, -1L, p + 1L, 1e9, NA, .Machine$integer.max,
            -.Machine$integer.max, c(3.7, 10), rep(1L, 50), 1e10, c(p, 0L), c(1L, p),
            seq_len(max(p, 1L)), "3", list(1)))
}

mutate_keep <- function(a) {
  p <- design_dims(a$x)[2]
  pick(list(-1, NaN, Inf, -Inf, NA, p, p + 0.5, 2^32, 2^32 - 1, 2^31, 1e300, -0.5,
            c(0, 0, 0), seq_len(max(p, 1)) - 1, TRUE, c(TRUE, FALSE), "0", c(2, 0.9),
            rep(0, 1000), list(0)))
}

mutate_code <- function(a) {
  which <- pick(list("family", "loss_type", "schedule"))
  set_arg(a, which, pick(list(-1L, 6L, 7L, 100L, -.Machine$integer.max, .Machine$integer.max,
                              NA_integer_, 3.5, TRUE, "gaussian")))
}

mutate_scalar <- function(a) {
  name <- pick(list("n_iter", "n_warmup", "batch_size", "eta", "mu", "decay", "ridge",
                    "momentum", "verbose", "nesterov", "standardize", "intercept"))
  big <- .Machine$integer.max
  value <- switch(name,
                  n_iter = pick(list(0L, -1L, -big, big, NA)),
                  n_warmup = pick(list(-big, big, -1L, NA, 1e10)),
                  batch_size = pick(list(-1L, 0L, 1L, big, NA, 2^31)),
                  eta = pick(list(0, -1, Inf, NaN, 1e300, 1e-300, -Inf)),
                  mu = pick(list(0, -1, Inf, NaN, -Inf, 1e300, -1e300)),
                  decay = pick(list(0, 1, 2, -1, NaN, Inf, 1e300, -Inf)),
                  ridge = pick(list(-1, Inf, NaN, 1e300, -Inf)),
                  momentum = pick(list(1, 2, -1, NaN, Inf, 1e300)),
                  verbose = pick(list(2L, big, -1L, NA)),
                  pick(list(NA, NA_integer_, NaN, 2L, -1)))
  set_arg(a, name, value)
}

mutate_any_arg <- function(a) set_arg(a, pick(as.list(names(a))), hostile_value())

fuzz_mutations <- list(any = mutate_any_arg, x = NULL, y = mutate_y, weights = mutate_weights,
                       offset = mutate_offset, k_seq = mutate_k_seq, keep = mutate_keep,
                       code = mutate_code, scalar = mutate_scalar)
fuzz_mutation_weights <- c(any = 4, x = 3, y = 1, weights = 1, offset = 1, k_seq = 1.5,
                           keep = 1.5, code = 1, scalar = 2)

mutate_fit <- function(a, sparse) {
  kind <- sample(names(fuzz_mutation_weights), 1, prob = fuzz_mutation_weights)
  if (kind == "x") {
    mut <- if (sparse) mutate_sparse_x(a) else mutate_dense_x(a)
    return(list(args = set_arg(a, "x", mut$value), kind = paste0("x", mut$variant)))
  }
  if (kind %in% c("y", "weights", "offset", "k_seq", "keep")) {
    if (is.null(dim(a$y)) && kind %in% c("y", "offset")) return(list(args = a, kind = "none"))
    if (!is.numeric(a$weights) && kind == "weights") return(list(args = a, kind = "none"))
    fn <- fuzz_mutations[[kind]]
    return(list(args = set_arg(a, kind, fn(a)), kind = kind))
  }
  list(args = fuzz_mutations[[kind]](a), kind = kind)
}

mutate_schedule <- function(a) {
  big <- .Machine$integer.max
  switch(sample.int(4, 1),
         set_arg(a, pick(as.list(names(a))), hostile_value()),
         set_arg(a, pick(as.list(names(a))), pick(list(big, -big, NA_integer_, 0L, -1L))),
         set_arg(a, pick(list("mu", "decay")), pick(list(NaN, Inf, -Inf, 0, 1e300, -1e300))),
         set_arg(a, "epochs", pick(list(c(-big, big, NA), seq_len(1e5), c(1.5, 2.7), "1",
                                        c(TRUE, NA), 1e10, list(1)))))
}

# --- bounding the work -------------------------------------------------------

# The int an argument would become in the native code, or NA when it would
# not convert (then the call fails before fitting).
as_native_int <- function(v) {
  if (!(is.numeric(v) || is.logical(v) || is.character(v)) || length(v) != 1) return(NA_real_)
  r <- suppressWarnings(as.integer(v))
  if (is.na(r)) -2^31 else as.numeric(r)
}

design_cost <- function(x) {
  if (methods::is(x, "sparseMatrix")) {
    d <- x@Dim
    nnz <- if (methods::.hasSlot(x, "x")) length(x@x) else 0
    return(sum(abs(as.numeric(d)), na.rm = TRUE) + nnz)
  }
  if (inherits(x, "simple_triplet_matrix") && is.list(x)) {
    d <- suppressWarnings(as.numeric(c(x$nrow[1], x$ncol[1])))
    return(sum(abs(d), na.rm = TRUE) + length(x$v))
  }
  max(1, length(x))
}

# Number of epochs a fit would run, and a cap on n_iter / n_warmup that keeps
# epochs x (design size + per-batch overhead) within the budget.
bound_fit_work <- function(a) {
  ni <- as_native_int(a$n_iter)
  nw <- as_native_int(a$n_warmup)
  nk <- if (is.null(a$k_seq) || is.function(a$k_seq) || is.environment(a$k_seq)) 0 else
    length(a$k_seq)
  if (is.na(ni) || is.na(nw) || nk == 0) return(a)
  epochs <- max(0, ni - (1 - nw) + 1) + max(0, nk - 1) * max(0, ni)
  m <- if (is.matrix(a$y)) max(1, ncol(a$y)) else 1
  n <- max(1, length(a$weights))
  bs <- as_native_int(a$batch_size)
  batches <- if (!is.na(bs) && bs > 0) ceiling(n / bs) else 1
  per_epoch <- design_cost(a$x) * m + batches * 200 + n * m
  if (epochs * per_epoch <= fuzz_work_budget) return(a)
  allowed <- max(0, floor(fuzz_work_budget / per_epoch / (nk + 1)))
  if (nw > 0) a$n_warmup <- as.integer(min(nw, allowed))
  if (ni > 0) a$n_iter <- as.integer(min(ni, allowed))
  a
}

# --- cases -----------------------------------------------------------------

fuzz_case <- function(i, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed + i * 7919)
  routine <- sample(c("dense", "sparse", "schedule"), 1, prob = c(0.45, 0.4, 0.15))
  if (routine == "schedule") {
    args <- fuzz_base_schedule()
    kinds <- character(0)
    for (r in seq_len(sample(1:3, 1))) {
      args <- mutate_schedule(args)
      kinds <- c(kinds, "schedule")
    }
  } else {
    args <- fuzz_base_fit(routine == "sparse")
    kinds <- character(0)
    for (r in seq_len(sample(1:3, 1, prob = c(0.5, 0.35, 0.15)))) {
      mut <- mutate_fit(args, routine == "sparse")
      args <- mut$args
      kinds <- c(kinds, mut$kind)
    }
    args <- bound_fit_work(args)
  }
  list(id = i, seed = seed, routine = routine, args = args,
       label = paste0(routine, ":", paste(kinds, collapse = "+")))
}

fuzz_symbol <- function(routine) {
  name <- switch(routine, dense = "_kelvane_fsa_fit_dense", sparse = "_kelvane_fsa_fit_sparse",
                 schedule = "_kelvane_fsa_schedule_cpp")
  get(name, envir = asNamespace("kelvane"))
}

# Calls one case in this process. Returns list(outcome, message).
fuzz_call <- function(case) {
  sym <- fuzz_symbol(case$routine)
  # Warnings (from R's coercions inside the conversions) are muffled, not
  # caught: catching one would unwind the native frames by a long jump.
  res <- tryCatch(
    withCallingHandlers(
      list(value = do.call(.Call, c(list(sym), case$args), quote = TRUE)),
      warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) list(error = conditionMessage(e)))
  if (!is.null(res$error)) return(list(outcome = "error", message = res$error))
  v <- res$value
  ok <- if (case$routine == "schedule") {
    is.integer(v) && length(v) == length(case$args$epochs)
  } else {
    is.list(v) && identical(names(v), c("selected", "coefs", "a0", "df", "loss", "npasses",
                                        "eta_cap", "eta_final", "nshrink", "trace", "xm", "xsd"))
  }
  list(outcome = if (ok) "result" else "malformed", message = "")
}

# Body of a child process: runs cases from..to and logs a "start" line before
# and an "end" line after each, so that the parent can tell which case a
# crash or hang happened in.
fuzz_child <- function(from, to, seed, log) {
  suppressPackageStartupMessages({
    requireNamespace("Matrix")
    loadNamespace("kelvane")
  })
  for (i in seq.int(from, to)) {
    cat("start", i, "\n", file = log, append = TRUE)
    case <- tryCatch(fuzz_case(i, seed), error = function(e) e)
    r <- if (inherits(case, "error")) {
      list(outcome = "generator", message = conditionMessage(case))
    } else {
      fuzz_call(case)
    }
    # A collection right after the call makes heap damage done by this case
    # show up while the case is still the open one (a full one now and then:
    # it costs a tenth of a second).
    invisible(gc(verbose = FALSE, full = i %% 50 == 0))
    if (inherits(case, "error")) case <- list(label = "?")
    msg <- gsub("[\r\n\t]+", " ", substr(r$message, 1, 300))
    cat("end", i, r$outcome, case$label, msg, "\n", sep = "\t", file = log, append = TRUE)
  }
  invisible(NULL)
}

fuzz_this_file <- function() {
  f <- getOption("kelvane.fuzz.file")
  if (is.null(f) || !file.exists(f)) stop("option kelvane.fuzz.file is not set")
  normalizePath(f)
}

# Runs cases 1..n_cases of `seed` in child processes of `batch` cases each.
# Returns a data frame with one row per case: id, outcome, label, message.
# Under AddressSanitizer (its runtime preloaded) the children run without an
# address-space limit: ASan's shadow memory reserves terabytes of it.
fuzz_default_mem_mb <- function() if (grepl("libasan", Sys.getenv("LD_PRELOAD"))) Inf else 4000

fuzz_run <- function(n_cases, seed = 1L, batch = 100L, timeout = 60, mem_mb = fuzz_default_mem_mb(),
                     verbose = FALSE) {
  rscript <- file.path(R.home("bin"), "Rscript")
  file <- fuzz_this_file()
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- data.frame(id = seq_len(n_cases), outcome = NA_character_, label = NA_character_,
                    message = NA_character_, stringsAsFactors = FALSE)
  nxt <- 1L
  retries <- 0L
  while (nxt <= n_cases) {
    to <- min(n_cases, nxt + batch - 1L)
    log <- tempfile("fuzz-log-")
    err <- tempfile("fuzz-err-")
    script <- tempfile("fuzz-child-", fileext = ".R")
    writeLines(c(sprintf("options(kelvane.fuzz.file = %s)", deparse(file)),
                 sprintf("source(%s)", deparse(file)),
                 sprintf("fuzz_child(%dL, %dL, %dL, %s)", nxt, to, as.integer(seed),
                         deparse(log))), script)
    # mem_mb = Inf runs without an address-space limit (sanitized builds).
    limit <- if (is.finite(mem_mb)) sprintf("ulimit -v %d; ", as.integer(mem_mb * 1024)) else ""
    cmd <- sprintf("%sexec timeout -s KILL %d %s --vanilla %s", limit,
                   as.integer(timeout), shQuote(rscript), shQuote(script))
    status <- withr_env(c(R_LIBS = lib),
                        system2("bash", c("-c", shQuote(cmd)), stdout = FALSE, stderr = err))
    lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
    ends <- grep("^end\t", lines, value = TRUE)
    for (l in ends) {
      f <- strsplit(l, "\t", fixed = TRUE)[[1]]
      id <- as.integer(f[2])
      out$outcome[id] <- f[3]
      out$label[id] <- f[4]
      out$message[id] <- if (length(f) >= 5) f[5] else ""
    }
    started <- as.integer(sub("^start ([0-9]+).*", "\\1", grep("^start ", lines, value = TRUE)))
    done <- as.integer(vapply(strsplit(ends, "\t", fixed = TRUE), `[`, "", 2))
    open <- setdiff(started, done)
    if (length(done) > 0) retries <- 0L
    if (status == 0 && length(open) == 0 && length(done) == to - nxt + 1L) {
      nxt <- to + 1L
    } else if (length(open) > 0) {
      id <- open[1]
      tail_err <- paste(utils::tail(readLines(err, warn = FALSE), 6), collapse = " | ")
      out$outcome[id] <- if (status %in% c(124, 137)) "hang" else "crash"
      out$label[id] <- fuzz_case(id, seed)$label
      out$message[id] <- sprintf("exit status %d: %s", status, substr(tail_err, 1, 500))
      nxt <- id + 1L
    } else if (length(done) > 0) {
      # The child died between cases (in gc or at exit): blame the last case
      # that ended, whose damage showed late.
      id <- max(done)
      tail_err <- paste(utils::tail(readLines(err, warn = FALSE), 6), collapse = " | ")
      out$outcome[id] <- "crash"
      out$message[id] <- sprintf("exit status %d after the case ended: %s", status,
                                 substr(tail_err, 1, 500))
      nxt <- id + 1L
    } else if (retries < 3) {
      # The child failed before its first case (the package may be being
      # reinstalled): try the same batch again shortly.
      retries <- retries + 1L
      Sys.sleep(5)
    } else {
      stop(sprintf("fuzz child for cases %d-%d failed (status %d): %s", nxt, to, status,
                   paste(readLines(err, warn = FALSE), collapse = "\n")))
    }
    unlink(c(log, err, script))
    if (verbose) message(sprintf("fuzz: %d/%d cases", nxt - 1L, n_cases))
  }
  out
}

withr_env <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    for (v in names(old)) if (is.na(old[[v]])) Sys.unsetenv(v) else
      do.call(Sys.setenv, stats::setNames(list(old[[v]]), v))
  })
  code
}

fuzz_summary <- function(res) {
  cat(sprintf("%d cases: %s\n", nrow(res),
              paste(sprintf("%s %d", names(table(res$outcome)), table(res$outcome)),
                    collapse = ", ")))
  bad <- res[!res$outcome %in% c("result", "error"), ]
  if (nrow(bad) > 0) {
    cat("\nFailures (reproduce with fuzz_case(id, seed)):\n")
    for (r in seq_len(nrow(bad))) {
      cat(sprintf("  case %d [%s] %s: %s\n", bad$id[r], bad$label[r], bad$outcome[r],
                  bad$message[r]))
    }
  }
  errs <- sort(table(sub("\\[.*", "[...]", res$message[res$outcome == "error"])),
               decreasing = TRUE)
  if (length(errs) > 0) {
    cat("\nMost frequent error messages:\n")
    top <- utils::head(errs, 25)
    for (k in seq_along(top)) cat(sprintf("  %5d  %s\n", top[[k]], substr(names(top)[k], 1, 110)))
  }
  invisible(bad)
}
