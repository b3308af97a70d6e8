// Column standardization, design products, sparse subsets, Gram matrices and
// the step bound.
#include "numerics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// OpenBLAS maps a work buffer of 128 MB (on x86_64) at the first product
// that needs one in a process, and when the address space cannot hold it
// (ulimit -v) it retries the mapping for ever instead of failing. So before
// a fit's first product, room for such a buffer is checked and the BLAS is
// made to take it at once; without room the fit stops with std::bad_alloc
// like any other allocation. The BLAS keeps its buffer for the process, so
// the check is made once.
namespace {
bool blas_buffer_taken = false;
const std::size_t blas_buffer_bytes = (std::size_t(128) + 1) << 20;
}  // namespace

void take_blas_buffer() {
  if (blas_buffer_taken) return;
  void* room = std::malloc(blas_buffer_bytes);
  if (room == nullptr) throw std::bad_alloc();
  std::free(room);
  // too large for the BLAS's stack scratch: it takes its buffer now
  const arma::mat a(4096, 2, arma::fill::ones);
  const arma::vec v(4096, arma::fill::ones);
  const arma::rowvec warm = v.t() * a;
  (void)warm;
  blas_buffer_taken = true;
}

arma::rowvec col_means(const arma::mat& x, const arma::vec& weights, double sum_w) {
  arma::rowvec xm = weights.t() * x;
  return xm / sum_w;
}

arma::rowvec col_means(const arma::sp_mat& x, const arma::vec& weights, double sum_w) {
  arma::rowvec acc(x.n_cols, arma::fill::zeros);
  for (arma::sp_mat::const_iterator it = x.begin(); it != x.end(); ++it) {
    acc(it.col()) = weights(it.row()) * (*it) + acc(it.col());
  }
  return acc / sum_w;
}

arma::rowvec col_sds(const arma::mat& x, const arma::vec& weights, double sum_w,
                     const arma::rowvec& xm) {
  arma::rowvec acc(x.n_cols);
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    acc(j) = arma::accu(arma::square(x.col(j) - xm(j)) % weights);
  }
  return arma::sqrt(acc / sum_w);
}

arma::rowvec col_sds(const arma::sp_mat& x, const arma::vec& weights, double sum_w,
                     const arma::rowvec& xm) {
  arma::rowvec acc2(x.n_cols, arma::fill::zeros);
  for (arma::sp_mat::const_iterator it = x.begin(); it != x.end(); ++it) {
    const double v = *it;
    acc2(it.col()) = (weights(it.row()) * v) * v + acc2(it.col());
  }
  arma::rowvec var = (acc2 / sum_w) - xm % xm;
  var.transform([](double v) { return v < 0 ? 0.0 : v; });  // NaN stays NaN
  return arma::sqrt(var);
}

void scale_sparse_cols(arma::sp_mat& x, const arma::rowvec& inv_sd) {
  x.sync();
  std::vector<arma::uword> rows;
  std::vector<double> vals;
  rows.reserve(x.n_nonzero);
  vals.reserve(x.n_nonzero);
  arma::uvec col_ptrs(x.n_cols + 1);
  col_ptrs(0) = 0;
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    const double s = inv_sd(j);
    for (arma::uword e = x.col_ptrs[j]; e < x.col_ptrs[j + 1]; ++e) {
      const double v = x.values[e] * s;
      if (v != 0.0) {
        rows.push_back(x.row_indices[e]);
        vals.push_back(v);
      }
    }
    col_ptrs(j + 1) = rows.size();
  }
  x = arma::sp_mat(arma::uvec(rows), col_ptrs, arma::vec(vals), x.n_rows, x.n_cols, false);
}

arma::rowvec standardize_design(arma::mat& x, const arma::rowvec& xm, const arma::rowvec& inv_sd) {
  x.each_row() %= inv_sd;
  const arma::rowvec shift = xm % inv_sd;
  x.each_row() -= shift;
  return arma::rowvec(x.n_cols, arma::fill::zeros);
}

arma::rowvec standardize_design(arma::sp_mat& x, const arma::rowvec& xm,
                                const arma::rowvec& inv_sd) {
  scale_sparse_cols(x, inv_sd);
  return xm % inv_sd;
}

