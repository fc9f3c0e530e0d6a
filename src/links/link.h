// The state of one link (a station observing a satellite) and its arcs.
#pragma once

#include <cstdint>

#include "links/stations.h"

namespace vantry {

constexpr int hist_slots = 20;                      // history capacity; the window uses slots 1..nwin
constexpr double sw_restart = 0.20000000298023224;  // m^2: 0.2 held in single precision

struct link_state {
  int32_t nobs = 0;        // epochs counted into the current arc
  int32_t narc = 0;        // arc restarts so far; the arc number is narc + 1
  int32_t iarc = 0;        // upstream arc tag of the last processed record
  int32_t ipend = 0;       // 1 while a jump awaits confirmation
  double pend_resid = 0;   // m: the held epoch's signed residual from the window's polynomial
  int32_t n1 = 0, n2 = 0;  // cycles removed from each phase on output
  // why the arc restarted after the link's last epoch, when a confirmed or
  // a wide-lane jump restarted it there (arc_cause bits; the break tests
  // at intake give their own)
  int32_t ncause = 0;
  double xcyc1 = 0, xcyc2 = 0;       // m: phase minus code at the arc's last levelling epoch
  double xw = 0;                     // m: running mean of the Melbourne-Wuebbena combination
  double sw = sw_restart;            // m^2: its running mean square deviation
  double xw_50 = 0;                  // m: slow average of the combination
  double t0[hist_slots + 1] = {};    // s: epoch times, slot 1 the most recent
  double xion[hist_slots + 1] = {};  // m: geometry-free phase of the same epochs
};

struct link_table {
  link_state rec[max_stations + 1][max_prn + 1];
};

void clear_links(link_table& lt);

inline link_state& link_at(link_table& lt, int32_t ista, int32_t iprn) { return lt.rec[ista][iprn]; }

// Add one to a counter without ever overflowing it.
inline int32_t count_up(int32_t n) { return n == INT32_MAX ? n : n + 1; }

// Restart the arc on a gap, a geometry-free jump or a new upstream tag.
void restart_break(link_state& k, int32_t iarc_in);
// Restart the arc after a confirmed jump.
void restart_jump(link_state& k, double tobs, double mw);
// Restart the arc after a very large wide-lane jump; a pending jump stays pending.
void restart_silent(link_state& k, double tobs, double mw);
// Move the window history down by one slot.
void advance_history(link_state& k, int32_t nwin);

}  // namespace vantry
