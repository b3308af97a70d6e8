# Argument checking for fsa() and cv_fsa(). Every argument is checked here
# (the design through check_x() in design.R), once, before any native call;
# the result holds everything the native routines need, already converted to
# their codes (native.R) and shapes.

fsa_stop <- function(...) stop(..., call. = FALSE)

#' Check and prepare the arguments of a fit
#'
#' The single argument checker shared by [fsa()] and the cross-validation
#' function, for the matrix and the formula interfaces. Arguments not given
#' take the defaults of the matrix method of [fsa()], so the defaults live in
#' one place: the signature of `fsa.default()`.
#'
#' @param x,y The design and the response, as given to [fsa()].
#' @param ... Any other argument of [fsa()], by name.
#' @return A list of class `"fsa_args"` with elements `x` (the design, a base
#'   double/integer/logical matrix or a sparse matrix), `sparse` (logical),
#'   `n`, `p`, `m` (columns of the linear predictor), `varnames`, `family`,
#'   `fam` (the family object, [fsa_family()]), `family_code`, `loss_type`, `loss_code`, `schedule`, `schedule_code`,
#'   `y` (the n x m or n x 2 double matrix the routine expects), `response`
#'   (what is needed to map predictions back to the user's classes),
#'   `weights` (length n), `offset` (an n x m matrix, or `NULL`), `keep`
#'   (the kept columns counted from 0, as the routines take them),
#'   `keep_cols` (the same counted from 1), `k` (the decreasing integer path) and
#'   `control` (the named tuning values, already validated).
#' @keywords internal
#' @noRd
check_fsa_args <- function(x, y, ...) {
  dots <- list(...)
  defaults <- fsa_default_args()
  if (length(dots)) {
    nm <- names(dots)
    if (is.null(nm) || any(nm == "")) {
      fsa_stop("all arguments after x and y must be named, e.g. family = \"binomial\"")
    }
    unknown <- setdiff(nm, names(defaults))
    if (length(unknown)) {
      fsa_stop("unknown argument(s): ", paste(unknown, collapse = ", "),
               "; see ?fsa for the arguments of a fit")
    }
    defaults[nm] <- dots
  }
  a <- defaults

  family <- check_family(a$family)
  loss_type <- check_choice(a$loss, names(twoclass_loss_codes), "loss")
  fam <- fsa_family(family, loss_type)
  schedule <- check_choice(a$schedule, names(schedule_codes), "schedule")

  xs <- check_x(x)
  n <- xs$n
  p <- xs$p
  resp <- check_y(y, family, n)
  m <- resp$m

  weights <- check_weights(a$weights, n)
  offset <- check_offset(a$offset, n, m, family)
  check_magnitude(resp$y, n, "y", "rescale it")
  if (!is.null(offset)) check_magnitude(offset, n, "offset", "rescale or shift it")
  keep <- check_keep(a$keep, p, xs$varnames)
  k <- check_k(a$k, n, p, keep)

  control <- list(
    standardize = check_flag(a$standardize, "standardize"),
    intercept = check_flag(a$intercept, "intercept"),
    ridge = 0,
    n_iter = check_count(a$n_iter, "n_iter"),
    mu = check_number(a$mu, "mu", lower = 0),
    decay = check_number(a$decay, "decay", lower = 0, lower_open = TRUE, upper = 1),
    eta = check_number(a$eta, "eta", lower = 0, lower_open = TRUE),
    momentum = check_number(a$momentum, "momentum", lower = 0, upper = 1,
                            upper_open = TRUE),
    nesterov = check_flag(a$nesterov, "nesterov"),
    batch_size = check_count(a$batch_size, "batch_size"),
    n_warmup = check_count(a$n_warmup, "n_warmup"),
    adapt_eta = check_flag(a$adapt_eta, "adapt_eta"),
    cap_eta = check_flag(a$cap_eta, "cap_eta"),
    refine = check_flag(a$refine, "refine"),
    search = check_choice(a$search, c("auto", "exact", "swap", "none"), "search"),
    swaps = if (identical(a$swaps, Inf)) Inf else check_count(a$swaps, "swaps"),
    trace = check_flag(a$trace, "trace"),
    verbose = check_count(as_number_flag(a$verbose), "verbose")
  )
  if (is.finite(control$swaps) && control$swaps > 0 && !control$refine) {
    fsa_stop("swaps = ", control$swaps, " needs refine = TRUE: every exchange is judged by ",
             "the refitted loss of its support; use refine = TRUE or swaps = 0")
  }
  # the search judges supports by their refitted objective: without the
  # refinement the annealing's supports stand
  if (!control$refine) control$search <- "none"
  # a sparse design past the native size limit is annealed on a screen of
  # its columns, which the search then checks against all of them
  if (xs$sparse && as.double(n) * p > fsa_max_elements() && control$search == "none") {
    check_size(n, p, "x")
  }
  if (fam$centred) {
    # The baseline hazard absorbs any constant: a Cox model has no intercept.
    control$intercept <- FALSE
  }
  if (as.double(control$n_iter) + control$n_warmup > .Machine$integer.max) {
    fsa_stop("n_iter + n_warmup must not exceed ", .Machine$integer.max)
  }

  args <- structure(list(
    x = xs$x, sparse = xs$sparse, n = n, p = p, m = m, varnames = xs$varnames,
    named = xs$named,
    family = family, fam = fam, family_code = family_codes[[family]],
    loss_type = fam$loss_type,
    loss_code = twoclass_loss_codes[[loss_type]],
    schedule = schedule, schedule_code = schedule_codes[[schedule]],
    y = resp$y, response = resp[setdiff(names(resp), c("y", "m"))],
    weights = weights, offset = offset, keep = native_columns(keep), keep_cols = keep,
    k = k, control = control
  ), class = "fsa_args")
  # the default ridge grid follows the scale of the checked response
  args$control$ridge <- check_ridge(a$ridge, function() fsa_default_ridge(args))
  args
}