void map_back(const arma::mat& beta, const arma::rowvec& a0, const arma::uvec& active,
              const arma::rowvec& xm, const arma::rowvec& xsd, bool intercept, arma::mat& coefs,
              arma::rowvec& a0_out) {
  coefs = beta;
  for (arma::uword i = 0; i < coefs.n_rows; ++i) coefs.row(i) /= xsd(active(i));
  a0_out = a0;
  for (arma::uword i = 0; i < coefs.n_rows; ++i) {
    for (arma::uword c = 0; c < a0_out.n_elem; ++c) {
      a0_out(c) = a0_out(c) - xm(active(i)) * coefs(i, c);
    }
  }
  if (!intercept) a0_out.zeros();
}

arma::mat design_times(const arma::sp_mat& x, const arma::mat& b) {
  if (x.n_cols != b.n_rows) {
    arma::arma_stop_logic_error(arma::arma_incompat_size_string(
        x.n_rows, x.n_cols, b.n_rows, b.n_cols, "matrix multiplication"));
  }
  x.sync();
  arma::mat out(x.n_rows, b.n_cols, arma::fill::zeros);
  for (arma::uword c = 0; c < b.n_cols; ++c) {
    double* o = out.colptr(c);
    for (arma::uword j = 0; j < x.n_cols; ++j) {
      const double bj = b(j, c);
      for (arma::uword e = x.col_ptrs[j]; e < x.col_ptrs[j + 1]; ++e) {
        o[x.row_indices[e]] += x.values[e] * bj;
      }
    }
  }
  return out;
}

arma::mat design_t_times(const arma::sp_mat& x, const arma::mat& d) {
  if (x.n_rows != d.n_rows) {
    arma::arma_stop_logic_error(arma::arma_incompat_size_string(
        x.n_cols, x.n_rows, d.n_rows, d.n_cols, "matrix multiplication"));
  }
  x.sync();
  arma::mat out(x.n_cols, d.n_cols);
  for (arma::uword c = 0; c < d.n_cols; ++c) {
    const double* dc = d.colptr(c);
    for (arma::uword j = 0; j < x.n_cols; ++j) {
      double s = 0.0;
      for (arma::uword e = x.col_ptrs[j]; e < x.col_ptrs[j + 1]; ++e) {
        s += x.values[e] * dc[x.row_indices[e]];
      }
      out(j, c) = s;
    }
  }
  return out;
}

namespace {

// Builds a sparse matrix from triplets in any order (sorted into storage order).
arma::sp_mat from_triplets(const std::vector<arma::uword>& ri, const std::vector<arma::uword>& ci,
                           const std::vector<double>& v, arma::uword n_rows, arma::uword n_cols) {
  if (v.empty()) return arma::sp_mat(n_rows, n_cols);
  arma::umat loc(2, v.size());
  for (std::size_t t = 0; t < v.size(); ++t) {
    loc(0, t) = ri[t];
    loc(1, t) = ci[t];
  }
  return arma::sp_mat(loc, arma::vec(v), n_rows, n_cols, true, true);
}

}  // namespace

arma::sp_mat sparse_rows(const arma::sp_mat& x, const arma::uvec& idx) {
  arma::Col<int> map(x.n_rows);
  map.fill(-1);
  for (arma::uword k = 0; k < idx.n_elem; ++k) map(idx(k)) = static_cast<int>(k);
  std::vector<arma::uword> ri, ci;
  std::vector<double> v;
  for (arma::sp_mat::const_iterator it = x.begin(); it != x.end(); ++it) {
    const int r = map(it.row());
    if (r >= 0) {
      ri.push_back(static_cast<arma::uword>(r));
      ci.push_back(it.col());
      v.push_back(*it);
    }
  }
  return from_triplets(ri, ci, v, idx.n_elem, x.n_cols);
}

// The columns are copied one after the other, each in storage order, so the
// result is built directly in compressed-column form: no sort is needed.
// Stored zeros are dropped, as the triplet constructor would drop them.
arma::sp_mat sparse_cols(const arma::sp_mat& x, const arma::uvec& idx) {
  x.sync();
  std::vector<arma::uword> rows;
  std::vector<double> vals;
  arma::uvec col_ptrs(idx.n_elem + 1);
  col_ptrs(0) = 0;
  for (arma::uword c = 0; c < idx.n_elem; ++c) {
    const arma::uword k = idx(c);
    for (arma::uword e = x.col_ptrs[k]; e < x.col_ptrs[k + 1]; ++e) {
      if (x.values[e] != 0.0) {
        rows.push_back(x.row_indices[e]);
        vals.push_back(x.values[e]);
      }
    }
    col_ptrs(c + 1) = rows.size();
  }
  return arma::sp_mat(arma::uvec(rows), col_ptrs, arma::vec(vals), x.n_rows, idx.n_elem, false);
}

