# Designs. A design given by the user, for a fit (x) or for predictions
# (newx), goes through one converter, as_design(); rows of a design that was
# already checked are taken by design_rows() without checking it again.
#
# Accepted designs: base numeric/integer/logical matrices, numeric data
# frames, the Matrix classes the sparse routine reads, other sparse Matrix
# classes (converted to dgCMatrix without densifying) and slam's triplet
# matrices (converted to dgCMatrix, so later steps never need slam).

# Matrix classes the sparse routine converts directly.
fsa_sparse_classes <- c("dgCMatrix", "dtCMatrix", "dsCMatrix", "dgTMatrix", "dtTMatrix",
                        "dsTMatrix", "dgRMatrix", "dtRMatrix", "dsRMatrix", "indMatrix",
                        "pMatrix", "ddiMatrix")

# The largest number of elements (nrow * ncol) of a native matrix. Armadillo's
# default 32-bit words hold at most 4294967295; a build installed with 64-bit
# words (KELVANE_64BIT_WORDS=1, see the configure script) has no limit of its
# own, only R's. The R code cannot ask the compiled code, so configure records
# the word size of the same install in the installed file build.dcf; a
# package without that file (loaded from a source tree never configured) is
# taken to have the default words, whose limit is the safe one.
fsa_max_elements <- function() {
  if (fsa_word_bits() == 64L) Inf else 4294967295
}

fsa_build_info <- new.env(parent = emptyenv())

# Bits of an Armadillo word in the installed build (32 or 64), read once.
fsa_word_bits <- function() {
  if (is.null(fsa_build_info$bits)) {
    f <- system.file("build.dcf", package = "kelvane")
    bits <- if (nzchar(f)) {
      tryCatch(as.integer(read.dcf(f, fields = "ArmaWordBits")[1, 1]),
               error = function(e) NA_integer_, warning = function(w) NA_integer_)
    } else NA_integer_
    fsa_build_info$bits <- if (identical(bits, 64L)) 64L else 32L
  }
  fsa_build_info$bits
}

# Converts a design to a base matrix or a sparse Matrix of a class the sparse
# routine reads; a dense Matrix becomes a base matrix. Data frames, triplet
# matrices and Matrix objects are checked on the way (messages name the
# design by `name`); whether the result is a numeric matrix is left to the
# caller, whose messages differ. `limit` bounds nrow * ncol and is checked
# before a triplet matrix is expanded.
as_design <- function(x, name, limit = Inf) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (!all(ok)) {
      fsa_stop(name, " is a data frame with non-numeric columns (",
               paste(names(x)[!ok], collapse = ", "), "); ",
               if (name == "x") "give a formula instead, fsa(y ~ ., data = df), or build a numeric design with model.matrix(~ ., data)[, -1]"
               else "build it like x, e.g. with model.matrix()")
    }
    x <- as.matrix(x)
    if (is.logical(x)) storage.mode(x) <- "double"
  }
  if (inherits(x, "simple_triplet_matrix")) {
    check_triplets(x, name)
    check_size(x$nrow, x$ncol, name, limit)
    return(triplets_to_sparse(x))
  }
  if (methods::is(x, "Matrix")) {
    # A Matrix object with inconsistent slots would reach the native
    # converter unchecked.
    valid <- tryCatch(methods::validObject(x, complete = TRUE), error = function(e) e)
    if (inherits(valid, "error")) {
      fsa_stop(name, " is not a valid ", class(x)[1], ": ", conditionMessage(valid))
    }
    check_size(nrow(x), ncol(x), name, limit)
    if (!(methods::is(x, "sparseMatrix") || methods::is(x, "diagonalMatrix") ||
          methods::is(x, "indMatrix"))) {
      return(as.matrix(x))
    }
    return(as_sparse_design(x))
  }
  if (length(dim(x)) == 2) check_size(nrow(x), ncol(x), name, limit)
  x
}

# A sparse Matrix in a class the sparse routine reads, without densifying.
as_sparse_design <- function(x) {
  if (class(x)[1] %in% fsa_sparse_classes) return(x)
  as_dgc(x)
}

as_dgc <- function(x) {
  if (inherits(x, "dgCMatrix")) return(x)
  methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), "dMatrix")
}

# Columns `cols` of a checked design as a base matrix or a "dgCMatrix", the
# classes that every product of the refinement accepts. A "dgCMatrix"'s
# columns are copied from its stored entries: the search takes a support's
# columns at every refit, where Matrix's indexing costs ten times the copy.
design_cols <- function(x, cols) {
  if (is.matrix(x)) return(x[, cols, drop = FALSE])
  if (inherits(x, "dgCMatrix")) return(dgc_cols(x, cols))
  xs <- x[, cols, drop = FALSE]
  if (methods::is(xs, "Matrix")) as_dgc(xs) else xs
}

# Sums per column of values `v` given for the stored entries of a
# "dgCMatrix".
dgc_col_sums <- function(x, v) {
  x@x <- as.double(v)
  Matrix::colSums(x)
}

