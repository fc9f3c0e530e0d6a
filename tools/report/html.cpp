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
#include <memory>

#include "outputs.h"
#include "records.h"
#include "utf8.h"

namespace report {

namespace {

// Text for the page: markup characters escaped, and a byte that is not part
// of a UTF-8 character shown as the replacement character.
std::string esc(const std::string& s) {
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

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// the day origin in the output's own time, seconds since 1980
double origin_s(const run& r) {
  return static_cast<double>(stage::days_since_1980(r.timing.year, r.timing.doy0)) * 86400.0;
}

// time on the page: the date-time when the day origin is known, else seconds
std::string when(const run& r, double t) {
  std::string iso = iso_time(r, t);
  if (!iso.empty()) return iso.substr(0, 10) + " " + iso.substr(11);
  char b[40];
  std::snprintf(b, sizeof b, "%.0f s", t);
  return b;
}

const char* const cause_class[ncauses] = {"gap", "gf", "tag", "other"};
const char* const cause_colour[ncauses] = {"#1f77b4", "#ff7f0e", "#9467bd", "#7f7f7f"};

constexpr int label_w = 40, plot_w = 1100, row_h = 12, axis_h = 30, right_w = 30;

struct axis {
  double t0, t1;
  double x(double t) const { return label_w + (t1 > t0 ? (t - t0) / (t1 - t0) : 0.5) * plot_w; }
};

// An event in words, with units: what a reader of the page wants to know.
std::string in_words(const run& r, const row& w, const mark& m) {
  const float* v = m.v;
  auto has = [&](uint16_t bit) { return (m.flags & bit) != 0; };
  std::string s =
      std::string(m.kind == line_kind::arc_break ? "arc break" : kind_name(m.kind)) + " at " + when(r, m.tobs());
  if (m.kind == line_kind::arc_break) {
    event e;  // its causes in words
    e.causes = m.causes;
    s += " (" + causes_text(e, r.timing.interval_known) + ")";
    if (m.cause == cause_gap) s += has(mark::new_pass) ? ": a new pass" : ": missed epochs";
    s += "\ntime since the last epoch " + fmt("%.0f s", v[0]);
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
    bool slow = has(mark::slow_test);
    s += "\nwide lane " + fmt("%.3f m", dmw_50) + " off its slow mean, limit " + fmt("%.2f m", s_wide) + ": " +
         (slow ? "passed, if the arc is past 50 epochs and its two means agree" : "not passed");
    int n = int(has(mark::gf_test)) + int(has(mark::fixed_test)) + int(has(mark::scatter_test));
    s += "\n" + (slow ? std::to_string(n) + " or " + std::to_string(n + 1) : std::to_string(n)) +
         " of 4 jump tests held";
    if (has(mark::persistent)) s += "\nconfirmed because the step persisted at this epoch (VANTRY_CONFIRM=persistent)";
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
  double span = ax.t1 - ax.t0;
  double step = 3600;
  for (double s : {3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0, 172800.0, 604800.0})
    if (span / s <= 12) {
      step = s;
      break;
    }
  if (span / step > 12) step = std::ceil(span / 12 / 86400) * 86400;
  bool days = span > 86400 || std::floor(ax.t0 / 86400) != std::floor(ax.t1 / 86400);
  // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter): the ticks as they have been drawn
  for (double t = std::ceil(ax.t0 / step) * step; t <= ax.t1 + 1e-6; t += step) {
    double x = ax.x(t);
    std::fprintf(f, "<line class=\"tick\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>", x, axis_h - 4, x, h);
    std::string lab = when(r, t);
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

void timeline_svg(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  std::vector<const row*> rows = rows_by_satellite(r, sta);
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
      if (!r.timing.origin_known) break;  // no time axis for the output's arcs
      double from = a.from - origin_s(r), to = a.to() - origin_s(r);
      double x0 = ax.x(from), x1 = std::max(ax.x(to), x0 + 1);
      std::fprintf(f,
                   "<rect class=\"arc\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"><title>%s %c%02d arc %d: %s "
                   "to %s, %d epochs accepted</title></rect>\n",
                   x0, y + 2, x1 - x0, row_h - 4, esc(w.sta).c_str(), w.sys, w.prn, a.number, when(r, from).c_str(),
                   when(r, to).c_str(), a.epochs);
    }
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
    double rr = rad * (90 - std::max(0.0, el)) / 90, a = az * 3.14159265358979323846 / 180;
    x = c + rr * std::sin(a);
    y = c - rr * std::cos(a);
  };
  std::fprintf(
      f, "<svg class=\"sky\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
      size, size, size, size);
  for (int el : {0, 30, 60})
    std::fprintf(
        f,
        "<circle class=\"ring\" cx=\"%d\" cy=\"%d\" r=\"%d\"/><text class=\"axis\" x=\"%d\" y=\"%d\">%d&#176;</text>\n",
        c, c, rad * (90 - el) / 90, c + 2, c - rad * (90 - el) / 90 + 10, el);
  for (auto [az, lab] : {std::pair{0, "N"}, {90, "E"}, {180, "S"}, {270, "W"}}) {
    double x, y;
    xy(az, 0, x, y);
    std::fprintf(f,
                 "<line class=\"tick\" x1=\"%d\" y1=\"%d\" x2=\"%.1f\" y2=\"%.1f\"/><text class=\"axis\" x=\"%.1f\" "
                 "y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                 c, c, x, y, c + (x - c) * 1.08, c + (y - c) * 1.08 + 4, lab);
  }
  for (const row* w : rows_by_satellite(r, sta)) {
    if (w->track.empty()) continue;
    std::string pts;
    auto flush = [&] {
      if (pts.size() > 0)
        std::fprintf(f, "<polyline class=\"track\" points=\"%s\"><title>%c%02d</title></polyline>\n", pts.c_str(),
                     w->sys, w->prn);
      pts.clear();
    };
    for (const track_point& p : w->track) {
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
    if (last.el >= 0) {
      double x, y;
      xy(last.az, last.el, x, y);
      std::fprintf(f, "<text class=\"sat\" x=\"%.1f\" y=\"%.1f\">%c%02d</text>\n", x + 3, y - 3, w->sys, w->prn);
    }
    for (const mark& e : w->marks) {
      if (!e.has_angles() || e.kind == line_kind::pending) continue;
      double x, y;
      xy(e.az_deg(), e.el_deg(), x, y);
      std::string tip = esc(in_words(r, *w, e));
      const char* cls = e.kind == line_kind::arc_break   ? "sky-mark break"
                        : e.kind == line_kind::confirmed ? "sky-mark confirmed"
                                                         : "sky-mark refuted";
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

// The signal strength of each satellite by elevation band, and of the
// station over time.
void snr_svg(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  constexpr int w = 520, h = 260, l = 40, b = 30, t = 10;
  double lo = 1e9, hi = -1e9;
  std::vector<const row*> rows = rows_by_satellite(r, sta);
  for (const row* x : rows)
    for (const band_counts& bc : x->bands)
      if (bc.snr_n) lo = std::min(lo, bc.snr_sum / bc.snr_n), hi = std::max(hi, bc.snr_sum / bc.snr_n);
  if (lo > hi) return;
  if (hi - lo < 1) hi = lo + 1;
  auto px = [&](double el) { return l + (w - l - 10) * el / 90; };
  auto py = [&](double v) { return t + (h - t - b) * (1 - (v - lo) / (hi - lo)); };
  std::fprintf(
      f, "<svg class=\"snr\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
      w, h, w, h);
  for (int el = 0; el <= 90; el += 10)
    std::fprintf(f,
                 "<line class=\"tick\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/><text class=\"axis\" x=\"%.1f\" "
                 "y=\"%d\" text-anchor=\"middle\">%d&#176;</text>\n",
                 px(el), t, px(el), h - b, px(el), h - b + 12, el);
  for (int k = 0; k <= 4; ++k) {
    double v = lo + (hi - lo) * k / 4;
    std::fprintf(f, "<text class=\"axis\" x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.1f</text>\n", l - 3, py(v) + 3, v);
  }
  std::fprintf(f,
               "<text class=\"axis\" x=\"%d\" y=\"%d\" text-anchor=\"middle\">elevation; mean signal strength of the "
               "first phase (%s) per 10&#176; band</text>\n",
               w / 2, h - 4, snr_unit(r));
  for (const row* x : rows) {
    std::string pts;
    for (int k = 0; k < nbands; ++k) {
      const band_counts& bc = x->bands[k];
      if (!bc.snr_n) continue;
      char s[40];
      std::snprintf(s, sizeof s, "%.1f,%.1f ", px(10 * k + 5), py(bc.snr_sum / bc.snr_n));
      pts += s;
    }
    if (!pts.empty())
      std::fprintf(f, "<polyline class=\"snr-line\" points=\"%s\"><title>%c%02d</title></polyline>\n", pts.c_str(),
                   x->sys, x->prn);
  }
  std::fprintf(f, "</svg>\n");
  // over time: the station's mean per 15 minutes
  std::map<long, std::pair<double, long>> bins;
  for (const row* x : rows)
    for (const snr_bin& v : x->snr_time) bins[v.bin].first += v.sum, bins[v.bin].second += v.n;
  if (bins.size() < 2) return;
  int tw = label_w + plot_w + right_w, th = 120;
  std::fprintf(f,
               "<svg class=\"snr-time\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 "
               "%d %d\">\n",
               tw, th, tw, th);
  std::string pts;
  for (auto& [k, v] : bins) {
    double x = ax.x(k * 900.0 + 450), y = 10 + (th - 30) * (1 - (v.first / v.second - lo) / (hi - lo));
    char s[40];
    std::snprintf(s, sizeof s, "%.1f,%.1f ", x, std::clamp(y, 0.0, double(th)));
    pts += s;
  }
  std::fprintf(
      f, "<polyline class=\"snr-line\" points=\"%s\"><title>mean signal strength per 15 minutes</title></polyline>\n",
      pts.c_str());
  std::fprintf(f,
               "<text class=\"axis\" x=\"%d\" y=\"%d\">the station's mean signal strength per 15 minutes, %.1f to %.1f "
               "%s</text>\n",
               label_w, th - 6, lo, hi, snr_unit(r));
  std::fprintf(f, "</svg>\n");
}

std::string cell_of(long v, bool known) { return known ? std::to_string(v) : "-"; }

// A station's page's file name: the name's letters, digits, '-' and '_'
// as they are, every other byte as _XX (a station name comes from the input:
// it must not steer the path).
std::string page_name(const std::string& sta) {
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
               "<table class=\"summary\"><tr><th>station</th><th>records in</th><th>accepted</th><th>warm-up</th>"
               "<th>code checks</th><th>repeats</th><th>held as jumps</th><th>breaks: gap</th><th>tag</th>"
               "<th>geometry-free</th><th>other</th><th>confirmed jumps</th><th>refuted</th><th>arcs</th><th>obs per "
               "jump</th></tr>\n");
  auto table_row = [&](const std::string& label, const std::string& href, const totals& t, bool settled) {
    bool in = r.in.have_input && settled, acc = r.out.have_accepted && settled;
    if (href.empty())
      std::fprintf(f, "<tr><td>%s</td>", esc(label).c_str());
    else
      std::fprintf(f, "<tr><td><a href=\"%s\">%s</a></td>", esc(href).c_str(), esc(label).c_str());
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
    totals t;
    for (const row* w : rows_of(r, sta)) t.add(*w);
    std::string href = sta == no_station || !links ? "" : page_name(sta);
    table_row(sta == no_station ? "(unsettled)" : sta, href, t, sta != no_station);
  }
  totals all;
  for (const row* w : rows_of(r, "")) all.add(*w);
  table_row("total", "", all, true);
  std::fprintf(f, "</table>\n");
}

std::string qc_cell(double v, int decimals, bool known) {
  if (!known) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// One line per satellite: what it gave and what it is worth.
void satellite_table(FILE* f, const run& r, const std::string& sta) {
  std::fprintf(
      f,
      "<table class=\"satellites\"><tr><th>satellite</th><th>records in</th><th>accepted</th><th>complete (above "
      "%g&#176;)</th>"
      "<th>held</th><th>confirmed jumps</th><th>refuted</th><th>missed epochs</th><th>new passes</th><th>tag</th>"
      "<th>geometry-free</th><th>MP1 rms (m)</th><th>MP2 rms (m)</th><th>mean SNR (%s)</th><th>gaps</th><th>slips (N1, "
      "N2; ? uncertain)</th></tr>\n",
      r.geo.mask, snr_unit(r));
  for (const row* w : rows_by_satellite(r, sta)) {
    std::string slips;  // the first dozen, and how many more
    long sized = 0;
    for (const mark& e : w->marks)
      if ((e.flags & mark::slip_known) && (e.slip_n1 != 0 || e.slip_n2 != 0) && ++sized <= 12)
        slips += "(" + std::to_string(e.slip_n1) + ", " + std::to_string(e.slip_n2) + ")" +
                 ((e.flags & mark::slip_uncertain) ? "? " : " ");
    if (sized > 12) slips += "and " + std::to_string(sized - 12) + " more";
    std::fprintf(f,
                 "<tr><td>%c%02d</td><td>%s</td><td>%s</td><td>%s</td><td>%ld</td><td>%ld</td><td>%ld</td><td>%ld</"
                 "td><td>%ld</td>"
                 "<td>%ld</td><td>%ld</td><td>%s</td><td>%s</td><td>%s</td><td>%ld</td><td>%s</td></tr>\n",
                 w->sys, w->prn, cell_of(w->in, r.in.have_input).c_str(),
                 cell_of(w->accepted, r.out.have_accepted).c_str(),
                 w->expected > 0 ? (qc_cell(100.0 * w->above_mask / w->expected, 1, true) + " %").c_str() : "-",
                 w->pendings, w->confirmed, w->refuted, w->breaks[cause_gap] - w->gap_passes, w->gap_passes,
                 w->breaks[cause_tag], w->breaks[cause_geometry_free], qc_cell(w->mp.rms1(), 3, w->mp.n > 0).c_str(),
                 qc_cell(w->mp.rms2(), 3, w->mp.n > 0).c_str(),
                 qc_cell(w->snr_n ? w->snr_sum / w->snr_n : 0, 1, w->snr_n > 0).c_str(),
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
      const band_counts& b = w->bands[k];
      sum[k].in += b.in, sum[k].accepted += b.accepted, sum[k].breaks += b.breaks, sum[k].confirmed += b.confirmed;
      sum[k].refuted += b.refuted, sum[k].snr_sum += b.snr_sum, sum[k].snr_n += b.snr_n;
      mp[k].n += w->mp_bands[k].n, mp[k].m1 += w->mp_bands[k].m1, mp[k].m2 += w->mp_bands[k].m2;
      any |= b.in > 0;
    }
  if (!any) return;
  std::fprintf(
      f,
      "<table class=\"bands\"><tr><th>elevation</th><th>records in</th><th>accepted</th><th>breaks</th>"
      "<th>confirmed jumps</th><th>refuted</th><th>MP1 rms (m)</th><th>MP2 rms (m)</th><th>mean SNR (%s)</th></tr>\n",
      snr_unit(r));
  for (int k = 0; k < nbands; ++k)
    std::fprintf(f,
                 "<tr><td>%d-%d&#176;</td><td>%ld</td><td>%s</td><td>%ld</td><td>%ld</td><td>%ld</td><td>%s</"
                 "td><td>%s</td><td>%s</td></tr>\n",
                 10 * k, 10 * k + 10, sum[k].in, cell_of(sum[k].accepted, r.out.have_accepted).c_str(), sum[k].breaks,
                 sum[k].confirmed, sum[k].refuted, qc_cell(mp[k].rms1(), 3, mp[k].n > 0).c_str(),
                 qc_cell(mp[k].rms2(), 3, mp[k].n > 0).c_str(),
                 qc_cell(sum[k].snr_n ? sum[k].snr_sum / sum[k].snr_n : 0, 1, sum[k].snr_n > 0).c_str());
  std::fprintf(f, "</table>\n");
}

void gap_list(FILE* f, const run& r, const std::string& sta) {
  std::string rows;
  long n = 0, more = 0;
  for (const row* w : rows_by_satellite(r, sta)) {
    more += w->gaps_more;
    for (const gap_span& g : w->gaps) {
      if (++n > 200) continue;
      char b[64];
      std::snprintf(b, sizeof b, "%c%02d", w->sys, w->prn);
      rows += "<tr><td>" + std::string(b) + "</td><td>" + esc(when(r, g.from)) + "</td><td>" + esc(when(r, g.to)) +
              "</td><td>" + fmt("%.0f s", g.to - g.from) + "</td></tr>\n";
    }
  }
  if (n == 0) return;
  std::fprintf(f,
               "<details><summary>%ld gaps longer than a satellite's own step%s</summary>\n<table "
               "class=\"gaps\"><tr><th>satellite</th>"
               "<th>last record before</th><th>first record after</th><th>length</th></tr>\n%s</table></details>\n",
               n + more, n + more > 200 ? " (the first 200)" : "", rows.c_str());
}

void head(FILE* f, const std::string& title, int refresh) {
  std::fprintf(f, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>\n",
               esc(title).c_str());
  // a run that goes on: the browser loads the page again by itself (no script)
  if (refresh > 0) std::fprintf(f, "<meta http-equiv=\"refresh\" content=\"%d\">\n", refresh);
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
      "</style></head><body>\n");
}

void run_paragraph(FILE* f, const run& r) {
  std::fprintf(f, "<p>%ld events from %ld log lines; %s; %s. ", r.log.events_settled, r.log.log_lines,
               r.in.have_input ? "with the input" : "without the input",
               r.out.have_accepted ? "with the accepted output" : "without the accepted output");
  if (r.timing.interval_known)
    std::fprintf(f, "Interval %g s (%s), window %d epochs. ", r.timing.interval, esc(r.timing.interval_how).c_str(),
                 r.timing.nwin);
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

axis time_axis(const run& r) {
  axis ax{0, 0};
  bool any = false;
  auto see = [&](double t) {
    if (!any || t < ax.t0) ax.t0 = t;
    if (!any || t > ax.t1) ax.t1 = t;
    any = true;
  };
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
               "<span style=\"color:%s\">tag change</span>, <span style=\"color:%s\">not known</span>). "
               "Red triangles: confirmed jumps. Black dots: refuted outliers. Hover a mark for its values. "
               "The sky plot: north up, the zenith in the middle, the horizon the outer circle.</p>\n",
               cause_colour[cause_gap], cause_colour[cause_geometry_free], cause_colour[cause_tag],
               cause_colour[cause_unknown]);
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
  std::fprintf(f, "<h2 id=\"station-%s\">Station %s</h2>\n", esc(sta).c_str(), esc(sta).c_str());
  timeline_svg(f, r, sta, ax);
  bool sky = false, snr = false;
  for (const row* w : rows_by_satellite(r, sta)) sky |= !w->track.empty(), snr |= w->snr_n > 0;
  if (sky || snr) {
    std::fprintf(f, "<div class=\"plots\">\n");
    if (sky) sky_svg(f, r, sta);
    if (snr) snr_svg(f, r, sta, ax);
    std::fprintf(f, "</div>\n");
  }
  satellite_table(f, r, sta);
  band_table(f, r, sta);
  gap_list(f, r, sta);
}

bool finish(FILE* f) { return std::fflush(f) == 0 && !std::ferror(f); }

}  // namespace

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
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  axis ax = time_axis(r);
  std::vector<std::string> stations = stations_of(r);
  // each page under a temporary name, then renamed: a reader never sees half of one
  auto page = [&](const std::string& name, const std::string& title, auto body) {
    std::string path = dir + "/" + name, tmp = path + ".tmp";
    std::unique_ptr<FILE, file_closer> out(std::fopen(tmp.c_str(), "w"));
    if (!out) return false;
    head(out.get(), title, refresh);
    body(out.get());
    std::fprintf(out.get(), "</body></html>\n");
    bool ok = finish(out.get()) && std::fclose(out.release()) == 0;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  };
  bool ok = page("index.html", "vantry report", [&](FILE* f) {
    std::fprintf(f, "<h1>vantry report</h1>\n");
    run_paragraph(f, r);
    summary_table(f, r, stations, true);
  });
  for (const std::string& sta : stations) {
    if (!ok) break;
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
