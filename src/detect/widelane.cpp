#include "detect/widelane.h"

#include <cmath>

namespace vantry {

constexpr double silent_scatter = 10.0;  // of s_wide: restart when the scatter is small
constexpr double silent_always = 20.0;   // of s_wide: restart whatever the scatter
constexpr int32_t slow_from = 49;        // epochs during which xw_50 follows xw

// The Melbourne-Wuebbena combination is free of geometry and ionosphere and
// stays flat along an arc up to code noise; its running mean and mean square
// deviation judge the next epochs.  An epoch far outside them means the
// ambiguities changed: the arc restarts without a log line.  The statistics
// hold still while a jump is pending, so the held epoch never enters them.
void update_wide_lane(link_state& k, const epoch& ep, int32_t nwin) {
  double mw = ep.mw;
  double s_wide = ep.lim.s_wide;
  double dmw = std::fabs(mw - k.xw);
  if (k.nobs > 2 && ((dmw > silent_scatter * s_wide && s_wide > k.sw) || dmw > silent_always * s_wide))
    restart_silent(k, ep.tobs, mw);

  if (k.nobs > 0) {
    double xw_prev = k.nobs == 1 ? mw : k.xw;
    if (k.ipend != 1) {
      double n = static_cast<double>(k.nobs);
      k.xw = (mw - k.xw) / n + k.xw;
      k.sw = ((mw - xw_prev) * (mw - xw_prev) - k.sw) / n + k.sw;
      if (k.nobs <= slow_from)
        k.xw_50 = k.xw;
      else
        k.xw_50 = (9.0 * k.xw_50 + mw) / 10.0;
    }
  }
  advance_history(k, nwin);
}

}  // namespace vantry
