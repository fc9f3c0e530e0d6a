#include <algorithm>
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
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o.append(s, i, n);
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

// the day origin in the output's own time, seconds since 1980
double origin_s(const run& r) { return static_cast<double>(stage::days_since_1980(r.year, r.doy0)) * 86400.0; }

// time on the page: the date-time when the day origin is known, else seconds
std::string when(const run& r, double t) {
  std::string iso = iso_time(r, t);
  if (!iso.empty()) return iso;
  char b[40];
  std::snprintf(b, sizeof b, "%.0f s", t);
  return b;
}

const char* const cause_class[ncauses] = {"gap", "gf", "tag", "other"};
const char* const cause_colour[ncauses] = {"#1f77b4", "#ff7f0e", "#9467bd", "#7f7f7f"};

constexpr int label_w = 40, plot_w = 1100, row_h = 12, axis_h = 22, right_w = 30;

struct axis {
  double t0, t1;
  double x(double t) const { return label_w + (t1 > t0 ? (t - t0) / (t1 - t0) : 0.5) * plot_w; }
};

void station_svg(FILE* f, const run& r, const std::string& sta, const axis& ax) {
  std::vector<const row*> rows;
  for (auto& [k, w] : r.rows)
    if (w.sta == sta) rows.push_back(&w);  // by system, then satellite number
  int h = axis_h + row_h * static_cast<int>(rows.size()) + 4;
  std::fprintf(f, "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
               label_w + plot_w + right_w, h, label_w + plot_w + right_w, h);
  // the axis: ten ticks with their times
  for (int i = 0; i <= 10; ++i) {
    double t = ax.t0 + (ax.t1 - ax.t0) * i / 10.0;
    double x = ax.x(t);
    std::fprintf(f, "<line class=\"tick\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>", x, axis_h - 4, x, h);
    std::string lab = when(r, t);
    if (lab.size() > 11 && lab[10] == 'T') lab = lab.substr(11, 5);
    std::fprintf(f, "<text class=\"axis\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x, axis_h - 8,
                 esc(lab).c_str());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& w = *rows[i];
    int y = axis_h + row_h * static_cast<int>(i);
    std::fprintf(f, "<text class=\"sat\" x=\"4\" y=\"%d\">%c%02d</text>\n", y + row_h - 2, w.sys, w.prn);
    for (const arc_span& a : w.arcs) {
      if (!r.origin_known) break;  // no time axis for the output's arcs
      double from = a.from - origin_s(r), to = a.to - origin_s(r);
      double x0 = ax.x(from), x1 = std::max(ax.x(to), x0 + 1);
      std::fprintf(f, "<rect class=\"arc\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"><title>%s %c%02d arc %d: %s to %s, %ld epochs accepted</title></rect>\n",
                   x0, y + 2, x1 - x0, row_h - 4, esc(w.sta).c_str(), w.sys, w.prn, a.number, when(r, from).c_str(),
                   when(r, to).c_str(), a.epochs);
    }
    for (const event& e : w.events) {
      double x = ax.x(e.line.tobs);
      std::string tip = std::string(kind_name(e.line.kind)) + " at " + when(r, e.line.tobs);
      if (e.line.kind == line_kind::arc_break) tip += " (" + causes_text(e, r.interval_known) + ")";
      for (auto& [name, value] : event_values(e)) tip += "\n" + name + " = " + value;
      std::string how = how_text(e);
      if (!how.empty()) tip += "\n" + how;
      switch (e.line.kind) {
        case line_kind::arc_break:
          std::fprintf(f, "<line class=\"mark break %s\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\"><title>%s</title></line>\n",
                       cause_class[e.cause], x, y, x, y + row_h, cause_colour[e.cause], esc(tip).c_str());
          break;
        case line_kind::confirmed:
          std::fprintf(f, "<path class=\"mark confirmed\" d=\"M%.1f %d l-4 -7 h8 z\"><title>%s</title></path>\n", x,
                       y + row_h - 2, esc(tip).c_str());
          break;
        case line_kind::not_confirmed:
          std::fprintf(f, "<circle class=\"mark refuted\" cx=\"%.1f\" cy=\"%d\" r=\"2.5\"><title>%s</title></circle>\n", x,
                       y + row_h / 2, esc(tip).c_str());
          break;
        default: break;  // a pending jump is shown by its verdict
      }
    }
  }
  std::fprintf(f, "</svg>\n");
}

}  // namespace

