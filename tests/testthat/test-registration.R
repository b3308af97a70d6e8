test_that("the module registers exactly the three routines with their argument counts", {
  reg <- getDLLRegisteredRoutines("kelvane")
  calls <- reg$.Call
  expect_setequal(names(calls), c("_kelvane_fsa_fit_dense", "_kelvane_fsa_fit_sparse",
                                  "_kelvane_fsa_schedule_cpp"))
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_equal(unname(counts[c("_kelvane_fsa_fit_dense", "_kelvane_fsa_fit_sparse",
                               "_kelvane_fsa_schedule_cpp")]), c(24L, 24L, 7L))
  expect_length(reg$.C, 0)
  expect_length(reg$.External, 0)
  expect_length(reg$.Fortran, 0)
})
