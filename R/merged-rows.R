# Merged rows of a very sparse design. Rows that are zero in every column
# of a support share one linear predictor (the intercept plus their
# offset), so for a loss summed over rows those that also share their
# response and offset act as one row of their summed weight: the loss, its
# gradient and its Hessian on the support, the columns' weighted moments and
# the step bound are the same. The annealing's later sizes run on them
# (fsa_anneal_merged() in fit.R), and so do the support search's logistic
# and Poisson refits (refine_fit_lean(); not Cox, whose risk sets order the
# rows): Newton's method then reads only the rows the support touches (on
# a 1e5 x 1e4 design with 0.1% stored, a tenth of them for 100 columns, a
# hundredth for 10). The screen's scores of the outside columns read the
# derivative on every row, but on the idle rows of a group it is one value:
# x'd is assembled from the touched rows and the groups' weighted column
# sums (search_merged_products()). Merging serves where the touched rows
# and merged groups are at most this share of the rows. The search never
# merges a base matrix (the annealing does, where its zeros allow), which
# changes no result.
fsa_merge_share <- 0.5

# Whether each row of a design (a base matrix or a "dgCMatrix") has a
# non-zero value.
fsa_touched_rows <- function(x) {
  if (is.matrix(x)) return(rowSums(x != 0) > 0)
  touched <- logical(nrow(x))
  touched[x@i[x@x != 0] + 1L] <- TRUE
  touched
}

# The arguments with the rows that are zero in every column of the design
# merged per distinct response and offset into one row of their summed
# weight; unchanged when the groups' codes would not be exact in doubles.
fsa_merge_rows <- function(args) {
  touched <- fsa_touched_rows(if (is.matrix(args$x)) args$x else as_dgc(args$x))
  idle <- which(!touched)
  if (!length(idle)) return(args)
  group <- fsa_row_codes(cbind(args$y[idle, , drop = FALSE],
                               if (!is.null(args$offset)) args$offset[idle, , drop = FALSE]))
  if (is.null(group)) return(args)
  heads <- idle[!duplicated(group)]
  out <- fsa_subset_args(args, c(which(touched), heads))
  out$weights <- c(args$weights[touched], as.double(rowsum(args$weights[idle], group)))
  out
}

# Codes 1, 2, ... of the distinct rows of the matrix `by` (a response and
# an offset), in the order of their first appearance; NULL where the codes
# would not be exact in doubles.
fsa_row_codes <- function(by) {
  code <- rep(1, nrow(by))
  for (j in seq_len(ncol(by))) {
    cj <- match(by[, j], unique(by[, j]))
    if (max(code) * (max(cj) + 1) > 2^53) return(NULL)
    code <- code * (max(cj) + 1) + cj
    code <- match(code, unique(code))
  }
  code
}

# A merged support's columns are centred and scaled in memory, with the
# ones of the intercept, up to this many elements (1 MB): its Newton steps
# are then base products, which on few rows cost less than the sparse
# products' dispatch; larger ones stay sparse, whose Hessian costs far less
# than a dense one's.
search_merge_dense_cells <- 2^17

# What the supports of a fit share for merging its rows, once per fit (in
# the search's cache, for all ridge values): each row's group of equal
# response and offset (`code`), the groups' weights `wg`, row counts
# `count` and first rows `heads`; FALSE where rows are not merged (a base
# matrix, a family other than the logistic and Poisson losses, groups
# whose codes would not be exact in doubles, or too many of them).
search_row_groups <- function(st) {
  env <- st$gram
  if (!is.null(env$groups)) return(env$groups)
  args <- st$args
  env$groups <- FALSE
  if (is.matrix(args$x) || !refine_lean_family(args) || args$fam$risk_sets) return(FALSE)
  code <- fsa_row_codes(cbind(args$y, args$offset))
  if (is.null(code)) return(FALSE)
  G <- max(code)
  if (G > fsa_merge_share * args$n) return(FALSE)
  w <- args$weights
  env$groups <- list(code = code, G = G, count = tabulate(code, G),
                     wg = as.double(rowsum(w, code, reorder = TRUE)),
                     heads = match(seq_len(G), code))
}

