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
            screened = "no gain past noise among the best-scored columns",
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
         if (ex > 0) sprintf(" (%d exchange%s)", ex, if (ex == 1) "" else "s"))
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
#' Shows the call, the measure and the two chosen support sizes with their
#' cross-validated measure, its standard error and the number of selected
#' features of the full-data fit.
#'
#' @param x A result of [cv_fsa()].
#' @param digits Significant digits.
#' @param ... Not used: an argument the method does not know is an error.
#' @return `x`, invisibly.
#' @export
print.cv_fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fsa_method_dots("print()", ..., hint = "print() takes digits")
  digits <- check_digits(digits)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Measure: ", x$name, " (", x$nfolds, "-fold cross-validation)\n\n", sep = "")
  i <- x$index
  tab <- data.frame(k = c(x$k.min, x$k.1se), Measure = signif(x$cvm[i], digits),
                    SE = signif(x$cvsd[i], digits),
                    df = as.integer(x$nzero[i]),
                    row.names = c("min", "1se"))
  if (!is.null(x$ridge)) tab <- cbind(tab[1], ridge = c(x$ridge.min, x$ridge.1se), tab[-1])
  print(tab)
  cat("\n")
  invisible(x)
}

