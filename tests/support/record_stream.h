// A smooth dual-frequency arc of one link, with events laid on top.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "io/record.h"
#include "support/harness.h"

namespace vantry::test {

constexpr double f1g = 1575420000.0, f2g = 1227600000.0;
constexpr double lam1 = 299792458.0 / f1g, lam2 = 299792458.0 / f2g;

struct arc_model {
  double step = 30;           // s between epochs
  double n1 = 5, n2 = 3;      // cycles of ambiguity
  double iono_rate = 0.0001;  // m/s of ionospheric drift on L1
  double iono_curve = 0;      // m/s^2
};

// Epoch i of the arc: geometry, ionosphere delaying the codes and advancing
// the phases, ambiguities in the phases.
inline obs_record arc_epoch(const arc_model& m, int i, const char* sta = "abcd", const char* code = "G12",
                            int prn = 7) {
  double t = i * m.step;
  double r = 22000000 + 500 * t;
  double g = (f1g / f2g) * (f1g / f2g);
  double ion = 3 + m.iono_rate * t + m.iono_curve * t * t;
  obs_record rec = make_rec(sta, code, prn, static_cast<int>(t), r - ion + m.n1 * lam1, r - ion * g + m.n2 * lam2,
                            r + ion, r + ion * g);
  return rec;
}

// A record as one input line.
inline std::string record_line(const obs_record& r) {
  char b[256];
  snprintf(b, sizeof b, "%d %d %d %.4s %.3s %d %.6f %.6f %.6f %.6f %d 0 0 0 0\n", r.iyy, r.idoy, r.isod, r.sta, r.code,
           r.iprn, r.l1, r.l2, r.p1, r.p2, r.iarc_in);
  return b;
}

}  // namespace vantry::test
