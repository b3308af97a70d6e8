# Independent fits run as jobs on the future backend: the folds of
# cv_fsa() and the half-samples of stab_fsa(). Every job gets a seed drawn
# before any fit runs, so the result depends only on set.seed() and not on
# the plan; the jobs go through future.apply when it is installed and the
# plan is not sequential (else lapply()), with an optional progress bar.

# Runs fun(j, ...) for every j of `jobs`, where `fun` names a function of
# the package's namespace. With a progress bar the jobs go out in rounds of
# one job per worker and the bar moves after each round. `label` titles the
# bar; `failure` starts the error raised when a worker dies.
fsa_run_jobs <- function(jobs, fun, ..., progress, label, failure) {
  # Under future's sequential plan the jobs run here one after the other
  # either way: lapply() spares future's set-up of every job (about a
  # millisecond each, a few per cent of a small cross-validation); the
  # jobs' own seeds make the results the same.
  use_future <- requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
  run <- function(idx) {
    if (!use_future) return(lapply(idx, get(fun), ...))
    tryCatch(
      future.apply::future_lapply(idx, fsa_job_worker(fun), ..., future.seed = TRUE),
      FutureError = function(e) {
        fsa_stop(failure, " (", conditionMessage(e), "); no result was produced. Check the ",
                 "workers of the future plan, or run the jobs in this session with ",
                 "future::plan(\"sequential\")")
      }
    )
  }
  if (!progress || !requireNamespace("cli", quietly = TRUE)) return(run(jobs))
  width <- if (use_future) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  rounds <- split(jobs, ceiling(seq_along(jobs) / width))
  bar <- cli::cli_progress_bar(label, total = length(jobs), .envir = environment())
  out <- vector("list", length(jobs))
  for (r in rounds) {
    out[r] <- run(r)
    cli::cli_progress_update(inc = length(r), id = bar, .envir = environment())
  }
  cli::cli_progress_done(id = bar, .envir = environment())
  out
}

# The function a worker runs for each job. Its environment is not the
# package's namespace, so that a worker can receive it before kelvane is
# loaded there: it first puts the library that this session loaded kelvane
# from on the worker's library paths (a project library such as ./.lib is
# not on a new R process's default paths), then runs the job's function.
fsa_job_worker <- function(fun) {
  lib <- dirname(getNamespaceInfo("kelvane", "path"))
  run <- function(j, ...) {
    if (!"kelvane" %in% loadedNamespaces()) .libPaths(unique(c(lib, .libPaths())))
    get(fun, envir = asNamespace("kelvane"))(j, ...)
  }
  environment(run) <- list2env(list(lib = lib, fun = fun), parent = baseenv())
  run
}

# Evaluates `expr` and puts R's generator's state and kind back afterwards.
fsa_keep_rng <- function(expr) {
  genv <- globalenv()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = genv, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    suppressWarnings(do.call(RNGkind, as.list(old_kind)))
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  }, add = TRUE)
  expr
}

# Evaluates `expr` with R's generator seeded by `seed` (of the kind `kind`,
# from RNGkind() of the calling session) and puts the generator's state back
# afterwards, so that a job touches nothing but its own arguments.
fsa_with_seed <- function(seed, kind, expr) {
  fsa_keep_rng({
    suppressWarnings(set.seed(seed, kind = kind[1], normal.kind = kind[2],
                              sample.kind = kind[3]))
    expr
  })
}
