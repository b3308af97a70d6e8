#' kelvane: sparse generalized linear models by feature selection with annealing
#'
#' A fit starts from all columns of the design, trains the coefficients by
#' gradient steps in numbered epochs and, after every epoch, prunes the
#' weakest features down to the count that an annealing schedule allows,
#' until a target support size is reached. It does this along a path of
#' target sizes, each starting where the previous one stopped.
#'
#' The main function is [fsa()]; its fits have [print()][print.fsa()],
#' [coef()][coef.fsa()], [predict()][predict.fsa()], [plot()][plot.fsa()] and
#' [summary()][summary.fsa()] methods. [fsa_schedule()] and
#' [plot_schedule()] show the annealing schedules.
#'
#' @keywords internal
#' @useDynLib kelvane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom Matrix sparseMatrix
#' @importFrom methods as is
#' @importFrom stats coef predict deviance logLik nobs fitted residuals
"_PACKAGE"
