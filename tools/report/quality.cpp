#include "quality.h"

#include <cmath>
#include <cstring>

#include "records.h"
#include "systems.h"

namespace report {

namespace {

constexpr double mp_slip = 10;        // m: a step of the multipath this large (beyond any code noise) is a slip
constexpr double mp_arc_gap = 120;    // s: a gap this long ends a multipath arc
constexpr double mp_gf_slip = 0.1;    // m: a geometry-free step this far off its course is a cycle slip

// A satellite's position at a GPS time, once per epoch for all stations.
bool sat_at(run& r, char sys, int prn, double t_gps, double xyz[3]) {
  auto& c = r.sat_cache[{sys, prn}];
  if (c.second.size() == 3 && c.first == t_gps) {
    std::memcpy(xyz, c.second.data(), sizeof(double) * 3);
    return true;
  }
  if (!satellite_position(*r.eph, sys, prn, t_gps, xyz)) return false;
  c.first = t_gps;
  c.second.assign(xyz, xyz + 3);
  return true;
}

}  // namespace

// The frequencies of a record's signal code (G12, E15), false when its
// band digits name no pair.
bool code_freqs(const char code[3], double& f1, double& f2) {
  f1 = stage::band_freq[code[1] >= '1' && code[1] <= '8' ? code[1] - '0' : 0];
  f2 = stage::band_freq[code[2] >= '1' && code[2] <= '8' ? code[2] - '0' : 0];
  return f1 > 0 && f2 > 0 && f1 != f2;
}

int band_of(double el) { return el < 0 ? 0 : el >= 90 ? nbands - 1 : static_cast<int>(el / 10); }

bool geometry_system(char sys) { return sys == 'G' || sys == 'E' || sys == 'J' || sys == 'C'; }

double origin_gps(const run& r) { return static_cast<double>(stage::days_since_1980(r.year, r.doy0)) * 86400.0; }

// Close a row's multipath arc: each deviation from the arc's mean, squared.
void close_mp_arc(row& w) {
  if (!w.mp_open) return;
  w.mp_open = false;
  const mp_sums& a = w.mp_arc;
  if (a.n < 2) return;  // one epoch has no mean to remove
  double m1 = a.s1 / a.n, m2 = a.s2 / a.n;
  auto fold = [&](mp_totals& t, const mp_sums& b) {
    t.n += b.n;
    t.m1 += b.q1 - 2 * m1 * b.s1 + b.n * m1 * m1;
    t.m2 += b.q2 - 2 * m2 * b.s2 + b.n * m2 * m2;
  };
  fold(w.mp, a);
  for (int b = 0; b < nbands; ++b) fold(w.mp_bands[b], w.mp_arc_bands[b]);
  ++w.mp_arcs;
}

// The code multipath of a record, into its row's arc: MP1 and MP2 from one
// code and both phases (ionosphere-free), up to the arc's ambiguity and
// the codes' biases, which the arc's mean takes away.
bool take_multipath(row& w, const vantry::obs_record& rec, double t, int band, long tag, double f1, double f2,
                    double& mp1, double& mp2) {
  double a = (f1 / f2) * (f1 / f2);
  mp1 = rec.p1 - (1 + 2 / (a - 1)) * rec.l1 + (2 / (a - 1)) * rec.l2;
  mp2 = rec.p2 - (2 * a / (a - 1)) * rec.l1 + (2 * a / (a - 1) - 1) * rec.l2;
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
    w.mp_ref1 = mp1, w.mp_ref2 = mp2, w.mp_first_t = t;
    w.mp_arc = mp_sums{};
    for (mp_sums& b : w.mp_arc_bands) b = mp_sums{};
  }
  w.mp_last1 = mp1, w.mp_last2 = mp2, w.mp_last_t = t, w.mp_tag = tag;
  w.mp_gf0 = new_arc ? gf : w.mp_gf1;
  w.mp_gf1 = gf;
  w.mp_epochs = new_arc ? 1 : w.mp_epochs + 1;
  w.mp_arc.add(mp1 - w.mp_ref1, mp2 - w.mp_ref2);
  if (band >= 0) w.mp_arc_bands[band].add(mp1 - w.mp_ref1, mp2 - w.mp_ref2);
  return true;
}

