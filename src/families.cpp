// Family losses and gradients, and the Cox risk-set index.
#include "families.h"

#include <algorithm>
#include <cmath>
#include <vector>

CoxIndex::CoxIndex(const arma::vec& time) {
  const arma::uword n = time.n_elem;
  if (n == 0) return;
  order = arma::stable_sort_index(time);  // throws on NaN
  tie_first.set_size(n);
  tie_last.set_size(n);
  arma::uword g = 0;
  while (true) {
    const double t0 = time(order(g));
    arma::uword e = g;
    while (e + 1 < n && time(order(e + 1)) == t0) ++e;
    for (arma::uword k = g; k <= e; ++k) {
      tie_first(k) = g;
      tie_last(k) = e;
    }
    if (e + 1 < n) {
      g = e + 1;
    } else {
      break;
    }
  }
}

double loss_curvature(int family, int loss_type, const arma::mat& y, const arma::mat& offset) {
  switch (family) {
    case family_poisson: {
      // With counts above a few units a constant 1 lets the first steps
      // overshoot into exp-sized curvature, and the fit diverges.
      double c = 1.0;
      if (y.n_elem > 0) c = std::max(c, y.max());
      if (offset.n_elem > 0) c = std::max(c, std::exp(std::min(offset.max(), 30.0)));
      return c;
    }
    case family_multinomial:
      return 0.5;
    case family_cox:
      return 0.25;
    case family_twoclass:
      switch (loss_type) {
        case loss_logistic:
          return 0.25;
        case loss_lorenz:
          return 2.0;
        case loss_huberized_hinge:
          return 5.0;
        default:
          return 1.0;
      }
    default:
      return 1.0;
  }
}

