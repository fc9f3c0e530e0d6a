// Least-squares prediction of the geometry-free phase from the window.
#pragma once

#include <cstdint>

#include "links/link.h"

namespace vantry {

constexpr int fit_rows = 100;  // capacity: window positions
constexpr int fit_cols = 100;  // capacity: coefficients

// Work storage of the fit, created once for the run.
struct fit_work {
  double a[fit_rows][fit_cols];  // design matrix, a[p-1][m-1] = dt^(m-1)
  double y[fit_rows];            // observations relative to slot 2
  double va[fit_rows * fit_cols];  // packed upper normal matrix, then factor, then inverse
  double rhs[fit_cols];
  double x[fit_cols];  // coefficients, x[0] the constant term
  int32_t info_f = 0;  // status of the factorisation
  int32_t info_i = 0;  // status of the inversion
  double pred = 0;     // m: predicted change of xion from slot 2 to slot 1
  double dxi = 0;      // m: absolute residual of the current epoch
};

// Fit a polynomial of degree ndeg to the window's previous epochs and
// predict the current one.
void predict_xion(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin);

// The same fit through the general loops over degree and window, the
// reference that the shaped sums of predict_xion are checked against.
void predict_xion_general(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin);

}  // namespace vantry
