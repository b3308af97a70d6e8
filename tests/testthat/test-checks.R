# Every bad input is refused by the one argument checker, before any native
# call, with a message that names the argument.

set.seed(30)
n <- 40
p <- 6
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("c", 1:p)))
y <- x[, 1] + rnorm(n)
yb <- factor(rep(c("u", "v"), length.out = n))
ym <- factor(rep(c("a", "b", "c"), length.out = n))
with_na <- function(v, i = 3) { v[i] <- NA; v }
with_inf <- function(v, i = 3) { v[i] <- Inf; v }
surv <- function(time, status) structure(cbind(time = time, status = status),
                                         type = "right", class = "Surv")

bad_calls <- list(
  # design
  list(quote(fsa(NULL, y)), "x is missing; give the design"),
  list(quote(fsa(1:40, y)), "x must be a matrix"),
  list(quote(fsa(with_na(x), y)), "x has missing values"),
  list(quote(fsa(with_inf(x), y)), "x has infinite values"),
  list(quote(fsa(matrix(letters[1:4], 2), y[1:2])), "x must be numeric"),
  list(quote(fsa(data.frame(a = 1:40, b = letters[rep(1:2, 20)]), y)),
       "x is a data frame with non-numeric columns \\(b\\).*model.matrix"),
  list(quote(fsa(x[1, , drop = FALSE], y[1])), "x must have at least 2 rows"),
  list(quote(fsa(x[, 0], y)), "x must have at least 1 column"),
  list(quote(fsa(Matrix::Matrix(with_na(x), sparse = TRUE), y)), "x has missing values"),
  # (a sparse design that large is annealed on a screen of its columns,
  # which needs the search)
  list(quote(fsa(Matrix::sparseMatrix(i = 1:2, j = 1:2, x = 1, dims = c(70000, 70000)),
                 rnorm(70000), search = "none")),
       "x has 70,000 x 70,000 elements, more than the 4294967295"),
  # response
  list(quote(fsa(x, NULL)), "y is missing; give the response"),
  list(quote(fsa(x, y[-1])), "y has 39 observations but x has 40 rows"),
  list(quote(fsa(x, with_na(y))), "y has missing values"),
  list(quote(fsa(x, with_inf(y))), "y has infinite values"),
  list(quote(fsa(x, yb)), "y must be a numeric vector for family = \"gaussian\""),
  list(quote(fsa(x, cbind(y, y))), "y must be a numeric vector.*mgaussian"),
  list(quote(fsa(x, y - 10, family = "poisson")), "non-negative counts"),
  list(quote(fsa(x, ym, family = "binomial")), "exactly 2 classes.*it has 3.*multinomial"),
  list(quote(fsa(x, factor(rep("u", n), levels = c("u", "v")), family = "binomial")),
       "exactly 2 classes.*it has 1"),
  list(quote(fsa(x, rep(TRUE, n), family = "binomial")), "exactly 2 classes"),
  list(quote(fsa(x, rep(1:4, 10), family = "binomial")), "exactly 2 classes.*it has 4"),
  list(quote(fsa(x, rep(c(0, 1, 2), length.out = n), family = "binomial")),
       "exactly 2 classes for family = \"binomial\"; it has 3; use family = \"multinomial\""),
  # a measurement is not a set of classes: say what y looks like and what fits it
  list(quote(fsa(x, y, family = "binomial")),
       paste0("y is a continuous response with 40 distinct values \\(from -.* to .*\\), but ",
              "family = \"binomial\" needs exactly 2 classes such as 0/1; for a continuous ",
              "response use family = \"gaussian\", or give a two-class y such as y > median")),
  list(quote(fsa(x, 0:39, family = "binomial")),
       "y is a numeric response with 40 distinct values \\(from 0 to 39\\).*\"poisson\" for counts"),
  list(quote(fsa(x, rep(c(0, 0.5, 1), length.out = n), family = "binomial")),
       "y is a continuous response with 3 distinct values \\(from 0 to 1\\)"),
  list(quote(fsa(x, cbind(0:1, 1:0)[rep(1:2, 20), ], family = "binomial")),
       "y must be a vector for family = \"binomial\""),
  list(quote(fsa(x, as.complex(rep(0:1, 20)), family = "binomial")),
       "y must be a two-level factor, logical or two-valued numeric vector"),
  list(quote(fsa(x, factor(rep("a", n)), family = "multinomial")), "y has only one class"),
  list(quote(fsa(x, cbind(1, 1, 0)[rep(1, n), ], family = "multinomial")), "indicator matrix"),
  list(quote(fsa(x, cbind(1, 0, 0)[rep(1, n), ], family = "multinomial")),
       "y has only one class with observations"),
  list(quote(fsa(x, matrix(0, n, 0), family = "multinomial")),
       "y has no columns; for family = \"multinomial\""),
  list(quote(fsa(x, matrix("a", n, 2), family = "mgaussian")), "numeric matrix"),
  list(quote(fsa(x, matrix(0, n, 0), family = "mgaussian")),
       "y has no columns; family = \"mgaussian\" needs at least one response column"),
  list(quote(fsa(x, data.frame(row.names = 1:n), family = "mgaussian")), "y has no columns"),
  list(quote(fsa(x, y, family = "cox")), "Surv\\(time, status\\) object or a two-column"),
  list(quote(fsa(x, structure(cbind(start = 0, stop = 1:40, status = 1), type = "counting",
                               class = "Surv"), family = "cox")),
       "Surv object of type \"counting\".*right-censored"),
  list(quote(fsa(x, cbind(1:40, 2), family = "cox")), "status of y must be 0 \\(censored\\) or 1"),
  list(quote(fsa(x, surv(1:40, 0), family = "cox")), "y has no events"),
  list(quote(fsa(x, surv(with_na(as.numeric(1:40)), 1), family = "cox")), "y has missing values"),
  # weights
  list(quote(fsa(x, y, weights = 1:5)), "weights has length 5 but x has 40 rows"),
  list(quote(fsa(x, y, weights = with_na(rep(1, n)))), "weights has missing values"),
  list(quote(fsa(x, y, weights = with_inf(rep(1, n)))), "weights has infinite values"),
  list(quote(fsa(x, y, weights = c(-1, rep(1, n - 1)))), "weights has negative values"),
  list(quote(fsa(x, y, weights = rep(0, n))), "weights are all zero"),
  list(quote(fsa(x, y, weights = letters[1:n %% 26 + 1])), "weights must be a numeric vector"),
  # offset
  list(quote(fsa(x, y, offset = 1:5)), "offset has dimensions 5 x 1 but must be 40 x 1"),
  list(quote(fsa(x, ym, family = "multinomial", offset = rep(0, n))),
       "offset must be an n x 3 matrix"),
  list(quote(fsa(x, ym, family = "multinomial", offset = matrix(0, n, 2))),
       "offset has dimensions 40 x 2 but must be 40 x 3"),
  list(quote(fsa(x, y, offset = with_na(rep(0, n)))), "offset has missing values"),
  list(quote(fsa(x, y, offset = with_inf(rep(0, n)))), "offset has infinite values"),
  list(quote(fsa(x, y, offset = rep("0", n))), "offset must be numeric"),
  list(quote(fsa(x, y, offset = as.list(rep(0, n)))), "offset must be numeric"),
  # path and kept columns
  list(quote(fsa(x, y, k = 0)), "k must hold positive whole numbers"),
  list(quote(fsa(x, y, k = c(3, 2.5))), "k must hold positive whole numbers"),
  list(quote(fsa(x, y, k = c(3, NA))), "k must hold positive whole numbers"),
  list(quote(fsa(x, y, k = "3")), "k must hold positive whole numbers"),
  list(quote(fsa(x, y, k = 7)), "k must not exceed the number of columns of x \\(6\\)"),
  list(quote(fsa(x, y, k = 1, keep = 1:2)), "every k must be at least the number of kept columns \\(2\\)"),
  list(quote(fsa(x, y, keep = c("c1", "zz"))), "keep names unknown column\\(s\\): zz"),
  list(quote(fsa(x, y, keep = 0)), "keep must hold column numbers between 1 and 6"),
  list(quote(fsa(x, y, keep = 7)), "keep must hold column numbers between 1 and 6"),
  list(quote(fsa(x, y, keep = 1.5)), "keep must hold column numbers between 1 and 6"),
  list(quote(fsa(x, y, keep = c(TRUE, FALSE))), "keep as a logical vector must have one"),
  list(quote(fsa(x, y, keep = factor("c2"))), "keep must be column names or 1-based column numbers"),
  list(quote(fsa(x, y, keep = list(1))), "keep must be column names or 1-based column numbers"),
  # choices
  list(quote(fsa(x, y, family = "normal")), "family = \"normal\" is not available; use one of \"gaussian\""),
  list(quote(fsa(x, yb, family = "binomial", loss = "squared")), "loss = \"squared\" is not available"),
  list(quote(fsa(x, y, schedule = "cosine")), "schedule = \"cosine\" is not available"),
  list(quote(fsa(x, y, family = c("gaussian", "poisson"))), "family must be one of"),
  # scalars
  list(quote(fsa(x, y, eta = 0)), "eta must lie in \\(0, Inf\\]"),
  list(quote(fsa(x, y, eta = -1)), "eta must lie in"),
  list(quote(fsa(x, y, eta = c(1, 2))), "eta must be a single finite number"),
  list(quote(fsa(x, y, eta = NA_real_)), "eta must be a single finite number"),
  list(quote(fsa(x, y, momentum = 1)), "momentum must lie in \\[0, 1\\)"),
  list(quote(fsa(x, y, momentum = -0.1)), "momentum must lie in"),
  list(quote(fsa(x, y, decay = 0)), "decay must lie in \\(0, 1\\]"),
  list(quote(fsa(x, y, decay = 1.1)), "decay must lie in"),
  list(quote(fsa(x, y, ridge = -1)), "ridge must lie in \\[0, Inf\\]"),
  list(quote(fsa(x, y, ridge = Inf)), "ridge must be a single finite number"),
  list(quote(fsa(x, y, mu = -1)), "mu must lie in"),
  list(quote(fsa(x, y, mu = "a")), "mu must be a single finite number"),
  list(quote(fsa(x, y, n_iter = 2.5)), "n_iter must be a single whole number >= 0"),
  list(quote(fsa(x, y, n_iter = -1)), "n_iter must be a single whole number >= 0"),
  list(quote(fsa(x, y, n_iter = 1e10)), "n_iter must be a single whole number >= 0"),
  list(quote(fsa(x, y, batch_size = -1)), "batch_size must be a single whole number >= 0"),
  list(quote(fsa(x, y, batch_size = 1:2)), "batch_size must be a single whole number >= 0"),
  list(quote(fsa(x, y, n_warmup = 0.5)), "n_warmup must be a single whole number >= 0"),
  list(quote(fsa(x, y, n_iter = 2e9, n_warmup = 2e9)), "n_iter \\+ n_warmup must not exceed"),
  list(quote(fsa(x, y, verbose = -1)), "verbose must be a single whole number >= 0"),
  list(quote(fsa(x, y, nesterov = NA)), "nesterov must be TRUE or FALSE"),
  list(quote(fsa(x, y, standardize = "yes")), "standardize must be TRUE or FALSE"),
  list(quote(fsa(x, y, intercept = c(TRUE, TRUE))), "intercept must be TRUE or FALSE"),
  list(quote(fsa(x, y, adapt_eta = 1)), "adapt_eta must be TRUE or FALSE"),
  list(quote(fsa(x, y, cap_eta = NULL)), "cap_eta must be TRUE or FALSE"),
  list(quote(fsa(x, y, trace = "no")), "trace must be TRUE or FALSE")
)