namespace {

double squared_error(const arma::mat& linpred, const arma::mat& y, const arma::vec& w,
                     arma::mat& dloss) {
  arma::mat r = linpred - y;
  arma::mat s = r % r;
  s.each_col() %= w;
  const double loss = 0.5 * arma::accu(s);
  dloss = std::move(r);
  dloss.each_col() %= w;
  return loss;
}

double margin_loss(int loss_type, const arma::mat& linpred, const arma::mat& y,
                   const arma::vec& w, arma::mat& dloss) {
  // The margins (Armadillo checks that the columns agree in length); the
  // labels are then read in place.
  const arma::vec u = linpred.col(0) % y.col(0);
  const double* yl = y.colptr(0);
  const arma::uword n = u.n_elem;
  arma::vec l(n, arma::fill::zeros);
  arma::vec g(n, arma::fill::zeros);
  for (arma::uword i = 0; i < n; ++i) {
    const double ui = u(i);
    switch (loss_type) {
      case loss_logistic: {
        // One exponential of -|u| serves the loss and its derivative, and
        // neither overflows for large |u|: 1 / (1 + exp(u)) is e / (1 + e)
        // for u > 0 and 1 / (1 + e) otherwise.
        const double e = std::exp(-std::abs(ui));
        const double l1 = std::log1p(e);
        l(i) = ui > 0 ? l1 : l1 - ui;
        g(i) = (-yl[i]) * (ui > 0 ? e : 1.0) / (1.0 + e);
        break;
      }
      case loss_lorenz:
        if (ui < 1) {
          const double d = ui - 1.0;
          l(i) = std::log1p(d * d);
          g(i) = (yl[i] + yl[i]) * d / (d * d + 1.0);
        }
        break;
      case loss_huberized_hinge:
        if (ui > 1.1) {
        } else if (ui < 0.9) {
          l(i) = 1.0 - ui;
          g(i) = -yl[i];
        } else {
          const double d = 1.1 - ui;
          l(i) = d * d / 0.4;
          g(i) = (-yl[i]) * d / 0.2;
        }
        break;
      default:  // hinge
        if (ui <= 1) {
          l(i) = 1.0 - ui;
          g(i) = -yl[i];
        }
        break;
    }
  }
  const double loss = arma::accu(w % l);
  dloss = w % g;
  return loss;
}

double poisson_loss(const arma::mat& linpred, const arma::mat& y, const arma::vec& w,
                    arma::mat& dloss) {
  const arma::mat z = arma::clamp(linpred, -30.0, 30.0);
  const arma::mat e = arma::exp(z);
  arma::mat t = e - z % y;
  t.each_col() %= w;
  const double loss = arma::accu(t);
  dloss = e - y;
  dloss.each_col() %= w;
  return loss;
}

double softmax_loss(const arma::mat& linpred, const arma::mat& y, const arma::vec& w,
                    arma::mat& dloss) {
  arma::mat a = linpred;
  a.each_col() -= arma::max(a, 1);
  const arma::mat e = arma::exp(a);
  const arma::vec s = arma::sum(e, 1);
  arma::mat p = e;
  p.each_col() /= s;
  const arma::vec t = arma::sum(y % a, 1);
  const double loss = -arma::accu((t - arma::log(s)) % w);
  dloss = p - y;
  dloss.each_col() %= w;
  return loss;
}

// Negative log partial likelihood with Breslow ties, linear in n given the index.
// The rows are gathered into time order once, so that the running sums walk
// contiguous memory; only the gather and the final scatter of the derivative
// go through the permutation. The sums run in the same order either way.
double cox_loss(const arma::mat& linpred, const arma::mat& y, const arma::vec& w,
                const CoxIndex& cox, arma::mat& dloss) {
  const arma::vec st = y.col(1);
  const arma::vec z = arma::clamp(linpred.col(0), -30.0, 30.0);
  const arma::vec r = w % arma::exp(z);
  const arma::uword n = linpred.n_rows;
  if (n == 0) {
    dloss.zeros(0, 1);
    return 0.0;
  }
  // Clamped predictor, weight, relative risk and event flag at each sorted
  // position.
  arma::vec zs(n), ws(n), rs(n);
  std::vector<char> ev(n);
  for (arma::uword k = 0; k < n; ++k) {
    const arma::uword i = cox.order(k);
    zs(k) = z(i);
    ws(k) = w(i);
    rs(k) = r(i);
    ev[k] = st(i) > 0.5;
  }

  arma::vec s(n + 1, arma::fill::zeros);
  for (arma::uword j = n; j-- > 0;) s(j) = s(j + 1) + rs(j);

  double loss = 0.0;
  arma::vec h(n + 1, arma::fill::zeros);
  for (arma::uword k = 0; k < n; ++k) {
    const double risk = s(cox.tie_first(k));
    const double d = risk > 0 ? risk : 1e-300;
    const double p = ev[k] ? ws(k) / d : 0.0;
    h(k + 1) = h(k) + p;
    if (ev[k]) loss = loss - (zs(k) - std::log(d)) * ws(k);
  }

  dloss.set_size(n, 1);
  for (arma::uword k = 0; k < n; ++k) {
    const double hazard = h(cox.tie_last(k) + 1);
    dloss(cox.order(k)) = rs(k) * hazard - ws(k) * (ev[k] ? 1.0 : 0.0);
  }
  return loss;
}

}  // namespace

double family_loss_grad(int family, int loss_type, const arma::mat& linpred, const arma::mat& y,
                        const arma::vec& weights, const CoxIndex& cox, arma::mat& dloss) {
  switch (static_cast<unsigned int>(family)) {
    case family_gaussian:
    case family_mgaussian:
      return squared_error(linpred, y, weights, dloss);
    case family_twoclass:
      return margin_loss(loss_type, linpred, y, weights, dloss);
    case family_poisson:
      return poisson_loss(linpred, y, weights, dloss);
    case family_multinomial:
      return softmax_loss(linpred, y, weights, dloss);
    case family_cox:
      return cox_loss(linpred, y, weights, cox, dloss);
    default:
      return 0.0;
  }
}
