#' Fit a sparse generalized linear model by feature selection with annealing
#'
#' Starts from all columns of `x`, trains the coefficients by gradient steps
#' in numbered epochs and, after every epoch, prunes the weakest features down
#' to the count an annealing schedule allows, until the target support size is
#' reached. This is done for every size of the path `k`, largest first, each
#' size starting from where the previous one stopped.
#'
#' @section Defaults:
#' The defaults in the usage above are the single place where the fit's
#' defaults are set (the cross-validation function uses the same ones). They
#' were chosen on simulated correlated designs (gaussian, binomial and Cox;
#' see `bench/RESULTS.md` in the source repository): `n_iter = 100` epochs
#' per target size, the `"inverse"` schedule with `mu = 10` (it reaches the
#' target after `n_iter / 2` epochs and trains the final support for the
#' rest), `eta = 1` capped by a bound on the curvature of the loss, momentum
#' 0.9 with a Nesterov look-ahead, full-data steps (`batch_size = 0`). The
#' momentum averages the gradients, so a larger value takes smaller steps.
#' For the Poisson family the curvature in the cap is the largest count (or
#' `exp(offset)`, at least 1), the largest fitted mean a fit of the data
#' should reach. The default path `k` (when `k = NULL`) starts at
#' `min(p, n - 1, 100)` and holds every size from `min(p, n - 1, 30)` down to
#' 1 (7 columns give 7, 6, ..., 1); above 30, the sizes of a geometric grid
#' of 20 from the top down to 1 (100, 78, 62, 48, 38). With the default
#' `search = "auto"` on a design of more than 25 columns the annealing visits
#' only sizes at least 1.6 times apart (100, 62, 38, 23, 14, 8, 5, 3, 1), and
#' the search derives the sizes between from the next larger one; the other
#' searches anneal every size.
#'
#' The learning rate is capped by the largest eigenvalue of the standardized
#' design's cross-product, which strongly correlated columns make large, so
#' the coefficients of many true features among many correlated columns
#' converge slowly; more epochs per size (`n_iter`) help there (see the
#' tuning sections of `bench/RESULTS.md` in the source repository).
#'
#' @section Refinement:
#' The annealing selects the support of every size; with `refine = TRUE` (the
#' default) the coefficients of each size are then brought to the minimum of
#' the training loss plus the ridge penalty on that support, so that a size
#' with all columns gives the coefficients of [stats::lm()], [stats::glm()],
#' [survival::coxph()] (Breslow ties) or [nnet::multinom()], and the training
#' losses along the path never increase with `k` (see Search). The
#' squared-error families are solved exactly (one cross-product of the
#' largest support serves the whole path); the others by a damped Newton
#' method on the support's centred and scaled columns, warm started from the
#' annealing or from the larger size before it, with a backtracking line
#' search and Hessians reused while the steps make good progress. A size has
#' converged when a Newton step with a fresh Hessian changes no coefficient
#' by more than \eqn{10^{-9}} relative to the largest, or its predicted
#' decrease of the objective is below \eqn{10^{-14}} relative; at most 100
#' steps are taken. The hinge loss, which has no second derivative, is
#' minimised through smooth approximations \eqn{\delta \log(1 + e^{(1 - u) /
#' \delta})} with \eqn{\delta} falling from 0.1 to \eqn{10^{-8}}; the Lorenz
#' loss is not convex, and its refinement reaches the nearest minimum.
#'
#' The cost is one or a few passes over the support's columns per size and
#' one product of those columns with themselves per Hessian: small next to
#' the annealing unless the supports are large (hundreds of columns on many
#' rows). `fit$convergence` records per size whether it converged, the
#' Newton steps and Hessians taken, the loss the annealing ended with, and
#' whether the annealing diverged or the classes were separable. `refine =
#' FALSE` returns the annealing's own coefficients and losses.
#'
#' Problems are reported the way [stats::glm()] does, as warnings that name
#' the sizes and what to try, and again by `print()` and `summary()` (they
#' are kept in `fit$problems`): a size whose annealing diverged (a non-finite
#' loss or coefficient, or a Poisson or Cox linear predictor at the clamp of
#' \eqn{\pm 30}), whose fitted probabilities are numerically 0 or 1 without a
#' ridge penalty (as [stats::glm()] warns; separable classes, whose
#' likelihood has no maximum, are named only where the fitted predictor puts
#' every row's own class ahead) or whose refinement did not converge.
#'
#' @section Search:
#' The annealing prunes features by the size of their coefficients while the
#' coefficients are still being learned, so on correlated designs it can keep
#' a weaker column in place of a better one. Every size's support is then
#' improved by a search on the refitted training objective (the loss plus the
#' ridge penalty). A size starts from the better of the annealing's support
#' and the larger size's searched support less its weakest columns; then one
#' selected column is exchanged for one unselected column while that lowers
#' the objective, screened from the quadratic model of the objective around
#' the current solution and judged by the refitted objective. A size that
#' fits worse than the smaller one after it starts again from that support
#' with the best-scored columns added, so that training losses never rise
#' with `k`. `search` chooses how far this goes:
#'
#' * `"auto"` (the default) spends the work where it is cheap or read. Where
#'   few columns are not kept (at most 25 for the squared-error families, 15
#'   for the others) it proves the best support of every size, as
#'   `"exact"`. On wider designs, the sizes a user reads, from 1 up to where
#'   the path stops improving by more than noise (the likelihood-ratio
#'   statistic per added column at most \eqn{2 \log p}, about what the best
#'   of p columns without signal gains), are made swap-optimal as with
#'   `"swap"`; the larger sizes look only at exchanges with the 20 outside
#'   columns of largest scores (for the non-quadratic families only at
#'   gains past that noise, with at most 3 exchanges refitted per size).
#'   [cv_fsa()] proves the points it chooses, and its folds use the screen
#'   alone.
#' * `"swap"`: exchanges at every size until no single exchange lowers the
#'   objective by more than rounding: the support is *swap-optimal* (for the
#'   non-quadratic families: no exchange the quadratic model promises lowers
#'   the refitted objective).
#' * `"exact"`: `"swap"`, then a branch and bound over the refitted
#'   objective that proves the best support of every size where few columns
#'   are not kept (as above) and the loss is convex (all but the Lorenz
#'   loss).
#' * `"none"`: the annealing's supports, refitted.
#'
#' `swaps` caps the exchanges per size. `fit$convergence$certificate` says
#' per size what was shown: `"exact"` (the best subset of that size), `"swap"`
#' (swap-optimal), `"screened"` (no exchange with the best-scored outside
#' columns lowers the objective, by more than noise for the non-quadratic
#' families), `"searched"` (the search stopped on
#' `swaps` or its refits before it could say), `"annealing"` (no search);
#' `print()` sums it up in one line. Kept columns are never exchanged or left
#' out. A swap-optimal support is a local optimum; the supports of a
#' searched path need not be nested. With separable classes (binomial, no
#' ridge) many supports fit the training data perfectly and the objective
#' cannot tell them apart.
#'
#' The full screen multiplies every column of `x` by every column of the
#' support (cached along the path, for the non-quadratic families again for
#' the curvature of each new solution): on tall designs with many columns
#' `"swap"` and `"exact"` cost several times the annealing. These are R's
#' matrix products: an optimized BLAS (such as OpenBLAS) runs them several
#' times faster than R's reference BLAS. Benchmarks of the search against
#' enumeration and against other best-subset methods, and of its time, are in
#' `bench/RESULTS.md` of the source repository.
#'
#' @section Responses:
#' * `"gaussian"`: a numeric vector.
#' * `"binomial"`: a factor with two (used) levels, a logical vector, or a
#'   numeric vector with two values (such as 0/1 or -1/+1). The first level
#'   (`FALSE`, the smaller value) is the negative class and the second the
#'   positive one; `predict(type = "class")` answers in the same values.
#' * `"poisson"`: non-negative counts.
#' * `"multinomial"`: a factor (or a character or numeric vector of class
#'   labels; unused factor levels are dropped), or an n x K indicator matrix
#'   whose column names name the classes.
#' * `"mgaussian"`: a numeric matrix, one column per response.
#' * `"cox"`: a right-censored [survival::Surv()] object, or a two-column
#'   matrix of time and status (1 event, 0 censored). A Cox model has no
#'   intercept; `intercept` is ignored.
#'
#' @section Formula interface:
#' `fsa(formula, data, ...)` builds the design as [stats::lm()] and
#' [stats::glm()] do: [stats::model.frame()] evaluates the formula, `subset`,
#' `weights` and `offset` in `data` (then in the formula's environment), and
#' [stats::model.matrix()] expands factors (treatment contrasts by default),
#' interactions and transformations. The design never holds an intercept
#' column: the intercept is fitted apart and never pruned. A formula without
#' intercept (`y ~ x - 1` or `y ~ x + 0`) fits without one, as `glm()` does,
#' and codes the first factor by all its levels; an `intercept` argument that
#' contradicts the formula is refused. For `"cox"` the design is built as with
#' an intercept (the baseline hazard plays its part), as
#' [survival::coxph()] does. The response is what `model.response()` gives:
#' a [survival::Surv()] object for `"cox"`, a matrix (`cbind(y1, y2) ~ .`)
#' for `"mgaussian"`, a factor for `"binomial"` or `"multinomial"`.
#' `offset()` terms of the formula and the `offset` argument are added.
#' Rows with missing values are handled by `na.action` (by default
#' `getOption("na.action")`, usually dropped, as in `lm()`).
#'
#' The fit keeps the terms, the factor levels and the contrasts, so that
#' `predict(fit, newdata = df)` rebuilds the design from a data frame (see
#' [predict.fsa()]). Every other argument is that of the matrix method, and
#' the fit equals the one of the matrix method on the same design.
#' [cv_fsa()] has the same formula method.
#'
#' @section Design matrix:
#' `x` may be a numeric, integer or logical base matrix, a data frame whose
#' columns are all numeric or logical (converted with [as.matrix()]; build
#' designs with factors by [stats::model.matrix()]), or a sparse matrix: any
#' sparse class of the Matrix package (`"dgCMatrix"`, `"dgTMatrix"`,
#' `"dgRMatrix"`, their triangular and symmetric forms, `"indMatrix"`,
#' `"pMatrix"`, `"ddiMatrix"`; other sparse Matrix classes are converted to
#' `"dgCMatrix"`) or slam's `"simple_triplet_matrix"`. Sparse designs are
#' never densified: the column means are carried as a shift. By default the
#' native code uses 32-bit indices (Armadillo's words), so `x` (and a matrix
#' `y`) may hold at most 4294967295 elements (`nrow * ncol`); larger designs
#' are refused. For larger designs install kelvane with 64-bit words: set the
#' environment variable `KELVANE_64BIT_WORDS=1` for `R CMD INSTALL` (the
#' `configure` script then compiles with `-DARMA_64BIT_WORD=1`). That build
#' has no size limit of its own, only R's (at most 2^31 - 1 rows, columns and
#' stored entries of a sparse matrix), and its sparse designs take more memory:
#' 8 bytes instead of 4 per row index and column pointer.
#'
#' Besides the design R holds, a fit needs memory for its working copies of
#' it: at their peak about 1.5 times a dense design (8 bytes per element),
#' or about four times a sparse design's stored entries (12 bytes each with
#' 32-bit indices). A fit that runs out of memory stops with an error that
#' says so and gives this amount; the R session goes on. The support search
#' (see Search) also keeps the products of the support's columns with every
#' column (at most 400 MB) and, for the families other than squared
#' error, a dense design of up to 100 MB centred and scaled and its squares
#' (twice the design), and the transpose of a sparse design (as much as the
#' design).
#'
#' @param x Design matrix, n x p (see the section on the design matrix).
#' @param y Response (see the section on responses).
#' @param formula A model formula with a response, `y ~ x1 + x2`, as for
#'   [stats::glm()] (see the section on the formula interface).
#' @param data A data frame (or list, or environment) holding the variables
#'   of the formula; by default they are taken from the formula's
#'   environment.
#' @param subset Rows of `data` to use, as for [stats::lm()].
#' @param na.action What to do with rows holding missing values, as for
#'   [stats::lm()].
#' @param ... For the formula method, further arguments of the matrix method
#'   (`k`, `loss`, `keep`, tuning values). Not used by the matrix method:
#'   unknown arguments are refused.
#' @param family Model family: one of the names below (abbreviations
#'   allowed), or a glm family object or function with its canonical link:
#'   [stats::gaussian()] (identity), [stats::binomial()] (logit),
#'   [stats::poisson()] (log), e.g. `family = binomial()` or `family =
#'   poisson`. Other links and the quasi families are refused.
#' @param k Path of target support sizes: positive whole numbers, at most
#'   `ncol(x)` and at least the number of `keep` columns. They are sorted into
#'   decreasing order and duplicates are removed, since every size starts from
#'   the support of the previous one. `NULL` gives the default path (see
#'   Defaults).
#' @param loss Margin loss of the `"binomial"` family; ignored by the others.
#' @param weights Non-negative observation weights, one per row; `NULL` gives
#'   equal weights. Only their ratios matter for the fit (weights above
#'   \eqn{10^{100}} are divided by the largest, so that their sums stay
#'   finite; [logLik.fsa()] and [deviance.fsa()] then see the rescaled
#'   weights). In the formula method, a
#'   variable of `data` or an expression evaluated in it.
#' @param offset Offset added to the linear predictor: a vector of length n,
#'   or an n x K matrix for `"multinomial"` and `"mgaussian"`. A fit with an
#'   offset needs `newoffset` in [predict()] (or, for a formula fit,
#'   `newdata` to evaluate the offset in). In the formula method, evaluated
#'   in `data` like `weights`.
#' @param keep Columns that are never pruned, by name or by 1-based number
#'   (or a logical vector over the columns).
#' @param standardize Scale the columns to unit weighted standard deviation
#'   while fitting; coefficients are always returned on the input scale.
#' @param intercept Fit an intercept (per response or class).
#' @param ridge L2 penalty on the coefficients (`ridge * sum(beta^2)`, on
#'   the standardized scale when `standardize`), >= 0. Several values fit
#'   one path of sizes per value, into one fit whose points are the pairs
#'   (size, ridge value) (see Value): the annealing runs once, at the
#'   smallest value, and each value's supports are searched (see Search)
#'   from those of the value below it, in increasing order; with `search =
#'   "none"`, or when that annealing diverged, every value anneals its own
#'   path. `"grid"` gives the values 0, 0.01,
#'   0.03, 0.1, 0.3 and 1 times the curvature of the loss at the
#'   intercept-only model (1 for `"gaussian"`, whatever the units of `y`;
#'   see Shrinkage in [cv_fsa()]).
#' @param n_iter Annealing epochs per target size, a whole number >= 0.
#' @param schedule Annealing schedule, see [fsa_schedule()].
#' @param mu Rate of the `"inverse"` schedule, >= 0 (larger falls faster at
#'   first; 0 is a straight line).
#' @param decay Ratio of the `"geometric"` schedule, in (0, 1].
#' @param eta Learning rate, > 0. With `cap_eta` it is capped by a bound from
#'   the largest eigenvalue of the design's cross-product.
#' @param momentum Momentum coefficient, in \[0, 1).
#' @param nesterov Evaluate gradients at the Nesterov look-ahead point.
#' @param batch_size Rows per mini-batch; 0 means full-data steps. The Cox
#'   family always uses full-data steps. Mini-batches draw from R's random
#'   number generator: use [set.seed()] for reproducible fits.
#' @param n_warmup Extra epochs before the first target size, without pruning.
#' @param adapt_eta Shrink the learning rate when the loss diverges or keeps
#'   rising.
#' @param cap_eta Cap the learning rate by the curvature bound and recompute
#'   the cap as the support shrinks.
#' @param refine Bring the coefficients of every size to the optimum of the
#'   loss plus the ridge penalty on its selected support (see Refinement).
#'   `FALSE` returns the annealing's own coefficients.
#' @param search How far the search for the best support of each size goes
#'   (see Search): `"auto"` (proofs where few columns are free, else
#'   swap-optimal supports at the sizes up to where the path stops improving
#'   and a cheaper screen above), `"exact"` (exchanges, then a proof by
#'   branch and bound where few columns are not kept), `"swap"` (exchanges
#'   until no single one helps, at every size) or `"none"` (the annealing's
#'   supports). Change it to `"swap"` or `"exact"` when you read large sizes
#'   of a wide design and want their certificate. Needs `refine = TRUE`;
#'   without it the annealing's supports stand.
#' @param swaps The most exchanges per size, a whole number >= 0 or `Inf`
#'   (the default: until no exchange lowers the objective). `0` keeps the
#'   annealing's supports.
#' @param trace Record the coefficients and the loss of every epoch of the
#'   first target size, for `plot(fit, type = "trace")`.
#' @param verbose Progress lines: 0 none, 1 every 50 epochs, 2 every epoch.
#'
#' @return An object of class `c("<family>_fsa", "fsa")`, e.g.
#'   `c("binomial_fsa", "fsa")`. Its path points are pairs (support size,
#'   ridge value): with one ridge value, the sizes of the path `k`; with
#'   several, the path of sizes for the first ridge value, then for the
#'   next, and so on (the sizes varying fastest; columns named
#'   `"k5_ridge0.01"`). Everything listed below "per path point" follows
#'   that order, and every method takes `k` and `ridge` to choose points
#'   (with several ridge values, a size needs its ridge value: the error
#'   names them). The fit is a list with
#'   \item{call}{the call.}
#'   \item{family, loss_type}{the family and, for `"binomial"`, the margin
#'     loss (else `NA`).}
#'   \item{k}{the requested support size of every path point (with one
#'     ridge value: the path, decreasing).}
#'   \item{ridge}{the ridge value of every path point.}
#'   \item{df}{the number of selected features at each path point (less any
#'     aliased ones, see `convergence`); larger than `k` when the schedule did
#'     not reach the target within `n_iter`.}
#'   \item{selected}{a list, one element per path point: the 1-based column
#'     numbers of the selected features, named by the column names.}
#'   \item{beta}{a sparse p x path matrix (`"dgCMatrix"`) of coefficients on
#'     the scale of `x`; for `"multinomial"` and `"mgaussian"` a list of
#'     such matrices, one per class or response.}
#'   \item{a0}{the intercepts: a vector over the path, or a K x path matrix.}
#'   \item{loss}{the training loss at each path point (weighted mean,
#'     without the ridge term; for `"gaussian"` half the mean squared
#'     error), at the returned coefficients.}
#'   \item{dev.ratio}{the fraction of deviance explained at each path point:
#'     `1 - (loss - sat) / (nullloss - sat)`, where `sat` is the saturated
#'     loss (0 except for `"poisson"`, `"cox"` with tied event times or
#'     unequal weights, and non-indicator multinomial responses).}
#'   \item{nullloss, satloss}{the loss of the intercept-only model (with
#'     the weights and offset; the zero predictor without intercept, and the
#'     offset alone for `"cox"`) and the saturated loss.}
#'   \item{convergence}{a data frame with one row per path point: `k`,
#'     `converged` (`NA` without refinement), the Newton `steps` and
#'     `hessians` of the refinement and the search, the `certificate` of the
#'     support (see Search), the `exchanges` made, `swapped` (how many of the
#'     annealing's columns the search replaced), `aliased` (how many of the
#'     support's columns are linear combinations of the others, without
#'     ridge: their coefficients are 0 and `df` counts the others), the `annealed_loss` the
#'     annealing ended with (`NA` at a size it did not visit), and the flags
#'     `diverged` and `separated` (`TRUE` where the fitted predictor
#'     separates the classes, `NA` where fitted probabilities reached 0 or 1
#'     without that, else `FALSE`).}
#'   \item{problems}{the messages of the problems found (see Refinement),
#'     possibly empty.}
#'   \item{npasses, eta_cap, eta_final, nshrink}{diagnostics: epochs run,
#'     the learning rate after the initial cap, at the end, and the number of
#'     times it was shrunk.}
#'   \item{trace}{`NULL`, or (with `trace = TRUE`) a list with `iter`,
#'     `index`, `value` (one entry per epoch and active feature), `loss` and
#'     `size` (one per epoch) for the first target size, and the `ridge`
#'     value the annealing ran at.}
#'   \item{xm, xsd}{the weighted column means and scales of `x`.}
#'   \item{dim}{`c(p, length(k))`, the dimensions of `beta`.}
#'   \item{nobs, varnames, named, response, offset, sparse, keep, control}{the
#'     number of rows, column names, whether `x` had column names of its own
#'     (then [predict.fsa()] matches the columns of `newx` by name), what is
#'     needed to express predictions in the user's classes, whether an offset
#'     was used, whether `x` was sparse, the kept columns (1-based) and the
#'     tuning values used.}
#'   \item{terms, xlevels, contrasts, xvars, na.action}{only for a fit from a
#'     formula: the terms, factor levels, contrasts and variables of `data`
#'     that [predict.fsa()] needs to rebuild the design from `newdata`, and
#'     the rows left out for missing values.}
#'   With several ridge values, `convergence` has a column `ridge`,
#'   `problems` name the ridge value, `npasses` and `nshrink` add up the
#'   annealings run (one, unless `search = "none"`), `eta_cap`, `eta_final`
#'   and `trace` (a list) hold one value per ridge value (those of the
#'   annealing it was searched from, whose ridge value the trace's `ridge`
#'   gives), and `control$ridge` holds all the values.
#' @seealso [predict.fsa()], [coef.fsa()], [plot.fsa()], [summary.fsa()],
#'   [fsa_schedule()].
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
# predictors for the likelihood, fitted-value and residual methods.
fsa_fit_args <- function(args, call = NULL, user = FALSE) {
  r <- fsa_runs(args, user)
  fits <- lapply(r$runs, function(run) fsa_fit_path(run$args, call, user, run$raw, run$ref))
  fit <- if (length(fits) > 1) {
    fsa_combine(fits, args$control$ridge, call, r$shared)
  } else {
    fits[[1]]
  }
  if (user) for (msg in fit$problems) warning(msg, call. = FALSE)
  fit
}

