#include "detect/fit.h"

#include <cmath>
#include <cstring>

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

// The window's offsets from slot 2 (from slot istart + 1 on), kept as
// their bit patterns: they are the key of the table, and on a miss the
// normal matrix is formed from them.
struct window {
  int m = 0;                  // positions taking part
  uint64_t key[fit_key_max];  // the words past m are zero: a key is compared whole
};

double offset(const window& v, int i) {
  double dt;
  std::memcpy(&dt, &v.key[i], 8);
  return dt;
}

// The key of an entry equals the window's: every word compared, the
// unused ones zero, no early exit (seven words are fewer instructions than
// a call).
bool same_key(const uint64_t* a, const uint64_t* b) {
  static_assert(fit_key_max == 7);
  uint64_t d =
      (a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) | (a[5] ^ b[5]) | (a[6] ^ b[6]);
  return d == 0;
}

// The entry of the table for this shape and these offsets: found (hit set),
// or the one to be filled (the empty or least recently used of its set).
fit_cache_entry& entry_of(fit_cache& c, uint32_t shape, const window& v, bool& hit) {
  // the set from the shape and the two offsets furthest from slot 2, which
  // tell the usual windows apart; the whole key decides a hit
  uint64_t h = (shape ^ v.key[v.m - 1]) * 0x9E3779B97F4A7C15ull;
  h = (h ^ v.key[v.m > 1 ? v.m - 2 : 0] ^ h >> 29) * 0x9E3779B97F4A7C15ull;
  fit_cache_entry* ways = c.set[h >> 57 & (fit_cache_sets - 1)];
  ++c.clock;
  fit_cache_entry* old = &ways[0];
  for (int i = 0; i < fit_cache_ways; ++i) {
    fit_cache_entry& e = ways[i];
    if (e.shape == shape && same_key(e.key, v.key)) {
      e.used = c.clock;
      hit = true;
      ++c.hits;
      return e;
    }
    if (e.used < old->used) old = &e;
  }
  hit = false;
  ++c.misses;
  return *old;
}

// Factorise and invert the packed normal matrix in w.va (the status values
// are kept for the log; a singular window goes on with whatever the library
// left).
void factorise(fit_work& w, int n) {
  int info = 0;
  dpptrf_("U", &n, w.va, &info, 1);
  w.info_f = info;
  dpptri_("U", &n, w.va, &info, 1);
  w.info_i = info;
}

// The packed inverse and status from the table, or computed and kept there.
const double* inverse_of(fit_work& w, const window& v, int n, uint32_t shape, void (*sums)(fit_work&, const window&)) {
  const int packed = n * (n + 1) / 2;
  bool hit = false;
  fit_cache_entry& e = entry_of(w.cache, shape, v, hit);
  if (hit) {
    w.info_f = e.info_f;
    w.info_i = e.info_i;
    return e.inv;
  }
  sums(w, v);
  factorise(w, n);
  e.shape = shape;
  std::memcpy(e.key, v.key, sizeof e.key);
  std::memcpy(e.inv, w.va, sizeof(double) * static_cast<size_t>(packed));
  e.info_f = w.info_f;
  e.info_i = w.info_i;
  e.used = w.cache.clock;
  return w.va;
}

// The same sums for the parabola (three coefficients) and the straight
// line (two): every sum still starts from zero and takes its terms in
// ascending position, so each comes out bit for bit as above; only the
// sums are carried along together.  The powers are those of power():
// 1.0 * dt is dt, and dt^2 is the product dt * dt.  The sum of the ones is
// the number of positions, exactly.  The right-hand sides are formed for
// every record, in the same pass that takes the offsets; the normal matrix
// only when the table does not hold it.
void parabola_matrix(fit_work& w, const window& v) {
  double s01 = 0, s11 = 0, s02 = 0, s12 = 0, s22 = 0;
  for (int i = 0; i < v.m; ++i) {
    double dt = offset(v, i);
    double a0 = 1.0, a1 = 1.0 * dt, a2 = (1.0 * dt) * dt;
    s01 += a1 * a0;
    s11 += a1 * a1;
    s02 += a2 * a0;
    s12 += a2 * a1;
    s22 += a2 * a2;
  }
  w.va[0] = static_cast<double>(v.m), w.va[1] = s01, w.va[2] = s11, w.va[3] = s02, w.va[4] = s12, w.va[5] = s22;
}

