// The fitting engine, in its natural layers: set-up, the path over target
// sizes, the epochs of one size (gradient steps, step-size control, trace),
// pruning after each epoch, and the per-size results.
#include "engine.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "families.h"
#include "numerics.h"
#include "schedule.h"

arma::uvec select_top(const arma::vec& v, int q, bool exact) {
  const arma::uword n = v.n_elem;
  if (static_cast<long long>(q) >= static_cast<long long>(n)) {
    return n == 0 ? arma::uvec() : arma::regspace<arma::uvec>(0, n - 1);
  }
  arma::vec s = v;
  // Descending, with NaN placed last so that the ordering stays strict-weak
  // (an unguarded sort on NaN can read outside the vector).
  if (n > 1) {
    std::sort(s.begin(), s.end(), [](double a, double b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a > b;
    });
  }
  const double thr = (s(static_cast<arma::uword>(q)) + s(static_cast<arma::uword>(q - 1))) * 0.5;

  std::vector<arma::uword> idx;
  idx.reserve(static_cast<std::size_t>(q) + 1);
  for (arma::uword i = 0; i < n; ++i) {
    if (v(i) > thr) idx.push_back(i);
  }
  auto exact_result = [&]() {
    std::vector<arma::uword> out = idx;
    for (arma::uword j = 0; out.size() < static_cast<std::size_t>(q) && j < n; ++j) {
      if (v(j) == thr) out.push_back(j);
    }
    std::sort(out.begin(), out.end());
    return arma::uvec(out);
  };
  if (exact || idx.size() >= n) return exact_result();
  std::vector<arma::uword> ties = idx;
  for (arma::uword j = 0; j < n; ++j) {
    if (v(j) == thr) ties.push_back(j);
  }
  if (ties.size() >= n) return exact_result();
  std::sort(ties.begin(), ties.end());
  return arma::uvec(ties);
}

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Largest active set for which a Gram matrix is built: its memory grows
// with the square (32 MB at this size).
const double kGramMaxCols = 2000;

// Fit arguments that stay fixed for the whole call.
struct Settings {
  int family, loss_type;
  double ridge;
  int n_iter;
  double mu, momentum;
  bool nesterov;
  int batch_size, schedule;
  double decay;
  bool intercept;
  int n_warmup;
  bool adapt_eta, cap_eta;
  int verbose;
  double eta_requested, curvature;
  bool minibatch;  // batch_size > 0 and the family is not cox
};

// Read-only data of the fit.
struct Data {
  const arma::mat& y;
  const arma::vec& weights;
  const arma::mat& offset;  // empty: no offset
  const CoxIndex& cox;
  double sum_w;
};

// Squared-error families on full-data epochs: the loss and its gradient are
// quadratic in (beta, a0), so once the active set is small they come from the
// weighted Gram matrix of the active columns instead of two passes over all
// rows. With Xc the centred working columns, z = offset - y, its weighted
// column means zbar and zc = z - 1 zbar (centring z keeps the constant terms
// small), and b = a0 + zbar, the residual is Xc beta + 1 b + zc.
struct Gram {
  bool on = false;
  arma::mat h;      // Xc' W Xc
  arma::vec u;      // Xc' W 1 (zero up to rounding: the columns are centred)
  arma::mat v;      // Xc' W zc
  arma::rowvec zbar, t, c;  // weighted means of z, 1' W zc, column sums of w zc^2
  double s = 0;     // sum of the weights
};

// Everything that changes during a fit and is carried from size to size.
template <class T>
struct State {
  T x;  // working design, one column per active feature
  BatchRows<T> batch_rows;
  arma::rowvec xm, xsd, inv_sd, col_shift;
  arma::uvec active, keep_mask;
  arma::mat beta, velocity, dloss;
  arma::rowvec a0, a0_velocity;
  double eta = 0, eta_factor = 1.0;
  int nshrink = 0, npasses = 0;
  arma::uword bound_size = 0;
  double best_loss = kInf;  // per size
  int rise_count = 0;       // per size
  Gram gram;
  long long gram_from = std::numeric_limits<long long>::max();  // epoch of this size
  bool fused_ok = false;  // full-data epochs may take fused row-block passes
};

struct Trace {
  std::vector<int> iter, index, size;
  std::vector<double> value, loss;
};

