// Routine table, R_init_kelvane and the three .Call wrappers. Each wrapper
// opens R's random-number scope, converts its arguments in order (the first
// failing conversion ends the call with its message), calls its entry
// function and lets Rcpp turn any exception into an R condition.
#include "registration.h"

#include <R_ext/Rdynload.h>

#include <string>
#include <vector>

#include "engine.h"
#include "schedule.h"

Rcpp::List fsa_fit_dense(arma::mat x, const arma::mat& y, arma::vec weights,
                         const arma::mat& offset, const arma::Col<int>& k_seq, int family,
                         int loss_type, double ridge, int n_iter, double mu, double eta,
                         double momentum, bool nesterov, int batch_size, int schedule,
                         double decay, bool standardize, bool intercept,
                         const arma::uvec& keep, int n_warmup, bool adapt_eta,
                         bool cap_eta, bool trace, int verbose) {
  Rcpp::RNGScope scope;
  return fsa_core<arma::mat>(std::move(x), y, std::move(weights), offset, k_seq, family,
                             loss_type, ridge, n_iter, mu, eta, momentum, nesterov, batch_size,
                             schedule, decay, standardize, intercept, keep, n_warmup, adapt_eta,
                             cap_eta, trace, verbose);
}

Rcpp::List fsa_fit_sparse(arma::sp_mat x, const arma::mat& y, arma::vec weights,
                          const arma::mat& offset, const arma::Col<int>& k_seq, int family,
                          int loss_type, double ridge, int n_iter, double mu, double eta,
                          double momentum, bool nesterov, int batch_size, int schedule,
                          double decay, bool standardize, bool intercept,
                          const arma::uvec& keep, int n_warmup, bool adapt_eta,
                          bool cap_eta, bool trace, int verbose) {
  Rcpp::RNGScope scope;
  return fsa_core<arma::sp_mat>(std::move(x), y, std::move(weights), offset, k_seq, family,
                                loss_type, ridge, n_iter, mu, eta, momentum, nesterov,
                                batch_size, schedule, decay, standardize, intercept, keep,
                                n_warmup, adapt_eta, cap_eta, trace, verbose);
}

