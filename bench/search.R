# The support search of fsa() (`search = "auto"`, the default, against the
# annealing's own supports, `search = "none"`) next to abess and L0Learn, in
# three parts written to one section of RESULTS.md:
#
#   (a) small real data sets whose every subset can be fitted: per size, the
#       best training deviance over all subsets, and the sizes at which each
#       method's support reaches it;
#   (b) support recovery at the true size on abess's comparison settings
#       (bench/cited.R) and on the correlated settings of the peer grid
#       (bench/peers.R);
#   (c) the CPU time of each method's whole path on the data of (a) and (b),
#       and the cost of the search (default over "none");
#   (d) the proofs of search = "exact" on 20 to 40 columns against leaps and
#       abess (squared error), and on 15 to 20 columns against enumeration
#       (logistic, Poisson): bench/search_proof.R, run only when asked.
#
# Every support, whoever chose it, is refitted by the same unpenalised fit
# (lm, glm, coxph with Breslow ties, multinom) with tight convergence, so that
# "reaches the optimum" means the method picked a support whose refitted
# deviance is within 1e-8 (relative) of the best one. Sourced by bench/run.R
# after common.R, peers.R and cited.R.

# ---- (a) exhaustive check on real data ----------------------------------------

# The real data sets: a numeric design (factors as treatment contrasts), the
# response as the methods take it, and the family.
search_real_data <- function() {
  mm <- function(f, data) {
    x <- stats::model.matrix(f, data)
    x[, colnames(x) != "(Intercept)", drop = FALSE]
  }
  unord <- function(d) { d[] <- lapply(d, function(v) if (is.ordered(v)) factor(v, ordered = FALSE) else v); d }
  aq <- stats::na.omit(datasets::airquality)
  bio <- stats::na.omit(MASS::biopsy[, -1])
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  lung <- stats::na.omit(survival::lung[, -1])
  vet <- survival::veteran
  ins <- unord(MASS::Insurance)
  crime <- MASS::UScrime
  sets <- list(
    list("mtcars", "gaussian", mm(mpg ~ ., mtcars), mtcars$mpg),
    list("swiss", "gaussian", mm(Fertility ~ ., swiss), swiss$Fertility),
    list("LifeCycleSavings", "gaussian", mm(sr ~ ., LifeCycleSavings), LifeCycleSavings$sr),
    list("stackloss", "gaussian", mm(stack.loss ~ ., stackloss), stackloss$stack.loss),
    list("longley", "gaussian", mm(Employed ~ ., longley), longley$Employed),
    list("airquality", "gaussian", mm(Ozone ~ ., aq), aq$Ozone),
    list("Boston", "gaussian", mm(medv ~ ., MASS::Boston), MASS::Boston$medv),
    list("UScrime (log y)", "gaussian", mm(y ~ ., crime), log(crime$y)),
    list("biopsy", "binomial", mm(class ~ ., bio), as.numeric(bio$class == "malignant")),
    list("Pima.tr", "binomial", mm(type ~ ., MASS::Pima.tr), as.numeric(MASS::Pima.tr$type == "Yes")),
    list("birthwt", "binomial", mm(low ~ . - bwt, bw), bw$low),
    list("infert", "binomial", mm(case ~ . - stratum - pooled.stratum, infert), infert$case),
    list("quine", "poisson", mm(Days ~ ., MASS::quine), MASS::quine$Days),
    list("Insurance", "poisson", mm(Claims ~ District + Group + Age + log(Holders), ins), ins$Claims),
    list("warpbreaks", "poisson", mm(breaks ~ ., warpbreaks), warpbreaks$breaks),
    list("lung", "cox", mm(~ . - time - status, lung), cbind(time = lung$time, status = lung$status - 1)),
    list("veteran", "cox", mm(~ . - time - status, vet), cbind(time = vet$time, status = vet$status)),
    list("iris", "multinomial", as.matrix(iris[, 1:4]), iris$Species))
  lapply(sets, function(s) list(name = s[[1]], family = s[[2]], x = s[[3]], y = s[[4]]))
}