template <class T>
arma::mat linear_predictor(const T& x_r, const arma::rowvec& col_shift, const arma::mat& b,
                           const arma::rowvec& a0, bool intercept, const arma::mat* offset_r) {
  arma::mat linpred = design_times(x_r, b);
  linpred.each_row() -= col_shift * b;
  if (intercept) linpred.each_row() += a0;
  if (offset_r != nullptr) linpred += *offset_r;
  return linpred;
}

// Builds the Gram state for the current active columns.
template <class T>
void build_gram(State<T>& s, const Data& d) {
  Gram& g = s.gram;
  const arma::rowvec& cs = s.col_shift;
  g.s = d.sum_w;
  g.h = weighted_gram(s.x, d.weights);
  const arma::vec xw = design_t_times(s.x, d.weights);
  g.u = xw - cs.t() * g.s;
  if (arma::any(cs != 0)) {
    const arma::mat cross = xw * cs;
    g.h -= cross + cross.t();
    g.h += g.s * (cs.t() * cs);
  }
  arma::mat z = d.offset.n_elem > 0 ? arma::mat(d.offset - d.y) : arma::mat(-d.y);
  g.zbar = (d.weights.t() * z) / g.s;
  z.each_row() -= g.zbar;
  arma::mat wz = z;
  wz.each_col() %= d.weights;
  g.t = arma::sum(wz, 0);
  g.c = arma::sum(wz % z, 0);
  g.v = design_t_times(s.x, wz);
  g.v -= cs.t() * g.t;
  g.on = true;
}

// Loss, raw gradient (design part and column sums of dloss) from the Gram
// state at (beta, a0). The expanded quadratic loses a few 1e-15 of
// beta' h beta + c to rounding, so a loss below 1e-6 of that scale (a nearly
// exact fit) could be off by 1e-8 and more of itself, approaching the
// step-size control's tolerance of 1e-6. Such a loss, or one that is not
// finite, returns false and the epoch takes the ordinary route.
bool gram_loss_grad(const Gram& g, bool intercept, const arma::mat& beta, const arma::rowvec& a0,
                    double& loss, arma::mat& grad, arma::rowvec& dsum) {
  const double kFloor = 1e-6;
  arma::rowvec b = g.zbar;
  if (intercept) b += a0;
  const arma::mat hb = g.h * beta;
  grad = hb + g.u * b + g.v;
  const arma::rowvec ub = g.u.t() * beta;
  dsum = ub + g.s * b + g.t;
  // Column sums rather than column views: the active set may be empty.
  const arma::rowvec bhb = arma::sum(beta % hb, 0);
  const arma::rowvec bv = arma::sum(beta % g.v, 0);
  double quad = 0, scale = 0, rest = 0;
  for (arma::uword j = 0; j < beta.n_cols; ++j) {
    quad += bhb(j) + 2.0 * bv(j) + g.c(j);
    scale += bhb(j) + g.c(j);
    rest += b(j) * (2.0 * ub(j) + g.s * b(j) + 2.0 * g.t(j));
  }
  loss = 0.5 * (quad + rest);
  return std::isfinite(loss) && loss >= kFloor * 0.5 * scale;
}

// Calls f with rows [r0, r0 + k) of v: a view of v's own storage when v has
// one column (the rows are contiguous), else a copy of those rows.
template <class F>
auto with_rows(const arma::mat& v, arma::uword r0, arma::uword k, F&& f) {
  if (v.n_cols == 1) {
    const arma::mat view(const_cast<double*>(v.memptr()) + r0, k, 1, false, true);
    return f(view);
  }
  return f(arma::mat(v.rows(r0, r0 + k - 1)));
}

// Loss, raw gradient x' dloss and column sums of dloss of a full-data epoch
// in one fused pass over the design: each row block's linear predictor, its
// family loss and derivative, and its share of the products and sums. The
// predictor of each row is computed as linear_predictor() computes it.
template <class T>
double fused_loss_grad(const State<T>& s, const Settings& a, const Data& d,
                       const arma::mat& beta_eval, const arma::rowvec& a0_eval, arma::mat& g,
                       arma::rowvec& dsum) {
  const arma::rowvec shift = s.col_shift * beta_eval;
  const bool offset = d.offset.n_elem > 0;
  double loss = 0;
  dsum.zeros(beta_eval.n_cols);
  arma::mat dloss;
  fused_pass(s.x, beta_eval, g,
             [&](arma::uword r0, arma::uword k, arma::mat& lp) -> const arma::mat& {
               lp.each_row() -= shift;
               if (a.intercept) lp.each_row() += a0_eval;
               if (offset) with_rows(d.offset, r0, k, [&](const arma::mat& o) { lp += o; });
               const arma::vec w(const_cast<double*>(d.weights.memptr()) + r0, k, false, true);
               loss += with_rows(d.y, r0, k, [&](const arma::mat& y) {
                 return family_loss_grad(a.family, a.loss_type, lp, y, w, d.cox, dloss);
               });
               dsum += arma::sum(dloss, 0);
               return dloss;
             });
  return loss;
}

