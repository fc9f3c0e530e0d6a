#include "detect/intake.h"

#include <cmath>
#include <cstring>

#include "detect/exp.h"
#include "io/eventlog.h"
#include "main/filter.h"

namespace vantry {

constexpr double same_epoch = 0.00001;   // s: closer epoch times are one epoch
constexpr double gap_slack = 0.00001;    // s: allowed beyond the interval before a gap
constexpr double day_seconds = 86400.0;  // s

// Ordinary stations: a tight geometry-free step and a residual limit that
// grows with the interval, from half of 0.08 m towards 0.08 m.
constexpr double dmax_gf_ordinary = 1.0;                  // m
constexpr double dmax_xi_ordinary = 0.07999999821186066;  // m: 0.08 in single precision
constexpr double s_wide_ordinary = 0.800000011920929;     // m: 0.8 in single precision
// "gpsm" and "cham" get relaxed limits.
constexpr double dmax_gf_relaxed = 100.0;  // m
constexpr double dmax_xi_relaxed = 0.08;   // m
constexpr double s_wide_relaxed = 1.0;     // m
constexpr double x1_times_all = 2.0;
constexpr double fac_sw_all = 5.0;

// Halves away from zero, as round() gives them, without the call: within
// the 32-bit range the truncated integer and the fraction left are exact.
int32_t nearest_int(double q) {
  if (std::fabs(q) < 2147483647.0) {  // the usual: the result cannot leave the range
    int64_t i = static_cast<int64_t>(q);
    double frac = q - static_cast<double>(i);
    if (frac >= 0.5)
      ++i;
    else if (frac <= -0.5)
      --i;
    return static_cast<int32_t>(i);
  }
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return INT32_MAX;
  if (q <= -2147483648.0) return INT32_MIN;
  int64_t i = static_cast<int64_t>(q);  // toward zero
  double frac = q - static_cast<double>(i);
  if (frac >= 0.5)
    ++i;
  else if (frac <= -0.5)
    --i;
  if (i > INT32_MAX) return INT32_MAX;
  if (i < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(i);
}

// e is the correctly rounded exponential, so that the limit (printed in
// every jump line, and a threshold) is the same on every machine
double ordinary_residual_limit(double interval) {
  double q = interval / 30;
  double e = exp_rounded(-q);
  return dmax_xi_ordinary / (1 + e);
}

// choose the record's limits from its station name
epoch_limits limits_for(const char* sta, double dmax_xi) {
  if (std::memcmp(sta, "gpsm", 4) == 0 || std::memcmp(sta, "cham", 4) == 0)
    return {dmax_gf_relaxed, dmax_xi_relaxed, x1_times_all, s_wide_relaxed, fac_sw_all};
  return {dmax_gf_ordinary, dmax_xi, x1_times_all, s_wide_ordinary, fac_sw_all};
}

// screen a record and count it into its link's arc, breaking the arc when
// the data show a gap, a geometry-free jump or a new upstream arc
intake_outcome take_epoch(const run_config& cfg, day_origin& day, const filter_sinks& out, const char* stanam,
                          link_state& k, const obs_record& rec, epoch& ep, uint8_t& arc_start) {
  double f1 = ep.f1, f2 = ep.f2;
  double xi = rec.l1 - rec.l2;
  ep.xi = xi;
  ep.mw = melbourne_wubbena(rec.l1, rec.l2, rec.p1, rec.p2, f1, f2);

  if (!day.set) {
    day.iday0 = rec.idoy;
    day.set = true;
  }
  int64_t ddays = static_cast<int64_t>(rec.idoy) - day.iday0;
  ep.tobs = static_cast<double>(ddays) * day_seconds + static_cast<double>(rec.isod);
  ep.lim = limits_for(rec.sta, cfg.dmax_xi_ordinary);

  if (fails_code_check(rec.p1, rec.p2)) return intake_outcome::code_check;
  if (std::fabs(ep.tobs - k.t0[2]) < same_epoch && k.nobs > 0) return intake_outcome::repeat;
  bool first = k.narc == 0 && k.nobs == 0;

  double dt = ep.tobs - k.t0[1];
  double dxi = std::fabs(xi - k.xion[1]);
  bool gap = dt > cfg.interval + gap_slack && k.nobs > 0;
  bool jump = dxi > ep.lim.dmax_gf && k.nobs > 0;
  bool new_tag = k.iarc != rec.iarc_in;
  uint8_t cause = 0;
  if (gap || jump || new_tag) {
    cause = static_cast<uint8_t>((gap ? arc_gap : 0) | (jump ? arc_step : 0) | (new_tag ? arc_tag : 0));
    restart_break(k, rec.iarc_in);
    log_break(out, ep.tobs, stanam, rec.iprn, dt, k.nobs, dxi, ep.lim.dmax_gf, k.iarc, rec.iarc_in);
  }

  // the phase-minus-code of the arc's (nwin-1)-th epoch fixes the whole
  // cycles that level the phases to the code for the rest of the arc
  if (k.nobs < cfg.nwin - 1) {
    k.xcyc1 = rec.l1 - rec.p1;
    k.xcyc2 = rec.l2 - rec.p2;
  } else {
    k.n1 = nearest_int(k.xcyc1 / (c_light / f1));
    k.n2 = nearest_int(k.xcyc2 / (c_light / f2));
  }

  arc_start = 0;
  if (k.nobs == 0) {  // the arc's first epoch
    arc_start = static_cast<uint8_t>(cause | (first ? arc_first : 0) | k.ncause);
    k.ncause = 0;
  }
  k.nobs = count_up(k.nobs);
  k.t0[1] = ep.tobs;
  k.xion[1] = xi;
  return k.nobs >= cfg.nwin ? intake_outcome::window : intake_outcome::no_window;
}

}  // namespace vantry