arma::sp_mat BatchRows<arma::sp_mat>::rows(const arma::sp_mat& x, const arma::uvec& idx) const {
  by_row.sync();
  std::vector<arma::uword> ri, ci;
  std::vector<double> v;
  for (arma::uword r = 0; r < idx.n_elem; ++r) {
    const arma::uword i = idx(r);
    if (i >= by_row.n_cols) arma::arma_stop_bounds_error("Mat::operator(): index out of bounds");
    for (arma::uword e = by_row.col_ptrs[i]; e < by_row.col_ptrs[i + 1]; ++e) {
      ri.push_back(r);
      ci.push_back(by_row.row_indices[e]);
      v.push_back(by_row.values[e]);
    }
  }
  return from_triplets(ri, ci, v, idx.n_elem, x.n_cols);
}

void block_times(const arma::mat& x, arma::uword r0, arma::uword k, const arma::mat& b,
                 arma::mat& out) {
  if (x.n_cols != b.n_rows) {
    arma::arma_stop_logic_error(arma::arma_incompat_size_string(
        k, x.n_cols, b.n_rows, b.n_cols, "matrix multiplication"));
  }
  out.set_size(k, b.n_cols);
  // BLAS leaves the result untouched when the inner dimension is 0.
  if (k == 0 || b.n_cols == 0) return;
  if (x.n_cols == 0) {
    out.zeros();
    return;
  }
  const arma::blas_int mi = static_cast<arma::blas_int>(k);
  const arma::blas_int ai = static_cast<arma::blas_int>(x.n_cols);
  const arma::blas_int ci = static_cast<arma::blas_int>(b.n_cols);
  const arma::blas_int ld = static_cast<arma::blas_int>(x.n_rows);
  const arma::blas_int inc = 1;
  const double one = 1.0, zero = 0.0;
  const double* xb = x.memptr() + r0;
  if (b.n_cols == 1) {
    arma::blas::gemv<double>("N", &mi, &ai, &one, xb, &ld, b.memptr(), &inc, &zero,
                             out.memptr(), &inc);
  } else {
    arma::blas::gemm<double>("N", "N", &mi, &ci, &ai, &one, xb, &ld, b.memptr(), &ai, &zero,
                             out.memptr(), &mi);
  }
}

void block_t_times_add(const arma::mat& x, arma::uword r0, arma::uword k, const arma::mat& d,
                       arma::mat& acc) {
  if (d.n_rows != k || acc.n_rows != x.n_cols || acc.n_cols != d.n_cols) {
    arma::arma_stop_logic_error(arma::arma_incompat_size_string(
        x.n_cols, k, d.n_rows, d.n_cols, "matrix multiplication"));
  }
  if (k == 0 || x.n_cols == 0 || d.n_cols == 0) return;
  const arma::blas_int mi = static_cast<arma::blas_int>(k);
  const arma::blas_int ai = static_cast<arma::blas_int>(x.n_cols);
  const arma::blas_int ci = static_cast<arma::blas_int>(d.n_cols);
  const arma::blas_int ld = static_cast<arma::blas_int>(x.n_rows);
  const arma::blas_int inc = 1;
  const double one = 1.0;
  const double* xb = x.memptr() + r0;
  if (d.n_cols == 1) {
    arma::blas::gemv<double>("T", &mi, &ai, &one, xb, &ld, d.memptr(), &inc, &one,
                             acc.memptr(), &inc);
  } else {
    arma::blas::gemm<double>("T", "N", &ai, &ci, &mi, &one, xb, &ld, d.memptr(), &mi, &one,
                             acc.memptr(), &ai);
  }
}

