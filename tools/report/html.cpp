// The report as a page that works offline (inline SVG, nothing fetched, no
// script): the summary, and per station its satellites along the time axis
// with arcs and events, a sky plot of their tracks, their signal strength by
// elevation, a table per satellite and the gaps of its data.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "charts.h"
#include "outputs.h"
#include "records.h"
#include "utf8.h"

namespace report {

namespace {

// Text for the page: markup characters escaped, and a byte that is not part
// of a UTF-8 character shown as the replacement character.
std::string esc(const std::string& s) {
  // The single quote is not escaped here, so an attribute that takes this text must stand in
  // double quotes, as those on these pages do.
  bool plain = true;  // the common text: printable ASCII without markup
  for (char c : s) plain &= ((c >= 0x20 && c < 0x7f) || c == '\n') && c != '&' && c != '<' && c != '>' && c != '"';
  if (plain) return s;
  std::string o;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_length(s, i);
    char c = s[i];
    if (n == 0) {
      o += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    // Only the first byte is looked at. That is enough, because the lead byte of a longer UTF-8
    // character is 0x80 or above and cannot equal a markup character.
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o.append(s, i, n);
    }
    i += n;
  }
  return o;
}

// Closes the file on every early return. write_html_dir releases the pointer before it closes a
// page by hand, so no file is closed twice.
struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The format must take exactly one double; a result of more than 63 characters is cut.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// the day origin in the output's own time, seconds since 1980
double origin_s(const run& r) {
  // Arcs carry seconds since 1980 while marks carry seconds from the day origin. Subtracting this
  // value from an arc's times brings both onto one axis, and it means something only when
  // origin_known is set.
  return static_cast<double>(stage::days_since_1980(r.timing.year, r.timing.doy0)) * 86400.0;
}

// time on the page: the date-time when the day origin is known, else seconds
std::string when(const run& r, double t) {
  // An empty text from iso_time means there is no date to show. Otherwise the character between
  // date and time is replaced by a space, which keeps the time at position 11, where time_ticks
  // cuts it out. Without a date, 50400 reads "50400 s".
  std::string iso = iso_time(r, t);
  if (!iso.empty()) return iso.substr(0, 10) + " " + iso.substr(11);
  char b[40];
  std::snprintf(b, sizeof b, "%.0f s", t);
  return b;
}

// Both arrays are indexed by an event's cause, so their entries must follow the numbering of the
// causes; the legends take their colours from the same array.
const char* const cause_class[ncauses] = {"gap", "gf", "tag", "other"};
const char* const cause_colour[ncauses] = {"#1f77b4", "#ff7f0e", "#9467bd", "#7f7f7f"};

constexpr int label_w = 40, plot_w = 1100, row_h = 12, axis_h = 30, right_w = 30;

struct axis {
  double t0, t1;
  // On an axis from 0 to 86400, six hours fall at 40 + 0.25 * 1100 = 315. An axis without length
  // puts everything in the middle of the plot instead of dividing by zero.
  double x(double t) const { return label_w + (t1 > t0 ? (t - t0) / (t1 - t0) : 0.5) * plot_w; }
};

// An event in words, with units: what a reader of the page wants to know.
std::string in_words(const run& r, const row& w, const mark& m) {
  // The slots of v depend on the kind of mark. For an arc break, 0 is the time since the last
  // epoch, 1 the geometry-free change and 2 its limit; for a jump they are read in the else branch
  // below. Reading a slot under the wrong kind gives a plausible but false number.
  const float* v = m.v;
  auto has = [&](uint16_t bit) { return (m.flags & bit) != 0; };
  const char* what = m.kind == line_kind::arc_break       ? "arc break"
                     : m.kind == line_kind::confirmed     ? "cycle slip (a jump the next epoch confirmed)"
                     : m.kind == line_kind::not_confirmed ? "outlier (a jump the next epoch refuted)"
                     : m.kind == line_kind::pending       ? "suspected cycle slip, the epoch held"
                                                          : kind_name(m.kind);
  std::string s = std::string(what) + " at " + when(r, m.tobs());
  if (m.kind == line_kind::arc_break) {
    // A bare event serves to reuse causes_text; only its causes are filled in, so nothing else of
    // it may be relied on here.
    event e;  // its causes in words
    e.causes = m.causes;
    s += " (" + causes_text(e, r.timing.interval_known) + ")";
    if (m.cause == cause_gap) s += has(mark::new_pass) ? ": a new pass" : ": missed epochs";
    s += "\ntime since the last epoch " + fmt("%.0f s", v[0]);
    // A mark flagged as first_record gets no line for the geometry-free change and its limit.
    if (!has(mark::first_record))
      s += "\ngeometry-free change " + fmt("%.3f m", v[1]) + ", limit " + fmt("%.2f m", v[2]);
    s += "\nupstream tag " + std::to_string(m.iarc_in);
  } else {
    // the four jump tests, as far as the line tells them
    double resid = v[0], dxion = v[1], dmax_xi = v[2], dmw = v[4], dmw_50 = v[5], fac_sw = v[6], sq = std::sqrt(v[7]),
           s_wide = v[8];
    auto held = [](bool b) { return b ? "passed" : "not passed"; };
    s += "\nprediction residual " + fmt("%.3f m", resid) + ", limit " + fmt("%.3f m", dmax_xi) + ": " +
         held(has(mark::gf_test));
    s += "\ngeometry-free change " + fmt("%.3f m", dxion) + " since the last epoch";
    s += "\nwide lane " + fmt("%.3f m", dmw) + " off the arc's mean: the fixed limit " +
         fmt("%.2f m", s_wide * fac_sw) + " " + held(has(mark::fixed_test)) + "; " + fmt("%g", fac_sw) +
         " times the arc's scatter " + fmt("%.3f m", sq) + " " + held(has(mark::scatter_test)) +
         (has(mark::scatter_high) ? " (the scatter is above its limit)" : "");
    // The flag tells only that the slow mean's limit was passed. Whether the arc was long enough
    // and its two means agreed is not in the mark, so the text states the condition and the count
    // below stays open by one.
    bool slow = has(mark::slow_test);
    s += "\nwide lane " + fmt("%.3f m", dmw_50) + " off its slow mean, limit " + fmt("%.2f m", s_wide) + ": " +
         (slow ? "passed, if the arc is past 50 epochs and its two means agree" : "not passed");
    int n = int(has(mark::gf_test)) + int(has(mark::fixed_test)) + int(has(mark::scatter_test));
    // With the geometry-free and fixed tests passed, the line reads "2 of 4 jump tests held"; with
    // the slow flag as well it reads "2 or 3 of 4".
    s += "\n" + (slow ? std::to_string(n) + " or " + std::to_string(n + 1) : std::to_string(n)) +
         " of 4 jump tests held";
    if (has(mark::persistent)) s += "\nconfirmed because the step persisted at this epoch (VANTRY_CONFIRM=persistent)";
    // slip_dt is an offset from the mark's own time, so the slip can be reported at another moment
    // than the mark.
    if (has(mark::slip_known))
      s += "\nslip (N1, N2) = (" + std::to_string(m.slip_n1) + ", " + std::to_string(m.slip_n2) + ") cycles at " +
           when(r, m.tobs() + m.slip_dt) + ", leaving " + fmt("%.3f m", m.slip_gf) +
           " of the geometry-free change and " + fmt("%.2f", m.slip_wl) + " wide-lane cycles" +
           (has(mark::slip_uncertain) ? " (uncertain: a neighbouring pair fits nearly as well)" : "");
  }
  if (m.has_angles()) s += "\nazimuth " + fmt("%.1f", m.az_deg()) + " deg, elevation " + fmt("%.1f deg", m.el_deg());
  std::string how = how_text(w, m);
  if (!how.empty()) s += "\n" + how;
  return s;
}

// Ticks on round hours (or days): a step of 1, 2, 3, 6, 12, 24 h or whole
// days that gives at most a dozen; the date at every midnight.
void time_ticks(FILE* f, const run& r, const axis& ax, int h) {
  // Draws straight to the file, unlike the function of the same name in charts.h, which returns
  // values; the arguments tell them apart. For a span of 24 hours, hourly ticks would give 24 and
  // two-hour ticks give 12, so step becomes 7200.
  double span = ax.t1 - ax.t0;
  double step = 3600;
  for (double s : {3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0, 172800.0, 604800.0})
    if (span / s <= 12) {
      step = s;
      break;
    }
  // When not even a week is long enough, step is still the initial hour and this test catches it.
  // For 100 days, 100 / 12 is rounded up to 9, giving a tick every nine days.
  if (span / step > 12) step = std::ceil(span / 12 / 86400) * 86400;
  // Dates are needed when the axis is longer than a day or touches two days, even a short one from
  // 23:00 to 01:00.
  bool days = span > 86400 || std::floor(ax.t0 / 86400) != std::floor(ax.t1 / 86400);
  // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter): the ticks as they have been drawn
  for (double t = std::ceil(ax.t0 / step) * step; t <= ax.t1 + 1e-6; t += step) {
    double x = ax.x(t);
    std::fprintf(f, "<line class=\"tick\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>", x, axis_h - 4, x, h);
    std::string lab = when(r, t);
    // A full date-time has at least 16 characters and gives its hours and minutes. A shorter label
    // is the plain seconds text and is shown whole.
    std::string hm = lab.size() >= 16 ? lab.substr(11, 5) : lab;
    bool midnight = std::fmod(std::fabs(t), 86400) < 1e-6;
    std::fprintf(f, "<text class=\"axis\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x, axis_h - 8,
                 esc(hm).c_str());
    if (days && midnight && lab.size() >= 10)
      std::fprintf(f, "<text class=\"axis date\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x,
                   axis_h - 19, esc(lab.substr(0, 10)).c_str());
  }
}

std::vector<const row*> rows_by_satellite(const run& r, const std::string& sta) { return station_rows(r, sta); }

// The axis is passed in, not worked out here, so that an hour falls at the same place in every
// station's chart.
void timeline_svg(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  std::vector<const row*> rows = rows_by_satellite(r, sta);
  // The time header, 12 pixels per satellite and a small margin: ten satellites give 30 + 120 + 4
  // = 154.
  int h = axis_h + row_h * static_cast<int>(rows.size()) + 4;
  std::fprintf(f,
               "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 "
               "%d %d\">\n",
               label_w + plot_w + right_w, h, label_w + plot_w + right_w, h);
  time_ticks(f, r, ax, h);
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& w = *rows[i];
    int y = axis_h + row_h * static_cast<int>(i);
    std::fprintf(f, "<text class=\"sat\" x=\"4\" y=\"%d\">%c%02d</text>\n", y + row_h - 2, w.sys, w.prn);
    for (const arc_span& a : w.arcs) {
      // Only the arcs depend on the origin; the marks below are drawn either way.
      if (!r.timing.origin_known) break;  // no time axis for the output's arcs
      double from = a.from - origin_s(r), to = a.to() - origin_s(r);
      // An arc of a single epoch has no length, so it gets at least one pixel to be visible and to
      // show its tip.
      double x0 = ax.x(from), x1 = std::max(ax.x(to), x0 + 1);
      std::fprintf(f,
                   "<rect class=\"arc\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"><title>%s %c%02d arc %d: %s "
                   "to %s, %d epochs accepted</title></rect>\n",
                   x0, y + 2, x1 - x0, row_h - 4, esc(w.sta).c_str(), w.sys, w.prn, a.number, when(r, from).c_str(),
                   when(r, to).c_str(), a.epochs);
    }
    // The marks come after the arcs because SVG paints in document order: a bar written later
    // would cover them.
    for (const mark& e : w.marks) {
      double x = ax.x(e.tobs());
      std::string tip = esc(in_words(r, w, e));
      switch (e.kind) {
        case line_kind::arc_break:
          std::fprintf(f,
                       "<line class=\"mark break %s\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" "
                       "stroke=\"%s\"><title>%s</title></line>\n",
                       cause_class[e.cause], x, y, x, y + row_h, cause_colour[e.cause], tip.c_str());
          break;
        case line_kind::confirmed:
          // The path starts at the lower point, goes up and left, then 8 across and back: a
          // triangle standing on its tip, the tip at the event's time.
          std::fprintf(f, "<path class=\"mark confirmed\" d=\"M%.1f %d l-4 -7 h8 z\"><title>%s</title></path>\n", x,
                       y + row_h - 2, tip.c_str());
          break;
        case line_kind::not_confirmed:
          std::fprintf(f, "<circle class=\"mark refuted\" cx=\"%.1f\" cy=\"%d\" r=\"2.5\"><title>%s</title></circle>\n",
                       x, y + row_h / 2, tip.c_str());
          break;
        default:
          break;  // a pending jump is shown by its verdict
      }
    }
  }
  std::fprintf(f, "</svg>\n");
}