test_that("every bad argument of fsa() is refused with a message naming it", {
  for (case in bad_calls) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    label <- deparse(case[[1]], width.cutoff = 500L)[1]
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], label = label)
    # raised with call. = FALSE, by the checker rather than the native code
    expect_null(conditionCall(err), label = label)
  }
})

test_that("the checker fills in the defaults of fsa()'s matrix method and refuses unknown names", {
  chk <- kelvane:::check_fsa_args
  a <- chk(x, y)
  expect_s3_class(a, "fsa_args")
  expect_equal(a$control$n_iter, eval(formals(kelvane:::fsa.default)$n_iter))
  expect_equal(a$control$eta, eval(formals(kelvane:::fsa.default)$eta))
  expect_equal(a$family, "gaussian")
  expect_equal(a$schedule_code, 0L)
  b <- chk(x, ym, family = "multinomial", keep = c("c2", "c5"), k = c(2, 5, 5),
           schedule = "linear", weights = rep(2, n))
  expect_equal(b$family_code, 3L)
  expect_equal(b$keep, c(1L, 4L))
  expect_equal(b$k, c(5L, 2L))
  expect_equal(dim(b$y), c(n, 3L))
  expect_equal(unname(rowSums(b$y)), rep(1, n))
  expect_equal(b$schedule_code, 2L)
  expect_null(b$offset)
  expect_equal(chk(x, yb, family = "binomial", loss = "hinge")$loss_code, 3L)
  expect_equal(chk(x, yb, family = "binomial")$y[1:2, 1], c(-1, 1))
  expect_false(chk(x, surv(1:40, 1), family = "cox", intercept = TRUE)$control$intercept)
  expect_error(chk(x, y, lamda = 1), "unknown argument\\(s\\): lamda")
  expect_error(chk(x, y, 3), "must be named")
  # partial names are completed as match.arg does
  expect_equal(chk(x, y, family = "mgauss")$family, "mgaussian")
})