namespace {

// Power iterations from a fixed start vector; `apply(v)` returns the
// unnormalised product (x - 1 col_shift)' diag(w) (x - 1 col_shift) v.
template <class Apply>
double power_iteration_loop(arma::uword p, double w_sum, int iters, Apply apply) {
  arma::vec v(p);
  for (arma::uword j = 0; j < p; ++j) v(j) = 1.0 + 0.01 * std::sin(0.7 * static_cast<double>(j));
  if (p > 0) v = v / arma::norm(v);
  double lambda = 0.0;
  for (int it = 0; it < iters; ++it) {
    arma::vec z = apply(v);
    z = z / w_sum;
    lambda = arma::norm(z);
    if (lambda <= 0) return 0.0;
    v = z / lambda;
  }
  return lambda;
}

template <class T>
double power_iteration_impl(const T& x, const arma::rowvec& col_shift, const arma::vec& w,
                            double w_sum, int iters) {
  const arma::uword p = x.n_cols;
  return power_iteration_loop(p, w_sum, iters, [&](const arma::vec& v) {
    arma::vec u = design_times(x, v);
    const double d = arma::as_scalar(col_shift * v);
    u -= d;
    u = u % w;
    arma::vec z = design_t_times(x, u);
    const double t = arma::accu(u);
    for (arma::uword j = 0; j < p; ++j) z(j) = z(j) - col_shift(j) * t;
    return z;
  });
}

// The same iteration with one fused pass over a dense design per step:
// u_b = (x_b v - d) % w_b, z += x_b' u_b, t += sum(u_b) for each row block.
double power_iteration_fused(const arma::mat& x, const arma::rowvec& col_shift,
                             const arma::vec& w, double w_sum, int iters) {
  const arma::uword p = x.n_cols;
  return power_iteration_loop(p, w_sum, iters, [&](const arma::vec& v) {
    const double d = arma::as_scalar(col_shift * v);
    double t = 0.0;
    arma::mat z;
    fused_pass(x, v, z, [&](arma::uword r0, arma::uword k, arma::mat& u) -> const arma::mat& {
      u -= d;
      u %= w.subvec(r0, r0 + k - 1);
      t += arma::accu(u);
      return u;
    });
    arma::vec out = arma::vectorise(z);
    for (arma::uword j = 0; j < p; ++j) out(j) = out(j) - col_shift(j) * t;
    return out;
  });
}

}  // namespace

double power_iteration(const arma::mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters) {
  // Mismatched sizes take the plain route, which reports them.
  if (fused_passes(x) && col_shift.n_elem == x.n_cols && w.n_elem == x.n_rows) {
    return power_iteration_fused(x, col_shift, w, w_sum, iters);
  }
  return power_iteration_impl(x, col_shift, w, w_sum, iters);
}

double power_iteration(const arma::sp_mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters) {
  return power_iteration_impl(x, col_shift, w, w_sum, iters);
}

double power_iteration_gram(const arma::mat& h, double w_sum, int iters) {
  return power_iteration_loop(h.n_cols, w_sum, iters,
                              [&](const arma::vec& v) { return arma::vec(h * v); });
}

arma::mat weighted_gram(const arma::mat& x, const arma::vec& w) {
  const arma::uword n = x.n_rows;
  const arma::blas_int a = static_cast<arma::blas_int>(x.n_cols);
  arma::mat h(x.n_cols, x.n_cols, arma::fill::zeros);
  if (a == 0 || n == 0) return h;
  // Blocks of few rows keep the reference BLAS's column dot products in the
  // fastest cache; the copy also applies sqrt(w).
  constexpr arma::uword rows = 32;
  arma::mat block(rows, x.n_cols);
  const double one = 1.0;
  for (arma::uword r0 = 0; r0 < n; r0 += rows) {
    const arma::uword k = std::min(rows, n - r0);
    double sw[rows];
    for (arma::uword i = 0; i < k; ++i) sw[i] = std::sqrt(w[r0 + i]);
    for (arma::uword j = 0; j < x.n_cols; ++j) {
      const double* xc = x.colptr(j) + r0;
      double* bc = block.colptr(j);
      for (arma::uword i = 0; i < k; ++i) bc[i] = xc[i] * sw[i];
    }
    const arma::blas_int ki = static_cast<arma::blas_int>(k);
    const arma::blas_int ld = static_cast<arma::blas_int>(rows);
    arma::blas::syrk<double>("L", "T", &a, &ki, &one, block.memptr(), &ld, &one, h.memptr(), &a);
  }
  return arma::symmatl(h);
}