// Step-size control on a full-data loss. Returns false when the loss is not
// finite: the coefficients restart from zero and the epoch ends.
template <class T>
bool control_step_size(State<T>& s, double loss) {
  if (!std::isfinite(loss)) {
    s.nshrink += 1;
    s.eta_factor *= 0.25;
    s.eta *= 0.25;
    s.beta.zeros();
    s.velocity.zeros();
    s.a0.zeros();
    s.a0_velocity.zeros();
    s.best_loss = kInf;
    s.rise_count = 0;
    return false;
  }
  const double tol = std::abs(s.best_loss) * 1e-6 + 1e-12;
  if (s.best_loss == kInf) {
    s.best_loss = loss;
    s.rise_count = 0;
  } else if (s.best_loss - tol > loss) {
    s.best_loss = loss;
    s.rise_count = 0;
  } else if (loss > s.best_loss + tol) {
    s.rise_count += 1;
    if (s.rise_count > 4) {
      s.nshrink += 1;
      s.eta_factor *= 0.5;
      s.eta *= 0.5;
      s.velocity.zeros();
      s.a0_velocity.zeros();
      s.rise_count = 0;
      s.best_loss = loss;
    }
  }
  return true;
}

// One gradient step on a row set with divisor d_r. `data` is given for a
// full-data step: the step-size control then runs on the loss and may end the
// epoch (returns false). A full-data step on a large dense design takes its
// loss and gradient from one fused pass (the same up to the order of the sums
// over rows); the gradient is then computed before the control, and dropped
// if the control ends the epoch.
template <class T>
bool gradient_step(State<T>& s, const Settings& a, const T& x_r, const arma::mat& y_r,
                   const arma::vec& w_r, const arma::mat* offset_r, const CoxIndex& cox,
                   const arma::mat& beta_eval, const arma::rowvec& a0_eval, double d_r,
                   const Data* data, double* loss_out) {
  const bool full_data = data != nullptr;
  double loss = 0;
  arma::mat g;
  arma::rowvec dsum;
  const bool gram =
      full_data && s.gram.on && gram_loss_grad(s.gram, a.intercept, beta_eval, a0_eval, loss, g, dsum);
  const bool fused = full_data && !gram && s.fused_ok && fused_passes(x_r);
  if (fused) {
    loss = fused_loss_grad(s, a, *data, beta_eval, a0_eval, g, dsum);
  } else if (!gram) {
    const arma::mat linpred =
        linear_predictor(x_r, s.col_shift, beta_eval, a0_eval, a.intercept, offset_r);
    loss = family_loss_grad(a.family, a.loss_type, linpred, y_r, w_r, cox, s.dloss);
  }
  if (loss_out != nullptr) *loss_out = loss;
  if (full_data && a.adapt_eta && !control_step_size(s, loss)) return false;

  if (!gram) {
    if (!fused) {
      dsum = arma::sum(s.dloss, 0);
      g = design_t_times(x_r, s.dloss);
    }
    g -= s.col_shift.t() * dsum;
  }
  g /= d_r;
  if (a.ridge > 0) g += (a.ridge + a.ridge) * beta_eval;
  const double keep_share = 1.0 - a.momentum;
  s.velocity = a.momentum * s.velocity + keep_share * g;
  s.beta -= s.eta * s.velocity;
  if (a.intercept) {
    const arma::rowvec g0 = dsum / d_r;
    s.a0_velocity = a.momentum * s.a0_velocity + keep_share * g0;
    s.a0 -= s.eta * s.a0_velocity;
  }
  return true;
}

