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
  tryCatch(
    .Call(routine, x, y, weights, offset, k_seq, family, loss_type, ridge, n_iter, mu, eta,
          momentum, nesterov, batch_size, schedule, decay, standardize, intercept, keep,
          n_warmup, adapt_eta, cap_eta, trace, verbose),
    error = function(e) {
      if (!grepl("bad_alloc", conditionMessage(e), fixed = TRUE)) stop(e)
      need <- fit_memory_need(x, sparse)
      fsa_stop("the fit ran out of memory: its working copies of the design need about ",
               fsa_format_bytes(need$bytes), " besides what R holds, for ", need$design,
               "; free memory, or fit fewer rows or columns")
    })
}

# The peak bytes of the fit routine's working copies of the design, as
# measured on both routines, and the design in words. A dense design is
# copied once and standardised in place; pruning copies the kept columns
# while the old copy lives: about 1.5 times n x p doubles. A sparse design
# is copied on conversion (a double and an index word per stored entry), and
# its standardisation rebuilds that copy through two buffers and their
# copies while it lives: four times the entries, plus the column pointers.
fit_memory_need <- function(x, sparse) {
  big <- function(v) format(v, big.mark = ",", scientific = FALSE)
  if (!sparse) {
    return(list(bytes = 1.5 * 8 * as.double(NROW(x)) * NCOL(x),
                design = paste0("a dense ", big(NROW(x)), " x ", big(NCOL(x)), " design")))
  }
  triplet <- inherits(x, "simple_triplet_matrix")
  # indMatrix, pMatrix and unit-diagonal matrices store no values: one entry per row.
  stored <- triplet || (methods::.hasSlot(x, "x") && length(x@x) > 0)
  nnz <- if (triplet) length(x$v) else if (stored) length(x@x) else nrow(x)
  p <- if (triplet) x$ncol else ncol(x)
  index <- fsa_word_bits() / 8
  list(bytes = 4 * (8 + index) * as.double(nnz) + index * (p + 1),
       design = paste0("a sparse design with ", big(nnz), " stored entries"))
}

fsa_format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  i <- max(1, min(length(units), floor(log(max(b, 1), 1024)) + 1))
  paste(format(signif(b / 1024^(i - 1), 3)), units[i])
}