dgc_cols <- function(x, cols) {
  cols <- as.integer(cols)
  len <- diff(x@p)[cols]
  at <- sequence(len, from = x@p[cols] + 1L)
  # the slots set as attributes of a copy: their values are valid by
  # construction, and methods::new() with its checks costs more than the copy
  out <- x
  attr(out, "i") <- x@i[at]
  attr(out, "x") <- x@x[at]
  attr(out, "p") <- c(0L, cumsum(len))
  attr(out, "Dim") <- c(x@Dim[1], length(cols))
  attr(out, "Dimnames") <- list(x@Dimnames[[1]], x@Dimnames[[2]][cols])
  attr(out, "factors") <- list()
  out
}

# A slam triplet matrix as a dgCMatrix (repeated pairs are summed, as slam
# does), with its dimnames when they fit.
triplets_to_sparse <- function(x) {
  dn <- x$dimnames
  part <- function(d, len) {
    if (is.list(dn) && length(dn) == 2 && length(dn[[d]]) == len) as.character(dn[[d]])
  }
  Matrix::sparseMatrix(i = x$i, j = x$j, x = as.double(x$v), dims = c(x$nrow, x$ncol),
                       dimnames = list(part(1, x$nrow), part(2, x$ncol)))
}

# A slam triplet matrix is a plain list: check that its parts agree.
check_triplets <- function(x, name) {
  ok_dim <- function(d) is.numeric(d) && length(d) == 1 && is.finite(d) && d >= 0 &&
    d == round(d) && d <= .Machine$integer.max
  if (!is.list(x) || !ok_dim(x$nrow) || !ok_dim(x$ncol)) {
    fsa_stop(name, " is not a valid simple_triplet_matrix: nrow and ncol must be whole numbers")
  }
  len <- length(x$v)
  if (!(is.numeric(x$v) || is.logical(x$v))) fsa_stop(name, " must hold numeric values")
  if (!is.numeric(x$i) || !is.numeric(x$j) || length(x$i) != len || length(x$j) != len ||
      anyNA(x$i) || anyNA(x$j) || any(x$i < 1 | x$i > x$nrow | x$i != round(x$i)) ||
      any(x$j < 1 | x$j > x$ncol | x$j != round(x$j))) {
    fsa_stop(name, " is not a valid simple_triplet_matrix: i, j and v must have equal ",
             "lengths and i, j must be row and column numbers within nrow and ncol")
  }
}

check_size <- function(n, p, what, limit = fsa_max_elements()) {
  if (as.double(n) * as.double(p) > limit) {
    fsa_stop(what, " has ", format(n, big.mark = ","), " x ", format(p, big.mark = ","),
             " elements, more than the 4294967295 a native matrix can hold; ",
             "use fewer rows or columns, or install kelvane with 64-bit words ",
             "(KELVANE_64BIT_WORDS=1, see ?fsa)")
  }
}

# The stored values of a converted design, for the checks of missing and
# infinite values (for a sparse design only the stored entries can be).
design_values <- function(x) {
  if (methods::is(x, "Matrix")) {
    if (methods::.hasSlot(x, "x")) x@x else numeric(0)
  } else {
    x
  }
}

# Values so large that sums of n squares (of values or of differences of
# two) would overflow make every loss and scale of a fit infinite: refused.
check_magnitude <- function(vals, n, name, fix) {
  if (!length(vals)) return(invisible())
  # min() and max() allocate nothing the size of a design (range() does)
  big <- max(abs(min(vals)), abs(max(vals)))
  limit <- sqrt(.Machine$double.xmax / (4 * max(1, n)))
  if (big > limit) {
    fsa_stop(name, " has values too large in magnitude (up to ", format(big, digits = 3),
             ") for the sums of squares of a fit: ", fix, " so that they stay below ",
             format(limit, digits = 3))
  }
}

# Whether a vector or matrix without NA holds an infinite value: its minimum
# or maximum is infinite exactly then. min() and max() allocate nothing the
# size of a design (is.infinite() and range() would).
has_infinite <- function(v) {
  is.double(v) && length(v) > 0 && (is.infinite(min(v)) || is.infinite(max(v)))
}