// The sky seen from the station: north up, the zenith in the middle, the
// horizon the outer circle; each satellite's track, the events where they
// happened.
void sky_svg(FILE* f, const run& r, const std::string& sta) {
  constexpr int size = 420, c = size / 2, rad = 180;
  auto xy = [&](double az, double el, double& x, double& y) {
    // The distance from the centre falls evenly from 180 at the horizon to 0 at the zenith.
    // Azimuth 90 and elevation 30 give 120, so the point lies at x 330, y 210. An elevation below
    // 0 is drawn on the outer circle.
    double rr = rad * (90 - std::max(0.0, el)) / 90, a = az * 3.14159265358979323846 / 180;
    // Sine for x and minus cosine for y, since azimuth runs clockwise from north and SVG's y grows
    // downwards.
    x = c + rr * std::sin(a);
    y = c - rr * std::cos(a);
  };
  // The legend's last line has its baseline at 430 + 34 + 18 + 16 = 498, within the height of 506.
  // Another row of text needs a larger value here.
  constexpr int legend_h = 86;
  std::fprintf(f,
               "<svg class=\"sky\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 "
               "%d %d\">\n<title>Sky plot</title>\n",
               size, size + legend_h, size, size + legend_h);
  // the legend below the sky: what the lines and marks are
  int y = size + 10;
  std::fprintf(f,
               "<text class=\"label\" x=\"8\" y=\"%d\">Satellite tracks by azimuth (north up) and elevation "
               "(rings at</text>\n<text class=\"label\" x=\"8\" y=\"%d\">0, 30 and 60 degrees; the zenith in "
               "the middle)</text>\n",
               y, y + 14);
  y += 34;
  std::fprintf(f,
               "<line class=\"track\" x1=\"8\" y1=\"%d\" x2=\"24\" y2=\"%d\"/><text class=\"legend\" x=\"28\" "
               "y=\"%d\">track</text>\n"
               "<path fill=\"#d62728\" d=\"M92 %d l-4 -7 h8 z\"/><text class=\"legend\" x=\"100\" y=\"%d\">cycle "
               "slip</text>\n"
               "<circle fill=\"#222\" cx=\"182\" cy=\"%d\" r=\"2.5\"/><text class=\"legend\" x=\"188\" "
               "y=\"%d\">outlier</text>\n",
               y - 4, y - 4, y, y, y, y - 4, y);
  y += 18;
  std::fprintf(f, "<text class=\"legend\" x=\"8\" y=\"%d\">arc broken by:</text>\n", y);
  // Two columns and two rows: x is the place of the dot, dy the shift of the row below the first.
  struct {
    int cause, x, dy;
    const char* what;
  } causes[] = {{cause_gap, 100, 0, "time gap"},
                {cause_geometry_free, 180, 0, "geometry-free step"},
                {cause_tag, 100, 16, "loss of lock"},
                {cause_unknown, 180, 16, "not known"}};
  for (auto& k : causes)
    std::fprintf(f,
                 "<circle fill=\"%s\" cx=\"%d\" cy=\"%d\" r=\"3\"/><text class=\"legend\" x=\"%d\" "
                 "y=\"%d\">%s</text>\n",
                 cause_colour[k.cause], k.x, y + k.dy - 4, k.x + 6, y + k.dy, k.what);
  // The radii come out as whole numbers, 180, 120 and 60, and must use the same scale as xy or the
  // tracks would not fit the rings.
  for (int el : {0, 30, 60})
    std::fprintf(
        f,
        "<circle class=\"ring\" cx=\"%d\" cy=\"%d\" r=\"%d\"/><text class=\"axis\" x=\"%d\" y=\"%d\">%d&#176;</text>\n",
        c, c, rad * (90 - el) / 90, c + 2, c - rad * (90 - el) / 90 + 10, el);
  // The first entry names the pair type and the others take it from there. The letters stand 8
  // percent outside the horizon circle, with 4 more pixels down to centre them on the line.
  for (auto [az, lab] : {std::pair{0, "N"}, {90, "E"}, {180, "S"}, {270, "W"}}) {
    double x, y;
    xy(az, 0, x, y);
    std::fprintf(f,
                 "<line class=\"tick\" x1=\"%d\" y1=\"%d\" x2=\"%.1f\" y2=\"%.1f\"/><text class=\"axis\" x=\"%.1f\" "
                 "y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                 c, c, x, y, c + (x - c) * 1.08, c + (y - c) * 1.08 + 4, lab);
  }
  for (const row* w : rows_by_satellite(r, sta)) {
    // A satellite without a track adds nothing to this plot, its marks included; the check also
    // makes back() below valid.
    if (w->track.empty()) continue;
    std::string pts;
    auto flush = [&] {
      if (pts.size() > 0)
        std::fprintf(f, "<polyline class=\"track\" points=\"%s\"><title>%c%02d</title></polyline>\n", pts.c_str(),
                     w->sys, w->prn);
      pts.clear();
    };
    for (const track_point& p : w->track) {
      // Tested before the elevation, so that a new stretch of track beginning below the horizon
      // still ends the line before it.
      if (p.starts) flush();
      if (p.el < 0) continue;
      double x, y;
      xy(p.az, p.el, x, y);
      char b[32];
      std::snprintf(b, sizeof b, "%.1f,%.1f ", x, y);
      pts += b;
    }
    flush();
    const track_point& last = w->track.back();
    // The name goes beside the newest point, and is left out when the satellite had set by then.
    if (last.el >= 0) {
      double x, y;
      xy(last.az, last.el, x, y);
      std::fprintf(f, "<text class=\"sat\" x=\"%.1f\" y=\"%.1f\">%c%02d</text>\n", x + 3, y - 3, w->sys, w->prn);
    }
    for (const mark& e : w->marks) {
      // A mark without angles has no place in the sky, and a pending one is shown by the verdict
      // that follows it.
      if (!e.has_angles() || e.kind == line_kind::pending) continue;
      double x, y;
      xy(e.az_deg(), e.el_deg(), x, y);
      std::string tip = esc(in_words(r, *w, e));
      const char* cls = e.kind == line_kind::arc_break   ? "sky-mark break"
                        : e.kind == line_kind::confirmed ? "sky-mark confirmed"
                                                         : "sky-mark refuted";
      // The triangle's tip is set 3 pixels lower, so that its height of 7 is roughly centred on
      // the event. Only an arc break's circle carries a fill of its own, the colour of its cause;
      // the string built for it lives until fprintf returns.
      if (e.kind == line_kind::confirmed)
        std::fprintf(f, "<path class=\"%s\" d=\"M%.1f %.1f l-4 -7 h8 z\"><title>%s</title></path>\n", cls, x, y + 3,
                     tip.c_str());
      else
        std::fprintf(
            f, "<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"%s><title>%s</title></circle>\n", cls, x, y,
            e.kind == line_kind::arc_break ? 2.0 : 2.5,
            e.kind == line_kind::arc_break ? (std::string(" fill=\"") + cause_colour[e.cause] + "\"").c_str() : "",
            tip.c_str());
    }
  }
  std::fprintf(f, "</svg>\n");
}

// The name of a band of a system's signals (L1, E5a, B1I).
std::string band_name(char sys, char band) {
  // The same digit means different bands in different systems: 7 is E5b under E but B2I under C.
  // An unknown digit gives an empty name, and signal_charts then keeps its neutral label.
  switch (sys) {
    case 'E':
      return band == '1'   ? "E1"
             : band == '5' ? "E5a"
             : band == '7' ? "E5b"
             : band == '8' ? "E5"
             : band == '6' ? "E6"
                           : "";
    case 'C':
      return band == '2'   ? "B1I"
             : band == '7' ? "B2I"
             : band == '6' ? "B3I"
             : band == '1' ? "B1C"
             : band == '5' ? "B2a"
                           : "";
    default:
      return band >= '1' && band <= '9' ? std::string("L") + band : "";
  }
}

// The signal strength and code multipath of a station's satellites against
// elevation (per 10 degree band) and over time (per 15 minutes), each
// frequency a line.
void signal_charts(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  std::vector<const row*> rows = rows_by_satellite(r, sta);
  if (rows.empty()) return;
  // The names come from the first satellite that has a code and then hold for the whole station,
  // even where another satellite uses other bands.
  std::string b1 = "frequency 1", b2 = "frequency 2";
  for (const row* w : rows)
    if (w->code[0]) {
      std::string n1 = band_name(w->sys, w->code[1]), n2 = band_name(w->sys, w->code[2]);
      if (!n1.empty()) b1 = n1;
      if (!n2.empty()) b2 = n2;
      break;
    }
  series s1{b1, "#2ca02c", {}}, s2{b2, "#1f77b4", {}}, m1{"MP1 (" + b1 + ")", "#d62728", {}},
      m2{"MP2 (" + b2 + ")", "#9467bd", {}};
  for (int k = 0; k < nbands; ++k) {
    double a1 = 0, a2 = 0, q1 = 0, q2 = 0, mn = 0;
    long n1 = 0, n2 = 0;
    for (const row* w : rows) {
      const band_counts& bc = w->bands[k];
      // Sums and counts are added up before dividing, so each record weighs the same, not each
      // satellite: 100 records with a sum of 4500 and one of 30 give 4530 / 101 = 44.9.
      a1 += bc.snr_sum, n1 += bc.snr_n, a2 += bc.snr2_sum, n2 += bc.snr2_n;
      q1 += w->mp_bands[k].m1, q2 += w->mp_bands[k].m2, mn += w->mp_bands[k].n;
    }
    // The point stands in the middle of its band: band 3, from 30 to 40 degrees, is drawn at 35.
    double x = 10.0 * k + 5;
    if (n1) s1.points.emplace_back(x, a1 / n1);
    if (n2) s2.points.emplace_back(x, a2 / n2);
    // q1 and q2 are sums of squares and share one count, so the root of their mean is the RMS over
    // all satellites. A band without values gets no point, not a zero.
    if (mn > 0) m1.points.emplace_back(x, std::sqrt(q1 / mn)), m2.points.emplace_back(x, std::sqrt(q2 / mn));
  }
  // An ordered map, because the series must have their points with x ascending, while the
  // satellites' bins arrive one satellite after another.
  std::map<long, snr_bin> bins;
  for (const row* w : rows)
    for (const snr_bin& v : w->snr_time) {
      // The first satellite in a bin creates it with zeros and later ones find it there, so the
      // additions below serve both cases.
      snr_bin& b = bins.try_emplace(v.bin, snr_bin{static_cast<int32_t>(v.bin), 0, 0}).first->second;
      b.n += v.n, b.sum += v.sum, b.n2 += v.n2, b.sum2 += v.sum2;
      b.mp_n += v.mp_n, b.mp_q1 += v.mp_q1, b.mp_q2 += v.mp_q2;
    }
  series t1{b1, "#2ca02c", {}}, t2{b2, "#1f77b4", {}}, u1{m1.name, m1.colour, {}}, u2{m2.name, m2.colour, {}};
  for (auto& [k, b] : bins) {
    // The middle of the quarter hour: bin 4 runs from 3600 to 4500 s and is drawn at 4050.
    double x = k * 900.0 + 450;
    if (b.n) t1.points.emplace_back(x, b.sum / b.n);
    if (b.n2) t2.points.emplace_back(x, b.sum2 / b.n2);
    if (b.mp_n)
      u1.points.emplace_back(x, std::sqrt(b.mp_q1 / b.mp_n)), u2.points.emplace_back(x, std::sqrt(b.mp_q2 / b.mp_n));
  }
  std::string unit = snr_unit(r);
  // With any unit other than dB-Hz the axis label also says why, so the values are not read as
  // dB-Hz.
  std::string snr_label = unit == std::string("dB-Hz") ? "signal strength (dB-Hz)"
                                                       : "signal strength (" + unit + ": the file has no S observable)";
  chart_spec e;
  e.css_class = "snr", e.title = "Signal strength against elevation (mean per 10 degree band)";
  e.x_label = "elevation (degrees)", e.y_label = snr_label, e.x0 = 0, e.x1 = 90;
  line_chart(f, e, {s1, s2});
  // A copy keeps the elevation axis and its label; the RMS axis starts at 0 so that heights can be
  // compared.
  chart_spec m = e;
  m.css_class = "mp", m.title = "Code multipath against elevation (RMS per 10 degree band)";
  m.y_label = "code multipath RMS (m)", m.y_from_zero = true;
  line_chart(f, m, {m1, m2});
  // Without a time span there is nothing to plot over; the charts by elevation are already written
  // and stay.
  if (ax.t1 <= ax.t0) return;
  std::string time_label =
      "time of day (" + std::string(r.timing.origin_known ? "the input's time scale, " : "") + "hours:minutes)";
  chart_spec t;
  t.css_class = "snr-time", t.title = "Signal strength over the day (mean per 15 minutes)";
  // Neighbouring points are 900 s apart. One missing quarter hour makes a step of exactly 1800,
  // which is still joined; two make 2700 and break the line.
  t.x_label = time_label, t.y_label = snr_label, t.x0 = ax.t0, t.x1 = ax.t1, t.x_time = true, t.max_gap = 1800;
  line_chart(f, t, {t1, t2});
  chart_spec u = t;
  u.css_class = "mp-time", u.title = "Code multipath over the day (RMS per 15 minutes)";
  u.y_label = "code multipath RMS (m)", u.y_from_zero = true;
  line_chart(f, u, {u1, u2});
}

// A count that was not measured shows as a dash, so that it is not taken for a real zero.
std::string cell_of(long v, bool known) { return known ? std::to_string(v) : "-"; }

// A station's page's file name: the name's letters, digits, '-' and '_'
// as they are, every other byte as _XX (a station name comes from the input:
// it must not steer the path).
std::string page_name(const std::string& sta) {
  // A slash becomes _2F, so "AB/1" gives "station-AB_2F1.html". The link in summary_table and the
  // file in write_html_dir both take their name from here and must keep doing so.
  std::string n = "station-";
  for (unsigned char c : sta) {
    if (std::isalnum(c) || c == '-' || c == '_')
      n += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "_%02X", c);
      n += b;
    }
  }
  return n + ".html";
}