# Training deviance of the unpenalised fit on the columns `cols`, with
# convergence far tighter than the 1e-8 comparison (intercept included except
# for cox; Breslow ties as fsa()).
search_refit <- function(d, cols) {
  x <- d$x[, cols, drop = FALSE]
  switch(d$family,
    gaussian = sum(stats::lm.fit(cbind(1, x), d$y)$residuals^2),
    binomial = , poisson = suppressWarnings(stats::glm.fit(
      cbind(1, x), d$y, family = get(d$family, mode = "function")(),
      control = stats::glm.control(epsilon = 1e-14, maxit = 200)))$deviance,
    cox = -2 * survival::coxph(survival::Surv(d$y[, 1], d$y[, 2]) ~ x, ties = "breslow",
                               control = survival::coxph.control(eps = 1e-12, iter.max = 100))$loglik[2],
    multinomial = nnet::multinom(d$y ~ x, trace = FALSE, maxit = 5000, reltol = 1e-14,
                                 abstol = 0)$deviance)
}

# Every subset, memoised by its columns: the best deviance of each size, and
# a lookup for the supports the methods choose.
search_enumerate <- function(d) {
  p <- ncol(d$x)
  memo <- new.env()
  dev <- function(cols) {
    key <- paste(sort(cols), collapse = ",")
    if (is.null(memo[[key]])) memo[[key]] <- search_refit(d, sort(cols))
    memo[[key]]
  }
  best <- vapply(seq_len(p), function(k) min(apply(utils::combn(p, k), 2, dev)), 0)
  list(best = best, dev = dev)
}

# The certificates of a path's sizes, counted: "exact 3, swap 15".
search_cert_summary <- function(cert) {
  tb <- table(cert)
  paste(names(tb), tb, collapse = ", ")
}

# Each method returns its supports: a list with one entry per size k = 1..p,
# NULL where its path has no support of that size.
search_real_methods <- function(peers) {
  kel <- function(search) function(d) {
    p <- ncol(d$x)
    f <- suppressWarnings(kelvane::fsa(d$x, d$y, family = d$family, k = p:1, search = search))
    B <- if (is.list(f$beta)) Reduce(`+`, lapply(f$beta, function(b) abs(as.matrix(b)))) else as.matrix(f$beta)
    out <- vector("list", p)
    for (j in seq_along(f$k)) out[[f$k[j]]] <- list(which(B[, j] != 0))
    structure(out, certificate = search_cert_summary(f$convergence$certificate))
  }
  m <- list(`kelvane (default)` = kel("auto"), `kelvane (search = "none")` = kel("none"))
  if (isTRUE(peers$ok[["abess"]])) m$abess <- function(d) {
    p <- ncol(d$x)
    f <- abess::abess(d$x, d$y, family = d$family, support.size = seq_len(p), num.threads = 1)
    lapply(seq_len(p), function(k) {
      b <- stats::coef(f, support.size = k)
      if (is.list(b)) b <- b[[1]]
      b <- as.matrix(b)
      b <- b[rownames(b) != "(intercept)" & rownames(b) != "(Intercept)", , drop = FALSE]
      list(which(rowSums(abs(b)) != 0))
    })
  }
  if (isTRUE(peers$ok[["L0Learn"]])) m$L0Learn <- function(d) {
    if (!d$family %in% c("gaussian", "binomial")) return(NULL)
    p <- ncol(d$x)
    loss <- if (d$family == "gaussian") "SquaredError" else "Logistic"
    y <- if (d$family == "binomial") 2 * d$y - 1 else d$y
    f <- L0Learn::L0Learn.fit(d$x, y, loss = loss, penalty = "L0", algorithm = "CDPSI",
                              maxSuppSize = p)
    B <- as.matrix(stats::coef(f))[-1, , drop = FALSE]
    # every support of its path: a size may appear at several lambdas
    sets <- unique(lapply(seq_len(ncol(B)), function(j) which(B[, j] != 0)))
    lapply(seq_len(p), function(k) { s <- Filter(function(v) length(v) == k, sets); if (length(s)) s })
  }
  m
}

