#' Fit a sparse generalized linear model by feature selection with annealing
#'
#' Fits one sparse model per support size in `k`, largest first: gradient
#' steps train the coefficients and prune the weakest features after every
#' epoch as an annealing schedule allows. A search then improves each
#' support (see Search) and `refine` refits it.
#'
#' @section Search:
#' The annealing prunes by coefficient size while coefficients are still
#' being learned, so on correlated designs it can keep a weaker column in
#' place of a better one. The search exchanges a selected for an unselected
#' column while that lowers the refitted objective (training loss plus ridge
#' penalty), and keeps training losses from rising with `k`:
#'
#' * `"auto"` (the default): proves every size where few columns are free
#'   (not in `keep`: at most 28 for squared error with one response, 25 with
#'   several, 15 otherwise), as `"exact"`. Otherwise the sizes up to where the path stops improving by
#'   more than noise (a likelihood-ratio statistic per added column of at
#'   most \eqn{2 \log p}{2 log(p)}) are made swap-optimal; larger sizes try only
#'   exchanges with their 20 best-scored outside columns, with a few refits
#'   (beyond squared error, gains past that noise only). [cv_fsa()] proves
#'   the points it chooses.
#' * `"swap"`: exchanges at every size until none helps beyond rounding
#'   (*swap-optimal*).
#' * `"exact"`: `"swap"`, then a branch and bound over every size where at
#'   most 40 columns are free for squared error (20 for the logistic,
#'   Poisson and Cox losses, 15 otherwise) and the loss is convex (not
#'   Lorenz); the sizes its bounds leave open are enumerated where their
#'   subsets are few (the smallest), and a size it cannot prove within its
#'   budget reports its `gap`.
#'   Squared error with one response is proved by the exhaustive search of
#'   the leaps package, which has no budget: every size is proved, in about
#'   a second at 30 free columns and up to a minute at 40.
#' * `"none"`: the annealing's supports, refitted.
#'
#' `fit$convergence$certificate` says per size what was shown: `"exact"`
#' (the best subset), `"swap"` (swap-optimal; beyond squared error, among the
#' exchanges a quadratic model proposes), `"screened"` (no exchange with the
#' best-scored outside columns helps), `"searched"` (stopped on `swaps` or
#' its budget), `"annealing"` (no search). Kept columns are never exchanged;
#' swap-optimal supports are local optima and need not be nested; with
#' separable classes (no ridge) the objective cannot tell apart the supports
#' that fit perfectly. On tall, wide designs `"swap"` and `"exact"` cost
#' several times the annealing (an optimized BLAS helps). Benchmarks:
#' `bench/RESULTS.md`;
#' implementation details: "Numerical details" in `DEVELOPING.md` (both in
#' the source repository).
#'
#' @section Formula interface:
#' `fsa(formula, data, ...)` builds the design as [stats::glm()] does
#' (treatment contrasts; `subset`, `weights`, `offset` evaluated in `data`)
#' but fits the intercept apart, never pruned (`y ~ x - 1` fits none; a
#' contradicting `intercept` is refused; `"cox"` as [survival::coxph()]).
#' The response may be a `Surv()` object or `cbind(y1, y2)`. The fit keeps
#' what `predict(fit, newdata = df)` needs and equals the matrix method's.
#'
#' @usage
#' fsa(x, ...)
#'
#' \method{fsa}{default}(x, y, family = c("gaussian", "binomial", "poisson",
#'     "multinomial", "mgaussian", "cox"), k = NULL, loss = c("logistic",
#'     "lorenz", "huberized_hinge", "hinge"), weights = NULL, offset = NULL,
#'     keep = NULL, standardize = TRUE, intercept = TRUE, ridge = 0,
#'     n_iter = 100, schedule = c("inverse", "geometric", "linear"), mu = 10,
#'     decay = 0.9, eta = 1, momentum = 0.9, nesterov = TRUE, batch_size = 0,
#'     n_warmup = 0, adapt_eta = TRUE, cap_eta = TRUE, refine = TRUE,
#'     search = c("auto", "exact", "swap", "none"), swaps = Inf,
#'     trace = FALSE, verbose = 0, ...)
#'
#' \method{fsa}{formula}(formula, data, family, subset, weights, offset,
#'     na.action, ...)
#'
#' @param x Design, n x p: a numeric (or logical) matrix or data frame, or a
#'   Matrix or slam sparse matrix (never densified). A dense design (and a
#'   matrix `y`) holds at most 4294967295 elements unless kelvane is
#'   installed with `KELVANE_64BIT_WORDS=1` (`DEVELOPING.md`); a larger
#'   sparse one is annealed on its best-scored columns and searched over all.
#'   Memory: about 1.5 dense designs or 4 times a sparse design's entries;
#'   an error says when short.
#' @param y Response: numeric (`"gaussian"`), a numeric matrix
#'   (`"mgaussian"`), two values (`"binomial"`: factor, logical, 0/1 or
#'   -1/+1, the first level negative; `predict(type = "class")` answers in
#'   them), counts (`"poisson"`), class labels or an n x K indicator matrix
#'   (`"multinomial"`), a right-censored [survival::Surv()] object or a
#'   time/status matrix (`"cox"`, no intercept).
#' @param formula,data,subset,na.action As for [stats::glm()]: a model
#'   formula with a response, where its variables are (by default the
#'   formula's environment), the rows to use, and what to do with missing
#'   values (by default `getOption("na.action")`); see Formula interface.
#' @param ... Arguments of the matrix method (which refuses unknown ones).
#' @param family,loss A family name of the usage (abbreviations allowed)
#'   or [stats::gaussian()], [stats::binomial()], [stats::poisson()] with
#'   its canonical link (also `poisson`); the binomial margin loss.
#' @param k Target support sizes, from the number of `keep` columns to
#'   `ncol(x)`, fitted largest first (duplicates dropped). The default holds every size from
#'   `min(p, n - 1, 30)` down to 1 and, above, a geometric grid of 20 sizes
#'   from `min(p, n - 1, 100)` (100, 78, 62, 48, 38).
#' @param weights,offset Observation weights (>= 0, one per row; only their
#'   ratios matter) and an offset added to the linear predictor (a vector,
#'   or an n x K matrix for `"multinomial"` and `"mgaussian"`; `predict()`
#'   then needs `newoffset` or `newdata`). For a formula, evaluated in
#'   `data`.
#' @param keep Columns never pruned (names, 1-based numbers or a logical
#'   vector), such as known confounders.
#' @param standardize Fit on columns of unit (weighted) standard deviation;
#'   coefficients come on the input scale either way.
#' @param intercept Fit an intercept (per response or class).
#' @param ridge L2 penalty `ridge * sum(beta^2)` on the standardized scale, a
#'   number >= 0 (a small one helps separable classes and refits that do not
#'   converge). Several values: one fit over (size, ridge value) pairs, a
#'   search per value; `"grid"`: the unit-free grid [cv_fsa()] tunes.
#' @param n_iter,schedule,mu,decay,n_warmup The annealing: `n_iter` epochs
#'   per size (raise it when many correlated columns converge slowly; on a
#'   very sparse design, where the later sizes anneal again on the largest
#'   size's support, the first pass that picks that support takes half); the
#'   `schedule` of feature counts ([fsa_schedule()]; `"inverse"` with `mu =
#'   10` reaches the target halfway and trains it for the rest); `mu` >= 0
#'   (larger falls faster at first, 0 is linear); `decay` in (0, 1], of
#'   `"geometric"`; `n_warmup` epochs before the first size, unpruned.
#' @param eta,momentum,nesterov,adapt_eta,cap_eta,batch_size The gradient
#'   steps: learning rate `eta` > 0, with `cap_eta` capped by a bound on the
#'   loss's curvature (small on strongly correlated columns); `momentum` in
#'   \[0, 1) (it averages gradients: a larger value takes smaller steps),
#'   with gradients at the Nesterov look-ahead point if `nesterov`;
#'   `adapt_eta` shrinks the rate when the loss diverges or keeps rising. If
#'   the annealing diverges, lower `eta`. `batch_size`: rows per step, 0 for
#'   all (the Cox family always uses all); mini-batches draw random numbers
#'   ([set.seed()] makes them reproducible).
#' @param refine Refit each size to the minimum of loss plus ridge penalty
#'   on its support (with all columns: [stats::lm()], [stats::glm()],
#'   [survival::coxph()] with Breslow ties, [nnet::multinom()]). `FALSE`:
#'   the annealing's coefficients and losses, no search.
#' @param search,swaps How hard to look for each size's best support (see
#'   Search; `"swap"` or `"exact"` give large sizes of a wide design a
#'   certificate), and the most exchanges per size (`Inf`: until none helps).
#' @param trace,verbose Record every epoch of the first size, for
#'   `plot(fit, type = "trace")`; print progress: 0 never, 1 every 50
#'   epochs, 2 every epoch.
#'
#' @return A list of class `c("<family>_fsa", "fsa")`. Its points are the
#'   sizes of `k` for each ridge value in turn (named like
#'   `"k5_ridge0.01"`); methods choose them by `k` and `ridge`.
#'   \item{k, ridge, df, selected}{per point: target size, ridge value,
#'     number (less aliased ones) and 1-based columns (named) of the selected
#'     features (more than `k` if the schedule did not reach it within
#'     `n_iter`).}
#'   \item{beta, a0}{coefficients on the scale of `x`, a sparse p x points
#'     `"dgCMatrix"` (a list of them per class or response), and intercepts.}
#'   \item{loss, dev.ratio, nullloss, satloss}{per point the training loss
#'     (weighted mean without the ridge term; `"gaussian"`: half the mean
#'     squared error) and `1 - (loss - satloss) / (nullloss - satloss)`;
#'     the losses of the intercept-only model (with weights and offset) and
#'     of the saturated one (0 but for Poisson, Cox with ties or weights,
#'     non-indicator multinomial).}
#'   \item{convergence}{a data frame per point: `k` (`ridge`), `converged`,
#'     Newton `steps` and `hessians`, the `certificate` (see Search), the
#'     `gap` (where the proof ran out of budget: how far, relative, the
#'     objective may be above the best possible; 0 where proved),
#'     `exchanges`, `swapped` (annealed columns replaced), `aliased` (support
#'     columns that are linear combinations of the others, without ridge:
#'     coefficient 0, not counted in `df`), `annealed_loss` (`NA` at sizes
#'     the annealing skipped), `diverged`, `separated` (`NA`: probabilities
#'     of 0 or 1 without separation).}
#'   \item{problems}{the problems found (a diverged annealing, fitted
#'     probabilities 0 or 1, aliased columns, a refit not converged), also
#'     warned of as by [stats::glm()], naming the sizes and what to try.}
#'   \item{npasses, eta_cap, eta_final, nshrink, trace}{the annealing's
#'     epochs, learning rates (first cap, last) and shrinks, and with `trace
#'     = TRUE` its record of the first size for `plot(fit, type = "trace")`.}
#'   Also `call`, `family`, `loss_type`, `xm`, `xsd` (column means and
#'   scales), `dim`, `nobs`, `varnames`, `named`, `response`, `offset`,
#'   `sparse`, `keep`, `control` and, from a formula, `terms`, `xlevels`,
#'   `contrasts`, `xvars` and `na.action`.
#' @seealso [cv_fsa()], [predict.fsa()], [coef.fsa()], [plot.fsa()],
#'   [summary.fsa()].
#' @examples
#' # The formula interface: factors and interactions expanded by model.matrix
#' fit <- fsa(breaks ~ wool * tension, data = warpbreaks, family = poisson())
#' fit
#' coef(fit, k = 2)
#' predict(fit, newdata = warpbreaks[1:3, ], k = 2, type = "response")
#'
#' # The matrix interface
#' set.seed(1)
#' x <- matrix(rnorm(100 * 20), 100, 20)
#' y <- x[, 1] - 2 * x[, 2] + rnorm(100)
#' fit <- fsa(x, y, k = c(10, 5, 2))
#' fit
#' coef(fit, k = 2)
#'
#' # Two classes in the user's own labels
#' cls <- factor(ifelse(x[, 1] + rnorm(100) > 0, "yes", "no"))
#' bfit <- fsa(x, cls, family = "binomial", k = c(5, 2))
#' head(predict(bfit, x, k = 2, type = "class"))
#' @export
fsa <- function(x, ...) UseMethod("fsa")