void summary_table(FILE* f, const run& r, const std::vector<std::string>& stations, bool links) {
  std::fprintf(f,
               "<table class=\"summary\"><tr><th>station</th><th>records in</th><th>accepted</th>"
               "<th title=\"the first epochs of each arc, withheld until the filter's window is full\">arc start</th>"
               "<th title=\"a pseudorange that fails the code check\">code checks</th>"
               "<th title=\"the satellite's epoch again\">repeats</th>"
               "<th title=\"epochs held back while a suspected cycle slip was judged\">held</th>"
               "<th>arcs broken: time gap</th><th>loss of lock (tag change)</th>"
               "<th>geometry-free step</th><th>other cause</th><th>cycle slips</th><th>outliers</th><th>arcs</th>"
               "<th>accepted per cycle slip</th></tr>\n");
  auto table_row = [&](const std::string& label, const std::string& href, const totals& t, bool settled) {
    // Counts that need the input or the accepted output are shown only when that was given; the
    // warm-up needs both. Counts marked true are shown in every case.
    bool in = r.in.have_input && settled, acc = r.out.have_accepted && settled;
    if (href.empty())
      std::fprintf(f, "<tr><td>%s</td>", esc(label).c_str());
    else
      std::fprintf(f, "<tr><td><a href=\"%s\">%s</a></td>", esc(href).c_str(), esc(label).c_str());
    // The order of this list must match the header cells written above it, since nothing else ties
    // a number to its column.
    for (auto [v, known] : {std::pair{t.in, in},
                            {t.accepted, acc},
                            {t.warm_up(), in && acc},
                            {t.code_drops, in},
                            {t.repeats, in},
                            {t.pendings, true},
                            {t.breaks[cause_gap], true},
                            {t.breaks[cause_tag], true},
                            {t.breaks[cause_geometry_free], true},
                            {t.breaks[cause_unknown], true},
                            {t.confirmed, true},
                            {t.refuted, true},
                            {t.arcs_out, acc}})
      std::fprintf(f, "<td>%s</td>", cell_of(v, known).c_str());
    std::fprintf(f, "<td>%s</td></tr>\n", t.per_jump(acc).c_str());
  };
  for (const std::string& sta : stations) {
    if (sta == no_station) continue;  // in the note below
    totals t;
    for (const row* w : rows_of(r, sta)) t.add(*w);
    table_row(sta, links ? page_name(sta) : "", t, true);
  }
  totals all;
  // The total is added up from the rows again, not from the lines above, because that loop passes
  // over no_station and its events would be lost.
  for (const row* w : rows_of(r, "")) all.add(*w);
  table_row("total", "", all, true);
  std::fprintf(f, "</table>\n");
  std::fprintf(f,
               "<p class=\"legend\">Records: a satellite at an epoch. A cycle slip is a jump of a phase by whole "
               "cycles that the next epoch confirmed: the arc restarts there. An outlier is an epoch held as a "
               "suspected slip that the next epoch refuted: it alone is dropped. An arc is a satellite's run of "
               "epochs with unbroken phases. Loss of lock: the receiver said it lost the phase (its lock indicator, "
               "passed as the upstream tag).</p>\n");
  if (r.log.unsettled_stations)
    std::fprintf(f,
                 "<p class=\"note\">%ld epochs held as suspected cycle slips belong to a station neither the log "
                 "nor the input tells: they are counted in the total, in no station's row.</p>\n",
                 r.log.unsettled_stations);
}

