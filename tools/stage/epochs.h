// Which epochs an upstream stage keeps, and the interval the data show.
#pragma once

namespace stage {

// An epoch this close to a whole second counts as that second (receivers
// that steer their clock in steps leave epochs a few ms off it).
constexpr double whole_second_tolerance = 0.01;  // s

// True when the time lies within the tolerance of a whole second.
bool on_whole_second(double sod);

// --decimate S: true when the epoch lies on a whole second that is a
// multiple of S; S of 0 keeps every epoch.
bool kept_by_decimation(double sod, long every);

// The steps between successive epochs, counted to find the most common one:
// the interval a data set is really sampled at.
struct step_counter {
  static constexpr int max_steps = 32;  // distinct steps remembered
  double last = -1;                     // time of the previous epoch, -1 before the first
  double step[max_steps] = {};
  long count[max_steps] = {};
  int n = 0;
};

// Count the step from the previous epoch; t in seconds on one time scale.
void count_step(step_counter& c, double t);

// The most common step in seconds (rounded to the millisecond), 0 when no
// step was seen.
double most_common_step(const step_counter& c);

}  // namespace stage
