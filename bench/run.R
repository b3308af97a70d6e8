# kelvane benchmarks: `make bench` (or `Rscript bench/run.R [SECTION ...] [OPTION ...]`
# from the package root, with R_LIBS pointing at the library holding kelvane).
#
# Sections (default: all of them except `tune`):
#   dense    one full-data epoch against two BLAS products, peak memory of a fit
#   cox      one Cox evaluation as n grows from 1e4 to 1e6
#   sparse   a 1e5 x 1e4 sparse fit's memory, mini-batch epochs against n,
#            a full-data epoch against two passes over the stored entries
#   ratio    full-data epoch against streaming the design twice, several sizes
#   peers    support recovery, speed and test error against glmnet, L0Learn,
#            abess and ncvreg (the default subset; see --full)
#   refine   the default path with and without the refinement of every size
#            (quick peer grid and tall designs; not in the default run)
#   scaling  time and peak memory of a default fit as n and p grow
#   tall     the default path against glmnet's on tall designs (dense
#            n = 1e4 to 1e5 with p = 1000, sparse 1e5 x 1e4), gaussian and
#            binomial; with --before=LIB also the build in LIB, for the time
#            before a change (--before-desc=TEXT describes it); not in the
#            default run
#   hard_n   the hardest peer settings (constant correlation 0.9) with 1000 to
#            16000 training rows, kelvane and the lasso (not in the default run)
#   realdata held-out error, features and CPU time on real data sets against the
#            peers over random 75/25 splits, with and without tuning ridge
#            (--splits=N, default 10; not in the default run)
#   tune     kelvane alone over one-at-a-time changes of its tuning values,
#            several seeds (slow; not part of the default run): the evidence
#            for the defaults
#   tune2    the same for combinations of the best changes of `tune`
#   tune3    the same for warm-up epochs and fewer epochs per size, from the
#            defaults chosen after `tune` and `tune2`
#   tune4    the schedule's rate mu on the same settings with p = 10000
#   words    sparse epochs with 32-bit against 64-bit Armadillo words (needs the
#            64-bit build of `make check-64bit` in .lib64; not in the default run)
#   abess_cv the abess package's published comparison settings, every method
#            tuned by 5-fold cross-validation (about 20 minutes; not in the
#            default run)
#   htt      the high-dimensional settings of Hastie, Tibshirani and Tibshirani
#            (2020) over their grid of signal-to-noise ratios, tuned on a
#            validation set (about 20 minutes; not in the default run)
#   stability stab_fsa() against stabs with its lasso fit function: false and
#            true selections of the stable set at the same q and threshold
#            on simulated designs, and time on 1 and 2 multisession workers
#            (--reps=N data sets per setting, default 4; about half an hour;
#            not in the default run)
#   search   fsa()'s support search (default) against search = "none", abess and
#            L0Learn: the sizes where each reaches the best subset of 18 small
#            real data sets (every subset enumerated), support recovery at the
#            true size on abess's and the peer grid's correlated settings, and
#            the CPU time of every path (about 3 minutes; not in the default
#            run; --reps, --parts, --install-peers); --parts=proof,proof_glm:
#            the proofs of search = "exact" on 20 to 40 columns
#   cvspeed  the CPU time of cv_fsa() at its defaults and with ridge = 0 against
#            cv.glmnet() on the same folds: the real data sets of `realdata`
#            (full data), a 20000 x 5000 sparse binomial design, a design of
#            one-hot factor levels and two survival data sets (--sets; not in
#            the default run)
#   l0l1     an L1 penalty on kelvane's supports (the ridge = 0 path refitted
#            by the lasso, size and lambda chosen by cross-validation) against
#            cv_fsa() at its defaults, with ridge = 0 and cv.glmnet on six
#            real data sets of `realdata` (--splits=N, default 5; about 5
#            minutes; not in the default run)
#   report   run nothing; only rebuild RESULTS.md from bench/results/
# Options:
#   --full           peers: the whole grid of settings (its own section of
#                    RESULTS.md) and 3 seeds
#   --seeds=N        peers: number of seeds (default 2)
#   --reps=N         abess_cv: data sets per linear setting (default 10; the
#                    logistic settings get 60% of them); htt: data sets per
#                    signal-to-noise ratio (default 20); stability: data sets
#                    per setting (default 4); search: simulated data sets per
#                    setting (default 1)
#   --parts=A,B      search: `real` (exhaustive check), `sim` (recovery and
#                    times) or both (the default); `proof` (the proofs of
#                    search = "exact" against leaps and abess on 20 to 40
#                    columns, about 10 minutes with --reps=2) and
#                    `proof_glm` (logistic and Poisson against enumeration,
#                    about 5 minutes) only when named, --reps their data
#                    sets per simulated setting; a part not run keeps its
#                    saved results
#   --methods=A,B    abess_cv: run only these methods (names as in its table)
#   --add            abess_cv: with --methods, replace only their rows in the
#                    saved results instead of starting afresh
#   --splits=N       realdata: number of random train/test splits (default 10);
#                    l0l1: the same (default 5)
#   --fresh          realdata: run on other splits (seeds never used to choose
#                    the defaults), into a section of its own
#   --report-only    realdata, l0l1: rebuild the section from the saved results only
#                    (realdata --add: rerun kelvane's variants only, keeping
#                    the saved peers' rows)
#   --before=LIB     tall: also time the kelvane installed in LIB
#   --before-desc=T  tall: how the results name that build
#   --blas=FILE      tall: also time kelvane with the BLAS library FILE
#                    (loaded first, LD_PRELOAD, in a child process), e.g. the
#                    reference BLAS /usr/lib/x86_64-linux-gnu/blas/libblas.so.3
#   --sets=A,B       cvspeed: run only these data sets (names as in its table)
#   --cap=SECONDS    cvspeed: stop a call after this much CPU time (default 150)
#   --add            cvspeed: keep the saved rows of the data sets not run
#   --timing-only    stability: measure the workers' timing alone, keep the
#                    saved rows of the settings
#   --install-peers  install missing peer packages from CRAN into
#                    bench/.peers-lib before the peers, realdata or search
#                    section
#
# Each section writes a Markdown fragment to bench/results/ and PNG plots to
# bench/; at the end RESULTS.md is rebuilt from the machine description and
# all fragments present, so a partial run refreshes only its own sections.