// One line per satellite: what it gave and what it is worth.
void satellite_table(FILE* f, const run& r, const std::string& sta) {
  std::fprintf(
      f,
      "<table class=\"satellites\"><tr><th>satellite</th><th>records in</th><th>accepted</th><th>complete (above "
      "%g&#176;)</th>"
      "<th>held</th><th>cycle slips</th><th>outliers</th><th>missed epochs</th><th>new passes</th><th>loss of lock</th>"
      "<th>geometry-free step</th><th>MP1 rms (m)</th><th>MP2 rms (m)</th><th>mean SNR (%s)</th><th>gaps</th><th>cycle "
      "slips (N1, N2 cycles)</th></tr>\n",
      r.geo.mask, snr_unit(r));
  for (const row* w : rows_by_satellite(r, sta)) {
    // the sizes the records determine (the first dozen, and how many more),
    // and how many they leave open: where the ionosphere or the codes' noise
    // moved by a cycle's worth between the epochs, no pair is sure
    std::string slips;
    // sized counts the slips whose pair is sure and open those marked uncertain; a slip of (0, 0)
    // enters neither.
    long sized = 0, open = 0;
    for (const mark& e : w->marks) {
      if (!(e.flags & mark::slip_known) || (e.slip_n1 == 0 && e.slip_n2 == 0)) continue;
      if (e.flags & mark::slip_uncertain) {
        ++open;
      } else if (++sized <= 12) {
        slips += "(" + std::to_string(e.slip_n1) + ", " + std::to_string(e.slip_n2) + ") ";
      }
    }
    // With 15 sure slips, twelve pairs are followed by "and 3 more"; two uncertain ones then add
    // "; 2 of a size the records leave open".
    if (sized > 12) slips += "and " + std::to_string(sized - 12) + " more";
    if (open > 0) slips += (slips.empty() ? "" : "; ") + std::to_string(open) + " of a size the records leave open";
    // Missed epochs are the gap breaks less those that began a new pass, so the two columns add up
    // to the gap breaks. The mean's divisor is tested in the argument itself, since it is worked
    // out before figure sees whether the value is known.
    std::fprintf(f,
                 "<tr><td>%c%02d</td><td>%s</td><td>%s</td><td>%s</td><td>%ld</td><td>%ld</td><td>%ld</td><td>%ld</"
                 "td><td>%ld</td>"
                 "<td>%ld</td><td>%ld</td><td>%s</td><td>%s</td><td>%s</td><td>%ld</td><td>%s</td></tr>\n",
                 w->sys, w->prn, cell_of(w->in, r.in.have_input).c_str(),
                 cell_of(w->accepted, r.out.have_accepted).c_str(),
                 w->expected > 0 ? (figure(100.0 * w->above_mask / w->expected, 1, true) + " %").c_str() : "-",
                 w->pendings, w->confirmed, w->refuted, w->breaks[cause_gap] - w->gap_passes, w->gap_passes,
                 w->breaks[cause_tag], w->breaks[cause_geometry_free], figure(w->mp.rms1(), 3, w->mp.n > 0).c_str(),
                 figure(w->mp.rms2(), 3, w->mp.n > 0).c_str(),
                 figure(w->snr_n ? w->snr_sum / w->snr_n : 0, 1, w->snr_n > 0).c_str(),
                 static_cast<long>(w->gaps.size()) + w->gaps_more, esc(slips).c_str());
  }
  std::fprintf(f, "</table>\n");
}

