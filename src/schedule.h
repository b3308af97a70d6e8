// The annealing schedule: how many features stay active after epoch e while
// a target size k is approached from start_size. Codes: 1 geometric,
// 2 linear, anything else inverse.
#ifndef KELVANE_SCHEDULE_H
#define KELVANE_SCHEDULE_H

#include <Rcpp.h>

// R/native.R holds these codes by name.
enum ScheduleCode { schedule_inverse = 0, schedule_geometric = 1, schedule_linear = 2 };

// Count after epoch e, always in [min(k, start_size), start_size]. Pure; never fails.
int fsa_schedule(int schedule, int e, int n_iter, int k, int start_size, double mu, double decay);

// fsa_schedule for every element of `epochs`.
Rcpp::IntegerVector fsa_schedule_cpp(Rcpp::IntegerVector epochs, int n_iter, int k,
                                     int start_size, double mu, int schedule, double decay);

#endif
