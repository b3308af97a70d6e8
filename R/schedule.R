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
#' @param schedule The schedule: `"inverse"` (the default of [fsa()]),
#'   `"geometric"` or `"linear"`.
#' @param mu Parameter of the inverse schedule (larger falls faster), >= 0;
#'   the default is that of [fsa()].
#' @param decay Ratio of the geometric schedule, in (0, 1].
#' @return An integer vector, one count per element of `epochs`.
#' @examples
#' fsa_schedule(c(0, 1, 2, 5, 10, 50), n_iter = 100, k = 10, start_size = 1000)
#' @export
fsa_schedule <- function(epochs, n_iter, k, start_size, schedule = "inverse",
                         mu = 10, decay = 0.9) {
  a <- check_schedule_args(n_iter, k, start_size, mu, decay)
  code <- schedule_codes[[check_choice(schedule, names(schedule_codes), "schedule")]]
  .Call(`_kelvane_fsa_schedule_cpp`, check_epochs(epochs), a$n_iter, a$k, a$start_size,
        a$mu, code, a$decay)
}

# The checks shared by fsa_schedule() and plot_schedule(): those of fsa() for
# n_iter, mu and decay, and whole numbers >= 0 for the sizes.
check_schedule_args <- function(n_iter, k, start_size, mu, decay) {
  list(n_iter = check_count(n_iter, "n_iter"), k = check_count(k, "k"),
       start_size = check_count(start_size, "start_size"),
       mu = check_number(mu, "mu", lower = 0),
       decay = check_number(decay, "decay", lower = 0, lower_open = TRUE, upper = 1))
}

# Epoch numbers: whole numbers, negative for warm-up epochs.
check_epochs <- function(epochs) {
  if (!is.numeric(epochs) || anyNA(epochs) || any(!is.finite(epochs)) ||
      any(epochs != round(epochs)) || any(abs(epochs) > .Machine$integer.max)) {
    fsa_stop("epochs must hold whole numbers (epoch numbers), e.g. 0:100")
  }
  as.integer(epochs)
}

#' Plot the three annealing schedules
#'
#' Draws the number of features kept after each epoch by the `"inverse"`,
#' `"geometric"` and `"linear"` schedules (see [fsa_schedule()]) for one
#' target size, so that their shapes and the effect of `mu` and `decay` can
#' be compared.
#'
#' @inheritParams fsa_schedule
#' @param schedules The schedules to draw; `NULL` draws all three.
#' @param ... Graphical parameters passed to [graphics::matplot()].
#' @return Invisibly, a matrix with one row per epoch `0:n_iter` and one
#'   column per schedule: the counts drawn.
#' @examples
#' plot_schedule(n_iter = 100, k = 10, start_size = 1000)
#' plot_schedule(n_iter = 100, k = 10, start_size = 1000, mu = 100)
#' @export
plot_schedule <- function(n_iter = 100, k = 10, start_size = 1000, mu = 10, decay = 0.9,
                          schedules = NULL, ...) {
  all_schedules <- names(schedule_codes)
  if (is.null(schedules)) schedules <- all_schedules
  schedules <- vapply(schedules, check_choice, character(1),
                      choices = all_schedules, name = "schedules", USE.NAMES = FALSE)
  a <- check_schedule_args(n_iter, k, start_size, mu, decay)
  epochs <- 0:a$n_iter
  counts <- vapply(schedules, function(s) {
    fsa_schedule(epochs, n_iter = a$n_iter, k = a$k, start_size = a$start_size,
                 schedule = s, mu = a$mu, decay = a$decay)
  }, integer(length(epochs)))
  counts <- matrix(counts, length(epochs), length(schedules),
                   dimnames = list(epochs, schedules))
  palette <- stats::setNames(c("black", "firebrick", "steelblue"), all_schedules)
  cols <- palette[schedules]
  graphics::matplot(epochs, counts, type = "s", lty = 1, col = cols, xlab = "Epoch",
                    ylab = "Features kept",
                    main = sprintf("From %d to %d features in %d epochs", a$start_size, a$k,
                                   a$n_iter),
                    ...)
  graphics::abline(h = a$k, col = "grey", lty = 2)
  graphics::legend("topright", schedules, col = cols, lty = 1, bty = "n")
  invisible(counts)
}