void split_mp_arc(row& w, double t) {
  if (!w.mp_open || !(t > w.mp_first_t) || t > w.mp_last_t) return;
  size_t n = w.hist.size(), first = n < hist_cap ? 0 : w.hist_next;
  size_t k0 = n;  // the first kept epoch from t on
  for (size_t k = 0; k < n && k0 == n; ++k)
    if (static_cast<double>(w.hist[(first + k) % n].t) >= t) k0 = k;
  if (k0 == n || (k0 == 0 && n == hist_cap)) return;  // the ring no longer reaches back to t
  auto later = [&](auto each) {
    for (size_t k = k0; k < n; ++k) {
      const hist_point& h = w.hist[(first + k) % n];
      if (h.in_mp && static_cast<double>(h.t) >= w.mp_first_t) each(h);
    }
  };
  auto remove = [](mp_sums& m, double d1, double d2) {
    m.n -= 1, m.s1 -= d1, m.q1 -= d1 * d1, m.s2 -= d2, m.q2 -= d2 * d2;
  };
  double ref1 = w.mp_ref1, ref2 = w.mp_ref2;
  later([&](const hist_point& h) {
    remove(w.mp_arc, h.mp1 - ref1, h.mp2 - ref2);
    if (h.band >= 0) remove(w.mp_arc_bands[h.band], h.mp1 - ref1, h.mp2 - ref2);
  });
  close_mp_arc(w);
  w.mp_open = true;
  w.mp_arc = mp_sums{};
  for (mp_sums& b : w.mp_arc_bands) b = mp_sums{};
  bool first_one = true;
  later([&](const hist_point& h) {
    if (first_one) w.mp_ref1 = h.mp1, w.mp_ref2 = h.mp2, w.mp_first_t = static_cast<double>(h.t), first_one = false;
    w.mp_arc.add(h.mp1 - w.mp_ref1, h.mp2 - w.mp_ref2);
    if (h.band >= 0) w.mp_arc_bands[h.band].add(h.mp1 - w.mp_ref1, h.mp2 - w.mp_ref2);
  });
  if (first_one) w.mp_open = false;  // nothing of the arc from t on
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

bool look_angles(run& r, const std::string& sta, char sys, int prn, double tobs, double& az, double& el) {
  if (!r.eph || !r.origin_known) return false;
  auto p = r.positions.find(sta);
  if (p == r.positions.end()) return false;
  double xyz[3];
  if (!sat_at(r, sys, prn, origin_gps(r) + tobs, xyz)) return false;
  azimuth_elevation(p->second.data(), xyz, az, el);
  return true;
}

void count_expected(run& r) {
  if (!r.eph || !r.origin_known) return;
  // every station with a position and records, over its own span, at its step
  std::map<std::string, std::pair<double, double>> span;  // station -> first, last epoch
  std::map<std::string, double> step;
  std::map<std::string, std::string> systems;
  for (auto& [k, w] : r.rows) {
    if (!w.any_in || !r.positions.count(w.sta) || !geometry_system(w.sys)) continue;
    auto [it, fresh] = span.try_emplace(w.sta, w.first_in_t, w.last_in_t);
    if (!fresh) {
      it->second.first = std::min(it->second.first, w.first_in_t);
      it->second.second = std::max(it->second.second, w.last_in_t);
    }
    if (w.min_step > 0 && (!step.count(w.sta) || w.min_step < step[w.sta])) step[w.sta] = w.min_step;
    if (systems[w.sta].find(w.sys) == std::string::npos) systems[w.sta] += w.sys;
  }
  for (auto& [sta, sp] : span) {
    double dt = step.count(sta) ? step[sta] : 30;
    double sample = std::max(dt, 30.0);  // sampled every 30 s at least, each sample standing for sample/dt epochs
    for (auto& [sat, list] : r.eph->by_sat) {
      if (systems[sta].find(sat.first) == std::string::npos) continue;
      long expected = 0;
      for (double t = sp.first; t <= sp.second; t += sample) {
        double az, el;
        if (look_angles(r, sta, sat.first, sat.second, t, az, el) && el > r.mask)
          expected += static_cast<long>(std::lround(sample / dt));
      }
      if (expected == 0) continue;
      row_of(r, sta, sat.first, sat.second).expected = expected;
    }
  }
}

}  // namespace report
