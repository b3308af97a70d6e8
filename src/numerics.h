// Design-matrix numerics: weighted column centring and scaling, the mapping of
// coefficients back to the input scale, the power-iteration bound behind the
// step-size cap, and the few operations that differ between a dense and a
// sparse design (row subsets, column subsets). A sparse design is never
// centred or densified: its centring is carried as the row vector `col_shift`.
#ifndef KELVANE_NUMERICS_H
#define KELVANE_NUMERICS_H

#include <RcppArmadillo.h>

#include <algorithm>

// Makes sure, once per process, that the BLAS has its work buffer (OpenBLAS
// retries for ever where the address space cannot hold it): throws
// std::bad_alloc when there is no room. Called before a fit's first product.
void take_blas_buffer();

// Weighted column means, divided by sum_w.
arma::rowvec col_means(const arma::mat& x, const arma::vec& weights, double sum_w);
arma::rowvec col_means(const arma::sp_mat& x, const arma::vec& weights, double sum_w);

// Weighted population standard deviations (before any <= 0 replacement).
arma::rowvec col_sds(const arma::mat& x, const arma::vec& weights, double sum_w,
                     const arma::rowvec& xm);
arma::rowvec col_sds(const arma::sp_mat& x, const arma::vec& weights, double sum_w,
                     const arma::rowvec& xm);

// Multiplies every stored entry by inv_sd of its column; drops exact zeros.
void scale_sparse_cols(arma::sp_mat& x, const arma::rowvec& inv_sd);

// Centres and scales the working design in place and returns `col_shift`:
// zeros for a dense design (it is centred), xm % inv_sd for a sparse one.
arma::rowvec standardize_design(arma::mat& x, const arma::rowvec& xm, const arma::rowvec& inv_sd);
arma::rowvec standardize_design(arma::sp_mat& x, const arma::rowvec& xm,
                                const arma::rowvec& inv_sd);

// Maps working-scale coefficients (rows in the order of `active`) and
// intercepts back to the input scale.
void map_back(const arma::mat& beta, const arma::rowvec& a0, const arma::uvec& active,
              const arma::rowvec& xm, const arma::rowvec& xsd, bool intercept, arma::mat& coefs,
              arma::rowvec& a0_out);

// Sparse row subset (row r of the result is row idx(r)) and column subset.
arma::sp_mat sparse_rows(const arma::sp_mat& x, const arma::uvec& idx);
arma::sp_mat sparse_cols(const arma::sp_mat& x, const arma::uvec& idx);

// Products with the working design: x * b and x' * d. The sparse versions walk
// the compressed columns directly and never form a transpose or a dense copy.
inline arma::mat design_times(const arma::mat& x, const arma::mat& b) { return x * b; }
arma::mat design_times(const arma::sp_mat& x, const arma::mat& b);
inline arma::mat design_t_times(const arma::mat& x, const arma::mat& d) { return x.t() * d; }
arma::mat design_t_times(const arma::sp_mat& x, const arma::mat& d);

// Fused row-block passes over a dense design. A full-data epoch takes x b,
// computes the loss derivative d row by row from it, then x' d; a power
// iteration does the same with weights. Taken in blocks of 32 rows, both
// products of a block run while it sits in cache, so the design is read from
// memory once per pass instead of twice, and the transposed product's dot
// products are short enough for the processor to overlap several of them
// (R's reference BLAS runs each as one serial chain of additions). Measured
// with the reference BLAS: 10 to 25% less time per pass on tall designs of up
// to 1500 columns (about 40% with three response columns), but more on wider
// ones, whose blocks no longer stay in the second-level cache. Below
// kFusedMinElements the plain products are kept: their cost is small either
// way, and small fits keep the plain products' rounding.
// Products within a block are R's BLAS on the design's own storage (leading
// dimension n, no copy); they give x b exactly as the plain product does,
// while sums over rows (x' d, loss totals) add up block by block.
constexpr double kFusedMinElements = 1e6;
constexpr arma::uword kFusedMaxCols = 1536;  // a block of 32 rows: at most 384 KB
constexpr arma::uword kFusedBlockRows = 32;
inline bool fused_passes(const arma::mat& x) {
  return x.n_cols <= kFusedMaxCols &&
         static_cast<double>(x.n_rows) * static_cast<double>(x.n_cols) >= kFusedMinElements;
}
// Sparse products walk the compressed columns, not rows: no fused passes.
inline bool fused_passes(const arma::sp_mat&) { return false; }