// Records and events by elevation band, with the multipath there.
void band_table(FILE* f, const run& r, const std::string& sta) {
  band_counts sum[nbands];
  mp_totals mp[nbands];
  bool any = false;
  for (const row* w : rows_by_satellite(r, sta))
    for (int k = 0; k < nbands; ++k) {
      // Adds the satellites band by band. For the multipath the counts and sums are added, not
      // each satellite's RMS, so rms1 and rms2 give the figure over all records of the band.
      const band_counts& b = w->bands[k];
      sum[k].in += b.in, sum[k].accepted += b.accepted, sum[k].breaks += b.breaks, sum[k].confirmed += b.confirmed;
      sum[k].refuted += b.refuted, sum[k].snr_sum += b.snr_sum, sum[k].snr_n += b.snr_n;
      mp[k].n += w->mp_bands[k].n, mp[k].m1 += w->mp_bands[k].m1, mp[k].m2 += w->mp_bands[k].m2;
      any |= b.in > 0;
    }
  // Without a single input record in any band the table is left out, even if events were counted
  // there.
  if (!any) return;
  std::fprintf(
      f,
      "<table class=\"bands\"><tr><th>elevation</th><th>records in</th><th>accepted</th><th>arcs broken</th>"
      "<th>cycle slips</th><th>outliers</th><th>MP1 rms (m)</th><th>MP2 rms (m)</th><th>mean SNR (%s)</th></tr>\n",
      snr_unit(r));
  for (int k = 0; k < nbands; ++k)
    std::fprintf(f,
                 "<tr><td>%d-%d&#176;</td><td>%ld</td><td>%s</td><td>%ld</td><td>%ld</td><td>%ld</td><td>%s</"
                 "td><td>%s</td><td>%s</td></tr>\n",
                 10 * k, 10 * k + 10, sum[k].in, cell_of(sum[k].accepted, r.out.have_accepted).c_str(), sum[k].breaks,
                 sum[k].confirmed, sum[k].refuted, figure(mp[k].rms1(), 3, mp[k].n > 0).c_str(),
                 figure(mp[k].rms2(), 3, mp[k].n > 0).c_str(),
                 figure(sum[k].snr_n ? sum[k].snr_sum / sum[k].snr_n : 0, 1, sum[k].snr_n > 0).c_str());
  std::fprintf(f, "</table>\n");
}