template <class T>
void record_trace(const State<T>& s, const Settings& a, const Data& d, int e, double loss,
                  Trace& tr) {
  double value = loss / d.sum_w;
  if (a.ridge > 0) value += a.ridge * arma::dot(s.beta, s.beta);
  tr.loss.push_back(value);
  tr.size.push_back(static_cast<int>(s.beta.n_rows));
  for (arma::uword i = 0; i < s.active.n_elem; ++i) {
    tr.iter.push_back(e + a.n_warmup);
    tr.index.push_back(static_cast<int>(s.active(i)) + 1);
    tr.value.push_back(s.beta(i, 0) * s.inv_sd(s.active(i)));
  }
}

// Recomputes the step cap for the pruned design once the support has at
// least halved since the bound was last computed.
template <class T>
void recompute_cap(State<T>& s, const Settings& a, const Data& d) {
  if (!a.cap_eta || s.bound_size < 2 * static_cast<arma::uword>(s.active.n_elem)) return;
  const double l = s.gram.on ? power_iteration_gram(s.gram.h, d.sum_w, 12)
                             : power_iteration(s.x, s.col_shift, d.weights, d.sum_w, 12);
  if (l > 0 && std::abs(l) <= std::numeric_limits<double>::max()) {
    s.eta = std::min(1.9 / (l * a.curvature), a.eta_requested) * s.eta_factor;
    s.velocity.zeros();
    s.a0_velocity.zeros();
  }
  s.bound_size = s.active.n_elem;
}

// Prunes the support to the schedule's count after epoch e (e >= 1).
template <class T>
void prune(State<T>& s, const Settings& a, const Data& d, int e, int k, int start_size) {
  const int new_size = fsa_schedule(a.schedule, e, a.n_iter, k, start_size, a.mu, a.decay);
  if (static_cast<long long>(s.active.n_elem) <= new_size) return;
  arma::vec score = s.beta.n_cols == 1 ? arma::vec(arma::abs(s.beta.col(0)))
                                       : arma::vec(arma::sqrt(arma::sum(arma::square(s.beta), 1)));
  for (arma::uword i = 0; i < s.active.n_elem; ++i) {
    if (s.keep_mask(s.active(i)) != 0) score(i) = kInf;
  }
  const arma::uvec kept = select_top(score, new_size, new_size <= k);
  if (kept.n_elem >= s.active.n_elem) return;
  keep_design_cols(s.x, kept);
  if (a.minibatch) s.batch_rows.build(s.x);
  s.beta = s.beta.rows(kept);
  s.velocity = s.velocity.rows(kept);
  s.active = s.active.elem(kept);
  s.col_shift = s.col_shift.cols(kept);
  if (s.gram.on) {
    s.gram.h = s.gram.h.submat(kept, kept);
    s.gram.u = s.gram.u.elem(kept);
    s.gram.v = s.gram.v.rows(kept);
  }
  s.best_loss = kInf;
  s.rise_count = 0;
  recompute_cap(s, a, d);
}

// Fisher-Yates shuffle from the end, drawing n - 1 uniforms from R's stream.
arma::uvec shuffled_rows(arma::uword n) {
  arma::uvec perm = n == 0 ? arma::uvec() : arma::regspace<arma::uvec>(0, n - 1);
  for (arma::uword i = n; i-- > 1;) {
    const double u = unif_rand();
    arma::uword j = static_cast<arma::uword>((static_cast<double>(i) + 1.0) * u);
    if (j > i) j = i;
    std::swap(perm(i), perm(j));
  }
  return perm;
}