test_that("predict refuses a newx that does not fit the model", {
  fit <- fsa(x, y, k = c(3, 1), n_iter = 20)
  # without column names on newx, only the count can be checked
  expect_error(predict(fit, unname(x[, 1:5])), "newx has 5 columns but the model was fitted on 6")
  expect_error(predict(fit, with_na(x)), "newx has missing values")
  expect_error(predict(fit, with_inf(x)), "newx has infinite values")
  expect_error(predict(fit, Matrix::Matrix(with_inf(x), sparse = TRUE)), "newx has infinite values")
  expect_error(predict(fit, matrix("1", 2, 6)), "newx must be numeric")
  expect_error(predict(fit, data.frame(x[, 1:5], c6 = "a")),
               "newx is a data frame with non-numeric columns")
  # a numeric data frame is accepted as a matrix
  expect_equal(predict(fit, as.data.frame(x)), predict(fit, x))
  broken <- Matrix::Matrix(x * (abs(x) > 1), sparse = TRUE)
  methods::slot(broken, "i", check = FALSE) <- broken@i + 100L
  expect_error(predict(fit, broken), "newx is not a valid dgCMatrix")
  expect_error(predict(fit, x[1, ]), "newx must be a matrix with 6 columns")
  expect_error(predict(fit), "newx is missing")
  expect_error(predict(fit, Matrix::Matrix(unname(x[, 1:3]), sparse = TRUE)),
               "newx has 3 columns but the model was fitted on 6")
  expect_error(predict(fit, x, type = "class"), "only available for the binomial and multinomial")
  hinge <- fsa(x, yb, family = "binomial", loss = "hinge", k = 2, n_iter = 20)
  expect_error(predict(hinge, x, type = "response"), "probabilities only for loss = \"logistic\"")
  expect_error(predict(fit, x, type = "probability"),
               "type = \"probability\" is not available; use one of \"link\", \"response\"")
})

