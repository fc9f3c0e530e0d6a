// The values intake forms for one record, read by the later stages of it.
#pragma once

#include <cstdint>

namespace vantry {

// Limits chosen afresh for every record from its station name.
struct epoch_limits {
  double dmax_gf;   // m: largest change of the geometry-free phase between epochs
  double dmax_xi;   // m: largest prediction residual of the geometry-free phase
  double x1_times;  // factor on the fit's constant term
  double s_wide;    // m: wide-lane limit
  double fac_sw;    // factor on the wide-lane limits
};

struct epoch {
  double f1, f2;  // Hz: frequency pair of the record
  double tobs;    // s since 0 h of the day origin
  double xi;      // m: geometry-free phase l1 - l2
  double mw;      // m: Melbourne-Wuebbena combination
  epoch_limits lim;
};

// The day of year of the run's first record: all epoch times count from it.
struct day_origin {
  int32_t iday0 = 0;
  bool set = false;
};

}  // namespace vantry
