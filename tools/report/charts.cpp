/*
 * Draws a line chart as inline SVG, written straight to a FILE. A first pass over the series finds
 * the lowest and highest value within the x range, and round_ticks turns them into a y axis that
 * ends on round values. Two lambdas then map data to pixels; grid, labels and lines follow in that
 * order, so the lines are painted over the grid. Tick positions come from round_ticks or
 * time_ticks, their texts from tick_text or clock_text.
 */
#include "charts.h"

#include <algorithm>
#include <cmath>

#include "outputs.h"

namespace report {

// The spacing is the smallest of 1, 2, 5 or 10 times p that is not finer than raw. For 0 to 37 and
// a target of 5, raw is 7.4 and p is 1, so step is 10 and the ticks are 0, 10, 20, 30.
std::vector<double> round_ticks(double lo, double hi, int target, double& step) {
  // An empty or reversed range becomes one unit long, so that the logarithm below gets a positive
  // number.
  if (!(hi > lo)) hi = lo + 1;
  double raw = (hi - lo) / std::max(1, target);
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  step = p;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) {
      step = m * p;
      break;
    }
  // counted in whole steps, so that no sum of steps drifts off a round value
  std::vector<double> v;
  // In doubles 0.3 / 0.1 falls just under 3; the small addition keeps such a top tick.
  long first = std::lround(std::floor(lo / step)), last = std::lround(std::floor(hi / step + 1e-9));
  for (long k = first; k <= last; ++k) {
    double t = static_cast<double>(k) * step;
    if (t >= lo - step * 1e-9) v.push_back(k == 0 ? 0 : t);
  }
  return v;
}

// For 24 hours and a target of 8, two-hour steps would give 12 and three-hour steps give 8, so
// step is 10800. A span too long even for daily ticks keeps the 86400 set at the start.
std::vector<double> time_ticks(double t0, double t1, int target) {
  double span = std::max(t1 - t0, 1.0), step = 86400;
  for (double s : {300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0})
    if (span / s <= target) {
      step = s;
      break;
    }
  std::vector<double> v;
  for (long k = std::lround(std::ceil(t0 / step)); static_cast<double>(k) * step <= t1; ++k)
    v.push_back(static_cast<double>(k) * step);
  return v;
}

// The day is rounded down before the origin too, so sod is never negative: -3600 s reads "day 0
// 23:00".
std::string clock_text(double t) {
  long s = std::lround(t), day = s >= 0 ? s / 86400 : -((-s + 86399) / 86400), sod = s - day * 86400;
  char b[32];
  if (day == 0)
    std::snprintf(b, sizeof b, "%02ld:%02ld", sod / 3600, sod % 3600 / 60);
  else
    std::snprintf(b, sizeof b, "day %ld %02ld:%02ld", day + 1, sod / 3600, sod % 3600 / 60);
  return b;
}