void line_matrix(fit_work& w, const window& v) {
  double s01 = 0, s11 = 0;
  for (int i = 0; i < v.m; ++i) {
    double dt = offset(v, i);
    double a0 = 1.0, a1 = 1.0 * dt;
    s01 += a1 * a0;
    s11 += a1 * a1;
  }
  w.va[0] = static_cast<double>(v.m), w.va[1] = s01, w.va[2] = s11;
}

// The right-hand sides of the parabola (N = 3) or the line (N = 2) over the
// positions from istart + 1 on, and the window's key.  M, the number of
// positions, known when compiled for the usual windows (8 or 4 epochs, a
// jump pending or not), so that the loop is laid out straight.
template <int N, int M>
void window_rhs(fit_work& w, window& v, const link_state& k, int istart, int m) {
  if (M > 0) m = M;
  v.m = m;
  const double* t = k.t0 + istart + 1;
  const double* x = k.xion + istart + 1;
  double r0 = 0, r1 = 0, r2 = 0;
  for (int i = 0; i < m; ++i) {
    double dt = t[i] - k.t0[2];
    double y = x[i] - k.xion[2];
    std::memcpy(&v.key[i], &dt, 8);
    double a0 = 1.0, a1 = 1.0 * dt, a2 = (1.0 * dt) * dt;
    r0 += y * a0;
    r1 += y * a1;
    if (N == 3) r2 += y * a2;
  }
  for (int i = m; i < fit_key_max; ++i) v.key[i] = 0;
  w.rhs[0] = r0, w.rhs[1] = r1;
  if (N == 3) w.rhs[2] = r2;
}

template <int N>
void rhs_of(fit_work& w, window& v, const link_state& k, int nwin, int istart) {
  int m = nwin - istart;
  if (N == 3 && m == 7) return window_rhs<N, 7>(w, v, k, istart, m);
  if (N == 3 && m == 6) return window_rhs<N, 6>(w, v, k, istart, m);
  if (N == 2 && m == 3) return window_rhs<N, 3>(w, v, k, istart, m);
  if (N == 2 && m == 2) return window_rhs<N, 2>(w, v, k, istart, m);
  window_rhs<N, 0>(w, v, k, istart, m);
}

// The coefficients from the inverse, and the polynomial at the current
// epoch, the constant term first, each power as power() forms it.
// The product is asked for as x := A rhs + 1 x on an x of zeros: the
// library then takes the same steps from the same zeros as for beta = 0,
// without clearing x itself first.
void predict(fit_work& w, const double* inverse, const link_state& k, int n) {
  const double one = 1.0;
  const int inc = 1;
  for (int i = 0; i < n; ++i) w.x[i] = 0.0;
  dspmv_("U", &n, &one, inverse, w.rhs, &inc, &one, w.x, &inc, 1);
  w.inv = inverse;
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
  const int istart = k.ipend == 1 ? 2 : 1;
  if ((n == 3 || n == 2) && nwin - istart >= 1 && nwin - istart <= fit_key_max) {
    window v;
    const uint32_t shape = static_cast<uint32_t>(n | istart << 8 | nwin << 16);
    if (n == 3) {
      rhs_of<3>(w, v, k, nwin, istart);
      predict(w, inverse_of(w, v, n, shape, parabola_matrix), k, n);
    } else {
      rhs_of<2>(w, v, k, nwin, istart);
      predict(w, inverse_of(w, v, n, shape, line_matrix), k, n);
    }
    return;
  }
  general_sums(w, k, n, nwin, istart);
  factorise(w, n);
  predict(w, w.va, k, n);
}

void predict_xion_general(fit_work& w, const link_state& k, int32_t ndeg, int32_t nwin) {
  const int n = ndeg + 1;
  general_sums(w, k, n, nwin, k.ipend == 1 ? 2 : 1);
  factorise(w, n);
  predict(w, w.va, k, n);
}

}  // namespace vantry
