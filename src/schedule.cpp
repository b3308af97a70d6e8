// Annealing schedule. The unclamped count g is kept in double precision, so
// that no value is converted to int before it is known to lie between the
// clamp bounds: arguments such as n_iter = 0 or a huge decay^e give a
// defined count instead of an out-of-range conversion.
#include "schedule.h"

#include <cmath>
#include <cstdint>

int fsa_schedule(int schedule, int e, int n_iter, int k, int start_size, double mu, double decay) {
  const double E = static_cast<double>(e);
  const double N = static_cast<double>(n_iter);
  double g;
  switch (schedule) {
    case schedule_geometric: {
      const double r = std::pow(decay, E);
      g = k + std::trunc(static_cast<double>(start_size) * r);
      break;
    }
    case schedule_linear: {
      // 2 e start_size, exact in 64 bits except when e and start_size are
      // both INT_MIN, the one product that overflows.
      const std::int64_t two_e = 2 * static_cast<std::int64_t>(e);
      std::int64_t q_exact;
      const double q = __builtin_mul_overflow(two_e, static_cast<std::int64_t>(start_size), &q_exact)
                           ? static_cast<double>(two_e) * start_size
                           : static_cast<double>(q_exact);
      g = start_size - std::trunc(q / N);
      break;
    }
    default: {
      const double two_e = E + E;
      const double num = N - two_e;
      const double f = num <= 0 ? 0.0 : num / ((two_e * mu) + N);
      const double d = static_cast<double>(static_cast<std::int64_t>(start_size) - k);
      g = k + std::trunc(d * f);
      break;
    }
  }
  // An undefined count (0/0, inf - inf) keeps every feature.
  if (std::isnan(g)) g = start_size;
  const double lifted = g > k ? g : static_cast<double>(k);
  const double result = lifted < start_size ? lifted : static_cast<double>(start_size);
  return static_cast<int>(result);
}

Rcpp::IntegerVector fsa_schedule_cpp(Rcpp::IntegerVector epochs, int n_iter, int k,
                                     int start_size, double mu, int schedule, double decay) {
  Rcpp::IntegerVector out(epochs.size());
  for (R_xlen_t i = 0; i < epochs.size(); ++i) {
    out[i] = fsa_schedule(schedule, epochs[i], n_iter, k, start_size, mu, decay);
  }
  return out;
}