namespace {

// a tick's value as short as it reads: no trailing zeros
std::string tick_text(double v, double step) {
  // A step of 0.05 needs two decimals: its negated logarithm is 1.3, rounded up to 2.
  int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

void line_chart(FILE* f, const chart_spec& c, const std::vector<series>& lines) {
  double ylo = 1e300, yhi = -1e300;
  for (const series& s : lines)
    for (auto [x, y] : s.points)
      if (x >= c.x0 && x <= c.x1) ylo = std::min(ylo, y), yhi = std::max(yhi, y);
  // No point within the x range leaves the start values crossed; nothing has been written yet.
  if (ylo > yhi) return;
  if (c.y_from_zero) ylo = 0;
  double ystep;
  std::vector<double> yt = round_ticks(ylo, yhi, 5, ystep);
  // the axis from the round value below the lowest to the one above the highest
  double y0 = std::floor(ylo / ystep) * ystep, y1 = std::ceil(yhi / ystep) * ystep;
  // A flat line at 5 gets a step of 0.2 and y0 = y1 = 5; without this py would divide by zero.
  if (y1 <= y0) y1 = y0 + ystep;
  // The wider range can need a coarser step: 0.5 to 5.4 has step 1, but its axis 0 to 6 gets step
  // 2.
  yt = round_ticks(y0, y1, 5, ystep);
  constexpr int left = 56, right = 12, top = 40, bottom = 40;
  int w = c.width, h = c.height, pw = w - left - right, ph = h - top - bottom;
  double x0 = c.x0, x1 = c.x1 > c.x0 ? c.x1 : c.x0 + 1;
  auto px = [&](double x) { return left + pw * (x - x0) / (x1 - x0); };
  auto py = [&](double y) { return top + ph * (1 - (y - y0) / (y1 - y0)); };
  std::fprintf(f,
               "<svg class=\"%s\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d "
               "%d\">\n<title>%s</title>\n",
               c.css_class, w, h, w, h, html_text(c.title).c_str());
  std::fprintf(f, "<rect class=\"frame\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>\n", left, top, pw, ph);
  // the x ticks: round values, or round times of day
  std::vector<std::pair<double, std::string>> xt;
  if (c.x_time) {
    for (double t : time_ticks(x0, x1, 8)) xt.emplace_back(t, clock_text(t));
  } else {
    double xstep;
    for (double v : round_ticks(x0, x1, 9, xstep)) xt.emplace_back(v, tick_text(v, xstep));
  }
  for (auto& [v, text] : xt)
    std::fprintf(f,
                 "<line class=\"grid\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/><text class=\"axis\" x=\"%.1f\" "
                 "y=\"%d\" text-anchor=\"middle\">%s</text>\n",
                 px(v), top, px(v), top + ph, px(v), top + ph + 13, html_text(text).c_str());
  for (double v : yt)
    std::fprintf(f,
                 "<line class=\"grid\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/><text class=\"axis\" x=\"%d\" "
                 "y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                 left, py(v), left + pw, py(v), left - 4, py(v) + 3, tick_text(v, ystep).c_str());
  std::fprintf(f, "<text class=\"label\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", left + pw / 2.0,
               h - 8, html_text(c.x_label).c_str());
  std::fprintf(f,
               "<text class=\"label\" x=\"14\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
               "%.1f)\">%s</text>\n",
               top + ph / 2.0, top + ph / 2.0, html_text(c.y_label).c_str());
  std::fprintf(f, "<text class=\"label\" x=\"%d\" y=\"14\">%s</text>\n", left, html_text(c.title).c_str());
  // the lines, and their legend at the top right
  int lx = left + pw - 8;
  // Backwards, because the legend is laid out from the right edge: read left to right it keeps the
  // order of the series.
  for (size_t k = lines.size(); k-- > 0;) {
    const series& s = lines[k];
    std::string pts;
    double last = -1e300;
    auto flush = [&]() {
      if (pts.empty()) return;
      std::fprintf(f, "<polyline class=\"chart-line\" stroke=\"%s\" points=\"%s\"><title>%s</title></polyline>\n",
                   s.colour, pts.c_str(), html_text(s.name).c_str());
      pts.clear();
    };
    for (auto [x, y] : s.points) {
      if (x < x0 || x > x1) continue;
      if (x - last > c.max_gap) flush();
      char b[48];
      std::snprintf(b, sizeof b, "%.1f,%.1f ", px(x), py(y));
      pts += b;
      last = x;
    }
    flush();
    int tw = 7 * static_cast<int>(s.name.size()) + 24;
    lx -= tw;
    std::fprintf(f,
                 "<line class=\"legend-line\" stroke=\"%s\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/><text "
                 "class=\"legend\" x=\"%d\" y=\"%d\">%s</text>\n",
                 s.colour, lx, top - 12, lx + 16, top - 12, lx + 19, top - 8, html_text(s.name).c_str());
  }
  std::fprintf(f, "</svg>\n");
}

}  // namespace report