namespace {

// 0-based column numbers, as Armadillo words (32 or 64 bits, see configure).
// Elements are coerced to double and their fractions dropped; a negative,
// NaN, infinite or too large element has no column and is refused here
// rather than reaching an unsigned conversion. The bound 2^32 fits both word
// sizes and exceeds every column number (R counts columns in an int); a
// number at or past the design's column count is refused by the engine.
arma::uvec as_keep(SEXP keep) {
  const arma::vec v = Rcpp::as<arma::vec>(keep);
  arma::uvec out(v.n_elem);
  for (arma::uword i = 0; i < v.n_elem; ++i) {
    if (!(v(i) >= 0 && v(i) < 4294967296.0)) {
      Rcpp::stop("keep must hold non-negative, finite 0-based column numbers; element %d is %g",
                 static_cast<int>(i) + 1, v(i));
    }
    out(i) = static_cast<arma::uword>(v(i));
  }
  return out;
}

// Why a triplet set is unusable, or nullptr: row and column numbers (counted
// from `base`) must lie inside the matrix and match the values in number.
const char* triplet_fault(const Rcpp::IntegerVector& i, const Rcpp::IntegerVector& j,
                          R_xlen_t n_values, double nrow, double ncol, int base) {
  if (i.size() != n_values || j.size() != n_values) {
    return "row numbers, column numbers and values differ in length";
  }
  for (R_xlen_t e = 0; e < n_values; ++e) {
    if (i[e] == NA_INTEGER || i[e] < base || i[e] - base >= nrow || j[e] == NA_INTEGER ||
        j[e] < base || j[e] - base >= ncol) {
      return "a row or column number lies outside the matrix";
    }
  }
  return nullptr;
}

// A "simple_triplet_matrix": its size and 1-based triplets are checked
// before the converter reads them.
void check_simple_triplets(SEXP x) {
  const Rcpp::List lst = Rf_isNewList(x) ? x : static_cast<SEXP>(Rcpp::Function("as.list")(x));
  const Rcpp::NumericVector nrow = lst["nrow"], ncol = lst["ncol"];
  if (nrow.size() != 1 || ncol.size() != 1 || !(nrow[0] >= 0) || !(ncol[0] >= 0)) {
    Rcpp::stop("invalid simple_triplet_matrix object: nrow and ncol must be non-negative counts");
  }
  const Rcpp::IntegerVector i = lst["i"], j = lst["j"];
  const char* fault = triplet_fault(i, j, Rf_xlength(lst["v"]), nrow[0], ncol[0], 1);
  if (fault != nullptr) Rcpp::stop("invalid simple_triplet_matrix object: %s", fault);
}

// RcppArmadillo's converter copies the slots of a Matrix-package object as
// they stand, so an object whose slots contradict each other (possible when
// slots were set without validity checks) would make it read or write
// outside its buffers, or throw from inside Armadillo's constructor after
// allocating. The slots the converter trusts are checked first, and such an
// object is refused with an R error. Non-S4 objects and other classes are
// left to the converter, which raises its own messages.
void check_sparse_slots(SEXP x) {
  if (Rf_inherits(x, "simple_triplet_matrix")) {
    check_simple_triplets(x);
    return;
  }
  if (!Rf_isS4(x)) return;
  Rcpp::S4 obj(x);
  auto is = [&obj](const char* cls) { return obj.is(cls); };
  const bool by_col = is("dgCMatrix") || is("dtCMatrix") || is("dsCMatrix");
  const bool by_row = is("dgRMatrix") || is("dtRMatrix") || is("dsRMatrix");
  const bool ind = is("indMatrix") && !is("pMatrix");
  const bool perm_mat = is("pMatrix");
  const bool diagonal = is("ddiMatrix");
  const bool triplet = is("dgTMatrix") || is("dtTMatrix") || is("dsTMatrix");
  if (!(by_col || by_row || ind || perm_mat || diagonal || triplet)) return;

  const std::string cls = Rcpp::as<std::string>(Rcpp::CharacterVector(obj.attr("class"))[0]);
  auto refuse = [&cls](const char* what) {
    Rcpp::stop("invalid %s object: %s", cls.c_str(), what);
  };
  const Rcpp::IntegerVector dim = obj.slot("Dim");
  if (dim.size() != 2 || dim[0] == NA_INTEGER || dim[1] == NA_INTEGER || dim[0] < 0 ||
      dim[1] < 0) {
    refuse("Dim must hold two non-negative counts");
  }
  const R_xlen_t nrow = dim[0], ncol = dim[1];

  if (by_col || by_row) {
    // Compressed storage: pointers over the outer dimension, strictly
    // increasing inner indices within each outer slice.
    const R_xlen_t n_outer = by_col ? ncol : nrow, n_inner = by_col ? nrow : ncol;
    const Rcpp::IntegerVector ptr = obj.slot("p");
    const Rcpp::IntegerVector inner = obj.slot(by_col ? "i" : "j");
    const R_xlen_t nnz = Rf_xlength(obj.slot("x"));
    if (ptr.size() != n_outer + 1 || ptr[0] != 0 || ptr[n_outer] != inner.size() ||
        inner.size() != nnz) {
      refuse("slot p does not match the stored entries");
    }
    for (R_xlen_t o = 0; o < n_outer; ++o) {
      if (ptr[o + 1] < ptr[o]) refuse("slot p is not non-decreasing");
      for (int e = ptr[o]; e < ptr[o + 1]; ++e) {
        if (inner[e] < 0 || inner[e] >= n_inner || (e > ptr[o] && inner[e] <= inner[e - 1])) {
          refuse("stored indices are out of range or not increasing");
        }
      }
    }
  } else if (triplet) {
    const char* fault = triplet_fault(obj.slot("i"), obj.slot("j"), Rf_xlength(obj.slot("x")),
                                      static_cast<double>(nrow), static_cast<double>(ncol), 0);
    if (fault != nullptr) refuse(fault);
  } else if (ind || perm_mat) {
    const Rcpp::IntegerVector perm = obj.slot("perm");
    if (perm.size() != nrow || (perm_mat && nrow != ncol)) {
      refuse("slot perm has the wrong length");
    }
    std::vector<bool> seen(static_cast<std::size_t>(ncol), false);
    for (R_xlen_t r = 0; r < perm.size(); ++r) {
      if (perm[r] == NA_INTEGER || perm[r] < 1 || perm[r] > ncol) {
        refuse("slot perm is out of range");
      }
      if (perm_mat && seen[perm[r] - 1]) refuse("slot perm is not a permutation");
      seen[perm[r] - 1] = true;
    }
  } else {
    if (nrow != ncol) refuse("a diagonal matrix must be square");
    const bool unit = Rcpp::as<std::string>(obj.slot("diag")) == "U";
    if (!unit && Rf_xlength(obj.slot("x")) != ncol) refuse("slot x does not match the diagonal");
  }
}

template <class T>
T as_design(SEXP x);

template <>
arma::mat as_design<arma::mat>(SEXP x) {
  return Rcpp::as<arma::mat>(x);
}

template <>
arma::sp_mat as_design<arma::sp_mat>(SEXP x) {
  check_sparse_slots(x);
  return Rcpp::as<arma::sp_mat>(x);
}

// Converts the 24 fit arguments in order and calls `entry`; the design is
// converted to T (arma::mat or arma::sp_mat).
template <class T, Rcpp::List (*entry)(T, const arma::mat&, arma::vec, const arma::mat&,
                                       const arma::Col<int>&, int, int, double, int, double,
                                       double, double, bool, int, int, double, bool, bool,
                                       const arma::uvec&, int, bool, bool, bool, int)>
SEXP fit_routine(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP k_seq, SEXP family,
                 SEXP loss_type, SEXP ridge, SEXP n_iter, SEXP mu, SEXP eta, SEXP momentum,
                 SEXP nesterov, SEXP batch_size, SEXP schedule, SEXP decay, SEXP standardize,
                 SEXP intercept, SEXP keep, SEXP n_warmup, SEXP adapt_eta, SEXP cap_eta,
                 SEXP trace, SEXP verbose) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  T x_ = as_design<T>(x);
  const arma::mat y_ = Rcpp::as<arma::mat>(y);
  arma::vec weights_ = Rcpp::as<arma::vec>(weights);
  const arma::mat offset_ = Rcpp::as<arma::mat>(offset);
  const arma::Col<int> k_seq_ = Rcpp::as<arma::Col<int>>(k_seq);
  const int family_ = Rcpp::as<int>(family);
  const int loss_type_ = Rcpp::as<int>(loss_type);
  const double ridge_ = Rcpp::as<double>(ridge);
  const int n_iter_ = Rcpp::as<int>(n_iter);
  const double mu_ = Rcpp::as<double>(mu);
  const double eta_ = Rcpp::as<double>(eta);
  const double momentum_ = Rcpp::as<double>(momentum);
  const bool nesterov_ = Rcpp::as<bool>(nesterov);
  const int batch_size_ = Rcpp::as<int>(batch_size);
  const int schedule_ = Rcpp::as<int>(schedule);
  const double decay_ = Rcpp::as<double>(decay);
  const bool standardize_ = Rcpp::as<bool>(standardize);
  const bool intercept_ = Rcpp::as<bool>(intercept);
  const arma::uvec keep_ = as_keep(keep);
  const int n_warmup_ = Rcpp::as<int>(n_warmup);
  const bool adapt_eta_ = Rcpp::as<bool>(adapt_eta);
  const bool cap_eta_ = Rcpp::as<bool>(cap_eta);
  const bool trace_ = Rcpp::as<bool>(trace);
  const int verbose_ = Rcpp::as<int>(verbose);
  result = entry(std::move(x_), y_, std::move(weights_), offset_, k_seq_, family_, loss_type_,
                 ridge_, n_iter_, mu_, eta_, momentum_, nesterov_, batch_size_, schedule_, decay_,
                 standardize_, intercept_, keep_, n_warmup_, adapt_eta_, cap_eta_, trace_,
                 verbose_);
  return result;
  END_RCPP
}

}  // namespace