void gap_list(FILE* f, const run& r, const std::string& sta) {
  // The rows are collected first, because the summary line with their number has to be written
  // before them.
  std::string rows;
  long n = 0, more = 0;
  for (const row* w : rows_by_satellite(r, sta)) {
    more += w->gaps_more;
    for (const gap_span& g : w->gaps) {
      // Rows stop at 200 but n goes on counting, so the summary tells the full number. Those
      // listed are the first in satellite order, not the longest.
      if (++n > 200) continue;
      char b[64];
      std::snprintf(b, sizeof b, "%c%02d", w->sys, w->prn);
      rows += "<tr><td>" + std::string(b) + "</td><td>" + esc(when(r, g.from)) + "</td><td>" + esc(when(r, g.to)) +
              "</td><td>" + fmt("%.0f s", g.to - g.from) + "</td></tr>\n";
    }
  }
  // gaps_more holds gaps counted but not kept; alone it has nothing to list.
  if (n == 0) return;
  std::fprintf(f,
               "<details><summary>%ld gaps longer than a satellite's own step%s</summary>\n<table "
               "class=\"gaps\"><tr><th>satellite</th>"
               "<th>last record before</th><th>first record after</th><th>length</th></tr>\n%s</table></details>\n",
               n + more, n + more > 200 ? " (the first 200)" : "", rows.c_str());
}

