// Column standardization, design products, sparse subsets and the step bound.
#include "numerics.h"

#include <cmath>
#include <cstring>
#include <vector>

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

namespace {

template <class T>
double power_iteration_impl(const T& x, const arma::rowvec& col_shift, const arma::vec& w,
                            double w_sum, int iters) {
  const arma::uword p = x.n_cols;
  arma::vec v(p);
  for (arma::uword j = 0; j < p; ++j) v(j) = 1.0 + 0.01 * std::sin(0.7 * static_cast<double>(j));
  if (p > 0) v = v / arma::norm(v);
  double lambda = 0.0;
  for (int it = 0; it < iters; ++it) {
    arma::vec u = design_times(x, v);
    const double d = arma::as_scalar(col_shift * v);
    u -= d;
    u = u % w;
    arma::vec z = design_t_times(x, u);
    const double t = arma::accu(u);
    for (arma::uword j = 0; j < p; ++j) z(j) = z(j) - col_shift(j) * t;
    z = z / w_sum;
    lambda = arma::norm(z);
    if (lambda <= 0) return 0.0;
    v = z / lambda;
  }
  return lambda;
}

}  // namespace

double power_iteration(const arma::mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters) {
  return power_iteration_impl(x, col_shift, w, w_sum, iters);
}

double power_iteration(const arma::sp_mat& x, const arma::rowvec& col_shift, const arma::vec& w,
                       double w_sum, int iters) {
  return power_iteration_impl(x, col_shift, w, w_sum, iters);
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
