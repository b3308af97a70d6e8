#' Annealing schedule: features kept after each epoch
#'
#' Computes how many features stay active after each epoch while a fit
#' approaches the target support size `k` from `start_size` features,
#' without fitting anything.
#'
#' @param epochs Integer vector of epoch numbers.
#' @param n_iter Number of annealing epochs per target size.
#' @param k Target support size.
#' @param start_size Number of features when the target size begins.
#' @param schedule One of `"inverse"`, `"geometric"` or `"linear"`.
#' @param mu Parameter of the inverse schedule (larger falls faster).
#' @param decay Ratio of the geometric schedule.
#' @return An integer vector, one count per element of `epochs`.
#' @examples
#' fsa_schedule(c(0, 1, 2, 5, 10, 50), n_iter = 100, k = 10, start_size = 1000)
#' @export
fsa_schedule <- function(epochs, n_iter, k, start_size,
                         schedule = c("inverse", "geometric", "linear"),
                         mu = 100, decay = 0.9) {
  schedule <- match.arg(schedule)
  code <- match(schedule, c("inverse", "geometric", "linear")) - 1L
  .Call(`_kelvane_fsa_schedule_cpp`, epochs, n_iter, k, start_size, mu, code, decay)
}