#' @rdname fsa
#' @usage NULL
#' @export
fsa.default <- function(x, y,
                family = c("gaussian", "binomial", "poisson", "multinomial", "mgaussian", "cox"),
                k = NULL,
                loss = c("logistic", "lorenz", "huberized_hinge", "hinge"),
                weights = NULL, offset = NULL, keep = NULL,
                standardize = TRUE, intercept = TRUE, ridge = 0,
                n_iter = 100, schedule = c("inverse", "geometric", "linear"),
                mu = 10, decay = 0.9, eta = 1, momentum = 0.9, nesterov = TRUE,
                batch_size = 0, n_warmup = 0, adapt_eta = TRUE, cap_eta = TRUE,
                refine = TRUE, search = c("auto", "exact", "swap", "none"), swaps = Inf,
                trace = FALSE, verbose = 0, ...) {
  fsa_no_dots(...)
  call <- match.call()
  call[[1L]] <- as.name("fsa")
  args <- check_fsa_args(x, y, family = family, k = k, loss = loss, weights = weights,
                         offset = offset, keep = keep, standardize = standardize,
                         intercept = intercept, ridge = ridge, n_iter = n_iter,
                         schedule = schedule, mu = mu, decay = decay, eta = eta,
                         momentum = momentum, nesterov = nesterov,
                         batch_size = batch_size, n_warmup = n_warmup,
                         adapt_eta = adapt_eta, cap_eta = cap_eta, refine = refine,
                         search = search, swaps = swaps, trace = trace, verbose = verbose)
  fsa_fit_args(args, call = call, user = TRUE)
}