bool write_html(const run& r, const std::string& path, int refresh) {
  std::unique_ptr<FILE, file_closer> out(std::fopen(path.c_str(), "w"));
  if (!out) return false;
  FILE* f = out.get();
  axis ax{0, 0};
  bool any = false;
  auto see = [&](double t) {
    if (!any || t < ax.t0) ax.t0 = t;
    if (!any || t > ax.t1) ax.t1 = t;
    any = true;
  };
  if (r.have_input && r.origin_known) see(r.first_t), see(r.last_t);
  for (auto& [k, w] : r.rows) {
    for (const event& e : w.events) see(e.line.tobs);
    if (r.origin_known)
      for (const arc_span& a : w.arcs) see(a.from - origin_s(r)), see(a.to - origin_s(r));
  }
  std::fprintf(f,
               "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>vantry report</title>\n");
  // a run that goes on: the browser loads the page again by itself (no script)
  if (refresh > 0) std::fprintf(f, "<meta http-equiv=\"refresh\" content=\"%d\">\n", refresh);
  std::fprintf(f,
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
               "<style>\n"
               "body{font:13px sans-serif;margin:16px;color:#222}\n"
               "table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}\n"
               "th{background:#eee}td:first-child{text-align:left}\n"
               ".arc{fill:#9ecae1}.tick{stroke:#ddd}.axis{font-size:10px;fill:#555}.sat{font:10px monospace}\n"
               ".break{stroke-width:2}.confirmed{fill:#d62728}.refuted{fill:#222}\n"
               "</style></head><body>\n<h1>vantry report</h1>\n");
  std::fprintf(f, "<p>%ld events from %ld log lines; %s; %s. ", r.events_settled, r.log_lines,
               r.have_input ? "with the input" : "without the input", r.have_accepted ? "with the accepted output" : "without the accepted output");
  if (r.interval_known) std::fprintf(f, "Interval %g s (%s), window %d epochs. ", r.interval, esc(r.interval_how).c_str(), r.nwin);
  if (r.origin_known) std::fprintf(f, "Times are those of the input, from %s.", esc(iso_time(r, 0).substr(0, 10)).c_str());
  else std::fprintf(f, "The day origin is not known: times are seconds since 0 h of the first record's day.");
  std::fprintf(f, "</p>\n<table class=\"summary\"><tr><th>station</th><th>records in</th><th>accepted</th><th>warm-up</th>"
                  "<th>code checks</th><th>repeats</th><th>held as jumps</th><th>breaks: gap</th><th>tag</th>"
                  "<th>geometry-free</th><th>other</th><th>confirmed jumps</th><th>refuted</th><th>arcs</th><th>obs per jump</th></tr>\n");
  auto cell = [&](long v, bool known) { std::fprintf(f, "<td>%s</td>", known ? std::to_string(v).c_str() : "-"); };
  auto table_row = [&](const std::string& label, const totals& t, bool settled) {
    bool in = r.have_input && settled, acc = r.have_accepted && settled;
    std::fprintf(f, "<tr><td>%s</td>", esc(label).c_str());
    cell(t.in, in);
    cell(t.accepted, acc);
    cell(t.warm_up(), in && acc);
    cell(t.code_drops, in);
    cell(t.repeats, in);
    cell(t.pendings, true);
    for (int c : {cause_gap, cause_tag, cause_geometry_free, cause_unknown}) cell(t.breaks[c], true);
    cell(t.confirmed, true);
    cell(t.refuted, true);
    cell(t.arcs_out, acc);
    std::fprintf(f, "<td>%s</td></tr>\n", t.per_jump(acc).c_str());
  };
  for (const std::string& sta : stations_of(r)) {
    totals t;
    for (const row* w : rows_of(r, sta)) t.add(*w);
    table_row(sta == no_station ? "(unsettled)" : sta, t, sta != no_station);
  }
  totals all;
  for (const row* w : rows_of(r, "")) all.add(*w);
  table_row("total", all, true);
  std::fprintf(f, "</table>\n");
  std::vector<std::string> d = diagnosis(r);
  if (!d.empty()) {
    std::fprintf(f, "<h2>Diagnosis</h2><ul class=\"diagnosis\">\n");
    for (const std::string& s : d) std::fprintf(f, "<li>%s</li>\n", esc(s).c_str());
    std::fprintf(f, "</ul>\n");
  }
  std::fprintf(f, "<p class=\"legend\">Bars: arcs as they reached the output. Lines: arc breaks by cause "
                  "(<span style=\"color:%s\">time gap</span>, <span style=\"color:%s\">geometry-free step</span>, "
                  "<span style=\"color:%s\">tag change</span>, <span style=\"color:%s\">not known</span>). "
                  "Red triangles: confirmed jumps. Black dots: refuted outliers. Hover a mark for its values.</p>\n",
               cause_colour[cause_gap], cause_colour[cause_geometry_free], cause_colour[cause_tag], cause_colour[cause_unknown]);
  for (const std::string& sta : stations_of(r)) {
    if (sta == no_station) continue;  // no place on a station's chart
    std::fprintf(f, "<h2>Station %s</h2>\n", esc(sta).c_str());
    station_svg(f, r, sta, ax);
  }
  std::fprintf(f, "</body></html>\n");
  return std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace report
