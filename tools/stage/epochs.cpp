/*
 * Picks epochs by whole second and tallies the time steps between them; count_step fills the tally
 * that most_common_step reads.
 */
#include "epochs.h"

#include <cmath>

namespace stage {

bool on_whole_second(double sod) { return std::fabs(sod - std::nearbyint(sod)) <= whole_second_tolerance; }

bool kept_by_decimation(double sod, long every) {
  if (every <= 0) return true;
  if (!on_whole_second(sod)) return false;
  // 59.995 rounds to 60 and is kept for every = 30.
  long s = std::lround(sod);
  return s % every == 0;
}

void count_step(step_counter& c, double t) {
  double prev = c.last;
  c.last = t;
  if (prev < 0 || !(t > prev)) return;
  // Rounding makes the exact comparison below work: 29.9996 and 30.0004 both count as 30.
  double step = std::nearbyint((t - prev) * 1000) / 1000;
  for (int i = 0; i < c.n; ++i)
    if (c.step[i] == step) return void(++c.count[i]);
  if (c.n < step_counter::max_steps) {
    c.step[c.n] = step;
    c.count[c.n++] = 1;
  }
}

double most_common_step(const step_counter& c) {
  int best = -1;
  for (int i = 0; i < c.n; ++i)
    if (best < 0 || c.count[i] > c.count[best] || (c.count[i] == c.count[best] && c.step[i] < c.step[best])) best = i;
  return best < 0 ? 0 : c.step[best];
}

}  // namespace stage