# The defaults of fsa()'s matrix method, evaluated: the one place where
# defaults live (the formula method passes everything on to it).
fsa_default_args <- function() {
  f <- formals(fsa.default)
  f <- f[setdiff(names(f), c("x", "y", "..."))]
  lapply(f, function(e) if (is.null(e)) NULL else eval(e, baseenv()))
}

check_choice <- function(value, choices, name) {
  if (identical(value, choices)) return(choices[1])
  if (!is.character(value) || length(value) != 1 || is.na(value)) {
    fsa_stop(name, " must be one of ", paste0("\"", choices, "\"", collapse = ", "))
  }
  hit <- pmatch(value, choices)
  if (is.na(hit)) {
    fsa_stop(name, " = \"", value, "\" is not available; use one of ",
             paste0("\"", choices, "\"", collapse = ", "))
  }
  choices[hit]
}

# The family: a name ("binomial", partially matched), a glm family object
# (binomial()) or a family function (binomial). Family objects must carry
# their canonical link, the only one the losses implement.
fsa_family_links <- c(gaussian = "identity", binomial = "logit", poisson = "log")

check_family <- function(value) {
  choices <- names(family_codes)
  if (is.function(value)) {
    obj <- tryCatch(value(), error = function(e) NULL)
    if (!inherits(obj, "family")) {
      fsa_stop("family must be a name (", paste0("\"", choices, "\"", collapse = ", "),
               ") or a glm family such as binomial(); the function given does not ",
               "return a family object")
    }
    value <- obj
  }
  if (inherits(value, "family")) {
    name <- value$family
    supported <- paste0(names(fsa_family_links), "(link = \"", fsa_family_links, "\")",
                        collapse = ", ")
    if (!is.character(name) || length(name) != 1 || !name %in% names(fsa_family_links)) {
      quasi <- is.character(name) && length(name) == 1 && startsWith(name, "quasi")
      fsa_stop("family ", if (is.character(name)) paste0(name[1], "() ") else "",
               "is not supported",
               if (quasi) "; quasi-likelihood families have no loss to select features with",
               "; use one of ", supported, ", or a name: ",
               paste0("\"", choices, "\"", collapse = ", "))
    }
    if (!identical(value$link, fsa_family_links[[name]])) {
      fsa_stop("family ", name, "(link = \"", value$link, "\") is not supported; ",
               "only the canonical link is: ", name, "(link = \"",
               fsa_family_links[[name]], "\")", " (supported: ", supported, ")")
    }
    return(name)
  }
  check_choice(value, choices, "family")
}