# The fit object of one ridge value from its annealing `raw` and search
# `ref` (fsa_runs()), with the training data of a fit a user sees.
fsa_fit_path <- function(args, call, user, raw, ref) {
  fit <- fsa_build(raw, ref, args, call, user = user)
  fit$ridge <- rep(args$control$ridge, length(fit$k))
  if (user) {
    link <- fsa_link_checked(fit, args$x, seq_along(fit$k), args$offset)
    fit$training <- list(y = args$y, weights = args$weights, offset = args$offset,
                         link = array(link, c(args$n, args$m, length(fit$k))))
  }
  fit
}

# The annealing of the path `args$k` (by default all its sizes; with
# `search = "auto"` those of fsa_anneal_sizes(), the others derived from the
# next larger size annealed by fsa_derive_sizes()).
fsa_native <- function(args) {
  ctl <- args$control
  offset <- if (is.null(args$offset)) matrix(0, 0, 0) else args$offset
  ks <- fsa_anneal_sizes(args)
  cols <- fsa_screen_columns(args)
  if (!is.null(cols)) {
    raw <- fsa_native(fsa_args_columns(args, cols))
    return(fsa_raw_columns(raw, args, cols))
  }
  raw <- call_fit_routine(args$x, args$y, args$weights, offset, ks, args$family_code,
                          args$loss_code, ctl$ridge, ctl$n_iter, ctl$mu, ctl$eta, ctl$momentum,
                          ctl$nesterov, ctl$batch_size, args$schedule_code, ctl$decay,
                          ctl$standardize, ctl$intercept, args$keep, ctl$n_warmup, ctl$adapt_eta,
                          ctl$cap_eta, ctl$trace, ctl$verbose, sparse = args$sparse)
  # a trace says which ridge value its annealing ran at (several ridge
  # values may share one annealing)
  if (!is.null(raw$trace)) raw$trace$ridge <- ctl$ridge
  if (length(ks) < length(args$k)) raw <- fsa_derive_sizes(raw, args, ks)
  raw
}