#' @rdname fsa
#' @usage NULL
#' @export
fsa.formula <- function(formula, data, family, subset, weights, offset, na.action, ...) {
  call <- match.call()
  call[[1L]] <- as.name("fsa")
  dots <- list(...)
  if (!missing(family)) dots$family <- family
  built <- fsa_formula_args(call, parent.frame(), dots,
                            if (!missing(data)) names(data))
  fit <- fsa_fit_args(built$args, call = call, user = TRUE)
  fsa_formula_store(fit, built)
}

# The matrix methods take `...` only because their generics do: anything
# landing there is a misspelt or unknown argument.
fsa_no_dots <- function(...) {
  if (...length() == 0) return(invisible())
  nm <- names(list(...))
  if (is.null(nm) || any(nm == "")) {
    fsa_stop("too many unnamed arguments; give the arguments after x and y by name, ",
             "e.g. family = \"binomial\"")
  }
  fsa_stop("unknown argument(s): ", paste(nm, collapse = ", "),
           "; see ?fsa for the arguments of a fit")
}

# Fits checked arguments (from check_fsa_args): one path per ridge value.
# A `user` fit is one a user sees (not a cross-validation fold): its
# problems (divergence, separation, no convergence) are also raised as
# warnings, and it keeps the training response, weights, offset and linear
# predictors for the likelihood, fitted-value and residual methods. `prove`
# names the points whose supports are proved (fsa_refine()).
fsa_fit_args <- function(args, call = NULL, user = FALSE, prove = NULL) {
  fit <- fsa_build(fsa_runs(args, user, prove), args, call, user = user)
  if (user) for (msg in fit$problems) warning(msg, call. = FALSE)
  fit
}

