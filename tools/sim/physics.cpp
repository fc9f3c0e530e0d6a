#include "physics.h"

namespace sim {

namespace {
uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

rng::rng(uint64_t seed) {
  for (auto& v : s) v = splitmix(seed);
}

uint64_t rng::next() {
  uint64_t r = rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return r;
}

double rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double rng::gauss() {
  if (has_spare) {
    has_spare = false;
    return spare;
  }
  double u = uniform(), v = uniform();
  double r = std::sqrt(-2.0 * std::log(1.0 - u));
  spare = r * std::sin(2 * pi * v);
  has_spare = true;
  return r * std::cos(2 * pi * v);
}

int64_t rng::range(int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
}

// The pass follows a raised sine of the orbital phase: the satellite is up
// for about 40 % of each period, rising, culminating at elmax and setting.
double elevation(const pass_geometry& g, double t) {
  constexpr double s0 = 0.3;
  double s = std::sin(2 * pi * (t + g.phase) / g.period);
  return g.elmax * (s - s0) / (1 - s0);
}

double geometric_range(double el, double altitude) {
  double rs = earth_radius * std::sin(el);
  return std::sqrt(rs * rs + 2 * earth_radius * altitude + altitude * altitude) - rs;
}

double troposphere(double el) {
  double se = std::sin(el);
  return 2.4 / (se + 0.00143 / (std::tan(el) + 0.0445));
}

// The first frequency's ionospheric delay (m): a daily course peaking at
// 14 h, a slow wave of 9.4 h, and with activity travelling disturbances of
// 12.6 minutes, the waves that make the geometry-free phase curve within a
// window.
double iono_first(double t, double el, double iono_phase, double activity) {
  double tod = std::fmod(t, 86400.0);
  double vertical = 1.0 + 2.5 * 0.5 * (1 + std::cos(2 * pi * (tod - 14 * 3600.0) / 86400.0));
  vertical *= 1 + 0.15 * std::sin(iono_phase + t / 5400.0);
  if (activity > 0) vertical *= 1 + activity * 0.1 * std::sin(2 * iono_phase + t / 120.0);
  double x = earth_radius * std::cos(el) / (earth_radius + 350000.0);
  return vertical / std::sqrt(1 - x * x);
}

}  // namespace sim
