#' Print a fitted path
#'
#' Shows the call and one line per path point: the requested support size
#' `k` (and the ridge value, for a fit with several), the number of selected
#' features `df`, the training deviance (see [deviance.fsa()]: for every
#' family measured from the saturated model, so that it changes with `k` also
#' where the loss has a constant part, as for `"poisson"`) and the percentage
#' of deviance explained; then one line on how the supports were certified
#' (see the section Search of [fsa()]).
#'
#' @param x A fit from [fsa()].
#' @param digits Significant digits.
#' @param ... Not used: an argument the method does not know is an error.
#' @return `x`, invisibly.
#' @examples
#' set.seed(4)
#' x <- matrix(rnorm(60 * 8), 60, 8)
#' print(fsa(x, x[, 1] + rnorm(60), k = c(4, 2, 1)))
#' @export
print.fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fsa_method_dots("print()", ..., hint = "print() takes digits")
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  print(fsa_path_table(x, digits), row.names = FALSE)
  cat("\n", fsa_support_line(x$convergence), "\n\n", sep = "")
  fsa_print_problems(x$problems)
  invisible(x)
}

# One line on how the supports were certified: proved best, swap-optimal,
# screened, searched without a certificate, or the annealing's own. A fit over several
# ridge values counts its points (size, ridge value). A proof that holds at
# a few points but not all names them (cross-validation's fit proves its two
# chosen points only).
fsa_support_line <- function(conv) {
  if (is.null(conv$certificate)) return("")
  what <- c(exact = "best subset proved", swap = "swap-optimal",
            screened = "screened against the best-scored columns",
            searched = "searched, not certified", annealing = "annealing only")
  n <- table(factor(conv$certificate, levels = names(what)))
  n <- n[n > 0]
  ex <- sum(conv$exchanges)
  grid <- length(unique(conv$ridge)) > 1
  unit <- if (grid) "points (size, ridge)" else "sizes"
  named <- rep("", length(n))
  proved <- conv$certificate == "exact"
  if (any(proved) && !all(proved) && sum(proved) <= 3) {
    pts <- if (grid) {
      paste0("k = ", conv$k[proved], " at ridge ", signif(conv$ridge[proved], 3))
    } else paste0("k = ", conv$k[proved])
    named[names(n) == "exact"] <- paste0(": ", paste(pts, collapse = ", "))
  }
  paste0("Supports: ", paste(sprintf("%s at %d of %d %s%s", what[names(n)], n, nrow(conv), unit,
                                     named), collapse = "; "),
         if (ex > 0) sprintf(" (%d exchange%s)", ex, if (ex == 1) "" else "s"),
         fsa_gap_line(conv, grid))
}

# Where a proof ran out of its budget: how far each such size's objective
# may be above the best possible (the first three named).
fsa_gap_line <- function(conv, grid) {
  open <- which(conv$gap > 0)
  if (!length(open)) return("")
  pts <- paste0("k = ", conv$k[open], if (grid) paste0(" at ridge ", signif(conv$ridge[open], 3)),
                ": ", format(signif(100 * conv$gap[open], 2), trim = TRUE), "%")
  more <- length(pts) - 3L
  paste0("; not proved within the search's budget, at most this far above the best ",
         "possible: ", paste(utils::head(pts, 3), collapse = ", "),
         if (more > 0) sprintf(" (and %d more)", more))
}

fsa_path_table <- function(x, digits = 4) {
  out <- data.frame(
    k = x$k, df = as.integer(x$df),
    deviance = signif(as.double(stats::deviance(x)), digits),
    `%dev` = round(100 * as.double(x$dev.ratio), 2),
    check.names = FALSE
  )
  if (length(fsa_ridge_values(x)) > 1) out <- cbind(out[1], ridge = x$ridge, out[-1])
  out
}

fsa_print_problems <- function(problems) {
  for (msg in problems) cat(strwrap(paste("Warning:", msg), exdent = 2), sep = "\n")
  if (length(problems)) cat("\n")
}

#' Print a cross-validated fit
#'
#' Shows the call, the measure and the chosen points with their
#' cross-validated measure, its standard error and the number of selected
#' features of the full-data fit, one row per rule: `min` (the best mean),
#' `1se` (the simplest point within one standard error of it) and, when the
#' ridge value was tuned, `smooth` (the best mean averaged over grid
#' neighbours); a line under the table says what each rule is (see
#' [cv_fsa()]).
#'
#' @param x A result of [cv_fsa()].
#' @param digits Significant digits.
#' @param ... Not used: an argument the method does not know is an error.
#' @return `x`, invisibly.
#' @seealso [summary.cv_fsa()] for the selected features of the chosen
#'   points.
#' @export
print.cv_fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fsa_method_dots("print()", ..., hint = "print() takes digits")
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Measure: ", x$name, " (", x$nfolds, "-fold cross-validation)\n\n", sep = "")
  cv_print_chosen(cv_chosen_table(x), digits, cv_maximise(x$type.measure))
  invisible(x)
}

# The names of a cross-validation's chosen points, in the order of its
# `index`: "min", "1se" and, with several ridge values, "smooth".
cv_point_names <- function(x) names(x$index)

# One row per chosen point of a cross-validation: its size (and ridge
# value), the measure, its standard error and the number of selected
# features of the full-data fit. Unrounded.
cv_chosen_table <- function(x) {
  i <- x$index
  pts <- cv_point_names(x)
  tab <- data.frame(k = vapply(pts, function(p) x[[paste0("k.", p)]], numeric(1)),
                    Measure = unname(x$cvm[i]), SE = unname(x$cvsd[i]),
                    df = as.integer(x$nzero[i]), row.names = pts)
  if (!is.null(x$ridge)) {
    ridge <- vapply(pts, function(p) x[[paste0("ridge.", p)]], numeric(1))
    tab <- cbind(tab[1], ridge = ridge, tab[-1])
  }
  tab
}

# What each rule of the table chose, as print() and summary() say it under
# the table.
cv_rule_text <- function(points, tuned, maximise) {
  rules <- c(min = paste0("the ", if (maximise) "largest" else "smallest", " mean"),
             `1se` = paste0("the smallest k", if (tuned) ", then the largest ridge,",
                            " within one SE of min"),
             smooth = paste0("the ", if (maximise) "largest" else "smallest",
                             " mean averaged with the neighbouring k and ridge values"))
  paste0("Rules: ", paste(points, rules[points], sep = ", ", collapse = "; "), ".")
}

# Prints the table of chosen points with the measure rounded to `digits`
# significant digits, and the line of rules under it.
cv_print_chosen <- function(tab, digits, maximise = FALSE) {
  shown <- tab
  for (v in c("Measure", "SE")) shown[[v]] <- signif(shown[[v]], digits)
  print(shown)
  cat("\n", paste(strwrap(cv_rule_text(rownames(tab), !is.null(tab$ridge), maximise)),
                  collapse = "\n"), "\n\n", sep = "")
}