# The annealing of the path `args$k` (by default all its sizes; with
# `search = "auto"` those of fsa_anneal_sizes(), the others derived from the
# next larger size annealed by fsa_derive_sizes()).
fsa_native <- function(args) {
  ks <- fsa_anneal_sizes(args)
  screen <- fsa_screen_columns(args)
  if (!is.null(screen)) {
    raw <- fsa_native(fsa_args_columns(args, screen$cols))
    return(fsa_raw_columns(raw, args, screen$cols, screen$moments))
  }
  raw <- if (fsa_merge_pays(args, ks)) fsa_anneal_merged(args, ks) else fsa_anneal(args, ks)
  # a trace says which ridge value its annealing ran at (several ridge
  # values may share one annealing)
  if (!is.null(raw$trace)) raw$trace$ridge <- args$control$ridge
  if (length(ks) < length(args$k)) raw <- fsa_derive_sizes(raw, args, ks)
  raw
}

# One call of the fit routine: the annealing of the sizes `ks`.
fsa_anneal <- function(args, ks) {
  ctl <- args$control
  offset <- if (is.null(args$offset)) matrix(0, 0, 0) else args$offset
  call_fit_routine(args$x, args$y, args$weights, offset, ks, args$family_code,
                   args$loss_code, ctl$ridge, ctl$n_iter, ctl$mu, ctl$eta, ctl$momentum,
                   ctl$nesterov, ctl$batch_size, args$schedule_code, ctl$decay,
                   ctl$standardize, ctl$intercept, args$keep, ctl$n_warmup, ctl$adapt_eta,
                   ctl$cap_eta, ctl$trace, ctl$verbose, sparse = args$sparse)
}