# The columns the annealing sees of a sparse design with more elements than a
# native matrix holds (NULL for any other design): as many as fit, those of
# the largest scores at the intercept-only model (the columns centred and
# scaled; the loss's derivatives at the offset alone, which the centring
# makes those of the intercept-only fit for the families with an
# intercept), the kept ones first. The search then looks at every column.
fsa_screen_columns <- function(args) {
  limit <- fsa_max_elements()
  if (!args$sparse || as.double(args$n) * args$p <= limit) return(NULL)
  room <- floor(limit / args$n)
  w <- args$weights
  sw <- sum(w)
  f0 <- if (is.null(args$offset)) matrix(0, args$n, args$m) else args$offset
  d1 <- fsa_loss_terms(args$family, args$loss_type, f0, args$y, w, curvature = FALSE,
                       bs = if (args$family == "cox") breslow_setup(args$y, w))$d1
  ctr <- as.double(Matrix::crossprod(args$x, w)) / sw
  sc <- sqrt(pmax(search_weighted_squares(args$x, w) / sw - ctr^2, 0))
  xd <- as.matrix(Matrix::crossprod(args$x, d1)) - outer(ctr, colSums(d1))
  score <- sqrt(rowSums(xd^2)) / ifelse(sc > 0, sc, Inf)
  score[args$keep_cols] <- Inf
  sort(order(score, decreasing = TRUE)[seq_len(room)])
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
# deviations with standardize, 1 where 0).
fsa_raw_columns <- function(raw, args, cols) {
  raw$selected <- lapply(raw$selected, function(s) cols[s])
  if (!is.null(raw$trace)) raw$trace$index <- cols[raw$trace$index]
  w <- args$weights
  sw <- sum(w)
  xm <- as.double(Matrix::crossprod(args$x, w)) / sw
  xsd <- rep(1, args$p)
  if (args$control$standardize) {
    xsd <- sqrt(pmax(search_weighted_squares(args$x, w) / sw - xm^2, 0))
    xsd[!(xsd > 0)] <- 1
  }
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
# `args$prove_points`, when set, names the only points (a list of sizes `k`
# and ridge values `ridge`) whose supports are proved: cross-validation's
# full-data fit proves the ones it chose.
fsa_refine <- function(raw, args, user, start = raw) {
  pts <- args$prove_points
  prove <- if (!user) integer() else if (!is.null(pts)) pts$k[pts$ridge == args$control$ridge]
  if (args$control$refine) fsa_search(raw, args, edf = user, prove = prove, start = start)
}

# Builds the fit object from the annealing's result `raw` and the search's
# `ref`. Cross-validation folds (`user = FALSE`) skip the deviance ratio (the
# null model's loss; a one-dimensional search for the margin losses).
fsa_build <- function(raw, ref, args, call, user = TRUE) {
  conv <- data.frame(k = args$k, converged = NA, steps = 0L, hessians = 0L,
                     certificate = "annealing", exchanges = 0L, swapped = 0L, aliased = 0L,
                     annealed_loss = replace(as.double(raw$loss), raw$annealed %in% FALSE, NA),
                     diverged = fsa_diverged(raw, args),
                     separated = FALSE)
  # Coefficients per size without ridge: (s + intercept) per response, one
  # class fewer for the multinomial (its probabilities are invariant to a
  # shift shared by all classes).
  m_free <- if (args$family == "multinomial") args$m - 1L else args$m
  edf <- NULL
  if (!is.null(ref)) {
    raw$coefs <- ref$coefs
    raw$a0 <- ref$a0
    raw$loss <- ref$loss
    raw$selected <- ref$selected
    # aliased columns stay in the support with coefficient 0; df counts the others
    raw$df <- lengths(ref$selected) - ref$info$aliased
    fields <- c("converged", "steps", "hessians", "certificate", "exchanges", "swapped",
                "aliased")
    conv[fields] <- ref$info[fields]
    conv$separated <- ref$info$extreme
    if (args$control$ridge > 0) edf <- ref$info$edf
  }
  dfs <- if (is.null(edf)) m_free * (as.double(raw$df) + args$control$intercept) else edf
  p <- args$p
  m <- args$m
  nk <- length(args$k)
  knames <- paste0("k", args$k)
  vn <- args$varnames
  selected <- lapply(raw$selected, function(s) stats::setNames(as.integer(s), vn[s]))
  names(selected) <- knames
  coef_matrix <- function(col) {
    Matrix::sparseMatrix(
      i = as.integer(unlist(raw$selected)),
      j = rep(seq_len(nk), lengths(raw$selected)),
      x = as.double(unlist(lapply(raw$coefs, function(cf) cf[, col]))),
      dims = c(p, nk), dimnames = list(vn, knames)
    )
  }
  a0 <- raw$a0
  if (m == 1) {
    beta <- coef_matrix(1)
    a0 <- stats::setNames(as.double(a0[1, ]), knames)
  } else {
    rn <- fsa_response_names(args)
    beta <- stats::setNames(lapply(seq_len(m), coef_matrix), rn)
    a0 <- matrix(as.double(a0), m, nk, dimnames = list(rn, knames))
  }
  ref <- if (user) fsa_reference_losses(args) else list(null = NA_real_, sat = NA_real_)
  loss <- stats::setNames(as.double(raw$loss), knames)
  denom <- ref$null - ref$sat
  # With nothing to explain (a constant response) nothing is explained.
  flat <- user && !(is.finite(denom) && denom > 0)
  dev <- if (flat) loss * 0 else 1 - (loss - ref$sat) / denom
  fit <- list(
    call = call, family = args$family, loss_type = args$loss_type,
    k = args$k, df = stats::setNames(as.integer(raw$df), knames),
    edf = stats::setNames(dfs, knames), selected = selected,
    beta = beta, a0 = a0, loss = loss, dev.ratio = dev,
    nullloss = ref$null, satloss = ref$sat,
    npasses = raw$npasses, eta_cap = raw$eta_cap, eta_final = raw$eta_final,
    nshrink = raw$nshrink, convergence = conv,
    problems = c(fsa_problems(conv), if (flat) {
      "the intercept-only model already fits as well as the saturated one (a constant response?): dev.ratio is set to 0"
    }),
    trace = raw$trace,
    xm = stats::setNames(as.double(raw$xm), vn), xsd = stats::setNames(as.double(raw$xsd), vn),
    dim = c(p, nk), nobs = args$n, varnames = vn, named = args$named,
    response = args$response,
    offset = !is.null(args$offset), sparse = args$sparse,
    keep = args$keep_cols, schedule = args$schedule, control = args$control
  )
  class(fit) <- c(paste0(args$family, "_fsa"), "fsa")
  fit
}

fsa_response_names <- function(args) {
  if (args$family == "multinomial") args$response$classes else args$response$responses
}