# Runs one data set: the enumeration, then every method `reps` times (the
# least CPU time is kept), and per size whether the best of the method's
# supports of that size reaches the optimum.
search_real_one <- function(d, methods, reps) {
  t_enum <- cpu_seconds(en <- search_enumerate(d))
  p <- ncol(d$x)
  rows <- list()
  for (nm in names(methods)) {
    ts <- numeric(0); sup <- NULL
    for (r in seq_len(reps)) {
      set.seed(r)
      t <- cpu_seconds(s <- safe_run(methods[[nm]](d)))
      if (is.null(s)) break
      ts <- c(ts, t); sup <- s
    }
    if (is.null(sup)) next
    got <- vapply(seq_len(p), function(k) {
      if (is.null(sup[[k]])) return(NA)
      v <- min(vapply(sup[[k]], function(cols) if (length(cols) == k) en$dev(cols) else Inf, 0))
      v <= en$best[k] + 1e-8 * max(abs(en$best[k]), 1e-300)
    }, NA)
    rows[[length(rows) + 1]] <- data.frame(
      data = d$name, family = d$family, n = nrow(d$x), p = p, method = nm,
      reached = sum(got, na.rm = TRUE), sizes = sum(!is.na(got)),
      missed = paste(which(got %in% FALSE), collapse = " "),
      cert = if (is.null(attr(sup, "certificate"))) "" else attr(sup, "certificate"), time = min(ts),
      enum_time = t_enum, stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

# ---- (b), (c) recovery and path time on simulated settings -------------------

# abess's comparison settings (cited.R) and the correlated settings of the
# peer grid (peers.R) at p = 1000 with 10 true features, linear and logistic.
search_sim_settings <- function() {
  ab <- abess_settings()
  ab$source <- "abess"
  ab$coef <- "b to 100 b"
  ab$corr <- sprintf("%s %.1f", ab$type, ab$rho)
  pg <- expand.grid(corr = c("toeplitz", "const05", "const09"), coef = c("equal", "unequal"),
                    family = c("gaussian", "binomial"), stringsAsFactors = FALSE)
  pg$source <- "peer grid"
  pg$n <- 1000L
  rbind(ab[, c("source", "family", "n", "coef", "corr", "type", "rho")],
        data.frame(pg[, c("source", "family", "n", "coef")], corr = corr_label[pg$corr],
                   type = pg$corr, rho = NA, stringsAsFactors = FALSE))
}

search_sim_data <- function(st, seed) {
  if (st$source == "abess") {
    d <- abess_data(st$family, st$n, 1000L, st$rho, st$type, seed = seed)
  } else {
    d <- sim_setting(st$family, st$n, 1000L, 10L, st$coef, st$type, seed)
  }
  d
}

# The path of every method: the sizes of the peer benchmark's kelvane path
# (20 sizes from 100 down, with the true size 10); abess on the same sizes;
# L0Learn's own path up to 100 features, read at the size nearest 10.
search_sim_methods <- function(peers, sizes) {
  kel <- function(search) function(d) {
    t <- cpu_seconds(f <- suppressWarnings(kelvane::fsa(d$x, d$y, family = d$family, k = sizes,
                                                        search = search)))
    list(time = t, sel = which(f$beta[, f$k == 10L] != 0),
         cert = search_cert_summary(f$convergence$certificate))
  }
  m <- list(`kelvane (default)` = kel("auto"), `kelvane (search = "none")` = kel("none"))
  if (isTRUE(peers$ok[["abess"]])) m$abess <- function(d) {
    t <- cpu_seconds(f <- abess::abess(d$x, d$y, family = d$family, support.size = sizes,
                                       num.threads = 1))
    b <- as.numeric(stats::coef(f, support.size = 10L))[-1]
    list(time = t, sel = which(b != 0), cert = "")
  }
  if (isTRUE(peers$ok[["L0Learn"]])) m$L0Learn <- function(d) {
    r <- run_l0learn(d, 10L)
    list(time = r$time, sel = r$sel, cert = "")
  }
  m
}

search_sim <- function(peers, reps) {
  st <- search_sim_settings()
  sizes <- kelvane_path(1000L, 10L)
  ms <- search_sim_methods(peers, sizes)
  rows <- list()
  for (i in seq_len(nrow(st))) for (r in seq_len(reps)) {
    d <- search_sim_data(st[i, ], seed = 83000L + 100L * i + r)
    for (nm in names(ms)) {
      set.seed(r)
      out <- safe_run(ms[[nm]](d))
      if (is.null(out)) next
      rows[[length(rows) + 1]] <- data.frame(
        st[i, c("source", "family", "n", "coef", "corr")], rep = r, method = nm,
        time = out$time, tpr = mean(d$support %in% out$sel), size = length(out$sel),
        dev_sel = refit_deviance(d, out$sel), dev_true = refit_deviance(d, d$support),
        cert = out$cert, stringsAsFactors = FALSE, row.names = NULL)
    }
    say(sprintf("  %s %s %s %s, data set %d done", st$source[i], st$family[i], st$coef[i],
                st$corr[i], r))
  }
  do.call(rbind, rows)
}

# ---- the section ----------------------------------------------------------------

bench_search <- function(reps = 1L, time_reps = 3L, parts = c("real", "sim")) {
  peers <- load_peers()
  rds <- file.path(bench_dir(), "results", "87-search.rds")
  saved <- if (file.exists(rds)) readRDS(rds) else list()
  if ("real" %in% parts) {
    sets <- search_real_data()
    ms <- search_real_methods(peers)
    say("search (a):", length(sets), "real data sets,", length(ms), "methods")
    saved$real <- do.call(rbind, lapply(sets, function(d) {
      r <- search_real_one(d, ms, time_reps)
      say(sprintf("  %s (p = %d) done", d$name, ncol(d$x)))
      r
    }))
    saved$time_reps <- time_reps
  }
  if ("sim" %in% parts) {
    say("search (b, c): simulated settings,", reps, "data set(s) each")
    saved$sim <- search_sim(peers, reps)
    saved$reps <- reps
  }
  if ("proof" %in% parts) {
    say("search (d): proofs of squared error against leaps and abess,", reps, "data set(s) per setting")
    saved$proof <- proof_ls(peers, reps)
    saved$proof_reps <- reps
  }
  if ("proof_glm" %in% parts) {
    say("search (d): proofs of the logistic and Poisson losses against enumeration")
    saved$proof_glm <- proof_glm(reps)
    saved$proof_glm_reps <- reps
  }
  saved$peers <- peers
  # when and by what each part was run: the section's stamp names the last run only
  now <- sprintf("measured %s: %s", machine_info()[["date"]], produced_by())
  for (p in intersect(parts, c("real", "sim", "proof", "proof_glm"))) saved$stamps[[p]] <- now
  saveRDS(saved, rds)
  write_section("87-search", search_report(saved))
  invisible(saved)
}

search_report <- function(s) {
  ver <- s$peers$version[!is.na(s$peers$version)]
  ord <- c("kelvane (default)", "kelvane (search = \"none\")", "abess", "L0Learn")
  out <- c("## The support search against exhaustive enumeration and the peers", "",
           "`fsa(search = \"auto\")` (the default: branch and bound of every size where few columns",
           "are free; on wider designs swap-optimal supports up to where the path stops improving",
           "by more than noise and a screen of the best-scored columns above) against the annealing's",
           "own supports (`search = \"none\"`), abess and",
           "L0Learn (L0 penalty, `algorithm = \"CDPSI\"`). Every support a method chooses is refitted",
           "without penalty (lm, glm, coxph with Breslow ties, multinom; convergence to 1e-14) and",
           "its training deviance compared. Defaults of every method otherwise (kelvane `ridge = 0`).",
           sprintf("Peers: %s.", paste(sprintf("%s %s", names(ver), ver), collapse = ", ")),
           "The machine was shared (other developers' builds and tests; its cores and the load average",
           "at the end of the last run are in the stamp below): times are process CPU times, still noisy.",
           "abess runs on one thread (`num.threads = 1`), as kelvane does: its default (`num.threads = 0`,",
           "every core) counts all of its threads in the CPU time, on a machine of many cores several",
           "times its time on one thread.", "")
  if (!is.null(s$real)) {
    r <- s$real
    r <- r[order(match(r$family, c("gaussian", "binomial", "poisson", "cox", "multinomial")),
                 r$data, match(r$method, ord)), ]
    wide <- function(v, fmt) {
      w <- stats::reshape(r[, c("data", "method", v)], idvar = "data", timevar = "method",
                          direction = "wide")
      w[] <- lapply(w, function(c) if (is.numeric(c)) fmt(c) else c)
      w
    }
    reach <- transform(r, cell = ifelse(sizes == 0, "-", sprintf("%d/%d%s", reached, sizes,
                                        ifelse(nzchar(missed), sprintf(" (misses %s)", missed), ""))))
    tab <- stats::reshape(reach[, c("data", "family", "n", "p", "method", "cell")],
                          idvar = c("data", "family", "n", "p"), timevar = "method", direction = "wide")
    names(tab) <- sub("^cell\\.", "", names(tab))
    tab[is.na(tab)] <- "-"   # families a peer does not fit
    tim <- stats::reshape(r[, c("data", "method", "time")], idvar = "data", timevar = "method",
                          direction = "wide")
    names(tim) <- sub("^time\\.", "", names(tim))
    tim[-1] <- lapply(tim[-1], function(v) ifelse(is.na(v), "-", sprintf("%.3f", v)))
    enum <- unique(r[, c("data", "enum_time")])
    kc <- r[r$method == "kelvane (default)", ]
    tim$`default's certificates` <- kc$cert[match(tim$data, kc$data)]
    tim$`enumeration (all subsets)` <- sprintf("%.2f", enum$enum_time[match(tim$data, enum$data)])
    tot <- stats::aggregate(cbind(reached, sizes) ~ method, data = r, FUN = sum)
    nsets <- stats::aggregate(data ~ method, data = r[r$sizes > 0, ], FUN = length)
    full <- stats::aggregate(cbind(all = reached == sizes & sizes > 0) ~ method, data = r, FUN = sum)
    tsum <- stats::aggregate(time ~ method, data = r, FUN = sum)
    tot <- Reduce(function(a, b) merge(a, b, by = "method"), list(tot, nsets, full, tsum))
    tot <- tot[order(match(tot$method, ord)), ]
    tot <- data.frame(method = tot$method, `data sets` = tot$data,
                      `sizes at the optimum` = sprintf("%d of %d", tot$reached, tot$sizes),
                      `data sets with every size optimal` = tot$all,
                      `total path CPU s` = sprintf("%.2f", tot$time), check.names = FALSE)
    out <- c(out, "### (a) Exhaustive check on real data", "",
             sprintf("%d data sets shipped with R (datasets, MASS, survival); factors as treatment",
                     length(unique(r$data))),
             "contrasts, rows with missing values dropped. For every size k = 1..p every subset of",
             "k columns is refitted and the least deviance kept; a method reaches the optimum at k",
             "when its support of size k refits to within 1e-8 (relative) of it. kelvane: `fsa(x, y,",
             "family, k = p:1)`; abess: `abess(x, y, family, support.size = 1:p, num.threads = 1)`; L0Learn:",
             "`L0Learn.fit(x, y, penalty = \"L0\", algorithm = \"CDPSI\", maxSuppSize = p)`, squared",
             "error and logistic only; its path (a grid of penalties) need not contain every size, and",
             "where it holds several supports of one size the best counts. Sizes absent from a path",
             "count as not reached (the cell's denominator is the sizes present).",
             "Data sets: gaussian mtcars (mpg ~ .), swiss, LifeCycleSavings, stackloss, longley,",
             "airquality (complete cases), Boston, UScrime (log y); binomial biopsy (complete cases),",
             "Pima.tr, birthwt (low ~ . - bwt), infert (case ~ . - stratum - pooled.stratum);",
             "Poisson quine, Insurance (Claims ~ District + Group + Age + log(Holders), no offset),",
             "warpbreaks; Cox lung (complete cases), veteran; multinomial iris.", "",
             "Totals:", "", md_table(tot), "",
             "Sizes at the optimum per data set (misses: the sizes where the support is not the best):", "",
             md_table(tab), "",
             sprintf("CPU seconds of the whole path k = 1..p (least of %d runs), the certificates of",
                     s$time_reps),
             "the default's sizes, and the CPU seconds of the enumeration:", "",
             md_table(tim), "",
             "Reproduce: `R_LIBS=.lib Rscript bench/run.R search --parts=real`", "")
  }
  if (!is.null(s$sim)) {
    r <- s$sim
    agg <- stats::aggregate(cbind(tpr, time, worse = dev_sel > dev_true * (1 + 1e-8)) ~
                              source + family + n + coef + corr + method, data = r, FUN = mean)
    agg <- agg[order(agg$source, agg$family != "gaussian", agg$coef, agg$corr,
                     match(agg$method, ord)), ]
    key <- c("source", "family", "n", "coef", "corr")
    tw <- stats::reshape(agg[, c(key, "method", "tpr")], idvar = key, timevar = "method",
                         direction = "wide")
    names(tw) <- sub("^tpr\\.", "TPR ", names(tw))
    tw[grep("^TPR", names(tw))] <- lapply(tw[grep("^TPR", names(tw))], function(v) sprintf("%.2f", v))
    dw <- stats::reshape(agg[, c(key, "method", "worse")], idvar = key, timevar = "method",
                         direction = "wide")
    kd <- "worse.kelvane (default)"
    tw$`default: support fits worse than the truth` <- sprintf("%.2f", dw[[kd]][match(
      do.call(paste, tw[key]), do.call(paste, dw[key]))])
    ti <- stats::reshape(agg[, c(key, "method", "time")], idvar = key, timevar = "method",
                         direction = "wide")
    names(ti) <- sub("^time\\.", "", names(ti))
    tcols <- setdiff(names(ti), key)
    ti$`search cost (default / none)` <- sprintf("%.1f", ti[["kelvane (default)"]] /
                                                   ti[["kelvane (search = \"none\")"]])
    ti[tcols] <- lapply(ti[tcols], function(v) sprintf("%.2f", v))
    kel <- r[r$method == "kelvane (default)", ]
    parts <- unlist(strsplit(kel$cert, ", "))
    certs <- tapply(as.integer(sub("^.* ", "", parts)), sub(" [0-9]+$", "", parts), sum)
    both <- merge(agg[agg$method == "kelvane (default)", c(key, "tpr")],
                  agg[agg$method == "abess", c(key, "tpr")], by = key, suffixes = c(".k", ".a"))
    below <- both[both$tpr.k < both$tpr.a - 1e-12, ]
    out <- c(out, "### (b) Support recovery at the true size", "",
             "p = 1000, 10 true features. abess's comparison settings (bench/cited.R: coefficients",
             "uniform between b and 100 b, linear n = 500, logistic n = 1000, Toeplitz 0.1 or constant",
             "0.7 correlation) and the correlated settings of the peer grid (bench/peers.R: n = 1000,",
             "Toeplitz 0.5, constant 0.5 and 0.9, equal or unequal coefficients). Every method fits one",
             "path: kelvane and abess on the peer benchmark's 20 sizes from 100 to 1 (with 10); L0Learn",
             "its own path up to 100 features, read at the size nearest 10. TPR: share of the true",
             "features in the support of size 10, mean over",
             sprintf("%d data set(s) per setting. The last column: share of data sets where kelvane's", s$reps),
             "default support of size 10 refits worse than the true support (a miss of the search, not of",
             "the data).", "",
             md_table(tw), "",
             if (!nrow(both)) "" else if (nrow(below)) sprintf("kelvane's default recovers less than abess in %d of %d settings.",
                                      nrow(below), nrow(both))
             else sprintf("kelvane's default recovers at least as much as abess in all %d settings.", nrow(both)),
             "On the logistic abess settings the classes are (quasi-)separable on the true features",
             "(coefficients up to 100 b): with `ridge = 0` the refitted deviances are near 0 and",
             "compare poorly, and some of kelvane's sizes end \"searched\". On the logistic peer-grid",
             "settings, where kelvane's default recovers less than `search = \"none\"` or abess, its",
             "support of size 10 fits the training data at least as well as the true one (last column",
             "0): the best subset is not the truth there, a limit of the data rather than of the search.",
             "",
             "### (c) CPU seconds of the whole path on the settings of (b)", "",
             sprintf("Mean over data sets; one run each. kelvane's default certificates over all sizes: %s.",
                     paste(sprintf("%s %d", names(certs), as.integer(certs)), collapse = ", ")), "",
             md_table(ti), "",
             sprintf("Reproduce: `R_LIBS=.lib Rscript bench/run.R search --parts=sim --reps=%d`", s$reps), "")
  }
  st <- unlist(s$stamps)
  c(out, proof_report(s),
    if (length(st)) c("Runs of the parts (this section's stamp below names the last):", "",
                      sprintf("- %s %s", names(st), st), ""))
}