# On a very sparse design the sizes after the first see only the first
# size's support, and most rows are zero in all of its columns: those rows
# merge into a few (merged-rows.R), and an epoch reads only the rows the
# support touches. fsa_anneal_merged() then anneals the first size on the
# whole design and the path again on that support and those rows (from
# zero: its first size prunes nothing and trains every epoch). The first
# call only picks the support the later sizes anneal again, so it takes
# fsa_merge_pick_epochs of the epochs (on tall sparse binomial and Poisson
# designs the same true-positive rates and searched losses within 4e-5
# relative, 10 to 24% off the fit: DEVELOPING.md). For the binomial,
# Poisson and multinomial families (the squared-error families' later
# epochs read the Gram matrix instead; Cox's risk sets order the rows);
# worth it when even the first size's densest possible support touches at
# most fsa_merge_share of the rows (on a 1e5 x 1e4 design with 0.1% stored, a
# tenth: the annealing's later sizes about ten times as fast). The rule
# reads the design's zeros, not its storage, so a design fits alike stored
# densely or sparsely. Full-data epochs only: mini-batches draw rows.
fsa_merge_pick_epochs <- 0.5
fsa_merge_pays <- function(args, ks) {
  if (length(ks) < 2 || args$control$batch_size > 0 ||
      !args$family %in% c("binomial", "poisson", "multinomial")) {
    return(FALSE)
  }
  x <- args$x
  # a dense design whose first rows are mostly non-zero cannot be mostly zero
  if (is.matrix(x) && mean(x[seq_len(min(args$n, 64L)), ] != 0) > 1 - fsa_merge_share / 2) {
    return(FALSE)
  }
  counts <- if (is.matrix(x)) {
    # (in blocks of columns: a design of mostly zeros can be large)
    width <- max(1L, 2^19 %/% args$n)
    unlist(lapply(split(seq_len(args$p), (seq_len(args$p) - 1L) %/% width),
                  function(b) colSums(x[, b, drop = FALSE] != 0)), use.names = FALSE)
  } else if (inherits(x, "dgCMatrix") && all(x@x != 0)) {
    diff(x@p)
  } else {
    Matrix::colSums(x != 0)
  }
  dense <- utils::head(order(counts, decreasing = TRUE), max(ks))
  sum(fsa_touched_rows(design_cols(x, dense))) <= fsa_merge_share * args$n
}

