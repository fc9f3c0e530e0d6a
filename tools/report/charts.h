// Line charts for the page as inline SVG: axes labelled in units, ticks at
// round values, a legend of the lines drawn.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace report {

struct series {
  std::string name;                               // in the legend
  const char* colour;                             // a CSS colour
  std::vector<std::pair<double, double>> points;  // x ascending; a gap in x longer than max_gap breaks the line
};

struct chart_spec {
  const char* css_class;  // the svg's class
  int width = 520, height = 250;
  std::string title, x_label, y_label;  // the labels with their units
  double x0 = 0, x1 = 1;                // the x range drawn
  bool x_time = false;                  // x in seconds since the day origin, ticks at round hours
  bool y_from_zero = false;             // the y axis starts at 0
  double max_gap = 1e300;               // x: a longer step between points breaks the line
};

// Ticks at round values (1, 2 or 5 times a power of ten) covering lo..hi,
// about target of them; step gets their spacing.
std::vector<double> round_ticks(double lo, double hi, int target, double& step);

// Time ticks in seconds since the day origin at round minutes or hours
// (5, 10, 15, 30 min; 1, 2, 3, 6, 12, 24 h), about target of them.
std::vector<double> time_ticks(double t0, double t1, int target);

// "14:00", and "day 2 06:00" past the first day.
std::string clock_text(double t);

// The chart; nothing when no series has a point.
void line_chart(FILE* f, const chart_spec& c, const std::vector<series>& lines);

}  // namespace report