template <class T>
void run_epoch(State<T>& s, const Settings& a, const Data& d, int e, int k, int start_size,
               Trace* trace) {
  arma::mat beta_eval = s.beta;
  arma::rowvec a0_eval = s.a0;
  if (a.nesterov && a.momentum > 0) {
    const double look = s.eta * a.momentum;
    beta_eval = s.beta - look * s.velocity;
    if (a.intercept) a0_eval = s.a0 - look * s.a0_velocity;
  }
  const arma::mat* offset = d.offset.n_elem > 0 ? &d.offset : nullptr;

  if (!a.minibatch) {
    if (!s.gram.on && e >= s.gram_from && s.active.n_elem <= kGramMaxCols) build_gram(s, d);
    double loss = 0;
    if (!gradient_step(s, a, s.x, d.y, d.weights, offset, d.cox, beta_eval, a0_eval, d.sum_w,
                       &d, &loss)) {
      return;  // non-finite loss: the epoch ends here
    }
    s.npasses += 1;
    if (trace != nullptr) record_trace(s, a, d, e, loss, *trace);
  } else {
    const arma::uword n = d.weights.n_elem;
    const arma::uvec perm = shuffled_rows(n);
    const arma::uword bs = static_cast<arma::uword>(a.batch_size);
    for (arma::uword start = 0; start < n; start += bs) {
      const arma::uvec rows = perm.subvec(start, std::min<arma::uword>(start + bs, n) - 1);
      const T x_r = s.batch_rows.rows(s.x, rows);
      const arma::mat y_r = d.y.rows(rows);
      const arma::vec w_r = d.weights.elem(rows);
      arma::mat offset_r;
      if (offset != nullptr) offset_r = d.offset.rows(rows);
      const double w_sum = arma::accu(w_r);
      gradient_step(s, a, x_r, y_r, w_r, offset != nullptr ? &offset_r : nullptr, d.cox,
                    beta_eval, a0_eval, w_sum > 0 ? w_sum : 1.0, nullptr, nullptr);
      beta_eval = s.beta;
      a0_eval = s.a0;
      if (start + bs < start) break;  // guards the index against wrap-around
    }
    s.npasses += 1;
  }

  if (e >= 1) prune(s, a, d, e, k, start_size);
  if (a.verbose > 1 || (a.verbose == 1 && e % 50 == 0)) {
    Rcpp::Rcout << "k=" << k << " iter " << e << "  active " << s.active.n_elem << "\n";
  }
  if (e % 25 == 0) Rcpp::checkUserInterrupt();
}

// Whether full-data epochs of this fit may run on the Gram matrix: a
// squared-error family without mini-batches, the shapes that the ordinary
// route accepts (anything else keeps that route and its size errors), finite
// data and non-negative weights with a positive sum.
template <class T>
bool gram_eligible(const State<T>& s, const Settings& a, const Data& d, arma::uword m) {
  if (a.minibatch || (a.family != family_gaussian && a.family != family_mgaussian)) return false;
  const arma::uword n = s.x.n_rows;
  if (m == 0 || d.y.n_rows != n || d.y.n_cols != m || d.weights.n_elem != n) return false;
  if (d.offset.n_elem > 0 && (d.offset.n_rows != n || d.offset.n_cols != m)) return false;
  if (!(d.sum_w > 0) || !std::isfinite(d.sum_w)) return false;
  return d.weights.is_finite() && arma::all(d.weights >= 0) && d.y.is_finite() &&
         d.offset.is_finite();
}

// Whether full-data epochs may take fused row-block passes: a family whose
// loss is a sum over rows (not cox, whose risk sets couple them; not an
// unknown code, which must fail as on the ordinary route) and the shapes that
// the ordinary route accepts, so that any size error keeps its message.
template <class T>
bool fused_eligible(const State<T>& s, const Settings& a, const Data& d, arma::uword m) {
  if (a.minibatch || a.family < family_gaussian || a.family > family_mgaussian) return false;
  const arma::uword n = s.x.n_rows;
  if (m == 0 || d.y.n_rows != n || d.weights.n_elem != n || s.col_shift.n_elem != s.x.n_cols) {
    return false;
  }
  if (a.family == family_twoclass ? d.y.n_cols == 0 : d.y.n_cols != m) return false;
  return d.offset.n_elem == 0 || (d.offset.n_rows == n && d.offset.n_cols == m);
}