fsa_anneal_merged <- function(args, ks) {
  pick <- args
  pick$control$n_iter <- ceiling(fsa_merge_pick_epochs * args$control$n_iter)
  first <- fsa_anneal(pick, ks[1])
  cols <- as.integer(first$selected[[1]])
  rest <- fsa_anneal(fsa_merge_rows(fsa_args_columns(args, cols)), ks)
  # every size, the first too, from the second call; the first call gives
  # the moments of all columns and the trace
  out <- first
  out$selected <- lapply(rest$selected, function(s) cols[s])
  out[c("coefs", "a0", "df", "loss")] <- rest[c("coefs", "a0", "df", "loss")]
  out$npasses <- first$npasses + rest$npasses
  out$nshrink <- first$nshrink + rest$nshrink
  out$eta_final <- rest$eta_final
  out
}

# The columns the annealing sees of a sparse design with more elements than a
# native matrix holds (as many as fit), or of any design wider than
# `args$anneal_columns` when that is set (stab_fsa()'s half-samples); NULL
# for any other design. They are those of the largest scores at the
# intercept-only model (the columns centred and scaled; the loss's
# derivatives at the offset alone, which the centring makes those of the
# intercept-only fit for the families with an intercept), the kept ones
# first; returned with the columns' weighted means and standard deviations
# (`moments`). The search then looks at every column.
fsa_screen_columns <- function(args) {
  limit <- fsa_max_elements()
  room <- if (args$sparse && as.double(args$n) * args$p > limit) floor(limit / args$n) else Inf
  if (!is.null(args$anneal_columns)) room <- min(room, args$anneal_columns)
  if (args$p <= room) return(NULL)
  w <- args$weights
  f0 <- if (is.null(args$offset)) matrix(0, args$n, args$m) else args$offset
  d1 <- args$fam$terms(f0, args$y, w)$d1
  mo <- fsa_column_moments(args$x, w)
  xd <- as.matrix(Matrix::crossprod(args$x, d1)) - outer(mo$mean, colSums(d1))
  score <- sqrt(rowSums(xd^2)) / ifelse(mo$sd > 0, mo$sd, Inf)
  score[args$keep_cols] <- Inf
  list(cols = sort(order(score, decreasing = TRUE)[seq_len(room)]), moments = mo)
}

# Weighted means and standard deviations of the columns of a design (as the
# routine computes them, without its replacement of a zero scale by 1).
fsa_column_moments <- function(x, w) {
  sw <- sum(w)
  mean <- as.double(Matrix::crossprod(x, w)) / sw
  list(mean = mean, sd = sqrt(pmax(search_weighted_squares(x, w) / sw - mean^2, 0)))
}

# The checked arguments restricted to the columns `cols` of the design.
fsa_args_columns <- function(args, cols) {
  args$x <- args$x[, cols, drop = FALSE]
  args$p <- length(cols)
  args$varnames <- args$varnames[cols]
  args$keep_cols <- match(args$keep_cols, cols)
  args$keep <- native_columns(args$keep_cols)
  args
}