# Sums of `v` per group `g` in 1..G.
search_group_sums <- function(v, g, G) {
  out <- numeric(G)
  s <- rowsum(v, g)
  out[as.integer(rownames(s))] <- s
  out
}

# The columns `sel` of a sparse design on the rows their support touches
# and one merged row per group of the others, as refine_fit_lean() takes
# them: `Z1` ([1 Z] in memory, within search_merge_dense_cells) or the
# sparse columns `x` with their centres and scales, and `rows`, the merged
# rows' response, weights and offset with the touched rows' indices
# (`touched`) and the merged groups (`groups`). NULL where the rows are not
# merged or merging would not pay.
search_merged_columns <- function(st, sel, xs, dense_cells = search_merge_dense_cells) {
  gr <- search_row_groups(st)
  if (isFALSE(gr)) return(NULL)
  args <- st$args
  touched <- which(fsa_touched_rows(xs))
  cnt <- tabulate(gr$code[touched], gr$G)
  groups <- which(cnt < gr$count)
  nr <- length(touched) + length(groups)
  if (nr > fsa_merge_share * args$n) return(NULL)
  w <- args$weights
  wt <- if (st$unit) cnt else search_group_sums(w[touched], gr$code[touched], gr$G)
  at <- c(touched, gr$heads[groups])
  rows <- list(y = args$y[at, , drop = FALSE], weights = c(w[touched], pmax(gr$wg - wt, 0)[groups]),
               offset = if (!is.null(args$offset)) args$offset[at, , drop = FALSE], n = nr,
               touched = touched, groups = groups)
  # the stored entries on their merged rows (an entry stored as zero on an
  # idle row is dropped)
  i <- match(xs@i + 1L, touched)
  col <- rep.int(seq_along(sel), diff(xs@p))
  v <- xs@x
  if (anyNA(i)) {
    nz <- !is.na(i)
    i <- i[nz]
    col <- col[nz]
    v <- v[nz]
  }
  ctr <- st$ctr[sel]
  sc <- st$sc[sel]
  icpt <- args$control$intercept
  s <- length(sel)
  if (nr * (s + icpt) <= dense_cells) {
    Z <- matrix(rep(-ctr / sc, each = nr), nr, s)
    Z[i + (col - 1L) * nr] <- (v - ctr[col]) / sc[col]
    return(list(Z1 = if (icpt) cbind(1, Z) else Z, s = s, rows = rows))
  }
  xr <- xs
  attr(xr, "i") <- i - 1L
  attr(xr, "x") <- v
  attr(xr, "p") <- c(0L, cumsum(tabulate(col, s)))
  attr(xr, "Dim") <- c(nr, s)
  attr(xr, "Dimnames") <- list(NULL, NULL)
  list(x = xr, ctr = ctr, sc = sc, s = s, rows = rows)
}

# The fit arguments on a support's merged rows (`rows`, from
# search_merged_columns(); unchanged when NULL).
search_rows_args <- function(args, rows) {
  if (is.null(rows)) return(args)
  args$y <- rows$y
  args$weights <- rows$weights
  args$offset <- rows$offset
  args$n <- rows$n
  args
}

# A vector on all n rows from its values `v` on merged rows (`rows`): the
# touched rows' own values, and on each merged group's idle rows the
# group's value per unit weight (`u`, one per merged group) times the row's
# weight; at the rows `at` only, when given.
search_rows_values <- function(st, rows, v, u, at = NULL) {
  gr <- search_row_groups(st)
  ug <- numeric(gr$G)
  ug[rows$groups] <- u
  w <- st$args$weights
  if (is.null(at)) {
    out <- ug[gr$code]
    if (!st$unit) out <- out * w
    out[rows$touched] <- v[seq_along(rows$touched)]
    return(out)
  }
  out <- ug[gr$code[at]]
  if (!st$unit) out <- out * w[at]
  hit <- match(at, rows$touched)
  own <- !is.na(hit)
  out[own] <- v[hit[own]]
  out
}