extern "C" SEXP _kelvane_fsa_fit_dense(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP k_seq,
                                       SEXP family, SEXP loss_type, SEXP ridge, SEXP n_iter,
                                       SEXP mu, SEXP eta, SEXP momentum, SEXP nesterov,
                                       SEXP batch_size, SEXP schedule, SEXP decay,
                                       SEXP standardize, SEXP intercept, SEXP keep,
                                       SEXP n_warmup, SEXP adapt_eta, SEXP cap_eta, SEXP trace,
                                       SEXP verbose) {
  return fit_routine<arma::mat, fsa_fit_dense>(
      x, y, weights, offset, k_seq, family, loss_type, ridge, n_iter, mu, eta, momentum,
      nesterov, batch_size, schedule, decay, standardize, intercept, keep, n_warmup, adapt_eta,
      cap_eta, trace, verbose);
}

extern "C" SEXP _kelvane_fsa_fit_sparse(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP k_seq,
                                        SEXP family, SEXP loss_type, SEXP ridge, SEXP n_iter,
                                        SEXP mu, SEXP eta, SEXP momentum, SEXP nesterov,
                                        SEXP batch_size, SEXP schedule, SEXP decay,
                                        SEXP standardize, SEXP intercept, SEXP keep,
                                        SEXP n_warmup, SEXP adapt_eta, SEXP cap_eta, SEXP trace,
                                        SEXP verbose) {
  return fit_routine<arma::sp_mat, fsa_fit_sparse>(
      x, y, weights, offset, k_seq, family, loss_type, ridge, n_iter, mu, eta, momentum,
      nesterov, batch_size, schedule, decay, standardize, intercept, keep, n_warmup, adapt_eta,
      cap_eta, trace, verbose);
}

extern "C" SEXP _kelvane_fsa_schedule_cpp(SEXP epochs, SEXP n_iter, SEXP k, SEXP start_size,
                                          SEXP mu, SEXP schedule, SEXP decay) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::IntegerVector epochs_(epochs);
  const int n_iter_ = Rcpp::as<int>(n_iter);
  const int k_ = Rcpp::as<int>(k);
  const int start_size_ = Rcpp::as<int>(start_size);
  const double mu_ = Rcpp::as<double>(mu);
  const int schedule_ = Rcpp::as<int>(schedule);
  const double decay_ = Rcpp::as<double>(decay);
  result = Rcpp::wrap(fsa_schedule_cpp(epochs_, n_iter_, k_, start_size_, mu_, schedule_, decay_));
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_kelvane_fsa_fit_dense", (DL_FUNC)&_kelvane_fsa_fit_dense, 24},
    {"_kelvane_fsa_fit_sparse", (DL_FUNC)&_kelvane_fsa_fit_sparse, 24},
    {"_kelvane_fsa_schedule_cpp", (DL_FUNC)&_kelvane_fsa_schedule_cpp, 7},
    {NULL, NULL, 0}};

extern "C" void R_init_kelvane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
