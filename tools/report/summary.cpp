#include <algorithm>
#include <cmath>
#include <map>

#include "outputs.h"

namespace report {

void totals::add(const row& w) {
  in += w.in;
  accepted += w.accepted;
  code_drops += w.code_drops;
  repeats += w.repeats;
  pendings += w.pendings;
  confirmed += w.confirmed;
  refuted += w.refuted;
  for (int c = 0; c < ncauses; ++c) breaks[c] += w.breaks[c];
  arcs_out += static_cast<long>(w.arcs.size());
}

// Every record that is not written is a code-check drop, a repeat, an epoch
// held as a jump, an epoch that confirmed one, or one of the first epochs of
// an arc that fill its window: the last are what is left.
long totals::warm_up() const {
  long left = in - accepted - code_drops - repeats - pendings - confirmed;
  return left > 0 ? left : 0;  // files of two runs: the report says so, and shows no negative count
}

std::string totals::per_jump(bool known) const {
  if (!known) return "-";
  if (confirmed == 0) return "no jump";
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", static_cast<double>(accepted) / static_cast<double>(confirmed));
  return b;
}

std::vector<std::string> stations_of(const run& r) {
  std::vector<std::string> v;
  for (auto& [key, w] : r.rows)
    if (v.empty() || v.back() != w.sta) v.push_back(w.sta);
  return v;
}

std::vector<const row*> rows_of(const run& r, const std::string& sta) {
  std::vector<const row*> v;
  for (auto& [key, w] : r.rows)
    if (sta.empty() || w.sta == sta) v.push_back(&w);
  // the worst first: the most confirmed jumps, then refuted ones, then breaks
  std::stable_sort(v.begin(), v.end(), [](const row* a, const row* b) {
    if (a->confirmed != b->confirmed) return a->confirmed > b->confirmed;
    if (a->refuted != b->refuted) return a->refuted > b->refuted;
    return a->breaks_total() > b->breaks_total();
  });
  return v;
}

namespace {

std::string num(long v, bool known) { return known ? std::to_string(v) : "-"; }

void line(FILE* out, const std::string& label, const totals& t, const run& r, bool settled = true) {
  // events whose station is not settled have no records of their own
  bool in = r.have_input && settled, acc = r.have_accepted && settled, both = in && acc;
  std::fprintf(out, "%-14s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %8s\n", label.c_str(),
               num(t.in, in).c_str(), num(t.accepted, acc).c_str(), num(t.warm_up(), both).c_str(),
               num(t.code_drops, in).c_str(), num(t.repeats, in).c_str(), num(t.pendings, true).c_str(),
               num(t.breaks[cause_gap], true).c_str(),
               num(t.breaks[cause_tag], true).c_str(), num(t.breaks[cause_geometry_free], true).c_str(),
               num(t.breaks[cause_unknown], true).c_str(), num(t.confirmed, true).c_str(),
               num(t.refuted, true).c_str(), num(t.arcs_out, acc).c_str(),
               t.per_jump(acc).c_str());
}

void header(FILE* out, const char* first) {
  std::fprintf(out, "%-14s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %8s\n", first, "in", "accepted",
               "warm-up", "code", "repeat", "held", "gap", "tag", "gf", "other", "jumps", "refut", "arcs", "obs/jump");
}

}  // namespace

std::vector<std::string> diagnosis(const run& r) {
  std::vector<std::string> d;
  totals all;
  for (auto& [k, w] : r.rows) all.add(w);
  long breaks = 0;
  for (long b : all.breaks) breaks += b;
  // the steps of the gaps that ended arcs, against the data's own step
  // (between successive records of a link: never the gap of one break)
  std::map<long, long> gap_steps;
  for (auto& [k, w] : r.rows)
    for (const event& e : w.events)
      if (e.line.kind == line_kind::arc_break && e.cause == cause_gap) ++gap_steps[std::lround(e.line.dt)];
  long step = data_step(r);
  if (step > 0 && r.interval_known && breaks > 0 && all.breaks[cause_gap] * 2 > breaks && step > r.interval) {
    long at_step = gap_steps.count(step) ? gap_steps.at(step) : 0;
    if (at_step * 2 > all.breaks[cause_gap]) {
      char b[400];
      std::snprintf(b, sizeof b,
                    "most arcs end in a time gap of one step of the data (%ld of %ld breaks, %ld s): the "
                    "INTERVAL argument (%g s) is probably smaller than the data's interval, which is %ld s; run "
                    "vantry %ld",
                    at_step, breaks, step, r.interval, step, step);
      d.push_back(b);
    }
  }
  if (r.interval_known && r.interval <= 0)
    d.push_back("the INTERVAL argument is 0 or negative: every step forward in time is a gap, so no arc reaches "
                "the window and nothing is accepted");
  if (r.have_input && r.have_accepted) {
    for (const std::string& sta : stations_of(r)) {
      totals t;
      for (const row* w : rows_of(r, sta)) t.add(*w);
      if (t.in > r.nwin && t.accepted == 0)
        d.push_back("station " + sta + ": " + std::to_string(t.in) + " records in, none accepted: its arcs are all " +
                    "shorter than the window of " + std::to_string(r.nwin) + " epochs");
    }
  }
  return d;
}

void write_summary(const run& r, FILE* out) {
  std::fprintf(out, "vantry-report: %ld log lines, %ld events; %s; %s\n", r.log_lines, r.events_settled,
               r.have_input ? "with the input" : "no input (records in, code checks, repeats and warm-up not known)",
               r.have_accepted ? "with the accepted output" : "no accepted output (accepted records and arcs not known)");
  if (r.interval_known)
    std::fprintf(out, "interval %g s (%s); window %d epochs\n", r.interval, r.interval_how.c_str(), r.nwin);
  else
    std::fprintf(out, "interval not known (give --interval): time gaps cannot be told apart\n");
  if (r.origin_known)
    std::fprintf(out, "day origin %s, day %d of %d (from %s)\n", iso_time(r, 0).substr(0, 10).c_str(), r.doy0, r.year,
                 r.origin_how.c_str());
  else
    std::fprintf(out, "day origin not known: times are seconds since 0 h of the first record's day\n");
  std::fprintf(out,
               "\nin = accepted + withheld; withheld = warm-up (the first epochs of each arc) + code (dropped by the\n"
               "code check) + repeat (the link's epoch again) + held (epochs held as a jump) + jumps (the epoch\n"
               "that confirmed each); arc breaks by cause: gap, tag (change), gf (geometry-free step), other;\n"
               "jumps confirmed, refut(ed) jumps (the held epoch dropped as an outlier), arcs in the output\n\n");
  header(out, "station");
  for (const std::string& sta : stations_of(r)) {
    totals t;
    for (const row* w : rows_of(r, sta)) t.add(*w);
    line(out, sta == no_station ? "(unsettled)" : sta, t, r, sta != no_station);
  }
  totals all;
  for (const row* w : rows_of(r, "")) all.add(*w);
  line(out, "total", all, r);

  std::fprintf(out, "\nper satellite, the worst first\n");
  header(out, "station sys prn");
  for (const row* w : rows_of(r, "")) {
    totals t;
    t.add(*w);
    char label[32];
    std::snprintf(label, sizeof label, "%s %c %02d", w->sta.c_str(), w->sys, w->prn);
    line(out, label, t, r, w->sta != no_station);
  }
  std::vector<std::string> d = diagnosis(r);
  if (!d.empty()) std::fprintf(out, "\ndiagnosis:\n");
  for (const std::string& s : d) std::fprintf(out, "- %s\n", s.c_str());
  for (const std::string& s : r.warnings) std::fprintf(out, "note: %s\n", s.c_str());
  if (r.unsettled_stations)
    std::fprintf(out, "note: %ld pending lines whose station neither the log nor the input settles (shown as station -)\n",
                 r.unsettled_stations);
}

}  // namespace report
