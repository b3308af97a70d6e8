#' Summarise a fitted path
#'
#' @param object A fit from [fsa()].
#' @param ... Not used: an argument the method does not know is an error.
#' @return An object of class `"summary.fsa"`: a list with the call, the
#'   family and loss, the data size (`nobs`, `nvars`, `sparse`), the path
#'   table (`path`: k, the ridge value for a fit with several, df, deviance,
#'   %dev), the selected feature names per path
#'   point (`selected`), the diagnostics of the optimiser (`npasses`,
#'   `eta`, `eta_cap`, `eta_final` (one per ridge value), `nshrink`), the
#'   path points whose
#'   support stayed above the target (`unreached`) and the tuning values
#'   (`control`). It has a print method.
#' @examples
#' set.seed(5)
#' x <- matrix(rnorm(60 * 8), 60, 8)
#' s <- summary(fsa(x, x[, 2] + rnorm(60), k = c(4, 1)))
#' s
#' s$path
#' @export
summary.fsa <- function(object, ...) {
  fsa_method_dots("summary()", ..., hint = "summary() takes the fit alone")
  out <- list(
    call = object$call, family = object$family, loss_type = object$loss_type,
    nobs = object$nobs, nvars = object$dim[1], sparse = object$sparse,
    path = fsa_path_table(object),
    selected = lapply(object$selected, names),
    keep = object$varnames[object$keep],
    npasses = object$npasses, eta = object$control$eta, eta_cap = object$eta_cap,
    eta_final = object$eta_final, nshrink = object$nshrink,
    unreached = unique(object$k[object$df > object$k]),
    convergence = object$convergence, problems = object$problems,
    schedule = object$schedule, control = object$control
  )
  class(out) <- "summary.fsa"
  out
}

#' @rdname summary.fsa
#' @param x A `"summary.fsa"` object.
#' @param max_names Most feature names shown per path point.
#' @export
print.summary.fsa <- function(x, max_names = 10, ...) {
  fsa_method_dots("print()", ..., hint = "print() of a summary takes max_names")
  max_names <- check_count(max_names, "max_names")
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  fam <- x$family
  if (!is.na(x$loss_type)) fam <- paste0(fam, " (", x$loss_type, " loss)")
  cat("Family:", fam, "\n")
  cat("Data:  ", x$nobs, "observations,", x$nvars, "features",
      if (x$sparse) "(sparse design)" else "", "\n")
  cat("Annealing:", x$schedule, "schedule,", x$control$n_iter, "epochs per size\n")
  if (length(x$keep)) cat("Always kept:", paste(x$keep, collapse = ", "), "\n")
  cat("\nPath:\n")
  print(x$path, row.names = FALSE)
  cat("\nSelected features:\n")
  fsa_print_selected(paste0("k = ", x$path$k,
                            if (!is.null(x$path$ridge)) paste0(", ridge = ", x$path$ridge)),
                     x$selected, max_names)
  rates <- function(v) paste(format(v, digits = 4), collapse = ", ")
  cat("\nOptimiser: ", x$npasses, " epochs; learning rate ", rates(x$eta),
      " requested, ", rates(x$eta_cap), " after the cap, ",
      rates(x$eta_final), " at the end, after ", paste(x$nshrink, collapse = ", "),
      " routine reduction(s) where the loss rose\n", sep = "")
  conv <- x$convergence
  if (!is.null(conv) && !all(is.na(conv$converged))) {
    cat("Refinement: ", sum(conv$converged), " of ", nrow(conv),
        " sizes converged; ", sum(conv$steps), " Newton steps, ", sum(conv$hessians),
        " Hessians\n", sep = "")
    cat(fsa_support_line(conv), "\n", sep = "")
  }
  if (length(x$unreached)) {
    cat("Note: the support stayed above the target for k = ",
        paste(x$unreached, collapse = ", "),
        "; increase n_iter or use another schedule\n", sep = "")
  }
  cat("\n")
  fsa_print_problems(x$problems)
  invisible(x)
}