// Leaves the body open: the caller writes its content and then the closing tags.
void head(FILE* f, const std::string& title, int refresh) {
  std::fprintf(f, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>\n",
               esc(title).c_str());
  // a run that goes on: the browser loads the page again by itself (no script)
  if (refresh > 0) std::fprintf(f, "<meta http-equiv=\"refresh\" content=\"%d\">\n", refresh);
  // This text is a printf format without arguments, so a percent sign added to the styles must be
  // doubled. The policy blocks every load and script but allows inline styles, which the sheet
  // here and the coloured words of the legend need.
  std::fprintf(
      f,
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
      "<style>\n"
      "body{font:13px sans-serif;margin:16px;color:#222}\n"
      "table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}\n"
      "th{background:#eee}td:first-child{text-align:left}\n"
      ".arc{fill:#9ecae1}.tick{stroke:#ddd}.axis{font-size:10px;fill:#555}.date{font-weight:bold}.sat{font:10px "
      "monospace}\n"
      ".break{stroke-width:2}.confirmed{fill:#d62728}.refuted{fill:#222}\n"
      ".ring{fill:none;stroke:#ccc}.track{fill:none;stroke:#6baed6;stroke-width:1.2}\n"
      ".snr-line{fill:none;stroke:#31a354;stroke-width:1}.plots{display:flex;gap:24px;flex-wrap:wrap}\n"
      ".frame{fill:none;stroke:#999}.grid{stroke:#e4e4e4}.label{font-size:11px;fill:#222}.legend{font-size:11px;fill:#"
      "222}"
      ".chart-line{fill:none;stroke-width:1.5}.legend-line{stroke-width:2}"
      ".qc-header th,.qc-header td{text-align:left}\n"
      "</style></head><body>\n");
}

void run_paragraph(FILE* f, const run& r) {
  std::fprintf(f, "<p>%ld events from %ld log lines; %s; %s. ", r.log.events_settled, r.log.log_lines,
               r.in.have_input ? "with the input" : "without the input",
               r.out.have_accepted ? "with the accepted output" : "without the accepted output");
  if (r.timing.interval_known)
    std::fprintf(f, "Interval %g s (%s), window %d epochs. ", r.timing.interval, esc(r.timing.interval_how).c_str(),
                 r.timing.nwin);
  // Time 0 is the day origin itself, so the first ten characters of its text are the date the
  // times count from.
  if (r.timing.origin_known)
    std::fprintf(f, "Times are those of the input, from %s.", esc(iso_time(r, 0).substr(0, 10)).c_str());
  else
    std::fprintf(f, "The day origin is not known: times are seconds since 0 h of the first record's day.");
  std::fprintf(f, "</p>\n");
  std::vector<std::string> d = diagnosis(r);
  if (!d.empty()) {
    std::fprintf(f, "<h2>Diagnosis</h2><ul class=\"diagnosis\">\n");
    for (const std::string& s : d) std::fprintf(f, "<li>%s</li>\n", esc(s).c_str());
    std::fprintf(f, "</ul>\n");
  }
}

// One axis for the whole run, wide enough for the input, the marks and the arcs. If none of them
// gives a time it stays 0 to 0, which puts marks in the middle and drops the charts over time.
axis time_axis(const run& r) {
  axis ax{0, 0};
  bool any = false;
  auto see = [&](double t) {
    // The flag lets the first time replace both zeros; otherwise a run from 36000 s on would have
    // an axis starting at 0.
    if (!any || t < ax.t0) ax.t0 = t;
    if (!any || t > ax.t1) ax.t1 = t;
    any = true;
  };
  // Input and arc times need the origin to be placed; marks already count from it, so they are
  // taken without it.
  if (r.in.have_input && r.timing.origin_known) see(r.in.first_t), see(r.in.last_t);
  for (auto& [k, w] : r.rows) {
    for (const mark& e : w.marks) see(e.tobs());
    if (r.timing.origin_known)
      for (const arc_span& a : w.arcs) see(a.from - origin_s(r)), see(a.to() - origin_s(r));
  }
  return ax;
}

