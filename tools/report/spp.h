// A station's position from its pseudoranges alone, epoch by epoch: GPS,
// the ionosphere-free combination of the record's two codes, broadcast
// orbits and satellite clocks, a standard troposphere, an elevation mask;
// the day's mean, its scatter, its difference to the position the station
// is said to have, and the receiver clock's jumps.
#pragma once

#include <cstdint>
#include <string>

#include "orbit.h"

namespace report {

constexpr int spp_max_sats = 40;  // GPS satellites of one epoch
constexpr int spp_min_sats = 5;   // one more than the unknowns: a check on the fit
// s: a change of the receiver clock this far off its rate is a jump (300 m
// of range; a free-running oscillator drifts some microseconds in a
// minute, but steadily)
constexpr double clock_jump_limit = 1e-6;

// One satellite of an epoch: its number and ionosphere-free pseudorange (m).
struct spp_obs {
  int prn;
  double pc;
};

struct spp_station {
  // the epoch being gathered
  long t = 0;
  double t_gps = 0;  // the same as seconds since the GPS epoch
  bool open = false;
  int n = 0;
  spp_obs sats[spp_max_sats];
  // the solution so far (ECEF, m; the receiver clock, m), the start of the next
  bool have_x = false;
  double x[4] = {};
  // the day's solutions: sums of the local east, north, up offsets from
  // the reference (the station's given position, else the first solution)
  bool have_ref = false, ref_given = false;
  double ref[3] = {};
  double sin_lat = 0, cos_lat = 0, sin_lon = 0, cos_lon = 0;
  long epochs = 0, failed = 0;  // solved; with too few satellites, or that did not converge
  double sum[3] = {}, sq[3] = {}, sats_sum = 0;
  // the receiver clock: the last two solutions' clock (s) and times
  int clk_n = 0;
  double clk_t[2] = {}, clk[2] = {};
  long clock_jumps = 0;
  double largest_jump = 0;  // s, with its sign
};

// A record's ionosphere-free pseudorange into its station's epoch; the
// epoch before it solved when this one is later.  t_gps: the record's
// epoch as seconds since the GPS epoch; ref: the station's given position,
// or null.
void take_spp_record(spp_station& s, const ephemerides& eph, double mask, long t, double t_gps, int prn, double pc,
                     const double* ref);
// Solve what is gathered (at the end of the input).
void finish_spp(spp_station& s, const ephemerides& eph, double mask);

// The solution of one epoch from its satellites: x (ECEF and clock, m)
// from the start it holds; false when fewer than spp_min_sats are above
// the mask or it does not converge.  used: the satellites taken.
bool solve_epoch(const ephemerides& eph, double mask, double t_gps, const spp_obs* sats, int n, double x[4], int& used);

// The day's figures: mean offset from the reference (east, north, up, m),
// their standard deviations, and the mean position (ECEF).
struct spp_summary {
  bool known = false, ref_given = false;
  long epochs = 0, failed = 0;
  double mean_sats = 0;
  double enu[3] = {}, sd[3] = {}, xyz[3] = {};
  double offset_3d = 0;  // m: the mean's distance from the given position
  long clock_jumps = 0;
  double largest_jump = 0;
};
spp_summary summary_of(const spp_station& s);

// The zenith-mapped delay of a standard atmosphere (Saastamoinen, 15 C and
// 1013.25 hPa at sea level, 70 % humidity) at a latitude (rad), height (m)
// and elevation (rad).
double tropo_delay(double lat, double height, double el);

}  // namespace report
