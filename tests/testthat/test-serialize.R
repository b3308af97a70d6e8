# Fits are values: saved with saveRDS() they predict the same in a fresh R
# process, and they hold no environment or pointer that drags data along.

# Objects of every kind worth saving: fits of several families on dense and
# sparse designs, and cross-validated fits. Each entry gives the object and
# the design to predict for.
serialize_cases <- function() {
  set.seed(11)
  n <- 120
  p <- 12
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("g", seq_len(p))))
  xs <- Matrix::Matrix(x * (abs(x) > 0.8), sparse = TRUE)
  yg <- x[, 1] - 2 * x[, 3] + rnorm(n)
  yb <- factor(ifelse(x[, 2] + rnorm(n) > 0, "up", "down"))
  ym <- factor(sample(c("a", "b", "c"), n, TRUE))
  yc <- cbind(time = rexp(n, exp(0.5 * x[, 4])), status = rbinom(n, 1, 0.8))
  list(
    gaussian = list(obj = fsa(x, yg, k = c(6, 3, 1), n_iter = 30), newx = x[1:7, ]),
    binomial_sparse = list(obj = fsa(xs, yb, family = "binomial", k = c(4, 2), n_iter = 30),
                           newx = xs[1:7, ]),
    multinomial = list(obj = fsa(x, ym, family = "multinomial", k = c(5, 2), n_iter = 30),
                       newx = x[1:7, ]),
    cox = list(obj = fsa(x, yc, family = "cox", k = c(3, 1), n_iter = 30), newx = x[1:7, ]),
    cv_gaussian = list(obj = cv_fsa(x, yg, k = c(6, 3, 1), n_iter = 30, nfolds = 3),
                       newx = x[1:7, ]),
    cv_binomial = list(obj = cv_fsa(x, yb, family = "binomial", k = c(4, 2), n_iter = 30,
                                    nfolds = 3, type.measure = "auc"), newx = x[1:7, ])
  )
}

# Everything a saved object is used for: predictions on the link and the
# response scale, coefficients and the printed form.
serialize_uses <- function(obj, newx) {
  list(link = predict(obj, newx),
       response = predict(obj, newx, type = "response"),
       coef = lapply(if (is.list(coef(obj))) coef(obj) else list(coef(obj)), as.matrix),
       printed = utils::capture.output(print(obj)))
}

# Types found anywhere in v: its elements, attributes and S4 slots.
serialize_types <- function(v, depth = 0) {
  if (depth > 50) return("too deep")
  out <- typeof(v)
  if (is.environment(v) || is.function(v) || typeof(v) %in% c("externalptr", "promise"))
    return(out)
  parts <- if (isS4(v)) lapply(methods::slotNames(v), function(s) methods::slot(v, s)) else
    if (is.list(v) || is.pairlist(v)) as.list(v) else list()
  if (is.language(v) && !is.symbol(v)) parts <- as.list(v)
  parts <- c(parts, attributes(v))
  unique(c(out, unlist(lapply(parts, serialize_types, depth = depth + 1))))
}

test_that("the type walk finds environments, closures and pointers wherever they hide", {
  cases <- list(
    list(v = list(a = 1, b = list(c = new.env())), has = "environment"),
    list(v = structure(1:3, extra = function(x) x), has = "closure"),
    list(v = y ~ x, has = "environment"),                      # a formula's environment
    list(v = list(Matrix::Matrix(1:4, 2, sparse = TRUE), quote(f(x, 1))), has = NULL),
    list(v = list(p = methods::new("externalptr")), has = "externalptr")
  )
  for (cs in cases) {
    types <- serialize_types(cs$v)
    bad <- intersect(types, c("environment", "closure", "externalptr", "promise"))
    if (is.null(cs$has)) expect_length(bad, 0) else expect_true(cs$has %in% bad)
  }
})

test_that("fits and cross-validated fits hold no environment, closure or pointer", {
  for (nm in names(cases <- serialize_cases())) {
    obj <- cases[[nm]]$obj
    bad <- intersect(serialize_types(obj),
                     c("environment", "closure", "builtin", "special", "externalptr",
                       "promise", "bytecode", "weakref"))
    expect(length(bad) == 0, sprintf("%s holds %s", nm, paste(bad, collapse = ", ")))
    # Saved, an object is about the size of its content, and far smaller than
    # a design it does not carry.
    saved <- length(serialize(obj, NULL))
    content <- as.numeric(utils::object.size(obj))
    expect(saved < 1.5 * content + 4096,
           sprintf("%s: %d bytes saved for %.0f bytes of content", nm, saved, content))
  }
})

test_that("a fit does not carry its design: it grows with n only by its training vectors", {
  set.seed(4)
  size_at <- function(n) {
    x <- matrix(rnorm(n * 20), n, 20)
    fit <- fsa(x, x[, 1] + rnorm(n), k = c(5, 2), n_iter = 10)
    length(serialize(fit, NULL))
  }
  small <- size_at(100)
  large <- size_at(5000)   # the design alone is 800 kB, 20 values per row
  # per row the fit keeps the response, the weight and one linear predictor
  # per size (for the likelihood and residual methods): 4 values here
  expect_lt(large - small, 4900 * 4 * 8 + 2000)
})

test_that("saved fits predict identically in a fresh R process", {
  skip_on_os("windows")
  dir <- tempfile("serialize-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  cases <- serialize_cases()
  expected <- lapply(cases, function(cs) serialize_uses(cs$obj, cs$newx))
  saveRDS(lapply(cases, `[[`, "obj"), file.path(dir, "objects.rds"))
  saveRDS(lapply(cases, `[[`, "newx"), file.path(dir, "newx.rds"))
  lib <- dirname(find.package("kelvane"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(kelvane))",
    sprintf("objs <- readRDS(%s)", deparse(file.path(dir, "objects.rds"))),
    sprintf("newx <- readRDS(%s)", deparse(file.path(dir, "newx.rds"))),
    paste("uses <-", paste(deparse(serialize_uses), collapse = "\n")),
    "out <- Map(uses, objs, newx)",
    sprintf("saveRDS(out, %s)", deparse(file.path(dir, "out.rds")))
  ), script)
  status <- system2(rscript_path(), c("--vanilla", shQuote(script)), stdout = FALSE,
                    stderr = file.path(dir, "err.txt"))
  expect(status == 0, paste(readLines(file.path(dir, "err.txt")), collapse = "\n"))
  got <- readRDS(file.path(dir, "out.rds"))
  expect_identical(names(got), names(expected))
  for (nm in names(expected)) {
    expect_identical(got[[nm]], expected[[nm]], label = nm)
  }
})