# An annealing's result on the columns `cols` in the numbering of the whole
# design: its supports, and the column means and scales of all columns (as
# the routine computes them: weighted means, and weighted standard
# deviations with standardize, 1 where 0), from the design's moments `mo`
# (fsa_column_moments()).
fsa_raw_columns <- function(raw, args, cols, mo) {
  raw$selected <- lapply(raw$selected, function(s) cols[s])
  if (!is.null(raw$trace)) raw$trace$index <- cols[raw$trace$index]
  xm <- mo$mean
  xsd <- if (args$control$standardize) mo$sd else rep(1, args$p)
  xsd[!(xsd > 0)] <- 1
  xm[cols] <- raw$xm
  xsd[cols] <- raw$xsd
  raw$xm <- matrix(xm, 1)
  raw$xsd <- matrix(xsd, 1)
  raw
}

# The sizes of the path the annealing visits. On a design too wide for the
# exact search, the search of search = "auto" derives a size from the
# searched support of the next larger one (its weakest columns dropped, then
# exchanges), so the annealing needs only sizes that fall by a factor
# fsa_anneal_ratio from one to the next: the largest, the smallest, and
# between them every size at most the last one kept over that factor. The
# annealing's cost is its epochs per size visited. (Narrower designs anneal
# every size: it costs little there.)
fsa_anneal_ratio <- 1.6
fsa_anneal_sizes <- function(args) {
  k <- args$k
  narrow <- args$p - length(args$keep_cols) <= max(search_exact_cols)
  if (args$control$search != "auto" || length(k) <= 2 || narrow) return(k)
  keep <- k[1]
  for (s in k[-1]) if (s * fsa_anneal_ratio <= keep[length(keep)]) keep <- c(keep, s)
  unique(c(keep, k[length(k)]))
}

# The annealing's result `raw` over the sizes `ks` spread over the whole path
# `args$k`: a size not annealed takes the support of the next larger size
# annealed, cut to its own size by the standardized coefficients' sizes (the
# annealing's own criterion; kept columns first), with those coefficients
# and intercepts, and the annealing's loss of that size (so that a size
# derived from one that diverged is marked so too); `annealed` says which
# sizes were annealed.
fsa_derive_sizes <- function(raw, args, ks) {
  xsd <- as.double(raw$xsd)
  out <- raw
  nk <- length(args$k)
  out$selected <- out$coefs <- vector("list", nk)
  out$a0 <- matrix(0, nrow(raw$a0), nk)
  out$df <- integer(nk)
  out$loss <- numeric(nk)
  for (j in seq_len(nk)) {
    i <- max(which(ks >= args$k[j]))
    sel <- as.integer(raw$selected[[i]])
    b <- as.matrix(raw$coefs[[i]])
    if (ks[i] != args$k[j] && length(sel) > args$k[j]) {
      size <- sqrt(rowSums(b^2)) * xsd[sel]
      size[sel %in% args$keep_cols] <- Inf
      top <- sort(order(size, decreasing = TRUE)[seq_len(args$k[j])])
      sel <- sel[top]
      b <- b[top, , drop = FALSE]
    }
    out$selected[[j]] <- sel
    out$coefs[[j]] <- b
    out$a0[, j] <- raw$a0[, i]
    out$df[j] <- length(sel)
    out$loss[j] <- raw$loss[i]
  }
  out$annealed <- args$k %in% ks
  out
}

# The support search after the annealing (NULL with `refine = FALSE`),
# starting from the supports and coefficients of `start` (by default the
# annealing's). `user`: a fit a user sees; cross-validation folds skip the
# effective degrees of freedom of a ridge fit (one more Hessian per size)
# and the exact search's proof (their supports stop at swap-optimal ones).
# `prove`, when given, names the only points (a list of sizes `k` and ridge
# values `ridge`) whose supports are proved: cross-validation's full-data
# fit proves the ones it chose. `cache`, an environment, keeps the search's
# setup and cross-products for the other ridge values of the same fit.
fsa_refine <- function(raw, args, user, start = raw, prove = NULL, cache = NULL) {
  if (!args$control$refine) return(NULL)
  sizes <- if (!user) integer() else if (!is.null(prove)) prove$k[prove$ridge == args$control$ridge]
  fsa_search(raw, args, edf = user, prove = sizes, start = start, cache = cache)
}

