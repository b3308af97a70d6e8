# Dense engine: the cost of one full-data epoch against two BLAS
# matrix-vector products of the same size, and the peak memory of a fit
# against the size of the design (2000 x 5000 gaussian design).

bench_dense_epoch <- function(n = 2000L, p = 5000L, K = 10L, iterations = 10L) {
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
  mem_mb <- child_peak_memory(
    make_data = function() gaussian_data(2000L, 5000L),
    run_fit = function(d) raw_fit(d$x, d$y, c(100L, 10L), n_iter = 50L, batch_size = 100L))

  first_keep <- kelvane::fsa_schedule(1L, n_iter = 50L, k = 100L, start_size = p)
  tab <- data.frame(
    quantity = c("one full-data epoch (k = p, no pruning)",
                 "x %*% b (BLAS dgemv)", "crossprod(x, r) (BLAS dgemv, transposed)",
                 "two products together", "epoch / two products",
                 "set-up of a fit (copy, standardize, step bound; n_iter = 1 fit)"),
    value = c(fmt_ms(ep$epoch), fmt_ms(pr$xb), fmt_ms(pr$xtr), fmt_ms(pr$both),
              sprintf("%.2f", ep$epoch / pr$both), fmt_ms(ep$setup)),
    unit = c("ms", "ms", "ms", "ms", "ratio", "ms"))
  memtab <- data.frame(
    fit = c("full-data epochs, k = (100, 10), n_iter = 50",
            "mini-batches of 100 rows, same path"),
    `design size` = c(fmt_bytes(mem$data_bytes), fmt_bytes(mem_mb$data_bytes)),
    `peak above pre-fit RSS` = c(fmt_bytes(mem$extra), fmt_bytes(mem_mb$extra)),
    `peak / design` = sprintf("%.2f", c(mem$extra / mem$data_bytes, mem_mb$extra / mem_mb$data_bytes)),
    `fit time (s)` = sprintf("%.2f", c(mem$elapsed, mem_mb$elapsed)),
    check.names = FALSE)
  lines <- c(
    "## Dense engine: one epoch and the memory of a fit (issue 3)", "",
    sprintf("Gaussian design %d x %d (%s), 10 true features. Epoch time is, over %d runs each,",
            n, p, fmt_bytes(design_bytes), iterations),
    sprintf("(fastest fit with %d epochs - fastest fit with 1 epoch) / %d, with k = p so", 1L + K, K),
    "nothing is pruned and every epoch touches the whole design. The products are timed with",
    "`options(matprod = \"blas\")` so that R calls the BLAS directly, as the module does (fastest of 20).",
    "Minima are used throughout: the machine is shared, and the fastest run is the least disturbed.", "",
    md_table(tab), "",
    "Peak memory: measured in a fresh child R process (`callr`). After building the data and",
    "collecting garbage, the child resets the kernel's high-water mark (`/proc/self/clear_refs`)",
    "and reads `VmHWM` from `/proc/self/status` after the fit; the table shows the peak resident",
    "size above the resident size just before the fit. This counts the module's native",
    "allocations, which `bench::mark`'s `mem_alloc` does not see.",
    if (!isTRUE(mem$reset_ok)) "**The high-water mark could not be reset; the numbers are whole-process peaks.**",
    "",
    md_table(memtab), "",
    sprintf("`bench::mark` counts %s of R allocations for the full-data fit (%.2f s): the module",
            fmt_bytes(as.numeric(ma$mem_alloc)), fit_time),
    "converts its arguments into its own memory, so R itself allocates only the argument",
    "vectors and the result. The module's working copy of the design is the one n x p",
    "allocation of a fit. A pruning builds the smaller copy before it releases the old one, so",
    sprintf("the peak is the working copy plus the first pruned copy: the schedule's first epoch keeps %d",
            first_keep),
    sprintf("of %d columns (%s), and %s + %s = %s.", p, fmt_bytes(8 * n * first_keep),
            fmt_bytes(design_bytes), fmt_bytes(8 * n * first_keep), fmt_bytes(design_bytes + 8 * n * first_keep)),
    "")
  write_section("10-issue3-dense", lines)
  invisible(list(epoch = ep, products = pr, mem = mem, mem_mb = mem_mb))
}