# One line per point: its label and at most `max_names` of its selected
# feature names.
fsa_print_selected <- function(labels, selected, max_names) {
  for (j in seq_along(selected)) {
    nm <- selected[[j]]
    more <- if (length(nm) > max_names) paste0(" ... (", length(nm) - max_names, " more)") else ""
    cat(sprintf("  %s: %s%s\n", labels[j],
                if (length(nm)) paste(nm[seq_len(min(length(nm), max_names))], collapse = ", ")
                else "(none)", more))
  }
}

#' Summarise a cross-validated fit
#'
#' The chosen points of a cross-validation (see [cv_fsa()]) side by side:
#' for each rule (`min`, `1se` and, when the ridge value was tuned,
#' `smooth`) the support size, the ridge value, the cross-validated measure
#' and its standard error, the number of selected features and their names
#' in the full-data fit.
#'
#' @param object A result of [cv_fsa()].
#' @param ... Not used: an argument the method does not know is an error.
#' @return An object of class `"summary.cv_fsa"`: a list with the call,
#'   the family, the data size (`nobs`, `nvars`), the measure (`name`,
#'   `type.measure`), `nfolds`, the path sizes `k` and the ridge values
#'   `ridge` (`NULL` when one was used), the table of chosen points
#'   (`chosen`: one row per rule, named by it, with `k`, `ridge` when tuned,
#'   `Measure`, `SE` and `df`, the number of selected features), the names
#'   of their selected features (`selected`, a list named by rule), the
#'   certificates of the full-data fit (`convergence`) and its problems. It
#'   has a print method.
#' @seealso [print.cv_fsa()], [summary.fsa()].
#' @examples
#' set.seed(6)
#' s <- summary(cv_fsa(mpg ~ ., data = mtcars, nfolds = 5, k = c(6, 4, 2, 1)))
#' s
#' s$chosen
#' s$selected$`1se`
#' @export
summary.cv_fsa <- function(object, ...) {
  fsa_method_dots("summary()", ..., hint = "summary() takes the cross-validation alone")
  fit <- object$fit
  out <- list(
    call = object$call, family = fit$family, loss_type = fit$loss_type,
    nobs = fit$nobs, nvars = fit$dim[1], name = object$name,
    type.measure = object$type.measure, nfolds = object$nfolds,
    k = object$k, ridge = object$ridge,
    chosen = cv_chosen_table(object),
    selected = lapply(stats::setNames(object$index, cv_point_names(object)),
                      function(i) names(fit$selected[[i]])),
    convergence = fit$convergence, problems = fit$problems
  )
  class(out) <- "summary.cv_fsa"
  out
}

#' @rdname summary.cv_fsa
#' @param x A `"summary.cv_fsa"` object.
#' @param digits Significant digits of the measure and its standard error.
#' @param max_names Most feature names shown per chosen point.
#' @export
print.summary.cv_fsa <- function(x, digits = max(3, getOption("digits") - 3), max_names = 10,
                                 ...) {
  fsa_method_dots("print()", ..., hint = "print() of a summary takes digits and max_names")
  digits <- check_digits(digits)
  max_names <- check_count(max_names, "max_names")
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  fam <- x$family
  if (!is.na(x$loss_type)) fam <- paste0(fam, " (", x$loss_type, " loss)")
  cat("Family:", fam, "\n")
  cat("Data:  ", x$nobs, "observations,", x$nvars, "features\n")
  cat("Measure: ", x$name, " (", x$nfolds, "-fold cross-validation) over ", length(x$k),
      " sizes", if (length(x$ridge) > 1) paste0(" x ", length(x$ridge), " ridge values"),
      "\n\nChosen points:\n", sep = "")
  cv_print_chosen(x$chosen, digits, cv_maximise(x$type.measure))
  cat("Selected features:\n")
  tab <- x$chosen
  fsa_print_selected(paste0(rownames(tab), " (k = ", tab$k,
                            if (!is.null(tab$ridge)) paste0(", ridge = ", signif(tab$ridge, 3)),
                            ")"),
                     x$selected, max_names)
  if (!is.null(x$convergence$certificate)) {
    cat("\n", paste(strwrap(fsa_support_line(x$convergence), exdent = 2), collapse = "\n"), "\n",
        sep = "")
  }
  cat("\n")
  fsa_print_problems(x$problems)
  invisible(x)
}
