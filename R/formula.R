# The formula interface of fsa() and cv_fsa(): the formula is expanded once,
# as lm() and glm() do, into a design without intercept column, a response,
# weights and an offset; these go through the matrix interface's checks. The
# fit keeps what predict() needs to rebuild the design from new data.

# Checked fit arguments from a formula call. `call` is the method's matched
# call, evaluated in `env` (the caller's frame) as lm() does, so that
# weights, offset and subset are looked up in `data` first; `dots` holds the
# other arguments of the fit; `data_names` the variables of `data`.
fsa_formula_args <- function(call, env, dots, data_names = NULL) {
  formula <- eval(call$formula, env)
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    fsa_stop("formula must be a formula with a response, e.g. y ~ x1 + x2")
  }
  mf <- call[c(1L, match(c("formula", "data", "subset", "weights", "na.action", "offset"),
                         names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  mt <- attr(mf, "terms")

  family <- check_family(if (is.null(dots$family)) fsa_default_args()$family else dots$family)
  has_intercept <- attr(mt, "intercept") == 1L
  if (fsa_family(family)$centred) {
    # The baseline hazard absorbs the intercept; factors are coded as with
    # one, as coxph() does.
    attr(mt, "intercept") <- 1L
  } else {
    given <- dots$intercept
    if ((isTRUE(given) || isFALSE(given)) && given != has_intercept) {
      fsa_stop("intercept = ", given, " contradicts the formula, which ",
               if (has_intercept) "has an intercept; remove it with y ~ x - 1"
               else "has no intercept; leave out - 1 or + 0 to fit one")
    }
    dots$intercept <- has_intercept
  }
  x <- stats::model.matrix(mt, mf)
  contrasts <- attr(x, "contrasts")
  x <- fsa_drop_intercept(x)
  if (ncol(x) == 0L) {
    fsa_stop("the formula gives no columns to select from; give it at least one term")
  }
  dots$weights <- stats::model.weights(mf)
  dots$offset <- stats::model.offset(mf)
  args <- do.call(check_fsa_args, c(list(x, stats::model.response(mf)), dots))
  list(args = args, terms = mt, xlevels = stats::.getXlevels(mt, mf),
       contrasts = contrasts, na.action = attr(mf, "na.action"),
       xvars = intersect(all.vars(stats::delete.response(mt)), data_names))
}

fsa_drop_intercept <- function(x) {
  keep <- colnames(x) != "(Intercept)"
  if (all(keep)) return(x)
  out <- x[, keep, drop = FALSE]
  attr(out, "assign") <- attr(x, "assign")[keep]
  out
}

# What a fit keeps from its formula for predict(newdata =).
fsa_formula_store <- function(fit, built) {
  fit$terms <- built$terms
  fit$xlevels <- built$xlevels
  fit$contrasts <- built$contrasts
  fit$na.action <- built$na.action
  fit$xvars <- built$xvars
  fit
}

# The design and offset of new data for a fit from a formula: the terms
# without response, the factor levels and contrasts of the fit. Offsets are
# evaluated in `newdata`: the offset() terms of the formula and, as
# predict.lm() does, the `offset` argument of the call; a `newoffset` given
# by the user replaces them.
fsa_newdata <- function(object, newdata, newoffset) {
  if (is.null(object$terms)) {
    fsa_stop("newdata needs a fit from the formula interface; this fit was given a ",
             "design matrix, so give newx")
  }
  if (!is.data.frame(newdata)) {
    if (!is.list(newdata)) fsa_stop("newdata must be a data frame")
    newdata <- as.data.frame(newdata)
  }
  tt <- stats::delete.response(object$terms)
  absent <- setdiff(object$xvars, names(newdata))
  if (length(absent)) {
    fsa_stop("newdata lacks the variable(s) ", fsa_name_list(absent),
             " used by the model's formula")
  }
  for (v in intersect(names(object$xlevels), names(newdata))) {
    lev <- object$xlevels[[v]]
    val <- newdata[[v]]
    unseen <- setdiff(unique(as.character(val[!is.na(val)])), lev)
    if (length(unseen)) {
      fsa_stop("newdata has level(s) ", fsa_name_list(unseen), " of factor ", v,
               " that the fit did not see; its levels are ", fsa_name_list(lev))
    }
  }
  mf <- tryCatch(
    stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels),
    error = function(e) {
      fsa_stop("newdata does not fit the model's formula: ", conditionMessage(e))
    }
  )
  x <- fsa_drop_intercept(stats::model.matrix(tt, mf, contrasts.arg = object$contrasts))
  if (object$offset && is.null(newoffset)) {
    newoffset <- stats::model.offset(mf)
    expr <- object$call$offset
    if (!is.null(expr)) {
      extra <- eval(expr, newdata, environment(tt))
      newoffset <- if (is.null(newoffset)) extra else newoffset + extra
    }
  }
  list(x = x, offset = newoffset)
}
