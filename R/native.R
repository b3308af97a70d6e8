# The boundary with the native routines: the codes they take, how they number
# columns, and the one call of the fit routines with their 24 arguments.

# Codes, by name. Each table mirrors a C++ enum and must keep its values;
# test-codes.R checks every name against what the routines do with its code.

# enum FamilyCode in src/families.h. The R family "binomial" is the native
# family_twoclass.
family_codes <- c(gaussian = 0L, binomial = 1L, poisson = 2L, multinomial = 3L,
                  mgaussian = 4L, cox = 5L)

# enum TwoclassLoss in src/families.h: the margin losses of family_twoclass.
twoclass_loss_codes <- c(logistic = 0L, lorenz = 1L, huberized_hinge = 2L, hinge = 3L)

# enum ScheduleCode in src/schedule.h.
schedule_codes <- c(inverse = 0L, geometric = 1L, linear = 2L)

# Column numbers. R counts columns from 1. The routines take `keep` counting
# from 0 and return `selected` counting from 1 (the engine adds the 1), so the
# one shift on the R side is this one, done once by the argument checker.
native_columns <- function(cols) as.integer(cols) - 1L

# Calls the dense or the sparse fit routine. This is the one place that lists
# their 24 positional arguments, in order; the arguments are passed as given
# and converted by the routine, so tests and benchmarks can call it with raw
# values too.
call_fit_routine <- function(x, y, weights, offset, k_seq, family, loss_type, ridge, n_iter,
                             mu, eta, momentum, nesterov, batch_size, schedule, decay,
                             standardize, intercept, keep, n_warmup, adapt_eta, cap_eta,
                             trace, verbose, sparse = FALSE) {
  routine <- if (sparse) `_kelvane_fsa_fit_sparse` else `_kelvane_fsa_fit_dense`
  .Call(routine, x, y, weights, offset, k_seq, family, loss_type, ridge, n_iter, mu, eta,
        momentum, nesterov, batch_size, schedule, decay, standardize, intercept, keep,
        n_warmup, adapt_eta, cap_eta, trace, verbose)
}