# x'V for every column of the design, for row values V (a matrix, one
# column per vector) given on a support's merged rows (`rows`) and, per
# unit weight, on each merged group's idle rows (`U`, a row per merged
# group): the touched rows' part, through the transposed design's columns of
# those rows, less the groups' values on those rows, plus the groups' values
# times their weighted column sums. The transpose is cached for the fit and
# read on the rows the supports have touched so far.
search_merged_products <- function(st, rows, V, U) {
  gr <- search_row_groups(st)
  env <- st$gram
  x <- st$args$x
  if (is.null(env$tx)) env$tx <- Matrix::t(x)
  if (is.null(env$group_sums)) {
    oh <- Matrix::sparseMatrix(i = seq_len(st$args$n), j = gr$code, x = st$args$weights,
                               dims = c(st$args$n, gr$G))
    env$group_sums <- as.matrix(Matrix::crossprod(x, oh))
  }
  touched <- rows$touched
  if (is.null(env$trows) || any(env$tpos[touched] == 0L)) {
    if (is.null(env$tpos)) env$tpos <- integer(st$args$n)
    have <- env$tpos > 0L
    have[touched] <- TRUE
    env$trows <- which(have)
    env$tpos[env$trows] <- seq_along(env$trows)
    env$txr <- design_cols(env$tx, env$trows)
  }
  Ug <- matrix(0, gr$G, ncol(V))
  Ug[rows$groups, ] <- U
  nt <- length(touched)
  own <- V[seq_len(nt), , drop = FALSE] - Ug[gr$code[touched], , drop = FALSE] *
    (if (st$unit) 1 else st$args$weights[touched])
  R <- matrix(0, length(env$trows), ncol(V))
  R[env$tpos[touched], ] <- own
  as.matrix(env$txr %*% R) + env$group_sums %*% Ug
}

# The screen's terms of a fit on merged rows (refine_fit_lean()'s `res`):
# the derivative `d1` and, with `curve`, the curvature `d2` on those rows
# (whose column sums are those of all rows), the curvature on any rows of
# the design (`d2_at(at)`), and their products `xD` with every column
# (search_merged_products()).
search_merged_terms <- function(st, res, curve) {
  args <- st$args
  rows <- res$rows
  ma <- search_rows_args(args, rows)
  sm <- search_screen_smooth(args)
  lt <- args$fam$terms(res$eval$f, ma$y, ma$weights, sm, curvature = curve)
  # the merged groups' terms per unit weight
  g <- length(rows$touched) + seq_along(rows$groups)
  lu <- args$fam$terms(res$eval$f[g, , drop = FALSE], ma$y[g, , drop = FALSE],
                       rep(1, length(g)), sm, curvature = curve)
  lt$xD <- search_merged_products(st, rows, if (curve) cbind(lt$d1, lt$d2) else lt$d1,
                                  if (curve) cbind(lu$d1, lu$d2) else lu$d1)
  lt$d2_at <- function(at = NULL) search_rows_values(st, rows, lt$d2, lu$d2, at)
  lt
}

# The screen's raw cross-products x_r' diag(d2) x_sel of the columns `r`
# with the support `sel`, and the squares d2'x_r^2, for the curvature of a
# fit on merged rows (search_merged_terms()'s `lt`): read where the columns
# have entries, without the curvature on all n rows.
search_merged_cross <- function(st, lt, sel, r) {
  xc <- design_cols(st$args$x, sel)
  xc@x <- xc@x * lt$d2_at(xc@i + 1L)
  as.matrix(Matrix::crossprod(design_cols(st$args$x, r), xc))
}

search_merged_squares <- function(st, lt, r) {
  xr <- design_cols(st$args$x, r)
  dgc_col_sums(xr, xr@x^2 * lt$d2_at(xr@i + 1L))
}