// Chooses the epoch of target size j from which full-data epochs run on the
// Gram matrix; the largest long long leaves the choice to a later size. The
// active count of every remaining epoch of the call is predicted from the
// schedule. Switching at epoch t costs the ordinary epochs before t, one
// build at t's count and Gram epochs from t on; never switching costs
// ordinary epochs throughout. The earliest cheapest choice wins, with the
// Gram side weighted by 1.25 so that only a clear gain switches (the cost
// model is approximate, and an optimised BLAS favours the Gram further).
template <class T>
long long plan_gram(const State<T>& s, const Settings& a, const arma::Col<int>& k_seq,
                    arma::uword j, long long first, int start_size, double m) {
  const long long none = std::numeric_limits<long long>::max();
  const double weight = 1.25;
  double cur = static_cast<double>(s.active.n_elem);
  double acc = 0;  // sum over the epochs so far of (ordinary - weight * Gram epoch)
  double best = kInf;
  long long best_epoch = none;
  for (arma::uword jj = j; jj < k_seq.n_elem; ++jj) {
    const int k = k_seq(jj);
    const int start = jj == j ? start_size : static_cast<int>(cur);
    for (long long e = jj == j ? first : 1; e <= a.n_iter; ++e) {
      if (cur >= 1 && cur <= kGramMaxCols) {
        const double switch_now = acc + weight * gram_cost(s.x, cur, m);
        if (switch_now < best) {
          best = switch_now;
          best_epoch = jj == j ? e : none;
        }
      }
      acc += epoch_cost(s.x, cur, m) - weight * m * (0.9 * cur * cur + 5.0 * cur);
      if (e >= 1) {
        const int next = fsa_schedule(a.schedule, static_cast<int>(e), a.n_iter, k, start, a.mu,
                                      a.decay);
        if (next < cur) cur = next < 0 ? 0 : next;
      }
    }
  }
  return best < acc ? best_epoch : none;
}

// Initial step bound: all rows, plus three row blocks when mini-batches are smaller than n.
template <class T>
double initial_lambda_max(const State<T>& s, const Data& d, int batch_size) {
  double lambda_max = power_iteration(s.x, s.col_shift, d.weights, d.sum_w, 12);
  const long long n = d.weights.n_elem;
  if (batch_size > 0 && batch_size < n) {
    for (int r = 0; r < 3; ++r) {
      const arma::uword start =
          static_cast<arma::uword>((r / 3.0) * static_cast<double>(n - batch_size));
      const arma::uvec rows = arma::regspace<arma::uvec>(start, start + batch_size - 1);
      const arma::vec w_r = d.weights.elem(rows);
      const double w_sum = arma::accu(w_r);
      if (w_sum > 0) {
        const double l = power_iteration(design_rows(s.x, rows), s.col_shift, w_r, w_sum, 8);
        if (l > lambda_max) lambda_max = l;
      }
    }
  }
  return lambda_max;
}

}  // namespace

