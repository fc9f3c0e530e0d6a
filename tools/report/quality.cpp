#include "quality.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "records.h"
#include "systems.h"

namespace report {

namespace {

constexpr double mp_slip = 5;       // m: a step of the multipath this large (beyond a code's noise) is a slip
constexpr double mp_arc_gap = 120;  // s: a gap this long ends a multipath arc
constexpr double mp_gf_slip = 0.1;  // m: a geometry-free step this far off its course is a cycle slip

// A satellite's position at a GPS time, once per epoch for all stations
// (and once its absence).
bool sat_at(run& r, char sys, int prn, double t_gps, double xyz[3]) {
  int k = sys == 'G' ? 0 : sys == 'E' ? 1 : sys == 'J' ? 2 : sys == 'C' ? 3 : -1;
  if (k < 0 || prn < 0 || prn >= 100) return satellite_position(*r.geo.eph, sys, prn, t_gps, xyz);
  run_geometry::sat_slot& c = r.geo.sat_cache[k][prn];
  if (c.t != t_gps) {
    c.t = t_gps;
    c.ok = satellite_position(*r.geo.eph, sys, prn, t_gps, c.xyz);
  }
  std::memcpy(xyz, c.xyz, sizeof c.xyz);
  return c.ok;
}

// The place of a station with a position, its frame made once.
const station_frame* frame_for(run& r, const std::string& sta) {
  auto f = r.geo.frames.find(sta);
  if (f != r.geo.frames.end()) return &f->second;
  auto p = r.geo.positions.find(sta);
  if (p == r.geo.positions.end()) return nullptr;
  return &r.geo.frames.emplace(sta, frame_of(p->second.data())).first->second;
}

}  // namespace

// The frequencies of a record's signal code (G12, E15), false when its
// band digits name no pair.
bool code_freqs(const char code[3], double& f1, double& f2) {
  f1 = stage::band_freq[code[1] >= '1' && code[1] <= '8' ? code[1] - '0' : 0];
  f2 = stage::band_freq[code[2] >= '1' && code[2] <= '8' ? code[2] - '0' : 0];
  return f1 > 0 && f2 > 0 && f1 != f2;
}

int band_of(double el) { return !(el >= 0) ? 0 : el >= 90 ? nbands - 1 : static_cast<int>(el / 10); }

bool geometry_system(char sys) { return sys == 'G' || sys == 'E' || sys == 'J' || sys == 'C'; }

double origin_gps(const run& r) { return r.timing.origin_s_gps; }

// ---- code multipath about a moving average ----
//
// Each epoch's MP1 and MP2 less the mean of the arc's epochs within half a
// window on either side. An epoch is counted once the window after it has
// come and a slip vantry finds in it has had time to be settled (the log
// is read behind the input): a slip ends the arc where it happened, so no
// window reaches across one.

namespace {

long ring_at(long i) { return i % row::ma_ring; }

// An epoch's deviation from its window's mean into the row's sums.
void ma_emit(row& w, long i) {
  constexpr long min_window = 10;
  // the window within the arc's first epoch and what the ring still holds
  long at = ring_at(i), lo = std::max({0L, w.ma_n - row::ma_ring, i - row::ma_half}),
       hi = std::min(w.ma_n - 1, i + row::ma_half);
  double s1 = 0, s2 = 0, n = 0;
  for (long k = lo; k <= hi; ++k) {
    long q = ring_at(k);
    if (w.ma_arc[q] != w.ma_arc[at]) continue;
    s1 += w.ma1[q], s2 += w.ma2[q], n += 1;
  }
  if (n < min_window) return;
  double d1 = w.ma1[at] - s1 / n, d2 = w.ma2[at] - s2 / n;
  w.mp.n += 1, w.mp.m1 += d1 * d1, w.mp.m2 += d2 * d2;
  if (w.ma_band[at] >= 0) {
    mp_totals& b = w.mp_bands[w.ma_band[at]];
    b.n += 1, b.m1 += d1 * d1, b.m2 += d2 * d2;
  }
  snr_bin* bin = &time_bin(w, w.ma_t[at]);  // its quarter hour
  ++bin->mp_n, bin->mp_q1 += d1 * d1, bin->mp_q2 += d2 * d2;
}

// How many epochs an epoch waits to be counted: its half window, and the
// input's lead over the log (in the row's steps) with some to spare.
long ma_lag(const row& w, long input_lead) {
  long step = w.min_step > 0 ? static_cast<long>(w.min_step) : 1;
  return std::min<long>(row::ma_ring - row::ma_half - 1, row::ma_half + 1 + input_lead / step + 5);
}

}  // namespace

snr_bin& time_bin(row& w, double t) {
  auto b = static_cast<int32_t>(std::floor(t / 900));
  if (w.snr_time.empty() || w.snr_time.back().bin < b) w.snr_time.push_back({b, 0, 0});
  auto bin = std::prev(w.snr_time.end());
  if (bin->bin != b)  // an earlier quarter hour: found, or put in its place
    bin = std::lower_bound(w.snr_time.begin(), w.snr_time.end(), b,
                           [](const snr_bin& x, int32_t k) { return x.bin < k; });
  if (bin == w.snr_time.end() || bin->bin != b) bin = w.snr_time.insert(bin, snr_bin{b, 0, 0});
  return *bin;
}

void close_mp_arc(row& w) {
  while (w.ma_emitted < w.ma_n) ma_emit(w, w.ma_emitted++);
  w.mp_open = false;
  ++w.ma_arc_now;
}

// The code multipath of a record, into its row's arc: MP1 and MP2 from one
// code and both phases (ionosphere-free), up to the arc's ambiguity and
// the codes' biases, which the moving average takes away.
bool take_multipath(row& w, const vantry::obs_record& rec, double t, int band, long tag, double f1, double f2,
                    long input_lead) {
  double a = (f1 / f2) * (f1 / f2);
  double mp1 = rec.p1 - (1 + 2 / (a - 1)) * rec.l1 + (2 / (a - 1)) * rec.l2;
  double mp2 = rec.p2 - (2 * a / (a - 1)) * rec.l1 + (2 * a / (a - 1) - 1) * rec.l2;
  double gf = rec.l1 - rec.l2;
  if (!std::isfinite(mp1) || !std::isfinite(mp2) || !std::isfinite(gf)) return false;
  if (w.mp_open && t == w.mp_last_t) return false;  // the epoch again: counted once
  // a slip moves the geometry-free phase by lambda1 N1 - lambda2 N2 at once,
  // where the ionosphere drifts smoothly: against its course so far
  double gf_pred = w.mp_epochs >= 2 ? 2 * w.mp_gf1 - w.mp_gf0 : w.mp_gf1;
  bool new_arc = !w.mp_open || t - w.mp_last_t > mp_arc_gap || t < w.mp_last_t || tag != w.mp_tag ||
                 std::fabs(mp1 - w.mp_last1) > mp_slip || std::fabs(mp2 - w.mp_last2) > mp_slip ||
                 std::fabs(gf - gf_pred) > mp_gf_slip;
  if (new_arc) {
    close_mp_arc(w);
    w.mp_open = true;
    w.mp_ref1 = mp1, w.mp_ref2 = mp2;  // float deviations from the arc's first keep their millimetres
  }
  w.mp_last1 = mp1, w.mp_last2 = mp2, w.mp_last_t = t, w.mp_tag = tag;
  w.mp_gf0 = new_arc ? gf : w.mp_gf1;
  w.mp_gf1 = gf;
  w.mp_epochs = new_arc ? 1 : w.mp_epochs + 1;
  long j = w.ma_n++;
  long at = ring_at(j);
  w.ma1[at] = static_cast<float>(mp1 - w.mp_ref1), w.ma2[at] = static_cast<float>(mp2 - w.mp_ref2);
  w.ma_t[at] = static_cast<int32_t>(t), w.ma_band[at] = static_cast<int8_t>(band), w.ma_arc[at] = w.ma_arc_now;
  long lag = ma_lag(w, input_lead);
  while (w.ma_emitted <= j - lag) ma_emit(w, w.ma_emitted++);
  return true;
}

void split_mp_arc(row& w, double t) {
  if (!w.mp_open) return;
  // the epochs from t on not yet counted begin an arc of their own; the
  // deviations keep their reference (a window takes its own mean)
  long first = std::max(w.ma_emitted, w.ma_n - row::ma_ring);
  bool any = false;
  int32_t now = w.ma_arc_now;
  for (long k = first; k < w.ma_n; ++k) {
    long q = ring_at(k);
    if (w.ma_arc[q] == now && static_cast<double>(w.ma_t[q]) >= t) w.ma_arc[q] = now + 1, any = true;
  }
  if (any) ++w.ma_arc_now;
}

void take_track(row& w, double t, double az, double el, bool starts) {
  if (!w.track.empty() && !starts) {
    const track_point& p = w.track.back();
    double daz = std::fabs(az - p.az);
    if (daz > 180) daz = 360 - daz;
    if (daz < 2 && std::fabs(el - p.el) < 1 && t - p.t < 900) return;
  }
  if (w.track.size() < max_track_per_row)
    w.track.push_back({static_cast<float>(t), static_cast<float>(az), static_cast<float>(el), starts});
}

bool sky_class(run& r, row& w, double tobs, int& band, bool& above) {
  // a satellite's elevation changes by 0.02 degrees a second at most (a
  // medium orbit's at the zenith, with the Earth's turn): while it cannot
  // have crossed a band's edge or the mask since the last one worked out,
  // within five minutes (an ephemeris may end), that one tells
  constexpr double max_rate = 0.02;
  double dt = std::fabs(tobs - w.el_t);
  if (w.el_known && dt * max_rate < w.el_margin && dt < 300) {
    band = w.el_band, above = w.el_above;
    return true;
  }
  double el;
  if (!look_angles(r, w, tobs, nullptr, el)) return false;
  band = band_of(el), above = el > r.geo.mask;
  double lower = band == 0 ? 1e9 : el - band * 10.0, upper = band == nbands - 1 ? 1e9 : (band + 1) * 10.0 - el;
  w.el_known = true, w.el_t = tobs, w.el_band = band, w.el_above = above;
  w.el_margin = std::min({lower, upper, std::fabs(el - r.geo.mask)});
  return true;
}

bool look_angles(run& r, const std::string& sta, char sys, int prn, double tobs, double& az, double& el) {
  if (!r.geo.eph || !r.timing.origin_known) return false;
  const station_frame* f = frame_for(r, sta);
  double xyz[3];
  if (!f || !sat_at(r, sys, prn, origin_gps(r) + tobs, xyz)) return false;
  azimuth_elevation(*f, xyz, az, el);
  return true;
}

bool look_angles(run& r, row& w, double tobs, double* az, double& el) {
  if (!r.geo.eph || !r.timing.origin_known) return false;
  if (!w.frame_looked_up) w.frame = frame_for(r, w.sta), w.frame_looked_up = true;
  double xyz[3];
  if (!w.frame || !sat_at(r, w.sys, w.prn, r.timing.origin_s_gps + tobs, xyz)) return false;
  if (az)
    azimuth_elevation(*w.frame, xyz, *az, el);
  else
    el = elevation_of(*w.frame, xyz);
  return true;
}

void count_expected(run& r) {
  if (!r.geo.eph || !r.timing.origin_known) return;
  // every station with a position and records, over its own span, at its step
  struct span {
    const station_frame* frame = nullptr;
    double first = 0, last = 0, step = 0;
    unsigned systems = 0;  // a bit per system letter of geometry_system
    std::map<std::pair<char, int>, double> expected;
  };
  auto bit = [](char sys) { return sys == 'G' ? 1u : sys == 'E' ? 2u : sys == 'J' ? 4u : sys == 'C' ? 8u : 0u; };
  std::map<std::string, span> spans;
  for (auto& [k, w] : r.rows) {
    if (!w.any_in || !geometry_system(w.sys)) continue;
    const station_frame* f = frame_for(r, w.sta);
    if (!f) continue;
    auto [it, fresh] = spans.try_emplace(w.sta);
    span& s = it->second;
    if (fresh) s.frame = f, s.first = w.first_in_t, s.last = w.last_in_t;
    s.first = std::min(s.first, w.first_in_t);
    s.last = std::max(s.last, w.last_in_t);
    if (w.min_step > 0 && (s.step == 0 || w.min_step < s.step)) s.step = w.min_step;
    s.systems |= bit(w.sys);
  }
  if (spans.empty()) return;
  // on one grid of 30 s for all stations, so that each satellite's position
  // is worked out once a sample; a sample stands for 30 / step epochs
  constexpr double sample = 30;
  double t0 = 1e300, t1 = -1e300;
  unsigned wanted = 0;
  for (auto& [sta, s] : spans) {
    if (s.step == 0) s.step = sample;
    t0 = std::min(t0, s.first), t1 = std::max(t1, s.last), wanted |= s.systems;
  }
  double sin_mask = std::sin(r.geo.mask * 3.14159265358979323846 / 180);
  // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter): the samples as they have been taken
  for (double t = std::ceil(t0 / sample) * sample; t <= t1; t += sample)
    for (auto& [sat, list] : r.geo.eph->by_sat) {
      if (!(wanted & bit(sat.first))) continue;
      double xyz[3];
      if (!sat_at(r, sat.first, sat.second, r.timing.origin_s_gps + t, xyz)) continue;
      for (auto& [sta, s] : spans) {
        if (t < s.first || t > s.last || !(s.systems & bit(sat.first))) continue;
        const station_frame& f = *s.frame;
        double d[3] = {xyz[0] - f.xyz[0], xyz[1] - f.xyz[1], xyz[2] - f.xyz[2]};
        double up = f.cl * f.co * d[0] + f.cl * f.so * d[1] + f.sl * d[2];
        if (up > sin_mask * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])) s.expected[sat] += sample / s.step;
      }
    }
  for (auto& [sta, s] : spans)
    for (auto& [sat, n] : s.expected)
      if (std::lround(n) > 0) row_of(r, sta, sat.first, sat.second).expected = std::lround(n);
}

}  // namespace report
