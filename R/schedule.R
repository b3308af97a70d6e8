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
#' @param mu Parameter of the inverse schedule (larger falls faster); the
#'   default is that of [fsa()].
#' @param decay Ratio of the geometric schedule.
#' @return An integer vector, one count per element of `epochs`.
#' @examples
#' fsa_schedule(c(0, 1, 2, 5, 10, 50), n_iter = 100, k = 10, start_size = 1000)
#' @export
fsa_schedule <- function(epochs, n_iter, k, start_size,
                         schedule = c("inverse", "geometric", "linear"),
                         mu = 10, decay = 0.9) {
  schedule <- match.arg(schedule)
  code <- match(schedule, c("inverse", "geometric", "linear")) - 1L
  .Call(`_kelvane_fsa_schedule_cpp`, epochs, n_iter, k, start_size, mu, code, decay)
}

#' Plot the three annealing schedules
#'
#' Draws the number of features kept after each epoch by the `"inverse"`,
#' `"geometric"` and `"linear"` schedules (see [fsa_schedule()]) for one
#' target size, so that their shapes and the effect of `mu` and `decay` can
#' be compared.
#'
#' @inheritParams fsa_schedule
#' @param schedules The schedules to draw.
#' @param ... Graphical parameters passed to [graphics::matplot()].
#' @return Invisibly, a matrix with one row per epoch `0:n_iter` and one
#'   column per schedule: the counts drawn.
#' @examples
#' plot_schedule(n_iter = 100, k = 10, start_size = 1000)
#' plot_schedule(n_iter = 100, k = 10, start_size = 1000, mu = 100)
#' @export
plot_schedule <- function(n_iter = 100, k = 10, start_size = 1000, mu = 10, decay = 0.9,
                          schedules = c("inverse", "geometric", "linear"), ...) {
  schedules <- vapply(schedules, check_choice, character(1),
                      choices = fsa_schedules, name = "schedules", USE.NAMES = FALSE)
  n_iter <- check_count(n_iter, "n_iter")
  k <- check_count(k, "k")
  start_size <- check_count(start_size, "start_size")
  epochs <- 0:n_iter
  counts <- vapply(schedules, function(s) {
    fsa_schedule(epochs, n_iter = n_iter, k = k, start_size = start_size, schedule = s,
                 mu = mu, decay = decay)
  }, integer(length(epochs)))
  counts <- matrix(counts, length(epochs), length(schedules),
                   dimnames = list(epochs, schedules))
  cols <- c(inverse = "black", geometric = "firebrick", linear = "steelblue")[schedules]
  graphics::matplot(epochs, counts, type = "s", lty = 1, col = cols, xlab = "Epoch",
                    ylab = "Features kept",
                    main = sprintf("From %d to %d features in %d epochs", start_size, k, n_iter),
                    ...)
  graphics::abline(h = k, col = "grey", lty = 2)
  graphics::legend("topright", schedules, col = cols, lty = 1, bty = "n")
  invisible(counts)
}
