// The module's surface towards R: the two fit entry functions, which hand a
// dense or sparse design to the engine inside R's random-number scope. The
// routine table and the .Call wrappers live in registration.cpp.
#ifndef KELVANE_REGISTRATION_H
#define KELVANE_REGISTRATION_H

#include <RcppArmadillo.h>

Rcpp::List fsa_fit_dense(arma::mat x, const arma::mat& y, arma::vec weights,
                         const arma::mat& offset, const arma::Col<int>& k_seq, int family,
                         int loss_type, double ridge, int n_iter, double mu, double eta,
                         double momentum, bool nesterov, int batch_size, int schedule,
                         double decay, bool standardize, bool intercept,
                         const arma::uvec& keep, int n_warmup, bool adapt_eta,
                         bool cap_eta, bool trace, int verbose);

Rcpp::List fsa_fit_sparse(arma::sp_mat x, const arma::mat& y, arma::vec weights,
                          const arma::mat& offset, const arma::Col<int>& k_seq, int family,
                          int loss_type, double ridge, int n_iter, double mu, double eta,
                          double momentum, bool nesterov, int batch_size, int schedule,
                          double decay, bool standardize, bool intercept,
                          const arma::uvec& keep, int n_warmup, bool adapt_eta,
                          bool cap_eta, bool trace, int verbose);

#endif
