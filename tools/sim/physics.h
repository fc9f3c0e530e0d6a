// Physics of the simulated observations: satellite passes, range,
// troposphere, ionosphere, noise.
#pragma once

#include <cmath>
#include <cstdint>

#include "main/rules.h"

namespace sim {

constexpr double c_light = vantry::c_light;  // m/s
constexpr double earth_radius = 6371000.0;   // m
constexpr double pi = 3.14159265358979323846;

// xoshiro256** seeded by splitmix64: fast, and the same stream everywhere.
struct rng {
  uint64_t s[4];
  explicit rng(uint64_t seed);
  uint64_t next();
  double uniform();                       // [0, 1)
  double gauss();                         // standard normal
  int64_t range(int64_t lo, int64_t hi);  // inclusive
  bool has_spare = false;
  double spare = 0;
};

// One satellite seen from one station: passes that repeat with the orbit.
struct pass_geometry {
  double period;      // s: time between rises
  double phase;       // s: shift of the pass pattern
  double elmax;       // rad: highest elevation of a pass
  double altitude;    // m: orbit height above the surface
  double iono_phase;  // rad: spatial pattern of the ionosphere along the pass
};

// Elevation (rad) at time t; below the mask when the satellite is not up.
double elevation(const pass_geometry& g, double t);

// Distance from the station to the satellite at elevation el.
double geometric_range(double el, double altitude);

// Tropospheric delay: 2.4 m in the zenith, mapped by elevation.
double troposphere(double el);

// Ionospheric delay on the first frequency: a day-time bulge of a few metres
// in the vertical, mapped by the slant through a shell at 350 km.
double iono_first(double t, double el, double iono_phase, double activity = 0);

}  // namespace sim