// out = x.rows(r0, r0 + k - 1) * b and acc += x.rows(r0, r0 + k - 1)' * d,
// on the rows in place.
void block_times(const arma::mat& x, arma::uword r0, arma::uword k, const arma::mat& b,
                 arma::mat& out);
void block_t_times_add(const arma::mat& x, arma::uword r0, arma::uword k, const arma::mat& d,
                       arma::mat& acc);

// One fused pass: acc = sum over row blocks of x_b' d_b, where for each block
// of k rows from r0, `block(r0, k, lp)` receives lp = x_b b (k x m, which it
// may modify) and returns d_b (k x m; lp itself or another matrix).
template <class Block>
void fused_pass(const arma::mat& x, const arma::mat& b, arma::mat& acc, Block&& block) {
  const arma::uword n = x.n_rows;
  acc.zeros(x.n_cols, b.n_cols);
  arma::mat lp;
  for (arma::uword r0 = 0; r0 < n; r0 += kFusedBlockRows) {
    const arma::uword k = std::min(kFusedBlockRows, n - r0);
    block_times(x, r0, k, b, lp);
    const arma::mat& d = block(r0, k, lp);
    block_t_times_add(x, r0, k, d, acc);
  }
}
// The sparse design takes all its rows as one block, with its own products.
template <class Block>
void fused_pass(const arma::sp_mat& x, const arma::mat& b, arma::mat& acc, Block&& block) {
  arma::mat lp = design_times(x, b);
  const arma::mat& d = block(0, x.n_rows, lp);
  acc = design_t_times(x, d);
}

// Row subset and column pruning of a working design.
inline arma::mat design_rows(const arma::mat& x, const arma::uvec& idx) { return x.rows(idx); }
inline arma::sp_mat design_rows(const arma::sp_mat& x, const arma::uvec& idx) {
  return sparse_rows(x, idx);
}
// A dense design moves its kept columns down within its own storage while
// they fill more than half of it, and into a fresh, smaller allocation
// (releasing the old) once they would not: a pruning then costs one pass over
// the kept columns and touches no new memory, and the storage stays within
// twice the active design.
void keep_design_cols(arma::mat& x, const arma::uvec& kept);
inline void keep_design_cols(arma::sp_mat& x, const arma::uvec& kept) {
  x = sparse_cols(x, kept);
}

// Mini-batch row access. Dense designs select rows directly. A sparse design
// keeps a row-major copy (its transpose), so that a batch costs time in
// proportion to its own entries instead of a walk over the whole matrix; the
// subset built is the same matrix that sparse_rows() would build.
template <class T>
struct BatchRows;

template <>
struct BatchRows<arma::mat> {
  void build(const arma::mat&) {}
  arma::mat rows(const arma::mat& x, const arma::uvec& idx) const { return x.rows(idx); }
};

template <>
struct BatchRows<arma::sp_mat> {
  arma::sp_mat by_row;  // column i holds row i of the working design
  void build(const arma::sp_mat& x) { by_row = x.t(); }
  arma::sp_mat rows(const arma::sp_mat& x, const arma::uvec& idx) const;
};

// Weighted Gram matrix x' diag(w) x of the stored design (its centring
// `col_shift` not applied), full and symmetric, for weights >= 0. Dense:
// symmetric rank-k updates of R's BLAS on blocks of rows scaled by sqrt(w);
// sparse: the products of the entries within each row, so the cost follows
// the sum over rows of their squared entry counts.
arma::mat weighted_gram(const arma::mat& x, const arma::vec& w);
arma::mat weighted_gram(const arma::sp_mat& x, const arma::vec& w);

// Cost model of the switch to Gram epochs, in nanoseconds as measured with
// R's reference BLAS: one ordinary full-data epoch (two products with the
// design plus the per-row work of the loss) and one build of the Gram
// matrix, both on `a` active columns with m response columns. A sparse
// design is extrapolated from its current stored entries per column.
double epoch_cost(const arma::mat& x, double a, double m);
double epoch_cost(const arma::sp_mat& x, double a, double m);
double gram_cost(const arma::mat& x, double a, double m);
double gram_cost(const arma::sp_mat& x, double a, double m);

// Estimate of the largest eigenvalue of
// (x - 1 col_shift)' diag(w) (x - 1 col_shift) / w_sum, by `iters` power
// iterations from a fixed start vector.
double power_iteration(const arma::mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters);
double power_iteration(const arma::sp_mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters);
// The same estimate from the weighted Gram matrix h of the centred columns,
// h = (x - 1 col_shift)' diag(w) (x - 1 col_shift): equal up to rounding.
double power_iteration_gram(const arma::mat& h, double w_sum, int iters);

#endif
