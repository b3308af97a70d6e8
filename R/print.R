#' Print a fitted path
#'
#' Shows the call and one line per path point: the requested support size
#' `k`, the number of selected features `df`, the training loss and the
#' percentage of deviance explained.
#'
#' @param x A fit from [fsa()].
#' @param digits Significant digits.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' set.seed(4)
#' x <- matrix(rnorm(60 * 8), 60, 8)
#' print(fsa(x, x[, 1] + rnorm(60), k = c(4, 2, 1)))
#' @export
print.fsa <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  print(fsa_path_table(x, digits), row.names = FALSE)
  cat("\n")
  fsa_print_problems(x$problems)
  invisible(x)
}

fsa_path_table <- function(x, digits = 4) {
  data.frame(
    k = x$k, df = as.integer(x$df),
    loss = signif(as.double(x$loss), digits),
    `%dev` = round(100 * as.double(x$dev.ratio), 2),
    check.names = FALSE
  )
}

fsa_print_problems <- function(problems) {
  for (msg in problems) cat(strwrap(paste("Warning:", msg), exdent = 2), sep = "\n")
  if (length(problems)) cat("\n")
}
