# Dense engine: the cost of one full-data epoch against two BLAS
# matrix-vector products of the same size, and the peak memory of a fit
# against the size of the design (2000 x 5000 gaussian design).

bench_dense_epoch <- function(n = 2000L, p = 5000L, K = 40L, iterations = 7L) {
  say("dense epoch:", n, "x", p)
  d <- gaussian_data(n, p)
  ep <- epoch_time(d$x, d$y, K = K, iterations = iterations)
  pr <- two_products_time(d$x, iterations = 20L)
  # R-level allocations of a whole fit (the copy of the arguments into the
  # module is native memory and not counted here).
  ma <- bench::mark(raw_fit(d$x, d$y, c(100L, 10L), n_iter = 50L), iterations = 1L,
                    check = FALSE, memory = TRUE, filter_gc = FALSE)
  fit_time <- as.numeric(ma$median)
  design_bytes <- as.numeric(object.size(d$x))
  rm(d); gc()
  say("dense fit peak memory (child process)")
  mem <- child_peak_memory(
    make_data = function() gaussian_data(2000L, 5000L),
    run_fit = function(d) raw_fit(d$x, d$y, c(100L, 10L), n_iter = 50L))
  mem_fsa <- child_peak_memory(
    make_data = function() gaussian_data(2000L, 5000L),
    run_fit = function(d) kelvane::fsa(d$x, d$y, k = c(100L, 10L), n_iter = 50L))
  # The R interface's checks of x alone (internal; skipped if it is renamed).
  mem_chk <- tryCatch(child_peak_memory(
    make_data = function() gaussian_data(2000L, 5000L),
    run_fit = function(d) { kelvane:::check_x(d$x); NULL }), error = function(e) NULL)
  mem_mb <- child_peak_memory(
    make_data = function() gaussian_data(2000L, 5000L),
    run_fit = function(d) raw_fit(d$x, d$y, c(100L, 10L), n_iter = 50L, batch_size = 100L))

  # Pruning moves the kept columns within the design's storage while they
  # fill more than half of it; the first count at or below half is copied
  # into fresh storage, while the old one is still held.
  counts <- kelvane::fsa_schedule(seq_len(50L), n_iter = 50L, k = 100L, start_size = p)
  first_copy <- counts[2 * counts <= p][1]
  first_copy_epoch <- which(2 * counts <= p)[1]
  tab <- data.frame(
    quantity = c("one full-data epoch (k = p, no pruning)",
                 "x %*% b (BLAS dgemv)", "crossprod(x, r) (BLAS dgemv, transposed)",
                 "two products together", "epoch / two products",
                 "set-up of a fit (copy, standardize, step bound; n_iter = 1 fit)"),
    value = c(fmt_ms(ep$epoch), fmt_ms(pr$xb), fmt_ms(pr$xtr), fmt_ms(pr$both),
              sprintf("%.2f", ep$epoch / pr$both), fmt_ms(ep$setup)),
    unit = c("ms", "ms", "ms", "ms", "ratio", "ms"))
  ms <- list(mem, mem_mb, mem_fsa)
  labels <- c("native routine: full-data epochs, k = (100, 10), n_iter = 50",
              "native routine: mini-batches of 100 rows, same path",
              "fsa() (R interface), full-data epochs, same path")
  if (!is.null(mem_chk)) {
    ms[[4]] <- mem_chk
    labels <- c(labels, "fsa()'s checks of x alone (no fit)")
  }
  memtab <- data.frame(
    fit = labels,
    `design size` = vapply(ms, function(m) fmt_bytes(m$data_bytes), ""),
    `peak above pre-fit RSS` = vapply(ms, function(m) fmt_bytes(m$extra), ""),
    `peak / design` = sprintf("%.2f", vapply(ms, function(m) m$extra / m$data_bytes, 0)),
    `CPU time (s)` = sprintf("%.2f", vapply(ms, function(m) m$elapsed, 0)),
    check.names = FALSE)
  lines <- c(
    "## Dense engine: one epoch and the memory of a fit", "",
    sprintf("Gaussian design %d x %d (%s), 10 true features. Times are process CPU times (`bench::bench_time`), the least of %d runs each: the machine is shared,",
            n, p, fmt_bytes(design_bytes), iterations),
    "and waiting for a core inflates elapsed times. One epoch is",
    sprintf("(fit with %d epochs - fit with 1 epoch) / %d, with k = p so", 1L + K, K),
    "nothing is pruned and every epoch touches the whole design. The products are timed with",
    "`options(matprod = \"blas\")` so that R calls the BLAS directly, as the module does.", "",
    md_table(tab), "",
    "Peak memory: measured in a fresh child R process (`callr`). After building the data and",
    "collecting garbage, the child resets the kernel's high-water mark (`/proc/self/clear_refs`)",
    "and reads `VmHWM` from `/proc/self/status` after the fit; the table shows the peak resident",
    "size above the resident size just before the fit. This counts the module's native",
    "allocations, which `bench::mark`'s `mem_alloc` does not see.",
    if (!isTRUE(mem$reset_ok)) "**The high-water mark could not be reset; the numbers are whole-process peaks.**",
    "",
    md_table(memtab), "",
    sprintf("`bench::mark` counts %s of R allocations for the full-data fit: the module",
            fmt_bytes(as.numeric(ma$mem_alloc))),
    "converts its arguments into its own memory, so R itself allocates only the argument",
    "vectors and the result. The module's working copy of the design is the one n x p",
    "allocation of a fit. A pruning moves the kept columns down within that storage as long as",
    "they fill more than half of it, and copies them into fresh, smaller storage (releasing the",
    "old) once they would not; the peak is therefore the working copy plus that first copy:",
    sprintf("the schedule keeps %d of %d columns after epoch %d, the first count at or below half (%s), and %s + %s = %s.",
            first_copy, p, first_copy_epoch, fmt_bytes(8 * n * first_copy),
            fmt_bytes(design_bytes), fmt_bytes(8 * n * first_copy), fmt_bytes(design_bytes + 8 * n * first_copy)),
    if (!is.null(mem_chk)) sprintf(paste("Through `fsa()` the peak is %.2f designs; its checks of `x` alone peak at %.2f designs%s"),
                                   mem_fsa$extra / mem_fsa$data_bytes, mem_chk$extra / mem_chk$data_bytes,
                                   if (mem_chk$extra / mem_chk$data_bytes > 0.25)
                                     " (the size of a logical n x p vector, half the design: a test that evaluates every value at once)." else "."),
    "")
  write_section("10-dense-epoch", lines)
  invisible(list(epoch = ep, products = pr, mem = mem, mem_mb = mem_mb))
}
