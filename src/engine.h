// The fitting engine: fsa_core runs one fit along a path of target support
// sizes (set-up, then for each size its epochs with pruning, then the
// per-size results) and returns the result list. It is one template,
// instantiated for dense (arma::mat) and sparse (arma::sp_mat) designs.
#ifndef KELVANE_ENGINE_H
#define KELVANE_ENGINE_H

#include <RcppArmadillo.h>

template <class T>
Rcpp::List fsa_core(T x, const arma::mat& y, arma::vec weights, const arma::mat& offset,
                    const arma::Col<int>& k_seq, int family, int loss_type, double ridge,
                    int n_iter, double mu, double eta, double momentum, bool nesterov,
                    int batch_size, int schedule, double decay, bool standardize, bool intercept,
                    const arma::uvec& keep, int n_warmup, bool adapt_eta,
                    bool cap_eta, bool trace, int verbose);

// Ascending positions of the q largest elements of v. Ties at the boundary:
// with `exact`, the lowest positions fill up to q; without, all tied
// positions survive unless that would keep every element.
arma::uvec select_top(const arma::vec& v, int q, bool exact);

#endif