# match.arg() for a choice argument of the calling function, with the
# package's message naming the argument and its choices.
fsa_match_arg <- function(arg, name) {
  choices <- eval(formals(sys.function(sys.parent()))[[name]])
  check_choice(arg, choices, name)
}

check_digits <- function(digits) {
  if (!is.numeric(digits) || length(digits) != 1 || !is.finite(digits) || digits < 1 ||
      digits > 22) {
    fsa_stop("digits must be a whole number of significant digits from 1 to 22")
  }
  as.integer(round(digits))
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    fsa_stop(name, " must be TRUE or FALSE")
  }
  value
}

as_number_flag <- function(value) {
  if (is.logical(value) && length(value) == 1 && !is.na(value)) as.integer(value) else value
}

check_number <- function(value, name, lower = -Inf, upper = Inf,
                         lower_open = FALSE, upper_open = FALSE) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value)) {
    fsa_stop(name, " must be a single finite number")
  }
  below <- if (lower_open) value <= lower else value < lower
  above <- if (upper_open) value >= upper else value > upper
  if (below || above) {
    range <- paste0(if (lower_open) "(" else "[", lower, ", ", upper,
                    if (upper_open) ")" else "]")
    fsa_stop(name, " must lie in ", range, "; got ", format(value))
  }
  as.double(value)
}

check_count <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value < 0 || value != round(value) || value > .Machine$integer.max) {
    fsa_stop(name, " must be a single whole number >= 0",
             if (name == "swaps") " (or Inf, the default: until no exchange helps)")
  }
  as.integer(value)
}

check_y_finite <- function(v) {
  if (anyNA(v)) fsa_stop("y has missing values; remove those rows from x and y")
  if (is.numeric(v) && any(is.infinite(v))) {
    fsa_stop("y has infinite values; remove those rows from x and y")
  }
}

check_y_rows <- function(rows, n) {
  if (rows != n) {
    fsa_stop("y has ", rows, " observations but x has ", n,
             " rows; give one response per row of x")
  }
}

check_y <- function(y, family, n) {
  if (missing(y) || is.null(y)) fsa_stop("y is missing; give the response")
  switch(family,
    gaussian = , poisson = {
      if (is.matrix(y) && ncol(y) == 1) y <- drop(y)
      if (is.data.frame(y) || is.matrix(y) || !(is.numeric(y) || is.logical(y))) {
        fsa_stop("y must be a numeric vector for family = \"", family, "\"",
                 if (family == "gaussian") "; for several responses use family = \"mgaussian\"")
      }
      check_y_rows(length(y), n)
      check_y_finite(y)
      if (family == "poisson") check_y_counts(y)
      list(y = matrix(as.double(y), ncol = 1), m = 1L)
    },
    binomial = check_y_binomial(y, n),
    multinomial = check_y_multinomial(y, n),
    mgaussian = {
      if (is.data.frame(y)) y <- as.matrix(y)
      if (!is.matrix(y)) y <- matrix(y, ncol = 1)
      if (!(is.numeric(y) || is.logical(y))) {
        fsa_stop("y must be a numeric matrix, one column per response, for family = \"mgaussian\"")
      }
      if (ncol(y) < 1) {
        fsa_stop("y has no columns; family = \"mgaussian\" needs at least one response column")
      }
      check_y_rows(nrow(y), n)
      check_y_finite(y)
      check_size(nrow(y), ncol(y), "y")
      rn <- colnames(y)
      if (is.null(rn)) rn <- paste0("y", seq_len(ncol(y)))
      yy <- matrix(as.double(y), nrow(y), ncol(y))
      list(y = yy, m = ncol(y), responses = rn)
    },
    cox = check_y_cox(y, n)
  )
}

