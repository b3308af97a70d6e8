# The annealing schedule through its registered routine.

epochs <- c(0, 1, 2, 5, 10, 20, 25, 49, 50, 100)

test_that("the worked values of all three schedule types are reproduced", {
  expected <- list(
    `0` = c(1000, 333, 200, 91, 47, 24, 19, 10, 10, 10),
    `1` = c(1000, 910, 820, 600, 358, 131, 81, 15, 15, 10),
    `2` = c(1000, 980, 960, 900, 800, 600, 500, 20, 10, 10)
  )
  for (code in names(expected)) {
    got <- schedule_cpp(epochs, schedule = as.integer(code))
    expect_identical(got, as.integer(expected[[code]]), info = paste("schedule", code))
  }
  # the exported R function computes the same counts
  expect_identical(fsa_schedule(epochs, n_iter = 100, k = 10, start_size = 1000,
                                schedule = "geometric"), as.integer(expected$`1`))
})

test_that("inverse with mu = 0 is a straight line, counts are truncated and 2e >= n_iter gives k", {
  expect_identical(schedule_cpp(c(1, 25, 49, 50, 51), mu = 0), c(980L, 505L, 29L, 10L, 10L))
  # 990 * 0.3266... = 323.4 is truncated to 323
  expect_identical(schedule_cpp(1), 333L)
  # any code other than 1 and 2 is the inverse schedule
  for (code in c(-1, 3, 99)) expect_identical(schedule_cpp(epochs, schedule = code),
                                              schedule_cpp(epochs, schedule = 0))
})

test_that("the clamp bounds every schedule type", {
  for (code in 0:2) {
    expect_identical(schedule_cpp(c(0, 1, 7), k = 50, start_size = 20, schedule = code),
                     rep(20L, 3))
    expect_identical(schedule_cpp(c(0, 1, 7, 100), k = 30, start_size = 30, schedule = code),
                     rep(30L, 4))
    expect_identical(schedule_cpp(0, schedule = code), 1000L)
  }
  expect_identical(schedule_cpp(c(1, 50, 1000), schedule = 1, decay = 1), rep(1000L, 3))
})

test_that("the linear product 2 e start_size is formed without overflowing 32 bits", {
  expect_identical(schedule_cpp(600, n_iter = 1000, k = 7, start_size = 2000000, schedule = 2), 7L)
  expect_identical(schedule_cpp(100, n_iter = 1000, k = 7, start_size = 2000000, schedule = 2),
                   1600000L)
  big <- .Machine$integer.max
  expect_identical(schedule_cpp(c(1, 2), n_iter = big, k = 1, start_size = big, schedule = 2),
                   c(big - 2L, big - 4L))
})

test_that("schedule_cpp returns one value per epoch, in order, and coerces its inputs", {
  expect_identical(schedule_cpp(integer(0)), integer(0))
  expect_identical(schedule_cpp(c(2, 0, 2, 1)), c(200L, 1000L, 200L, 333L))
  expect_identical(schedule_cpp(c(TRUE, FALSE)), c(333L, 1000L))
  expect_identical(schedule_cpp(c(1.9, 2.2)), schedule_cpp(c(1, 2)))
  expect_identical(schedule_cpp(1, n_iter = 100.7, k = 10.2, start_size = 1000.9),
                   schedule_cpp(1))
  expect_error(schedule_cpp(1, n_iter = c(1, 2)), "Expecting a single value: \\[extent=2\\]\\.")
  expect_error(schedule_cpp(1, mu = "a"), "Not compatible with requested type")
  expect_error(schedule_cpp("a"), "Not compatible with requested type")
})

test_that("arguments with non-finite or out-of-range intermediates give a defined clamped count", {
  imax <- .Machine$integer.max
  imin <- -imax
  cases <- list(
    # n_iter 0 with the linear type: 2e s / 0 is infinite, and 0 / 0 at e = 0
    list(e = c(0, 1, 5), n_iter = 0, k = 10, s = 1000, mu = 100, sch = 2, decay = 0.9),
    # 2e mu + n_iter = 0 with the inverse type
    list(e = 1, n_iter = 4, k = 10, s = 1000, mu = -2, sch = 0, decay = 0.9),
    list(e = 1, n_iter = 4, k = 1000, s = 1000, mu = -2, sch = 0, decay = 0.9),
    # decay > 1 with a large exponent, and a negative epoch with decay < 1
    list(e = c(400, 5000, imax), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 1, decay = 10),
    list(e = c(-5000, imin), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 1, decay = 0.9),
    list(e = c(1, 3), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 1, decay = -0.5),
    list(e = 1, n_iter = 100, k = 10, s = 1000, mu = 100, sch = 1, decay = NaN),
    list(e = 1, n_iter = 100, k = 10, s = 1000, mu = NaN, sch = 0, decay = 0.9),
    list(e = 1, n_iter = 100, k = 10, s = 1000, mu = Inf, sch = 0, decay = 0.9),
    # NA epochs (the most negative integer) and 32-bit extremes everywhere
    list(e = c(NA, 1), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 0, decay = 0.9),
    list(e = c(NA, 1), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 2, decay = 0.9),
    list(e = c(NA, 1), n_iter = 100, k = 10, s = 1000, mu = 100, sch = 1, decay = 0.9),
    list(e = c(imax, imin), n_iter = imax, k = imin, s = imax, mu = 1e308, sch = 0, decay = 0.9),
    list(e = c(imax, imin), n_iter = imin, k = imin, s = imax, mu = 0, sch = 2, decay = 0.9),
    list(e = c(imax, imin), n_iter = -1, k = 0, s = imax, mu = -1e308, sch = 0, decay = 0.9),
    list(e = c(imax, imin), n_iter = 1, k = imin, s = imin, mu = 100, sch = 2, decay = 0.9),
    list(e = c(imax, imin, 0), n_iter = 0, k = imax, s = imin, mu = 100, sch = 1, decay = 2)
  )
  for (cs in cases) {
    epochs <- as.integer(cs$e)
    got <- schedule_cpp(epochs, cs$n_iter, cs$k, cs$s, cs$mu, cs$sch, cs$decay)
    info <- paste(deparse(cs), collapse = "")
    expect_type(got, "integer")
    expect_length(got, length(epochs))
    expect_false(anyNA(got), info = info)
    expect_true(all(got >= min(cs$k, cs$s) & got <= cs$s), info = info)
  }
  # the defined values where one follows from the formula
  expect_identical(schedule_cpp(c(1, 5), n_iter = 0, schedule = 2), c(10L, 10L))
  expect_identical(schedule_cpp(400, schedule = 1, decay = 10), 1000L)
  expect_identical(schedule_cpp(3, schedule = 1, decay = -0.5), 10L)
  expect_identical(schedule_cpp(1, n_iter = 4, mu = -2), 1000L)
})
