#include "spp.h"

#include <cmath>
#include <cstddef>

extern "C" {
// LAPACK: the Cholesky solution of a symmetric positive definite system
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
            int* info, std::size_t uplo_len);
}

namespace report {

namespace {

constexpr double c_light = 299792458.0;
constexpr double earth_rate = 7.2921151467e-5;  // rad/s, WGS84
constexpr double rel_f = -4.442807633e-10;      // s/sqrt(m): -2 sqrt(mu) / c^2, the clock's relativistic term
constexpr double pi = 3.14159265358979323846;
constexpr int max_iterations = 10;

// The user range accuracy a receiver assumes for a broadcast value: the
// upper edge of its class (the classes of the GPS interface document).
double ura_class(double ura) {
  constexpr double edges[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
  for (double e : edges)
    if (ura <= e) return e;
  return 6144;
}

// The variance (m^2) of an ionosphere-free code at an elevation (rad): the
// code's noise, growing low down, three times over in the combination; the
// orbit and clock's accuracy; the troposphere model's error.
double code_variance(double el, double ura) {
  double s = std::sin(el);
  double noise = 0.3 * 0.3 + 0.3 * 0.3 / (s * s);
  double trop = 0.3 / (s + 0.1);
  double u = ura_class(ura);
  return 9 * noise + u * u + 0.3 * 0.3 + trop * trop;
}

// The upper 0.1 % point of the chi-square distribution with k degrees of
// freedom (Wilson and Hilferty's cube).
double chi2_limit(int k) {
  double a = 2.0 / (9.0 * k), z = 3.090232;
  double c = 1 - a + z * std::sqrt(a);
  return k * c * c * c;
}

}  // namespace

double tropo_delay(double lat, double height, double el) {
  if (height < -100 || height > 1e4 || el <= 0) return 0;
  double h = height < 0 ? 0 : height;
  double pressure = 1013.25 * std::pow(1 - 2.2557e-5 * h, 5.2568);
  double temp = 15.0 - 6.5e-3 * h + 273.16;
  double e = 6.108 * 0.7 * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
  double z = pi / 2 - el;
  double dry = 0.0022768 * pressure / (1 - 0.00266 * std::cos(2 * lat) - 0.00028 * h / 1e3) / std::cos(z);
  double wet = 0.002277 * (1255.0 / temp + 0.05) * e / std::cos(z);
  return dry + wet;
}

bool solve_epoch(const ephemerides& eph, double mask, double t_gps, const spp_obs* sats, int n, double x[4],
                 int& used) {
  // each satellite where and when it sent the signal: the time follows from
  // its own pseudorange, the same in every turn of the fit
  struct sent {
    double rs[3], dts, ura, pc;
  } at[spp_max_sats];
  int m = 0;
  for (int k = 0; k < n && m < spp_max_sats; ++k) {
    double tx = t_gps - sats[k].pc / c_light;  // when the signal left, by the receiver's clock
    const ephemeris* e = ephemeris_at(eph, 'G', sats[k].prn, tx);
    if (!e || !e->healthy) continue;
    sent& a = at[m];
    double ek = 0;
    a.dts = clock_offset(*e, tx);
    position_from(*e, tx - a.dts, a.rs, &ek);
    a.dts += rel_f * e->e * e->sqrt_a * std::sin(ek);
    a.ura = e->ura, a.pc = sats[k].pc;
    ++m;
  }
  double mask_rad = mask * pi / 180;
  for (int iter = 0; iter < max_iterations; ++iter) {
    double nm[16] = {}, rhs[4] = {}, vv = 0;
    // the look angles and troposphere once the solution stands on the Earth
    bool on_earth = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) > 6.0e6;
    station_frame f{};
    if (on_earth) f = frame_of(x);
    used = 0;
    for (int k = 0; k < m; ++k) {
      const sent& a = at[k];
      const double* rs = a.rs;
      double d[3] = {rs[0] - x[0], rs[1] - x[1], rs[2] - x[2]};
      double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (!std::isfinite(range) || range < 1e6) continue;
      // the Earth turns while the signal travels (Sagnac)
      double rho = range + earth_rate * (rs[0] * x[1] - rs[1] * x[0]) / c_light;
      double el = pi / 2, trop = 0;
      if (on_earth) {
        el = std::asin((f.cl * f.co * d[0] + f.cl * f.so * d[1] + f.sl * d[2]) / range);
        if (el < mask_rad) continue;
        trop = tropo_delay(f.lat, f.height, el);
      }
      double v = a.pc - (rho + x[3] - c_light * a.dts + trop);
      double w = 1 / code_variance(el, a.ura);
      double h[4] = {-d[0] / range, -d[1] / range, -d[2] / range, 1};
      for (int i = 0; i < 4; ++i) {
        rhs[i] += w * h[i] * v;
        for (int j = 0; j < 4; ++j) nm[i + 4 * j] += w * h[i] * h[j];
      }
      vv += w * v * v;
      ++used;
    }
    if (used < 4) return false;
    int dim = 4, one = 1, info = 0;
    dposv_("U", &dim, &one, nm, &dim, rhs, &dim, &info, 1);
    if (info != 0) return false;
    for (int i = 0; i < 4; ++i) x[i] += rhs[i];
    if (std::sqrt(rhs[0] * rhs[0] + rhs[1] * rhs[1] + rhs[2] * rhs[2] + rhs[3] * rhs[3]) < 1e-4) {
      // converged: the residuals of the last turn (barely moved since) must
      // fit the model, with one satellite to spare
      if (used < spp_min_sats) return false;
      return vv <= chi2_limit(used - 4);
    }
  }
  return false;
}

namespace {

void take_solution(spp_station& s, double t, const double x[4], int used) {
  if (!s.have_ref) {
    s.have_ref = true;
    for (int i = 0; i < 3; ++i) s.ref[i] = x[i];
    station_frame f = frame_of(s.ref);
    s.sin_lat = f.sl, s.cos_lat = f.cl, s.sin_lon = f.so, s.cos_lon = f.co;
  }
  double d[3] = {x[0] - s.ref[0], x[1] - s.ref[1], x[2] - s.ref[2]};
  double enu[3] = {-s.sin_lon * d[0] + s.cos_lon * d[1],
                   -s.sin_lat * s.cos_lon * d[0] - s.sin_lat * s.sin_lon * d[1] + s.cos_lat * d[2],
                   s.cos_lat * s.cos_lon * d[0] + s.cos_lat * s.sin_lon * d[1] + s.sin_lat * d[2]};
  for (int i = 0; i < 3; ++i) s.sum[i] += enu[i], s.sq[i] += enu[i] * enu[i];
  s.sats_sum += used;
  ++s.epochs;
  // the receiver clock against its own course: a jump is a change the
  // rate of the last two solutions does not explain
  double clk = x[3] / c_light;
  if (s.clk_n >= 1 && t - s.clk_t[s.clk_n - 1] > 600) s.clk_n = 0;  // after a long gap, a course anew
  if (s.clk_n == 2) {
    double rate = (s.clk[1] - s.clk[0]) / (s.clk_t[1] - s.clk_t[0]);
    double off = clk - (s.clk[1] + rate * (t - s.clk_t[1]));
    if (std::fabs(off) > clock_jump_limit) {
      ++s.clock_jumps;
      if (std::fabs(off) > std::fabs(s.largest_jump)) s.largest_jump = off;
      s.clk_n = 0;  // the course starts again after the jump
    }
  }
  if (s.clk_n == 2) {
    s.clk_t[0] = s.clk_t[1], s.clk[0] = s.clk[1];
    s.clk_n = 1;
  }
  s.clk_t[s.clk_n] = t, s.clk[s.clk_n] = clk;
  ++s.clk_n;
}

void solve_gathered(spp_station& s, const ephemerides& eph, double mask) {
  if (!s.open || s.n == 0) return;
  double x[4];
  for (int i = 0; i < 4; ++i) x[i] = s.x[i];
  int used = 0;
  if (solve_epoch(eph, mask, s.t_gps, s.sats, s.n, x, used)) {
    for (int i = 0; i < 4; ++i) s.x[i] = x[i];
    s.have_x = true;
    take_solution(s, static_cast<double>(s.t), x, used);
  } else {
    ++s.failed;
  }
}

void start(spp_station& s, const double* ref) {
  if (s.have_x || !ref) return;
  for (int i = 0; i < 3; ++i) s.x[i] = ref[i];
  if (!s.have_ref) {
    s.have_ref = s.ref_given = true;
    for (int i = 0; i < 3; ++i) s.ref[i] = ref[i];
    station_frame f = frame_of(s.ref);
    s.sin_lat = f.sl, s.cos_lat = f.cl, s.sin_lon = f.so, s.cos_lon = f.co;
  }
}

}  // namespace

void take_spp_record(spp_station& s, const ephemerides& eph, double mask, long t, double t_gps, int prn, double pc,
                     const double* ref) {
  if (!std::isfinite(pc) || prn <= 0) return;
  start(s, ref);
  if (s.open && t < s.t) return;  // a record out of order: its epoch is solved
  if (s.open && t > s.t) {
    solve_gathered(s, eph, mask);
    s.open = false;
  }
  if (!s.open) s.open = true, s.t = t, s.t_gps = t_gps, s.n = 0;
  for (int k = 0; k < s.n; ++k)
    if (s.sats[k].prn == prn) return;  // the satellite again in the epoch
  if (s.n < spp_max_sats) s.sats[s.n++] = {prn, pc};
}

void finish_spp(spp_station& s, const ephemerides& eph, double mask) {
  if (s.open) solve_gathered(s, eph, mask);
  s.open = false;
}

spp_summary summary_of(const spp_station& s) {
  spp_summary m;
  m.epochs = s.epochs, m.failed = s.failed, m.ref_given = s.ref_given;
  m.clock_jumps = s.clock_jumps, m.largest_jump = s.largest_jump;
  if (s.epochs == 0) return m;
  m.known = true;
  double n = static_cast<double>(s.epochs);
  m.mean_sats = s.sats_sum / n;
  for (int i = 0; i < 3; ++i) {
    m.enu[i] = s.sum[i] / n;
    double var = s.sq[i] / n - m.enu[i] * m.enu[i];
    m.sd[i] = var > 0 ? std::sqrt(var) : 0;
  }
  double e = m.enu[0], no = m.enu[1], u = m.enu[2];
  m.xyz[0] = s.ref[0] - s.sin_lon * e - s.sin_lat * s.cos_lon * no + s.cos_lat * s.cos_lon * u;
  m.xyz[1] = s.ref[1] + s.cos_lon * e - s.sin_lat * s.sin_lon * no + s.cos_lat * s.sin_lon * u;
  m.xyz[2] = s.ref[2] + s.cos_lat * no + s.sin_lat * u;
  m.offset_3d = std::sqrt(e * e + no * no + u * u);
  return m;
}

}  // namespace report