args <- commandArgs(trailingOnly = TRUE)
opts <- args[startsWith(args, "--")]
sections <- args[!startsWith(args, "--")]
all_sections <- c("dense", "cox", "sparse", "ratio", "peers", "scaling")
known <- c(all_sections, "refine", "tall", "hard_n", "realdata", "tune", "tune2", "tune3", "tune4",
           "words", "abess_cv", "htt", "stability", "search", "cvspeed", "l0l1", "report")
if (length(sections) == 0) sections <- all_sections
bad <- setdiff(sections, known)
if (length(bad)) stop("unknown section(s): ", paste(bad, collapse = ", "),
                      "; choose from ", paste(known, collapse = ", "), call. = FALSE)
opt_value <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), opts, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}

here <- "bench"

# Work on a private copy of the installed package: other work in the same
# tree may reinstall kelvane into .lib while the benchmarks run, and a child
# process started then would not find it. The copy is taken under the lock
# that serialises installs, so it is never a half-installed package.
snapshot_kelvane <- function() {
  src <- tryCatch(find.package("kelvane"), error = function(e) NULL)
  if (is.null(src)) stop("kelvane is not installed; run `make install` first", call. = FALSE)
  snap <- file.path(tempdir(), "kelvane-lib")
  dir.create(snap, showWarnings = FALSE)
  lock <- file.path(dirname(src), ".install.lock")
  cmd <- sprintf("cp -a %s %s", shQuote(src), shQuote(snap))
  if (nzchar(Sys.which("flock")) && file.exists(lock)) cmd <- sprintf("flock %s %s", shQuote(lock), cmd)
  if (system(cmd) != 0 || !file.exists(file.path(snap, "kelvane", "DESCRIPTION"))) {
    stop("could not copy the installed kelvane", call. = FALSE)
  }
  .libPaths(c(snap, .libPaths()))
}
snapshot_kelvane()

for (f in c("common.R", "dense_epoch.R", "cox_scaling.R", "sparse_scaling.R",
            "epoch_ratio.R", "peers.R", "refine.R", "scaling.R", "tune.R", "words.R",
            "cited.R", "realdata.R", "tall.R", "stability.R",
            "search.R", "search_proof.R", "cvspeed.R", "l0l1.R")) {
  source(file.path(here, f))
}

