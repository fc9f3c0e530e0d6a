// Least-squares prediction of the geometry-free phase from the window.
#pragma once

#include <cstdint>

#include "links/link.h"

namespace vantry {

constexpr int fit_rows = 100;  // capacity: window positions
constexpr int fit_cols = 100;  // capacity: coefficients

// The normal matrix of a window depends only on the time offsets of its
// epochs from slot 2 and on which slots take part, not on the observations:
// a link sampled at a steady rate sees the same few matrices all day.  Its
// factorisation and inverse are kept in a small table, keyed by the exact
// bits of the offsets, so that the library computes each distinct one once.
constexpr int fit_key_max = 7;       // offsets of a window of up to 8 epochs
constexpr int fit_cache_sets = 128;  // sets of the table
constexpr int fit_cache_ways = 4;    // entries per set, the least recently used replaced

struct fit_cache_entry {
  uint64_t key[fit_key_max];  // bit patterns of the offsets taking part
  uint32_t shape = 0;         // coefficients, first slot and last slot; 0: empty
  uint32_t used = 0;          // clock of the last use
  int32_t info_f = 0;
  int32_t info_i = 0;
  double inv[6];  // packed upper inverse of the normal matrix
};

struct fit_cache {
  fit_cache_entry set[fit_cache_sets][fit_cache_ways];
  uint32_t clock = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
};

// Work storage of the fit, created once for the run.
struct fit_work {
  double a[fit_rows][fit_cols];    // design matrix, a[p-1][m-1] = dt^(m-1)
  double y[fit_rows];              // observations relative to slot 2
  double va[fit_rows * fit_cols];  // packed upper normal matrix, then factor, then inverse
  const double* inv = va;          // the packed inverse of the last fit: va, or the table's entry
  double rhs[fit_cols];
  double x[fit_cols];  // coefficients, x[0] the constant term
  int32_t info_f = 0;  // status of the factorisation
  int32_t info_i = 0;  // status of the inversion
  double pred = 0;     // m: predicted change of xion from slot 2 to slot 1
  double dxi = 0;      // m: absolute residual of the current epoch
  fit_cache cache;
};

// Fit a polynomial of degree ndeg to the window's previous epochs and
// predict the current one.
void predict_xion(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin);

// The same fit through the general loops over degree and window and without
// the table, the reference that the shaped sums of predict_xion and the
// table's entries are checked against.
void predict_xion_general(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin);

}  // namespace vantry
