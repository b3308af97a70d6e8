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
  for (j in seq_along(x$selected)) {
    nm <- x$selected[[j]]
    more <- if (length(nm) > max_names) paste0(" ... (", length(nm) - max_names, " more)") else ""
    point <- paste0("k = ", x$path$k[j], if (!is.null(x$path$ridge)) paste0(", ridge = ", x$path$ridge[j]))
    cat(sprintf("  %s: %s%s\n", point, paste(nm[seq_len(min(length(nm), max_names))], collapse = ", "),
                more))
  }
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