t_start <- Sys.time()
say("kelvane benchmarks:", paste(sections, collapse = ", "))
if ("dense" %in% sections) bench_dense_epoch()
if ("cox" %in% sections) bench_cox()
if ("sparse" %in% sections) bench_sparse()
if ("ratio" %in% sections) bench_epoch_ratio()
if ("peers" %in% sections) {
  if ("--install-peers" %in% opts) install_peers()
  bench_peers(full = "--full" %in% opts,
              seeds = as.integer(opt_value("seeds", if ("--full" %in% opts) 3 else 2)))
}
if ("refine" %in% sections) bench_refine(seeds = as.integer(opt_value("seeds", 2)))
if ("scaling" %in% sections) bench_scaling()
if ("tall" %in% sections) {
  before <- opt_value("before", "")
  blas <- opt_value("blas", "")
  bench_tall(before = if (nzchar(before)) normalizePath(before) else NULL,
             before_desc = opt_value("before-desc", before),
             blas = if (nzchar(blas)) normalizePath(blas) else NULL)
}
if ("hard_n" %in% sections) bench_hard_n()
if ("words" %in% sections) bench_words()
if ("abess_cv" %in% sections) {
  reps <- as.integer(opt_value("reps", 10))
  only <- opt_value("methods", "")
  bench_abess_settings(reps = c(gaussian = reps, binomial = as.integer(ceiling(0.6 * reps))),
                       methods = if (nzchar(only)) trimws(strsplit(only, ",")[[1]]) else NULL,
                       add = "--add" %in% opts)
}
if ("htt" %in% sections) bench_htt(reps = as.integer(opt_value("reps", 20)))
if ("realdata" %in% sections) {
  if ("--install-peers" %in% opts) install_peers()
  bench_realdata(splits = as.integer(opt_value("splits", 10)), report_only = "--report-only" %in% opts,
                 add = "--add" %in% opts, fresh = "--fresh" %in% opts)
}
if ("stability" %in% sections) {
  if ("--install-peers" %in% opts) install_peers("stabs")
  bench_stability(reps = as.integer(opt_value("reps", 4)), timing_only = "--timing-only" %in% opts)
}
if ("search" %in% sections) {
  if ("--install-peers" %in% opts) install_peers()
  bench_search(reps = as.integer(opt_value("reps", 1)),
               parts = trimws(strsplit(opt_value("parts", "real,sim"), ",")[[1]]))
}
if ("cvspeed" %in% sections) {
  only <- opt_value("sets", "")
  bench_cvspeed(sets = if (nzchar(only)) trimws(strsplit(only, ",")[[1]]) else names(cvspeed_sets()),
                cap = as.numeric(opt_value("cap", 150)), add = "--add" %in% opts)
}
if ("l0l1" %in% sections) {
  bench_l0l1(splits = as.integer(opt_value("splits", 5)), report_only = "--report-only" %in% opts)
}
if ("tune" %in% sections) bench_tune()
if ("tune2" %in% sections) bench_tune(variants = tune_variants_combined(), name = "71-tune-combined",
                                      title = "Choosing the defaults: combinations")
if ("tune3" %in% sections) bench_tune(variants = tune_variants_warmup(), name = "72-tune-warmup",
                                      title = "Choosing the defaults: warm-up and epochs",
                                      base_defaults = "`mu = 10`")
if ("tune4" %in% sections) bench_tune(variants = tune_variants_wide(), name = "73-tune-wide",
                                      title = "Choosing the defaults: the schedule with p = 10000",
                                      base_defaults = "`mu = 10`", p = 10000L)

# Rebuild RESULTS.md.
mi <- machine_info()
frag <- sort(list.files(file.path(here, "results"), pattern = "\\.md$", full.names = TRUE))
out <- c("# kelvane benchmark results", "",
         "Written by `bench/run.R` (`make bench`) from the runs recorded below; each section",
         "ends with the date of its run and the command and commit that produced it. Rerun one section with",
         "`R_LIBS=.lib Rscript bench/run.R SECTION` (sections: dense, cox, sparse, ratio, peers,",
         "refine, tall, scaling, hard_n, realdata, tune, tune2, tune3, tune4, words, abess_cv, htt,",
         "stability, search, cvspeed, l0l1).", "",
         "## Machine", "",
         "The machine of the latest run. Sections run at other times say at their end where and",
         "with which BLAS they were measured: since 2026-12-14 the set-up installs OpenBLAS",
         "(single-threaded), earlier sections ran on R's reference BLAS.", "",
         md_table(data.frame(item = names(mi), value = unname(mi))), "",
         unlist(lapply(frag, readLines)))
writeLines(out, file.path(here, "RESULTS.md"))
say(sprintf("done in %.1f minutes; results in bench/RESULTS.md",
            as.numeric(difftime(Sys.time(), t_start, units = "mins"))))