check_y_counts <- function(y) {
  if (any(y < 0)) fsa_stop("y must hold non-negative counts for family = \"poisson\"")
  # As glm() does (through dpois()), warn and fit the values as they are.
  frac <- which(y != round(y))
  if (length(frac)) {
    warning("y has ", length(frac), " non-integer value(s) for family = \"poisson\" ",
            "(first: y[", frac[1], "] = ", format(y[frac[1]], digits = 6),
            "); they are fitted as counts", call. = FALSE)
  }
}

# Two classes, coded -1 (first) and +1 (second); `classes` keeps the user's
# own values so that predicted classes come back in them.
check_y_binomial <- function(y, n) {
  if (is.matrix(y) && ncol(y) == 1) y <- drop(y)
  if (is.data.frame(y) || is.matrix(y)) {
    fsa_stop("y must be a vector for family = \"binomial\": a two-level factor, ",
             "logical, or numeric with two values such as 0/1 or -1/+1")
  }
  check_y_rows(length(y), n)
  check_y_finite(y)
  if (is.character(y)) y <- factor(y)
  if (is.factor(y)) {
    lev <- levels(droplevels(y))
    if (length(lev) != 2) {
      fsa_stop("y must have exactly 2 classes for family = \"binomial\"; it has ",
               length(lev), if (length(lev) > 2) "; use family = \"multinomial\"")
    }
    yy <- 2 * (y == lev[2]) - 1
    classes <- lev
    type <- "factor"
  } else if (is.logical(y)) {
    classes <- c(FALSE, TRUE)
    if (length(unique(y)) != 2) {
      fsa_stop("y must have exactly 2 classes for family = \"binomial\"; it has 1")
    }
    yy <- 2 * y - 1
    type <- "logical"
  } else if (is.numeric(y)) {
    classes <- sort(unique(y))
    whole <- all(classes == round(classes))
    if (length(classes) > 2 && (length(classes) > 10 || !whole)) {
      # A measurement, not class labels: say what y looks like and what fits it.
      fsa_stop("y is a ", if (whole) "numeric" else "continuous", " response with ",
               length(classes), " distinct values (from ", format(classes[1], digits = 4),
               " to ", format(classes[length(classes)], digits = 4), "), but family = ",
               "\"binomial\" needs exactly 2 classes such as 0/1; for a continuous ",
               "response use family = \"gaussian\"", if (whole) " (\"poisson\" for counts)",
               ", or give a two-class y such as y > median(y)")
    }
    if (length(classes) != 2) {
      fsa_stop("y must have exactly 2 classes for family = \"binomial\"; it has ",
               length(classes), if (length(classes) > 2) "; use family = \"multinomial\"")
    }
    # (arithmetic on the comparison: ifelse() costs more on many rows)
    yy <- 2 * (y == classes[2]) - 1
    type <- "numeric"
  } else {
    fsa_stop("y must be a two-level factor, logical or two-valued numeric vector ",
             "for family = \"binomial\"")
  }
  list(y = matrix(as.double(yy), ncol = 1), m = 1L, classes = classes, class_type = type)
}

