# What 64-bit Armadillo words cost: the same sparse epochs timed with the
# default build (.lib, 32-bit words) and the opt-in build (.lib64, installed
# by `make check-64bit` with KELVANE_64BIT_WORDS=1). Each build runs in its own
# child R process, since one session can load only one of them.

words_lib64 <- function() file.path(getwd(), ".lib64")

# Epoch times of one build, measured in a child process whose library path
# puts that build first.
words_measure <- function(lib, n, p, density, K, iterations) {
  callr::r(function(bdir, n, p, density, K, iterations) {
    options(kelvane.bench_dir = bdir)
    source(file.path(bdir, "common.R"))
    bits <- kelvane:::fsa_word_bits()
    d <- sparse_data(n, p, density)
    full <- epoch_time(d$x, d$y, K = K, iterations = iterations)  # an epoch is a few ms: many
    mb <- epoch_time(d$x, d$y, K = 3L, iterations = iterations, batch_size = 256L)
    list(bits = bits, lib = dirname(find.package("kelvane")), nnz = length(d$x@x),
         full = full$epoch, setup = full$setup, minibatch = mb$epoch)
  }, args = list(bdir = normalizePath(bench_dir()), n = n, p = p, density = density, K = K,
                 iterations = iterations),
  libpath = c(lib, .libPaths()))
}

# The 64-bit build on a design the default build refuses: 1e5 x 1e5 with
# about 300,000 stored entries (the design of tests/testthat/test-large-designs.R).
words_large_fit <- function(lib) {
  callr::r(function() {
    set.seed(1)
    n <- 1e5; p <- 1e5
    i <- c(unlist(lapply(1:3, function(j) sample.int(n, 20000))), sample.int(n, 240000, replace = TRUE))
    j <- c(rep(1:3, each = 20000), sample(4:p, 240000, replace = TRUE))
    x <- Matrix::sparseMatrix(i = i, j = j, x = rnorm(length(i)), dims = c(n, p))
    y <- as.numeric(x[, 1:3] %*% c(3, -2, 2)) + rnorm(n, sd = 0.5)
    st <- system.time(fit <- kelvane::fsa(x, y, k = c(10, 5, 3)))
    list(time = st[["user.self"]] + st[["sys.self"]], nnz = length(x@x),
         sel = which(as.numeric(stats::coef(fit, k = 3))[-1] != 0))
  }, libpath = c(lib, .libPaths()))
}

bench_words <- function(n = 100000L, p = 10000L, density = 0.001, K = 50L, iterations = 5L,
                        rounds = 3L) {
  lib64 <- words_lib64()
  if (!file.exists(file.path(lib64, "kelvane", "build.dcf"))) {
    stop("no 64-bit build in ", lib64, "; run `make check-64bit` first", call. = FALSE)
  }
  lib32 <- dirname(find.package("kelvane"))
  say("sparse epochs with 32-bit and 64-bit words,", n, "x", p)
  # The builds alternate over several rounds, so that a stretch of heavy
  # load from other work on the shared machine hits both; the table gives
  # medians over the rounds and the range of the per-round ratios.
  runs <- lapply(seq_len(rounds), function(r) {
    say("  round", r)
    list(r32 = words_measure(lib32, n, p, density, K, iterations),
         r64 = words_measure(lib64, n, p, density, K, iterations))
  })
  if (any(vapply(runs, function(u) u$r32$bits != 32L || u$r64$bits != 64L, TRUE))) {
    stop("the two builds do not have 32- and 64-bit words")
  }
  pick <- function(b, what) vapply(runs, function(u) u[[b]][[what]], 0)
  ratio_range <- function(what) {
    q <- range(pick("r64", what) / pick("r32", what))
    sprintf("%.2f to %.2f", q[1], q[2])
  }
  med <- function(b) lapply(c(full = "full", minibatch = "minibatch", setup = "setup"),
                            function(w) stats::median(pick(b, w)))
  r32 <- c(med("r32"), nnz = runs[[1]]$r32$nnz)
  r64 <- med("r64")
  say("the 64-bit build on a 1e5 x 1e5 design")
  big <- words_large_fit(lib64)
  tab <- data.frame(
    quantity = c("full-data epoch (k = p)", "mini-batch epoch (256 rows)", "set-up of a fit (1 epoch)"),
    `32-bit words (ms)` = fmt_ms(c(r32$full, r32$minibatch, r32$setup)),
    `64-bit words (ms)` = fmt_ms(c(r64$full, r64$minibatch, r64$setup)),
    `64 / 32` = sprintf("%.2f", c(r64$full / r32$full, r64$minibatch / r32$minibatch,
                                  r64$setup / r32$setup)),
    `64 / 32 per round` = c(ratio_range("full"), ratio_range("minibatch"), ratio_range("setup")),
    check.names = FALSE)
  write_section("35-words", c(
    "## Large designs: 64-bit words", "",
    "Armadillo's default 32-bit words hold at most 4294967295 elements per matrix; an install",
    "with `KELVANE_64BIT_WORDS=1` compiles with 64-bit words (`-DARMA_64BIT_WORD=1`) and accepts",
    "larger designs. Its cost on sparse designs: every stored entry carries a row index of",
    "8 bytes instead of 4 (12 -> 16 bytes per entry with its value), and so does every column pointer.",
    sprintf("Epochs on a %s x %s sparse design at %.1f%% density (%s stored entries), each build in",
            format(n, big.mark = ","), format(p, big.mark = ","), 100 * density,
            format(r32$nnz, big.mark = ",")),
    sprintf("its own child process; epoch time = (CPU time of %d + 1 epochs - of 1 epoch) / %d, the", K, K),
    sprintf("least of %d runs (the mini-batch epoch with 3 + 1 epochs); the two builds alternate over", iterations),
    sprintf("%d rounds, and the table gives the medians over the rounds and the range of the", rounds),
    "per-round ratios (the machine was shared: a single round's ratio can be off by a third).", "",
    md_table(tab), "",
    sprintf(paste("The 64-bit build fits the 1e5 x 1e5 design of the tests (1e10 elements, %s stored",
                  "entries) on the path k = 10, 5, 3 with the default settings in %.1f s of CPU and",
                  "selects columns %s at k = 3 (the true ones are 1, 2, 3); the default build refuses it."),
            format(big$nnz, big.mark = ","), big$time, paste(big$sel, collapse = ", ")), ""))
}
