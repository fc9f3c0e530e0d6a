#include "detect/fit.h"

#include <cmath>

#include "detect/lapack.h"

namespace vantry {

namespace {

// dt raised to a small integer power by repeated products (dt^2 = dt*dt)
double power(double dt, int e) {
  double r = 1.0;  // 1.0 * dt is dt exactly, so dt^2 is the product dt*dt
  for (int i = 0; i < e; ++i) r *= dt;
  return r;
}

}  // namespace

// The ionosphere changes slowly, so the geometry-free phase over a window of
// a few epochs is a low-degree polynomial in time: a parabola over 8 epochs,
// or a straight line over 4.  The current epoch is predicted from the earlier
// ones, all measured from slot 2; while a jump is pending, slot 2 (the held
// epoch) is left out of the sums but stays the reference, so the constant
// term takes up its offset.
void predict_xion(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin) {
  const int n = ndeg + 1;
  for (int s = 2; s <= nwin; ++s) {
    int p = s - 1;
    double dt = k.t0[s] - k.t0[2];
    w.y[p - 1] = k.xion[s] - k.xion[2];
    for (int m = 1; m <= n; ++m) w.a[p - 1][m - 1] = power(dt, m - 1);
  }
  for (int i = 0; i < n * (n + 1) / 2; ++i) w.va[i] = 0;
  for (int i = 0; i < n; ++i) w.rhs[i] = 0;
  int istart = k.ipend == 1 ? 2 : 1;

  for (int kk = 1; kk <= n; ++kk) {
    for (int j = 1; j <= kk; ++j) {
      double& v = w.va[j + kk * (kk - 1) / 2 - 1];
      for (int p = istart; p <= nwin - 1; ++p) v += w.a[p - 1][kk - 1] * w.a[p - 1][j - 1];
    }
    for (int p = istart; p <= nwin - 1; ++p) w.rhs[kk - 1] += w.y[p - 1] * w.a[p - 1][kk - 1];
  }

  // the status values are kept for the log; a singular window goes on with
  // whatever the library left
  int info = 0;
  dpptrf_("U", &n, w.va, &info, 1);
  w.info_f = info;
  dpptri_("U", &n, w.va, &info, 1);
  w.info_i = info;
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  dspmv_("U", &n, &one, w.va, w.rhs, &inc, &zero, w.x, &inc, 1);

  double dt1 = k.t0[1] - k.t0[2];
  double pred = 0;
  for (int i = 1; i <= n; ++i) pred = power(dt1, i - 1) * w.x[i - 1] + pred;
  w.pred = pred;
  w.dxi = std::fabs((k.xion[1] - pred) - k.xion[2]);
}

}  // namespace vantry