# Builds the fit object from the table of points `pts` (fsa_runs()) and the
# annealing of its runs, with the training data of a fit a user sees.
# Cross-validation's full-data fit and fsa() build it alike; without `user`
# it skips the deviance ratio (the null model's loss; a one-dimensional
# search for the margin losses) and the training data.
fsa_build <- function(pts, args, call, user = TRUE) {
  runs <- pts$runs
  raw <- runs[[1]]$raw
  several <- length(runs) > 1
  values <- args$control$ridge
  nk <- length(args$k)
  ref <- if (user) fsa_reference_losses(args) else list(null = NA_real_, sat = NA_real_)
  denom <- ref$null - ref$sat
  # With nothing to explain (a constant response) nothing is explained.
  flat <- user && !(is.finite(denom) && denom > 0)
  dev <- if (flat) pts$loss * 0 else 1 - (pts$loss - ref$sat) / denom
  # the problems of each ridge value, named by it when there are several
  problems <- lapply(seq_along(runs), function(j) {
    rows <- (j - 1) * nk + seq_len(nk)
    out <- c(fsa_problems(lapply(pts$convergence, `[`, rows)), if (flat) {
      "the intercept-only model already fits as well as the saturated one (a constant response?): dev.ratio is set to 0"
    })
    if (several && length(out)) paste0("ridge = ", signif(values[j], 3), ": ", out) else out
  })
  # the annealings run (one when the values share it), summed; learning
  # rates and traces per ridge value
  annealed <- if (pts$shared) runs[1] else runs
  total <- function(el) sum(vapply(annealed, function(run) run$raw[[el]], numeric(1)))
  each <- function(el) vapply(runs, function(run) run$raw[[el]], numeric(1))
  vn <- args$varnames
  fit <- list(
    call = call, family = args$family, loss_type = args$loss_type,
    k = pts$k, df = pts$df, edf = pts$edf, selected = pts$selected,
    beta = pts$beta, a0 = pts$a0, loss = pts$loss, dev.ratio = dev,
    nullloss = ref$null, satloss = ref$sat,
    npasses = if (several) total("npasses") else raw$npasses,
    eta_cap = if (several) each("eta_cap") else raw$eta_cap,
    eta_final = if (several) each("eta_final") else raw$eta_final,
    nshrink = if (several) total("nshrink") else raw$nshrink,
    convergence = list2DF(pts$convergence),
    problems = unlist(problems),
    trace = if (several && !is.null(raw$trace)) lapply(runs, function(run) run$raw$trace) else raw$trace,
    xm = stats::setNames(as.double(raw$xm), vn), xsd = stats::setNames(as.double(raw$xsd), vn),
    dim = c(args$p, length(pts$k)), nobs = args$n, varnames = vn, named = args$named,
    response = args$response,
    offset = !is.null(args$offset), sparse = args$sparse,
    keep = args$keep_cols, schedule = args$schedule, control = args$control,
    ridge = pts$ridge
  )
  class(fit) <- c(paste0(args$family, "_fsa"), "fsa")
  if (user) {
    # each ridge value's points from the columns they use
    link <- lapply(seq_along(values), function(j) {
      fsa_points_link(fit, args$x, (j - 1) * nk + seq_len(nk), args$offset)
    })
    # (one ridge value's array is the whole: on a tall design each copy is
    # n times the points)
    link <- if (length(link) == 1) link[[1]] else array(unlist(link), c(args$n, args$m, length(pts$k)))
    fit$training <- list(y = args$y, weights = args$weights, offset = args$offset, link = link)
  }
  # as fits have always held it: with several ridge values and no problems,
  # `problems` is character(0) and comes last (with one value, NULL in place)
  if (several && is.null(fit$problems)) {
    fit$problems <- NULL
    fit$problems <- character(0)
  }
  fit
}

fsa_response_names <- function(args) {
  args$fam$response_names(args$response)
}
