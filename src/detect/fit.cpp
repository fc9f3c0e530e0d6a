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

// The normal equations of the window in general form: the design matrix of
// powers of the time offsets, then each sum of products over the positions
// from istart on, started from zero and taken in ascending position.
void general_sums(fit_work& w, const link_state& k, int n, int nwin, int istart) {
  for (int s = 2; s <= nwin; ++s) {
    int p = s - 1;
    double dt = k.t0[s] - k.t0[2];
    w.y[p - 1] = k.xion[s] - k.xion[2];
    for (int m = 1; m <= n; ++m) w.a[p - 1][m - 1] = power(dt, m - 1);
  }
  for (int i = 0; i < n * (n + 1) / 2; ++i) w.va[i] = 0;
  for (int i = 0; i < n; ++i) w.rhs[i] = 0;
  for (int kk = 1; kk <= n; ++kk) {
    for (int j = 1; j <= kk; ++j) {
      double& v = w.va[j + kk * (kk - 1) / 2 - 1];
      for (int p = istart; p <= nwin - 1; ++p) v += w.a[p - 1][kk - 1] * w.a[p - 1][j - 1];
    }
    for (int p = istart; p <= nwin - 1; ++p) w.rhs[kk - 1] += w.y[p - 1] * w.a[p - 1][kk - 1];
  }
}

// The same sums for the parabola (three coefficients) and the straight
// line (two): every sum still starts from zero and takes its terms in
// ascending position, so each comes out bit for bit as above; only the
// sums are carried along together.  The powers are those of power():
// 1.0 * dt is dt, and dt^2 is the product dt * dt.  The sum of the ones is
// the number of positions, exactly.
void parabola_sums(fit_work& w, const link_state& k, int nwin, int istart) {
  double s00 = static_cast<double>(nwin - istart);
  double s01 = 0, s11 = 0, s02 = 0, s12 = 0, s22 = 0, r0 = 0, r1 = 0, r2 = 0;
  for (int s = istart + 1; s <= nwin; ++s) {
    double dt = k.t0[s] - k.t0[2];
    double y = k.xion[s] - k.xion[2];
    double a0 = 1.0, a1 = 1.0 * dt, a2 = (1.0 * dt) * dt;
    s01 += a1 * a0;
    s11 += a1 * a1;
    s02 += a2 * a0;
    s12 += a2 * a1;
    s22 += a2 * a2;
    r0 += y * a0;
    r1 += y * a1;
    r2 += y * a2;
  }
  w.va[0] = s00, w.va[1] = s01, w.va[2] = s11, w.va[3] = s02, w.va[4] = s12, w.va[5] = s22;
  w.rhs[0] = r0, w.rhs[1] = r1, w.rhs[2] = r2;
}

void line_sums(fit_work& w, const link_state& k, int nwin, int istart) {
  double s00 = static_cast<double>(nwin - istart);
  double s01 = 0, s11 = 0, r0 = 0, r1 = 0;
  for (int s = istart + 1; s <= nwin; ++s) {
    double dt = k.t0[s] - k.t0[2];
    double y = k.xion[s] - k.xion[2];
    double a0 = 1.0, a1 = 1.0 * dt;
    s01 += a1 * a0;
    s11 += a1 * a1;
    r0 += y * a0;
    r1 += y * a1;
  }
  w.va[0] = s00, w.va[1] = s01, w.va[2] = s11;
  w.rhs[0] = r0, w.rhs[1] = r1;
}

void solve_and_predict(fit_work& w, const link_state& k, int n) {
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

  // the polynomial at the current epoch, the constant term first, each
  // power as power() forms it
  double dt1 = k.t0[1] - k.t0[2];
  double pred = 0;
  if (n == 3) {
    pred = 1.0 * w.x[0] + pred;
    pred = (1.0 * dt1) * w.x[1] + pred;
    pred = ((1.0 * dt1) * dt1) * w.x[2] + pred;
  } else if (n == 2) {
    pred = 1.0 * w.x[0] + pred;
    pred = (1.0 * dt1) * w.x[1] + pred;
  } else {
    for (int i = 1; i <= n; ++i) pred = power(dt1, i - 1) * w.x[i - 1] + pred;
  }
  w.pred = pred;
  w.dxi = std::fabs((k.xion[1] - pred) - k.xion[2]);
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
  int istart = k.ipend == 1 ? 2 : 1;
  if (n == 3) parabola_sums(w, k, nwin, istart);
  else if (n == 2) line_sums(w, k, nwin, istart);
  else general_sums(w, k, n, nwin, istart);
  solve_and_predict(w, k, n);
}

void predict_xion_general(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin) {
  const int n = ndeg + 1;
  general_sums(w, k, n, nwin, k.ipend == 1 ? 2 : 1);
  solve_and_predict(w, k, n);
}

}  // namespace vantry