template <class T>
Rcpp::List fsa_core(T x, const arma::mat& y, arma::vec weights, const arma::mat& offset,
                    const arma::Col<int>& k_seq, int family, int loss_type, double ridge,
                    int n_iter, double mu, double eta, double momentum, bool nesterov,
                    int batch_size, int schedule, double decay, bool standardize, bool intercept,
                    const arma::uvec& keep, int n_warmup, bool adapt_eta,
                    bool cap_eta, bool trace, int verbose) {
  // Set-up.
  const arma::uword m = (family == family_multinomial || family == family_mgaussian) ? y.n_cols : 1;
  const double sum_w = arma::accu(weights);
  const CoxIndex cox = family == family_cox ? CoxIndex(arma::vec(y.col(0))) : CoxIndex();
  const Data d{y, weights, offset, cox, sum_w};
  const Settings a{family,    loss_type, ridge,     n_iter,    mu,
                   momentum,  nesterov,  batch_size, schedule, decay,
                   intercept, n_warmup,  adapt_eta,  cap_eta,  verbose,
                   eta,       loss_curvature(family, loss_type, y, offset),
                   batch_size > 0 && family != family_cox};

  State<T> s;
  const arma::uword p = x.n_cols;
  take_blas_buffer();
  s.xm = col_means(x, weights, sum_w);
  s.xsd = arma::rowvec(p, arma::fill::ones);
  if (standardize) {
    s.xsd = col_sds(x, weights, sum_w, s.xm);
    s.xsd.transform([](double v) { return v <= 0 ? 1.0 : v; });
  }
  s.inv_sd = 1.0 / s.xsd;
  s.col_shift = standardize_design(x, s.xm, s.inv_sd);
  s.x = std::move(x);
  s.active = p == 0 ? arma::uvec() : arma::regspace<arma::uvec>(0, p - 1);
  s.beta.zeros(p, m);
  s.velocity.zeros(p, m);
  s.a0.zeros(m);
  s.a0_velocity.zeros(m);
  s.keep_mask.zeros(p);
  for (arma::uword j = 0; j < keep.n_elem; ++j) s.keep_mask(keep(j)) = 1;
  s.bound_size = p;
  s.eta = eta;
  if (cap_eta) {
    const double lambda_max = initial_lambda_max(s, d, batch_size);
    if (lambda_max > 0 && lambda_max <= std::numeric_limits<double>::max()) {
      const double cap = 1.9 / (lambda_max * a.curvature);
      if (s.eta > cap) s.eta = cap;
    }
  }
  const double eta_cap = s.eta;
  if (a.minibatch) s.batch_rows.build(s.x);

  const bool gram_ok = gram_eligible(s, a, d, m);
  s.fused_ok = fused_eligible(s, a, d, m);

  const arma::uword n_k = k_seq.n_elem;
  Rcpp::List selected(n_k), coefs(n_k);
  arma::mat a0_out(m, n_k, arma::fill::zeros);
  Rcpp::IntegerVector df(n_k);
  Rcpp::NumericVector loss_out(n_k);
  Trace tr;

  // The path over target sizes, each from where the previous one stopped.
  for (arma::uword j = 0; j < n_k; ++j) {
    const int k = k_seq(j);
    const long long first = j == 0 ? 1LL - n_warmup : 1LL;
    const int start_size = static_cast<int>(s.active.n_elem);
    Trace* trace_now = (j == 0 && trace) ? &tr : nullptr;
    s.best_loss = kInf;
    s.rise_count = 0;
    if (gram_ok && !s.gram.on) {
      s.gram_from = plan_gram(s, a, k_seq, j, first, start_size, static_cast<double>(m));
    }
    for (long long e = first; e <= n_iter; ++e) {
      run_epoch(s, a, d, static_cast<int>(e), k, start_size, trace_now);
    }

    // End of the size: final loss at the current coefficients, then the
    // results on the input scale.
    const arma::mat linpred = linear_predictor(s.x, s.col_shift, s.beta, s.a0, intercept,
                                               offset.n_elem > 0 ? &offset : nullptr);
    loss_out[j] = family_loss_grad(family, loss_type, linpred, y, weights, cox, s.dloss) / sum_w;
    arma::mat b;
    arma::rowvec r;
    map_back(s.beta, s.a0, s.active, s.xm, s.xsd, intercept, b, r);
    Rcpp::IntegerVector sel(s.active.n_elem);
    for (arma::uword i = 0; i < s.active.n_elem; ++i) sel[i] = static_cast<int>(s.active(i)) + 1;
    selected[j] = sel;
    coefs[j] = Rcpp::wrap(b);
    a0_out.col(j) = r.t();
    df[j] = static_cast<int>(s.active.n_elem);
  }

  SEXP trace_out = R_NilValue;
  Rcpp::List trace_list;
  if (trace) {
    trace_list = Rcpp::List::create(
        Rcpp::Named("iter") = Rcpp::wrap(tr.iter), Rcpp::Named("index") = Rcpp::wrap(tr.index),
        Rcpp::Named("value") = Rcpp::wrap(tr.value), Rcpp::Named("loss") = Rcpp::wrap(tr.loss),
        Rcpp::Named("size") = Rcpp::wrap(tr.size));
    trace_out = trace_list;
  }
  return Rcpp::List::create(
      Rcpp::Named("selected") = selected, Rcpp::Named("coefs") = coefs,
      Rcpp::Named("a0") = Rcpp::wrap(a0_out), Rcpp::Named("df") = df,
      Rcpp::Named("loss") = loss_out, Rcpp::Named("npasses") = s.npasses,
      Rcpp::Named("eta_cap") = eta_cap, Rcpp::Named("eta_final") = s.eta,
      Rcpp::Named("nshrink") = s.nshrink, Rcpp::Named("trace") = trace_out,
      Rcpp::Named("xm") = Rcpp::wrap(s.xm), Rcpp::Named("xsd") = Rcpp::wrap(s.xsd));
}

template Rcpp::List fsa_core<arma::mat>(arma::mat, const arma::mat&, arma::vec, const arma::mat&,
                                        const arma::Col<int>&, int, int, double, int, double,
                                        double, double, bool, int, int, double, bool, bool,
                                        const arma::uvec&, int, bool, bool, bool,
                                        int);
template Rcpp::List fsa_core<arma::sp_mat>(arma::sp_mat, const arma::mat&, arma::vec,
                                           const arma::mat&, const arma::Col<int>&, int, int,
                                           double, int, double, double, double, bool, int, int,
                                           double, bool, bool, const arma::uvec&, int,
                                           bool, bool, bool, int);