# Checks the design of a fit and returns it converted, with its size and
# column names (V1, V2, ... where names are missing).
check_x <- function(x) {
  if (missing(x) || is.null(x)) fsa_stop("x is missing; give the design as a matrix")
  # a sparse design may hold more elements than a native matrix: the fit
  # hands the annealing a screen of its columns (see fsa_native())
  sparse_in <- inherits(x, "simple_triplet_matrix") || methods::is(x, "sparseMatrix") ||
    methods::is(x, "diagonalMatrix") || methods::is(x, "indMatrix")
  x <- as_design(x, "x", limit = if (sparse_in) Inf else fsa_max_elements())
  sparse <- methods::is(x, "Matrix")
  if (!sparse) {
    if (!is.matrix(x)) {
      fsa_stop("x must be a matrix with one row per observation and one column per ",
               "feature (a base matrix, a numeric data frame or a sparse matrix); ",
               "for a single feature use matrix(x, ncol = 1)")
    }
    if (!(is.numeric(x) || is.logical(x))) {
      fsa_stop("x must be numeric; build a numeric design with model.matrix()")
    }
  }
  n <- nrow(x)
  p <- ncol(x)
  if (n < 2) fsa_stop("x must have at least 2 rows (observations); it has ", n)
  if (p < 1) fsa_stop("x must have at least 1 column (feature)")
  vals <- design_values(x)
  if (anyNA(vals)) {
    fsa_stop("x has missing values; remove or impute them before fitting")
  }
  # the smallest and largest values answer both checks below (one pass each
  # over a design that may fill most of memory)
  bounds <- if (length(vals)) c(min(vals), max(vals)) else vals
  if (has_infinite(bounds)) {
    fsa_stop("x has infinite values; remove those rows or recode the values")
  }
  check_magnitude(bounds, n, "x", "rescale its columns (e.g. divide them by a power of 10)")
  cn <- colnames(x)
  # Predictions match the columns of newx by name only when every column of
  # x had its own name.
  named <- fsa_names_usable(cn, p)
  if (is.null(cn) || length(cn) != p) cn <- paste0("V", seq_len(p))
  cn[is.na(cn) | cn == ""] <- paste0("V", seq_len(p))[is.na(cn) | cn == ""]
  list(x = x, sparse = sparse, n = n, p = p, varnames = cn, named = named)
}

# Whether column names identify p columns: present, non-empty and unique.
fsa_names_usable <- function(cn, p) {
  !is.null(cn) && length(cn) == p && !anyNA(cn) && all(cn != "") && !anyDuplicated(cn)
}

# Up to `max` names in quotes, with a count of the rest.
fsa_name_list <- function(nm, max = 10) {
  out <- paste0("\"", nm[seq_len(min(length(nm), max))], "\"", collapse = ", ")
  if (length(nm) > max) out <- paste0(out, " and ", length(nm) - max, " more")
  out
}

# Checks newx against a fit and returns it converted, ready for a product
# with the coefficients (sparse stays sparse).
check_newx <- function(newx, object) {
  if (missing(newx) || is.null(newx)) {
    fsa_stop("newx is missing; give the design to predict for")
  }
  newx <- as_design(newx, "newx")
  p <- object$dim[1]
  if (length(dim(newx)) != 2) {
    fsa_stop("newx must be a matrix with ", p, " columns; for one row use ",
             "matrix(newx, nrow = 1)")
  }
  if (!methods::is(newx, "Matrix") && !(is.numeric(newx) || is.logical(newx))) {
    fsa_stop("newx must be numeric")
  }
  cn <- colnames(newx)
  if (isTRUE(object$named) && !is.null(cn)) {
    newx <- fsa_match_columns(newx, cn, object$varnames)
  } else if (ncol(newx) != p) {
    fsa_stop("newx has ", ncol(newx), " columns but the model was fitted on ", p,
             "; give newx the columns of x in the same order")
  }
  vals <- design_values(newx)
  if (anyNA(vals)) fsa_stop("newx has missing values; remove or impute them before predicting")
  if (has_infinite(vals)) fsa_stop("newx has infinite values")
  newx
}

# The columns of a named newx in the order of the fit's design, or an error
# listing the names that are missing or unknown.
fsa_match_columns <- function(newx, cn, varnames) {
  if (anyNA(cn) || any(cn == "") || anyDuplicated(cn)) {
    fsa_stop("newx has missing, empty or duplicated column names; give it the column ",
             "names of x, each once")
  }
  missing_names <- setdiff(varnames, cn)
  unknown <- setdiff(cn, varnames)
  if (length(missing_names) || length(unknown)) {
    fsa_stop("the column names of newx do not match those of x:",
             if (length(missing_names)) paste0(" missing ", fsa_name_list(missing_names), ";"),
             if (length(unknown)) paste0(" unknown ", fsa_name_list(unknown), ";"),
             " give newx the columns of x (in any order)")
  }
  if (identical(cn, varnames)) return(newx)
  out <- newx[, match(varnames, cn), drop = FALSE]
  if (methods::is(out, "Matrix")) out <- as_sparse_design(out)
  out
}

# Rows of a design that as_design() already converted and checked: no checks
# again, and a sparse subset keeps a class the sparse routine reads.
design_rows <- function(x, rows) {
  out <- x[rows, , drop = FALSE]
  if (methods::is(out, "Matrix")) out <- as_sparse_design(out)
  out
}

# Checked fit arguments restricted to some rows (a cross-validation fold);
# the response coding (classes, levels) stays that of the full data.
fsa_subset_args <- function(args, rows) {
  args$x <- design_rows(args$x, rows)
  args$y <- args$y[rows, , drop = FALSE]
  args$weights <- args$weights[rows]
  if (!is.null(args$offset)) args$offset <- args$offset[rows, , drop = FALSE]
  args$n <- length(args$weights)
  args
}