check_y_multinomial <- function(y, n) {
  if (is.data.frame(y)) y <- as.matrix(y)
  # A one-column matrix holds class labels; an empty one is neither labels
  # nor an indicator matrix.
  if (is.matrix(y) && ncol(y) == 0) {
    fsa_stop("y has no columns; for family = \"multinomial\" give a factor or an ",
             "indicator matrix with one column per class (at least 2)")
  }
  if (is.matrix(y) && ncol(y) > 1) {
    if (!(is.numeric(y) || is.logical(y))) {
      fsa_stop("y must be a factor or an indicator matrix for family = \"multinomial\"")
    }
    check_y_rows(nrow(y), n)
    check_y_finite(y)
    check_size(nrow(y), ncol(y), "y")
    yy <- matrix(as.double(y), nrow(y), ncol(y))
    if (any(yy < 0) || any(abs(rowSums(yy) - 1) > 1e-8)) {
      fsa_stop("y as a matrix for family = \"multinomial\" must be an indicator matrix: ",
               "non-negative entries with row sums of 1; or give y as a factor")
    }
    if (sum(colSums(yy) > 0) < 2) {
      fsa_stop("y has only one class with observations; multinomial needs at least 2")
    }
    lev <- colnames(y)
    if (is.null(lev)) lev <- paste0("class", seq_len(ncol(y)))
    return(list(y = yy, m = ncol(yy), classes = lev, class_type = "indicator"))
  }
  if (is.matrix(y)) y <- drop(y)
  check_y_rows(length(y), n)
  check_y_finite(y)
  type <- if (is.factor(y)) "factor" else if (is.numeric(y)) "numeric" else "character"
  f <- if (is.factor(y)) droplevels(y) else factor(y)
  lev <- levels(f)
  if (length(lev) < 2) {
    fsa_stop("y has only one class (", lev, "); multinomial needs at least 2")
  }
  yy <- matrix(0, n, length(lev))
  yy[cbind(seq_len(n), as.integer(f))] <- 1
  all_levels <- if (is.factor(y)) levels(y) else lev
  list(y = yy, m = length(lev), classes = lev, class_type = type, all_levels = all_levels)
}

check_y_cox <- function(y, n) {
  if (inherits(y, "Surv")) {
    type <- attr(y, "type")
    if (!identical(type, "right")) {
      fsa_stop("y is a Surv object of type \"", type, "\"; family = \"cox\" needs ",
               "right-censored data, Surv(time, status)")
    }
    yy <- matrix(as.double(unclass(y)), ncol = 2)
  } else {
    if (is.data.frame(y)) y <- as.matrix(y)
    if (!is.matrix(y) || ncol(y) != 2 || !(is.numeric(y) || is.logical(y))) {
      fsa_stop("y must be a survival::Surv(time, status) object or a two-column ",
               "(time, status) matrix for family = \"cox\"")
    }
    yy <- matrix(as.double(y), ncol = 2)
  }
  check_y_rows(nrow(yy), n)
  check_y_finite(yy)
  if (!all(yy[, 2] %in% c(0, 1))) {
    fsa_stop("the status of y must be 0 (censored) or 1 (event) for family = \"cox\"")
  }
  if (!any(yy[, 2] == 1)) {
    fsa_stop("y has no events (every status is 0); a Cox model needs at least one")
  }
  colnames(yy) <- c("time", "status")
  list(y = yy, m = 1L)
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(rep(1, n))
  if (!(is.numeric(weights) || is.logical(weights)) ||
      (is.matrix(weights) && min(dim(weights)) > 1)) {
    fsa_stop("weights must be a numeric vector with one weight per row of x")
  }
  if (length(weights) != n) {
    fsa_stop("weights has length ", length(weights), " but x has ", n,
             " rows; give one weight per row")
  }
  if (anyNA(weights)) fsa_stop("weights has missing values; give every row a weight")
  if (any(is.infinite(weights))) fsa_stop("weights has infinite values; use finite weights")
  if (any(weights < 0)) fsa_stop("weights has negative values; weights must be >= 0")
  if (!any(weights > 0)) fsa_stop("weights are all zero; at least one must be positive")
  weights <- as.double(weights)
  # Only their ratios matter; weights so large that their sum or the
  # weighted losses would overflow are divided by the largest.
  if (max(weights) > 1e100) weights <- weights / max(weights)
  weights
}

