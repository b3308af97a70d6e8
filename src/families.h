// Model families: the loss and its derivative with respect to the linear
// predictor for every family, the per-family curvature constant behind the
// step-size cap, and the time ordering (risk-set index) of the Cox model.
#ifndef KELVANE_FAMILIES_H
#define KELVANE_FAMILIES_H

#include <RcppArmadillo.h>

// Family codes, as passed by R (R/native.R names them; R's "binomial" is
// family_twoclass).
enum FamilyCode {
  family_gaussian = 0,
  family_twoclass = 1,
  family_poisson = 2,
  family_multinomial = 3,
  family_mgaussian = 4,
  family_cox = 5
};

// Loss codes of the two-class family; any other code is also the hinge loss.
// R/native.R holds these codes and those of FamilyCode by name.
enum TwoclassLoss {
  loss_logistic = 0,
  loss_lorenz = 1,
  loss_huberized_hinge = 2,
  loss_hinge = 3
};

// Rows sorted by time (stable, so tied rows keep ascending row numbers) and,
// for each sorted position, the first and last position of its tie group.
// Built once per Cox fit so that each evaluation is linear in n.
class CoxIndex {
 public:
  arma::uvec order;
  arma::uvec tie_first;
  arma::uvec tie_last;

  CoxIndex() = default;
  explicit CoxIndex(const arma::vec& time);
};

// Weighted, unnormalised loss of the rows in `linpred`; writes
// dloss(i, k) = w_i * d l_i / d f_ik. A family code outside 0..5 returns 0
// and leaves `dloss` untouched.
double family_loss_grad(int family, int loss_type, const arma::mat& linpred, const arma::mat& y,
                        const arma::vec& weights, const CoxIndex& cox, arma::mat& dloss);

// Largest second derivative of the loss in the predictor (1 for squared
// error), used in the step cap 1.9 / (lambda_max * loss_curvature). The
// Poisson loss's curvature is the fitted mean exp(f), which has no constant
// bound: its value is the largest mean a fit of these data should reach, the
// largest count or exp(offset) (predictor clamped at 30), and at least 1.
double loss_curvature(int family, int loss_type, const arma::mat& y, const arma::mat& offset);

#endif