arma::mat weighted_gram(const arma::sp_mat& x, const arma::vec& w) {
  x.sync();
  const arma::uword n = x.n_rows;
  const arma::uword a = x.n_cols;
  const arma::uword nnz = x.n_nonzero;
  // Row-major copy by counting sort; within a row the columns ascend.
  std::vector<arma::uword> start(n + 1, 0);
  for (arma::uword e = 0; e < nnz; ++e) start[x.row_indices[e] + 1] += 1;
  for (arma::uword i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<arma::uword> next(start.begin(), start.end() - 1);
  std::vector<arma::uword> cols(nnz);
  std::vector<double> vals(nnz);
  for (arma::uword j = 0; j < a; ++j) {
    for (arma::uword e = x.col_ptrs[j]; e < x.col_ptrs[j + 1]; ++e) {
      const arma::uword pos = next[x.row_indices[e]]++;
      cols[pos] = j;
      vals[pos] = x.values[e];
    }
  }
  // Upper triangle: entry q <= p of a row adds to h(cols[q], cols[p]).
  arma::mat h(a, a, arma::fill::zeros);
  for (arma::uword i = 0; i < n; ++i) {
    const double wi = w[i];
    for (arma::uword p = start[i]; p < start[i + 1]; ++p) {
      double* hc = h.colptr(cols[p]);
      const double wx = wi * vals[p];
      for (arma::uword q = start[i]; q <= p; ++q) hc[cols[q]] += wx * vals[q];
    }
  }
  return arma::symmatu(h);
}

// Nanoseconds per unit, measured on R's reference BLAS: an ordinary epoch
// costs about 1.7 per dense element and 2.7 per row (the loss and the
// linear predictor's bookkeeping), or 3.1 per stored sparse entry and 2.6
// per row; a row-blocked dsyrk about 0.23 per element of n a^2; a product
// with the design about 0.9 per dense element or 1.5 per sparse entry; the
// sparse Gram about 1.5 per product of two entries of a row and 5 per entry
// for the row-major copy.
double epoch_cost(const arma::mat& x, double a, double m) {
  return m * static_cast<double>(x.n_rows) * (1.7 * a + 2.7);
}

double epoch_cost(const arma::sp_mat& x, double a, double m) {
  const double per_col = x.n_cols > 0 ? static_cast<double>(x.n_nonzero) / x.n_cols : 0.0;
  return m * (3.1 * per_col * a + 2.6 * static_cast<double>(x.n_rows));
}

double gram_cost(const arma::mat& x, double a, double m) {
  const double n = static_cast<double>(x.n_rows);
  return 0.23 * n * a * a + 0.9 * n * a * (1.0 + m) + 3.0 * n * m;
}

double gram_cost(const arma::sp_mat& x, double a, double m) {
  const double n = static_cast<double>(x.n_rows);
  const double per_col = x.n_cols > 0 ? static_cast<double>(x.n_nonzero) / x.n_cols : 0.0;
  const double entries = per_col * a;
  const double per_row = n > 0 ? entries / n : 0.0;
  // Rows holding r entries form r (r + 1) / 2 products; for entries spread
  // at random the mean of r^2 is per_row^2 + per_row.
  const double pairs = 0.5 * n * (per_row * per_row + 2.0 * per_row);
  return 1.5 * pairs + 5.0 * entries + 1.5 * entries * (1.0 + m) + 3.0 * n * m + 3.0 * a * a;
}

void keep_design_cols(arma::mat& x, const arma::uvec& kept) {
  const arma::uword n = x.n_rows;
  const arma::uword m = kept.n_elem;
  // In place only for strictly ascending columns inside the design (each
  // kept column then lies at or after its new position, so no column is
  // overwritten before it is moved); anything else takes the checked copy.
  // Armadillo keeps matrices of at most mat_prealloc elements in local
  // storage, so a result that small is copied.
  const unsigned long long used = static_cast<unsigned long long>(n) * m;
  bool in_place = used > arma::arma_config::mat_prealloc && 2 * used > x.n_alloc;
  for (arma::uword i = 0; in_place && i < m; ++i) {
    in_place = kept(i) < x.n_cols && (i == 0 || kept(i) > kept(i - 1));
  }
  if (!in_place) {
    x = x.cols(kept);
    return;
  }
  for (arma::uword i = 0; i < m; ++i) {
    if (kept(i) != i) std::memcpy(x.colptr(i), x.colptr(kept(i)), n * sizeof(double));
  }
  x.set_size(n, m);  // n * m <= n_alloc: the storage is kept with its contents
}