check_offset <- function(offset, n, m, family) {
  if (is.null(offset)) return(NULL)
  if (is.data.frame(offset)) offset <- as.matrix(offset)
  if (!(is.numeric(offset) || is.logical(offset))) {
    fsa_stop("offset must be numeric")
  }
  if (is.null(dim(offset))) {
    if (m != 1) {
      fsa_stop("offset must be an n x ", m, " matrix for family = \"", family,
               "\" (one column per response or class)")
    }
    offset <- matrix(offset, ncol = 1)
  }
  if (nrow(offset) != n || ncol(offset) != m) {
    fsa_stop("offset has dimensions ", nrow(offset), " x ", ncol(offset),
             " but must be ", n, " x ", m, " (rows of x by ",
             if (m == 1) "1" else "columns of the response", ")")
  }
  if (anyNA(offset)) fsa_stop("offset has missing values; use 0 for no offset")
  if (any(is.infinite(offset))) fsa_stop("offset has infinite values; use finite offsets")
  matrix(as.double(offset), n, m)
}

# Returns 1-based column numbers, sorted and unique.
check_keep <- function(keep, p, varnames) {
  if (is.null(keep) || length(keep) == 0) return(integer(0))
  if (is.character(keep)) {
    idx <- match(keep, varnames)
    if (anyNA(idx)) {
      fsa_stop("keep names unknown column(s): ", paste(keep[is.na(idx)], collapse = ", "),
               "; use names from colnames(x)")
    }
  } else if (is.logical(keep)) {
    if (length(keep) != p || anyNA(keep)) {
      fsa_stop("keep as a logical vector must have one TRUE/FALSE per column of x (", p, ")")
    }
    idx <- which(keep)
  } else if (is.numeric(keep)) {
    if (anyNA(keep) || any(keep != round(keep)) || any(keep < 1) || any(keep > p)) {
      fsa_stop("keep must hold column numbers between 1 and ", p,
               " (1-based), or column names")
    }
    idx <- keep
  } else {
    fsa_stop("keep must be column names or 1-based column numbers")
  }
  sort(unique(as.integer(idx)))
}

# The default path from top = min(p, most, 100) to 1, `most` the largest
# size the rows allow (n - 1 for a fit; stability selection asks less of its
# half-samples): every size from min(top, 30) down to 1, and above 30 the
# sizes of a geometric grid of 20 from top down to 1.
fsa_default_k <- function(n, p, most = n - 1) {
  top <- max(1, min(p, most, 100))
  geo <- unique(round(exp(seq(log(top), 0, length.out = 20))))
  as.integer(c(geo[geo > 30], rev(seq_len(min(top, 30)))))
}

check_k <- function(k, n, p, keep, most = n - 1) {
  if (is.null(k)) {
    k <- fsa_default_k(n, p, most)
    k <- k[k >= length(keep)]
    if (!length(k)) k <- length(keep)
    return(as.integer(k))
  }
  if (!is.numeric(k) || length(k) == 0 || anyNA(k) || any(!is.finite(k)) ||
      any(k != round(k)) || any(k < 1)) {
    fsa_stop("k must hold positive whole numbers (target support sizes), e.g. k = c(20, 10, 5)")
  }
  if (any(k > p)) {
    fsa_stop("k must not exceed the number of columns of x (", p, "); the largest given is ",
             max(k))
  }
  if (min(k) < length(keep)) {
    fsa_stop("every k must be at least the number of kept columns (", length(keep),
             "); the smallest given is ", min(k))
  }
  as.integer(sort(unique(k), decreasing = TRUE))
}