void legend(FILE* f, const run& r) {
  std::fprintf(f,
               "<p class=\"legend\">Bars: arcs as they reached the output. Lines: arc breaks by cause "
               "(<span style=\"color:%s\">time gap</span>, <span style=\"color:%s\">geometry-free step</span>, "
               "<span style=\"color:%s\">loss of lock (tag change)</span>, <span style=\"color:%s\">not known</span>). "
               "Red triangles: cycle slips (a jump the next epoch confirmed). Black dots: outliers (a jump the next "
               "epoch refuted). Hover a mark for its values in words and units. "
               "The sky plot: north up, the zenith in the middle, the horizon the outer circle.</p>\n",
               cause_colour[cause_gap], cause_colour[cause_geometry_free], cause_colour[cause_tag],
               cause_colour[cause_unknown]);
  // The note appears only when events were left out, so that a sparse picture is not read as few
  // events.
  long not_drawn = 0;
  for (const auto& [k, w] : r.rows) not_drawn += w.events_not_kept;
  if (not_drawn > 0)
    std::fprintf(f,
                 "<p class=\"legend\">%ld events are not drawn: the pages hold at most %zu marks in all "
                 "(one event in %ld drawn) and %zu on one satellite's line; the tables and the counts "
                 "take every event.</p>\n",
                 not_drawn, max_marks, r.mark_stride, max_events_per_row);
}

void station_section(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  // The id must stay the same text as the anchors in write_html's list of stations, or those links
  // would lead nowhere.
  std::fprintf(f, "<h2 id=\"station-%s\">Station %s</h2>\n", esc(sta).c_str(), esc(sta).c_str());
  timeline_svg(f, r, sta, ax);
  bool sky = false, snr = false;
  // One look at the rows decides which plots are worth drawing, so that no empty frame is left;
  // multipath alone is enough for the signal charts.
  for (const row* w : rows_by_satellite(r, sta)) sky |= !w->track.empty(), snr |= w->snr_n > 0 || w->mp.n > 0;
  if (sky || snr) {
    std::fprintf(f, "<div class=\"plots\">\n");
    if (sky) sky_svg(f, r, sta);
    if (snr) signal_charts(f, r, sta, ax);
    std::fprintf(f, "</div>\n");
  }
  qc_html(f, r, sta);
  satellite_table(f, r, sta);
  band_table(f, r, sta);
  gap_list(f, r, sta);
}

// Output waits in a buffer, so a full disk may show only at the flush; ferror adds any write that
// failed earlier.
bool finish(FILE* f) { return std::fflush(f) == 0 && !std::ferror(f); }

}  // namespace

// Makes the escaping available outside this namespace; line_chart uses it for its titles, labels
// and names.
std::string html_text(const std::string& s) { return esc(s); }

// Everything on one page, written directly under its final name. The result is false when the file
// cannot be opened or a write failed.
bool write_html(const run& r, const std::string& path, int refresh) {
  std::unique_ptr<FILE, file_closer> out(std::fopen(path.c_str(), "w"));
  if (!out) return false;
  FILE* f = out.get();
  axis ax = time_axis(r);
  head(f, "vantry report", refresh);
  std::fprintf(f, "<h1>vantry report</h1>\n");
  run_paragraph(f, r);
  std::vector<std::string> stations = stations_of(r);
  // a station selector without script: anchors
  std::fprintf(f, "<p class=\"stations\">Stations:");
  for (const std::string& sta : stations)
    if (sta != no_station) std::fprintf(f, " <a href=\"#station-%s\">%s</a>", esc(sta).c_str(), esc(sta).c_str());
  std::fprintf(f, "</p>\n");
  summary_table(f, r, stations, false);
  legend(f, r);
  for (const std::string& sta : stations)
    if (sta != no_station) station_section(f, r, sta, ax);  // no place on a station's chart for the unsettled
  std::fprintf(f, "</body></html>\n");
  return finish(f);
}

bool write_html_dir(const run& r, const std::string& dir, int refresh) {
  // A directory that is already there is fine; a missing parent is not made and counts as a
  // failure.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  axis ax = time_axis(r);
  std::vector<std::string> stations = stations_of(r);
  // each page under a temporary name, then renamed: a reader never sees half of one
  auto page = [&](const std::string& name, const std::string& title, auto body) {
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces an older page in one step.
    std::string path = dir + "/" + name, tmp = path + ".tmp";
    std::unique_ptr<FILE, file_closer> out(std::fopen(tmp.c_str(), "w"));
    if (!out) return false;
    head(out.get(), title, refresh);
    body(out.get());
    std::fprintf(out.get(), "</body></html>\n");
    // Closing can still report a failed write, so it is checked before the rename. If finish
    // fails, release is not reached and the pointer closes the file.
    bool ok = finish(out.get()) && std::fclose(out.release()) == 0;
    // On failure the temporary file is removed and an older page under the final name stays as it
    // was.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  };
  // The index goes first. After a failure no more pages are written, but those already renamed
  // remain.
  bool ok = page("index.html", "vantry report", [&](FILE* f) {
    std::fprintf(f, "<h1>vantry report</h1>\n");
    run_paragraph(f, r);
    summary_table(f, r, stations, true);
  });
  for (const std::string& sta : stations) {
    if (!ok) break;
    // no_station is no real station: its events are in the index's total and note, and
    // summary_table makes no link to a page for it.
    if (sta == no_station) continue;
    ok = page(page_name(sta), "vantry report: " + sta, [&](FILE* f) {
      std::fprintf(f, "<p><a href=\"index.html\">all stations</a></p>\n");
      legend(f, r);
      station_section(f, r, sta, ax);
    });
  }
  return ok;
}

}  // namespace report
