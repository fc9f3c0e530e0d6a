#include "links/link.h"

#include "main/filter.h"

namespace vantry {

void clear_links(link_table& lt) {
  for (auto& row : lt.rec)
    for (auto& k : row) k = link_state{};
}

// A break keeps the pending flag, the statistics and the levelling values:
// the old arc's wide-lane mean still judges a jump held before the break.
void restart_break(link_state& k, int32_t iarc_in) {
  k.nobs = 0;
  k.narc = count_up(k.narc);
  k.iarc = iarc_in;
}

// the restart shared by a confirmed jump and a silent one
static void restart_at(link_state& k, double tobs, double mw) {
  k.t0[1] = tobs;
  k.nobs = 0;
  k.xcyc1 = 0;
  k.xcyc2 = 0;
  k.narc = count_up(k.narc);
  k.sw = sw_restart;
  k.xw = mw;
}

void restart_jump(link_state& k, double tobs, double mw) {
  restart_at(k, tobs, mw);
  k.ipend = 0;
  k.ncause = arc_confirmed;
}

void restart_silent(link_state& k, double tobs, double mw) {
  restart_at(k, tobs, mw);
  k.ncause = arc_wide_lane;
}

// every value one slot down, up to slot nwin; after this, slots 1 and 2
// both hold the epoch just processed
template <int32_t N>
static void shift_down(link_state& k) {
  for (int32_t l = N; l >= 2; --l) {
    k.t0[l] = k.t0[l - 1];
    k.xion[l] = k.xion[l - 1];
  }
}

void advance_history(link_state& k, int32_t nwin) {
  if (nwin == 8) return shift_down<8>(k);  // the window lengths that exist, unrolled
  if (nwin == 4) return shift_down<4>(k);
  for (int32_t l = nwin; l >= 2; --l) {
    k.t0[l] = k.t0[l - 1];
    k.xion[l] = k.xion[l - 1];
  }
}

}  // namespace vantry