test_that("sparse designs with inconsistent parts are refused before the native code", {
  good <- Matrix::Matrix(x * (abs(x) > 1), sparse = TRUE)
  broken <- good
  methods::slot(broken, "i", check = FALSE) <- good@i + 100L
  expect_error(fsa(broken, y), "x is not a valid dgCMatrix")
  short <- good
  methods::slot(short, "x", check = FALSE) <- good@x[-1]
  expect_error(fsa(short, y), "x is not a valid dgCMatrix")
  stm <- function(i, j, v, nrow = n, ncol = p) {
    structure(list(i = i, j = j, v = v, nrow = nrow, ncol = ncol),
              class = "simple_triplet_matrix")
  }
  expect_error(fsa(stm(c(0L, 1L), c(1L, 1L), c(1, 2)), y), "not a valid simple_triplet_matrix: i, j")
  expect_error(fsa(stm(c(1L, n + 1L), c(1L, 1L), c(1, 2)), y), "not a valid simple_triplet_matrix")
  expect_error(fsa(stm(1:3, 1:2, 1), y), "not a valid simple_triplet_matrix")
  expect_error(fsa(stm(1L, 1L, 1, nrow = NA), y), "nrow and ncol must be whole numbers")
  expect_error(fsa(stm(1L, 1L, "a"), y), "x must hold numeric values")
  expect_error(fsa(stm(1L, 1L, 1, nrow = 100000L, ncol = 100000L), rnorm(100000),
                   refine = FALSE), "more than the 4294967295")
})

test_that("non-integer Poisson counts are fitted with one warning, as glm() warns", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  xq <- stats::model.matrix(~ Eth + Sex + Age + Lrn, quine)[, -1]
  days <- quine$Days + rep_len(c(0.5, 0, 0), nrow(quine))  # every third is not whole
  ref <- suppressWarnings(stats::glm(days ~ xq, stats::poisson))  # one per value
  expect_warning(fit <- fsa(xq, days, family = "poisson", k = 6),
                 "y has 49 non-integer value\\(s\\) for family = \"poisson\" \\(first: y\\[1\\] = 2.5\\)")
  # the values are fitted as they are, as glm fits them
  expect_equal(unname(deviance(fit)), deviance(ref), tolerance = 1e-7)
  # one warning per call, also for cross-validation; none for whole counts
  warned <- character(0)
  withCallingHandlers(cv_fsa(xq, days, family = "poisson", k = c(4, 2), nfolds = 3),
                      warning = function(w) {
                        warned <<- c(warned, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(grep("non-integer", warned), 1)
  expect_no_warning(fsa(xq, quine$Days, family = "poisson", k = 2))
})
