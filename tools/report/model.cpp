#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "main/rules.h"
#include "outputs.h"
#include "quality.h"
#include "records.h"
#include "slips.h"
#include "systems.h"

namespace report {

const char* cause_name(int c) {
  switch (c) {
    case cause_gap:
      return "time gap";
    case cause_geometry_free:
      return "geometry-free step";
    case cause_tag:
      return "tag change";
    default:
      return "not known";
  }
}

std::string how_text(const event& e) {
  std::string s;
  switch (e.how) {
    case settled_by::line:
      break;
    case settled_by::verdict:
      s = "station from its verdict (line " + std::to_string(e.how_line) + ")";
      break;
    case settled_by::later_verdict:
      s = "station from the only later verdict of the satellite (line " + std::to_string(e.how_line) + ")";
      break;
    case settled_by::input:
      s = "station from the input: the only one with a record of the satellite then";
      break;
    case settled_by::no_verdict:
      s = "station not settled: no verdict follows";
      break;
    case settled_by::several_stations:
      s = "station not settled: one of " + e.candidates;
      break;
  }
  if (!e.shared_by.empty()) s += std::string(s.empty() ? "" : "; ") + "link shared by " + e.shared_by;
  if (e.system_from_input) s += std::string(s.empty() ? "" : "; ") + "system from the input's record";
  return s;
}

std::string how_text(const row& w, const mark& m) {
  event e;
  e.how = m.how;
  e.how_line = m.how_line;
  e.system_from_input = m.flags & mark::system_from_input;
  if (m.note >= 0)
    e.candidates = w.notes[static_cast<size_t>(m.note)].first,
    e.shared_by = w.notes[static_cast<size_t>(m.note)].second;
  return how_text(e);
}

std::string causes_text(const event& e, bool interval_known) {
  std::string s;
  for (int c = 0; c < cause_unknown; ++c)
    if (e.causes & (1u << c)) s += std::string(s.empty() ? "" : ", ") + cause_name(c);
  if (s.empty()) s = interval_known ? "not known" : "not known (the interval is not known)";
  return s;
}

const char* snr_unit(const run& r) { return r.snr_max <= 9 ? "RINEX digits 1-9" : "dB-Hz"; }

std::string row_key(const std::string& sta, char sys, int prn) {
  char b[32];
  std::snprintf(b, sizeof b, "%s|%c|%03d", sta.c_str(), sys, prn);
  return b;
}

namespace {

uint64_t packed_key(const char* sta, size_t n, char sys, int prn) {
  char b[4] = {' ', ' ', ' ', ' '};
  std::memcpy(b, sta, std::min<size_t>(n, 4));
  uint32_t s4;
  std::memcpy(&s4, b, 4);
  return uint64_t(s4) << 32 | uint64_t(static_cast<unsigned char>(sys)) << 16 | uint64_t(prn & 0xFFFF);
}

// A row of a record's station (its four characters as they are), system
// and satellite.
row& row_of(run& r, const char sta[4], char sys, int prn) {
  uint64_t k = packed_key(sta, 4, sys, prn);
  // the records of an epoch come in the order of the last: the row that
  // followed the last one then is most likely the one
  row* w = r.last_row ? r.last_row->next_seen : nullptr;
  if (!w || w->key != k) {
    auto it = r.fast.find(k);
    w = it != r.fast.end() && it->second->sta.size() == 4 ? it->second : &row_of(r, std::string(sta, 4), sys, prn);
    if (r.last_row) r.last_row->next_seen = w;
  }
  r.last_row = w;
  return *w;
}

}  // namespace

uint64_t link_key(const char* sta, size_t n, int prn) { return packed_key(sta, n, 0, prn); }

row& row_of(run& r, const std::string& sta, char sys, int prn) {
  uint64_t k = sta.size() <= 4 ? packed_key(sta.data(), sta.size(), sys, prn) : 0;
  if (k) {
    auto it = r.fast.find(k);
    if (it != r.fast.end() && it->second->sta == sta) return *it->second;
  }
  row& w = r.rows[row_key(sta, sys, prn)];
  w.sta = sta;
  w.sys = sys;
  w.prn = prn;
  w.key = k;
  if (k) r.fast[k] = &w;
  return w;
}

double mp_totals::rms1() const { return n > 0 ? std::sqrt(std::max(0.0, m1) / n) : 0; }
double mp_totals::rms2() const { return n > 0 ? std::sqrt(std::max(0.0, m2) / n) : 0; }

namespace {

constexpr double dmax_xi_ordinary = 0.07999999821186066;  // m: 0.08 in single precision
constexpr size_t look_ahead = 500;      // later verdicts of a satellite a pending line waits for, at most
constexpr size_t max_waiting = 200000;  // events held for the interval or the input, at most
constexpr size_t recent_cap = 1 << 16;  // input records remembered for the log's questions
constexpr size_t max_steps = 64;        // distinct steps between epochs counted

int four_digit_year(int yy) { return yy >= 100 ? yy : yy < 80 ? 2000 + yy : 1900 + yy; }

// Count a step between epochs; true when the most common one may have changed.
bool count_step(step_counts& steps, long step) {
  long* n = steps.last_n && steps.last == step ? steps.last_n : nullptr;
  if (!n) {
    if (steps.n.size() >= max_steps && !steps.n.count(step)) return false;
    n = &steps.n[step];  // a map's element stays where it is
    steps.last = step, steps.last_n = n;
  }
  ++*n;
  return (*n & (*n - 1)) == 0;  // at each power of two: a change soon seen, seldom looked for
}

long most_common(const step_counts& steps) {
  long best = 0, n = 0;
  for (auto& [step, k] : steps.n)
    if (k > n) best = step, n = k;
  return best;
}

void write_tables(run& r, const event& e) {
  if (!r.csv && !r.json) return;
  event_value_list values = event_values(e);
  if (r.csv) write_csv_line(r, e, values, r.csv);
  if (r.json) write_json_line(r, e, values, r.json);
}

// ---- settling ----

// The four jump tests as vantry took them, as far as the jump line tells
// (the slow test's other conditions are not on it), as a mark's flags; a
// confirmation that none of them can have made is the persistent step of
// VANTRY_CONFIRM=persistent.
uint16_t jump_tests(const log_line& l) {
  uint8_t c = stage::jump_criteria_of(l);
  uint16_t b = 0;
  if (c & vantry::jump_residual) b |= mark::gf_test;
  if (c & vantry::jump_wide_lane) b |= mark::fixed_test;
  if (c & vantry::jump_scatter) b |= mark::scatter_test;
  if (!(l.s_wide > std::sqrt(l.sw))) b |= mark::scatter_high;
  if (l.dmw_50 > l.s_wide) b |= mark::slow_test;  // held only past 50 epochs and with the means agreeing
  if (c & vantry::jump_persists) b |= mark::persistent;
  return b;
}

// An event into its row's marks.
void keep_mark(row& w, const event& e) {
  const log_line& l = e.line;
  mark m;
  m.t = static_cast<int32_t>(std::lround(l.tobs));
  m.kind = l.kind;
  m.cause = static_cast<int8_t>(e.cause);
  m.causes = e.causes;
  m.how = e.how;
  m.how_line = static_cast<int32_t>(e.how_line);
  if (e.el > -90)
    m.az = static_cast<int16_t>(std::lround(e.az * 10)), m.el = static_cast<int16_t>(std::lround(e.el * 10));
  m.iarc_in = l.iarc_in;
  auto f = [](double v) { return static_cast<float>(v); };
  uint16_t b = 0;
  if (l.kind == line_kind::arc_break) {
    m.v[0] = f(l.dt), m.v[1] = f(l.dxi), m.v[2] = f(l.dmax_gf);
    if (l.dt == l.tobs) b |= mark::first_record;
  } else {
    double v[9] = {l.resid, l.dxion, l.dmax_xi, l.x1_times_x1, l.dmw, l.dmw_50, l.fac_sw, l.sw, l.s_wide};
    for (int k = 0; k < 9; ++k) m.v[k] = f(v[k]);
    b |= jump_tests(l);
  }
  if (e.new_pass) b |= mark::new_pass;
  if (e.system_from_input) b |= mark::system_from_input;
  if (e.slip.known) {
    b |= mark::slip_known;
    if (e.slip.uncertain) b |= mark::slip_uncertain;
    m.slip_n1 = static_cast<int32_t>(e.slip.n1), m.slip_n2 = static_cast<int32_t>(e.slip.n2);
    m.slip_gf = f(e.slip.gf_residual), m.slip_wl = f(e.slip.wl_residual);
    m.slip_dt = static_cast<int16_t>(std::clamp(std::lround(e.slip.at - l.tobs), -32767L, 32767L));
  }
  m.flags = b;
  if (!e.candidates.empty() || !e.shared_by.empty()) {
    m.note = static_cast<int32_t>(w.notes.size());
    w.notes.emplace_back(e.candidates, e.shared_by);
  }
  w.marks.push_back(m);
}

// Past the budget of marks, every row keeps one in two of its marks, and
// one event in twice as many is drawn from then on.
void thin_marks(run& r) {
  r.mark_stride *= 2;
  r.marks_kept = 0;
  for (auto& [k, w] : r.rows) {
    std::deque<mark> kept;
    for (size_t i = 0; i < w.marks.size(); i += 2) kept.push_back(w.marks[i]);
    w.events_not_kept += static_cast<long>(w.marks.size() - kept.size());
    w.marks.swap(kept);
    r.marks_kept += w.marks.size();
  }
}

// The events of a run go to their rows once their station and system are
// settled (or known not to be).
void emit(run& r, event& e) {
  std::string sta = e.sta.empty() ? no_station : e.sta;
  row& w = row_of(r, sta, e.sys, e.line.prn);
  double az, el;
  if (!e.sta.empty() && look_angles(r, e.sta, e.sys, e.line.prn, e.line.tobs, az, el)) {
    e.az = static_cast<float>(az);
    e.el = static_cast<float>(el);
    band_counts& b = w.bands[band_of(el)];
    if (e.line.kind == line_kind::arc_break) ++b.breaks;
    if (e.line.kind == line_kind::confirmed) ++b.confirmed;
    if (e.line.kind == line_kind::not_confirmed) ++b.refuted;
  }
  if (e.line.kind == line_kind::arc_break && e.cause == cause_gap) {
    // a long gap, or one across a setting below the mask, is a new pass
    double az0, el0;
    bool set = !e.sta.empty() && look_angles(r, e.sta, e.sys, e.line.prn, e.line.tobs - e.line.dt / 2, az0, el0) &&
               el0 < r.geo.mask;
    e.new_pass = e.line.dt > new_pass_gap || set;
    if (e.new_pass) ++w.gap_passes;
  }
  // the size of the slip at a jump, confirmed or not: a refuted jump may
  // be a slip after all, which the records after it show
  bool confirmed = e.line.kind == line_kind::confirmed, refuted = e.line.kind == line_kind::not_confirmed;
  if (confirmed || refuted) estimate_slip(r, e);
  bool slip = e.slip.known && (e.slip.n1 != 0 || e.slip.n2 != 0) && (confirmed || !e.slip.uncertain);
  if (refuted && !slip) {
    e.slip = slip_size{};  // an outlier, as vantry said
    if (e.held_known) mark_outlier(w, e.held_at);
  }
  // where a slip happened, the multipath arc ends too (a time gap alone
  // leaves the ambiguities as they were)
  if (e.line.kind == line_kind::arc_break && e.cause != cause_gap) split_mp_arc(w, e.line.tobs);
  if (slip) {
    split_mp_arc(w, e.slip.at);
    note_slip(w, e.slip, r.geo.link_freq[{e.sta, vantry::frequency_slot(e.sys, e.line.prn)}]);
  }
  switch (e.line.kind) {
    case line_kind::arc_break:
      ++w.breaks[e.cause];
      if (e.cause == cause_tag) ++w.slips_lock;
      if (e.cause == cause_geometry_free) ++w.slips_iono;
      break;
    case line_kind::pending:
      ++w.pendings;
      break;
    case line_kind::confirmed: {
      ++w.confirmed;
      uint16_t tests = jump_tests(e.line);
      if (tests & mark::persistent) ++w.confirmed_persistent;
      if (tests & mark::gf_test)
        ++w.slips_iono;
      else if (tests & (mark::fixed_test | mark::scatter_test | mark::slow_test))
        ++w.slips_mw;
      else
        ++w.slips_other;
      break;
    }
    case line_kind::not_confirmed:
      ++w.refuted;
      break;
    default:
      break;
  }
  ++r.log.events_settled;
  if (e.sta.empty()) ++r.log.unsettled_stations;
  // without the input, a refuted jump's output record tells the day origin
  if (e.line.kind == line_kind::not_confirmed && !r.in.have_input && !r.timing.origin_known && !e.sta.empty() &&
      r.timing.refuted_noted++ < max_refuted_noted) {
    long t = std::lround(e.line.tobs);
    r.timing.refuted_at[{e.sta, e.line.prn, ((t % 86400) + 86400) % 86400}].push_back(t);
  }
  if (e.el > -90 && e.el < 10) ++w.low_events;
  if (e.line.kind == line_kind::arc_break && e.cause == cause_gap) {
    long dt = std::lround(e.line.dt);
    if (r.gap_steps.size() < max_steps || r.gap_steps.count(dt)) ++r.gap_steps[dt];
  }
  write_tables(r, e);
  if (w.marks_seen++ % r.mark_stride == 0 && w.marks.size() < max_events_per_row) {
    keep_mark(w, e);
    if (++r.marks_kept > max_marks) thin_marks(r);
  } else {
    ++w.events_not_kept;
  }
}

// The input's answer to what the log cannot say: the only station with a
// record of the satellite at the time, or the system of a shared link's record.
void ask_input(run& r, event& e) {
  long t = std::lround(e.line.tobs);
  std::set<std::string> stations;
  std::string systems;
  for (const seen_record& s : r.in.recent) {
    if (s.t != t || s.prn != e.line.prn) continue;
    std::string sta(s.sta, 4);
    if (e.sta.empty())
      stations.insert(sta);
    else if (sta == e.sta && systems.find(s.sys) == std::string::npos)
      systems += s.sys;
  }
  if (e.sta.empty() && stations.size() == 1) {
    e.sta = *stations.begin();
    e.how = settled_by::input;
    e.candidates.clear();
    auto it = r.link_systems.find({e.sta, e.line.prn});
    if (it != r.link_systems.end() && it->second.size() == 1)
      e.sys = it->second[0];
    else if (it != r.link_systems.end())
      e.shared_by = it->second;
  }
  if (!e.sta.empty() && e.sys == '?') {
    for (const seen_record& s : r.in.recent)
      if (s.t == t && s.prn == e.line.prn && std::string(s.sta, 4) == e.sta && systems.find(s.sys) == std::string::npos)
        systems += s.sys;
    if (systems.size() == 1) {
      e.sys = systems[0];
      e.system_from_input = true;
      e.shared_by.clear();
    }
  }
}

// An event whose station the log settles (or cannot): its system, and the
// input's help where the log falls short.
void ready(run& r, event e) {
  if (!e.sta.empty() && e.sys == '?') {
    auto it = r.link_systems.find({e.sta, e.line.prn});
    if (it != r.link_systems.end() && it->second.size() == 1)
      e.sys = it->second[0];
    else if (it != r.link_systems.end())
      e.shared_by = it->second;
  }
  bool needs_input = e.sta.empty() || e.sys == '?';
  // a jump's size is read off the records after it as well
  bool wants_input = needs_input || e.line.kind == line_kind::confirmed || e.line.kind == line_kind::not_confirmed;
  if (wants_input && r.in.have_input && !r.in.input_ended &&
      r.in.input_time < std::lround(e.line.tobs) + r.in.input_lead && r.pending.waiting_input.size() < max_waiting) {
    r.pending.waiting_input.push_back(std::move(e));
    return;
  }
  if (needs_input && r.in.have_input) ask_input(r, e);
  emit(r, e);
}

// A break's causes once the interval is known (or known not to be).
void finish_break(run& r, event& e) {
  const log_line& l = e.line;
  bool first_record = l.dt == l.tobs;  // nothing before: the histories held 0
  bool gap = !first_record && r.timing.interval_known && l.dt > r.timing.interval + 0.00001;
  if (gap) e.causes |= 1u << cause_gap;
  e.cause = gap                                        ? cause_gap
            : (e.causes & (1u << cause_geometry_free)) ? cause_geometry_free
            : (e.causes & (1u << cause_tag))           ? cause_tag
                                                       : cause_unknown;
}

void release_breaks(run& r) {
  while (!r.pending.waiting_interval.empty()) {
    event e = std::move(r.pending.waiting_interval.front());
    r.pending.waiting_interval.pop_front();
    finish_break(r, e);
    ready(r, std::move(e));
  }
}

// A pending line that no verdict settled: the only station among the later
// verdicts of its satellite, or none.
void settle_by_candidates(event& p) {
  std::set<std::string> stations;
  for (size_t i = 0; i + 4 <= p.candidates.size(); i += 5) stations.insert(p.candidates.substr(i, 4));
  if (stations.size() == 1) {
    p.sta = *stations.begin();
    p.how = settled_by::later_verdict;
    p.candidates.clear();
  } else {
    p.how = stations.empty() ? settled_by::no_verdict : settled_by::several_stations;
    p.candidates.clear();
    for (const std::string& s : stations) p.candidates += (p.candidates.empty() ? "" : " ") + s;
  }
}

// The pending lines of a satellite go on in their order once settled.
void release_pendings(run& r, std::deque<event>& q, bool all) {
  while (!q.empty() && (all || q.front().how != settled_by::line)) {
    event p = std::move(q.front());
    q.pop_front();
    if (p.how == settled_by::line) settle_by_candidates(p);
    ready(r, std::move(p));
  }
}

// A verdict settles the first pending line of its satellite whose epoch its
// window holds one slot further; every other waiting pending line of the
// satellite notes its station, to be settled by it when no verdict does.
void take_verdict(run& r, event& v) {
  auto it = r.pending.waiting_verdict.find(v.line.prn);
  if (it == r.pending.waiting_verdict.end()) return;
  bool used = false;
  for (event& p : it->second) {
    if (p.how != settled_by::line || !(v.line.tobs > p.line.tobs)) continue;
    if (!used && verdict_follows(p.line, v.line)) {
      p.sta = v.sta;
      p.how = settled_by::verdict;
      p.how_line = v.line.number;
      p.candidates.clear();
      used = true;
      v.held_at = p.line.tobs;  // the epoch held as the jump
      v.held_known = true;
      continue;
    }
    if (p.candidates.size() / 5 < look_ahead) {
      p.candidates += v.sta + " ";
      if (p.how_line == 0) p.how_line = v.line.number;  // the first later verdict, if it is the one
    }
    if (p.candidates.size() / 5 >= look_ahead) settle_by_candidates(p);
  }
  release_pendings(r, it->second, false);
}

void settle_interval_from(run& r, const log_line& l) {
  // an ordinary station's limit 0.07999999821186066 / (1 + exp(-interval / 30)) tells the interval
  double d = l.dmax_xi;
  if (r.timing.interval_known || d == 0.08 || !(d > dmax_xi_ordinary / 2) || !(d < dmax_xi_ordinary)) return;
  double v = -30.0 * std::log(dmax_xi_ordinary / d - 1.0);
  r.timing.interval = std::nearbyint(v * 1000) / 1000;
  r.timing.interval_known = true;
  r.timing.interval_how = "from the limit dmax_xi of the jump line at line " + std::to_string(l.number);
  if (r.timing.interval < -10) r.timing.nwin = 4;
}

}  // namespace

void give_interval(run& r, double interval) {
  r.timing.interval = interval;
  r.timing.interval_known = true;
  r.timing.interval_how = "given";
  if (r.timing.interval < -10) r.timing.nwin = 4;
}

void take_log_line(run& r, const std::string& text) {
  ++r.log.log_lines;
  log_line l;
  if (!parse_line(text, l)) {
    if (r.log.unknown_lines++ == 0) r.log.first_unknown = r.log.log_lines;
    return;
  }
  ++r.log.known_lines;
  l.number = r.log.log_lines;
  if (l.kind == line_kind::frequency) {
    std::string& sys = r.link_systems[{l.sta, l.prn}];
    char letter = l.isat > vantry::max_prn ? 'E' : l.sys;
    if (sys.find(letter) == std::string::npos) sys += letter;
    r.geo.link_freq[{l.sta, l.isat}] = {l.f1, l.f2};
    return;
  }
  event e;
  e.line = l;
  e.sta = l.sta;
  if (l.kind == line_kind::arc_break) {
    int& last = r.pending.last_tag[{l.sta, l.prn}];
    bool first_record = l.dt == l.tobs;
    if (!first_record && l.dxi > l.dmax_gf) e.causes |= 1u << cause_geometry_free;
    if (l.iarc != last) e.causes |= 1u << cause_tag;
    last = l.iarc;
    if (r.timing.interval_known || r.pending.waiting_interval.size() >= max_waiting) {
      if (!r.timing.interval_known) release_breaks(r);
      finish_break(r, e);
      ready(r, std::move(e));
    } else {
      r.pending.waiting_interval.push_back(std::move(e));
    }
    return;
  }
  bool was_known = r.timing.interval_known;
  settle_interval_from(r, l);
  if (!was_known && r.timing.interval_known) release_breaks(r);
  if (l.kind == line_kind::pending) {
    r.pending.waiting_verdict[l.prn].push_back(std::move(e));
    return;
  }
  take_verdict(r, e);
  ready(r, std::move(e));
}

// A GPS record's ionosphere-free code into its station's single point.
void take_single_point(run& r, row& w, const vantry::obs_record& rec, long t, double f1, double f2) {
  if (!w.spp_looked_up) {  // the station's solution and given position, looked up once
    w.spp_looked_up = true;
    w.spp = &r.spp[w.sta];  // a map's element stays where it is
    auto p = r.geo.positions.find(w.sta);
    if (p != r.geo.positions.end()) w.spp_ref = p->second.data();
  }
  const double* ref = w.spp_ref;
  double a = f1 * f1, b = f2 * f2;
  double pc = (a * rec.p1 - b * rec.p2) / (a - b);
  take_spp_record(*w.spp, *r.geo.eph, r.geo.mask, t, r.timing.origin_s_gps + static_cast<double>(t), rec.iprn, pc, ref);
}

void take_input_record(run& r, const vantry::obs_record& rec) {
  r.in.have_input = true;
  if (!r.timing.origin_known) {
    r.timing.origin_known = true;
    r.timing.year = four_digit_year(rec.iyy);
    r.timing.doy0 = rec.idoy;
    r.timing.origin_s_gps = static_cast<double>(stage::days_since_1980(r.timing.year, r.timing.doy0)) * 86400.0;
    r.timing.origin_how = "the first record of the input";
  }
  char sys = rec.code[0];
  long t = static_cast<long>(rec.idoy - r.timing.doy0) * 86400 + rec.isod;
  double td = static_cast<double>(t);
  if (!r.in.any_time) r.in.first_t = r.in.last_t = td, r.in.any_time = true;
  r.in.first_t = std::min(r.in.first_t, td);
  r.in.last_t = std::max(r.in.last_t, td);
  row& w = row_of(r, rec.sta, sys, rec.iprn);
  ++w.in;
  // gaps in the satellite's records longer than its own step
  if (w.any_in && td > w.last_in_t) {
    double step = td - w.last_in_t;
    if (w.min_step <= 0 || step < w.min_step)
      w.min_step = step;
    else if (step > 1.5 * w.min_step) {
      if (w.gaps.size() < max_gaps_per_row)
        w.gaps.push_back({w.last_in_t, td});
      else
        ++w.gaps_more;
    }
  }
  if (!w.any_in) w.first_in_t = td;
  w.last_in_t = td;
  w.any_in = true;
  // where the satellite stood, the signal's strength, the band
  int band = -1;
  bool above = false;
  bool seen = r.geo.eph && geometry_system(sys) && sky_class(r, w, td, band, above);
  if (!seen) band = -1;
  if (seen) {
    ++w.bands[band].in;
    if (above) ++w.above_mask;
    // the track on the sky: a point a minute at most
    bool starts = w.track.empty() || td - w.track.back().t > new_pass_gap;
    double az, el;
    if ((starts || td - w.track.back().t >= 60) && look_angles(r, w, td, &az, el)) take_track(w, td, az, el, starts);
  }
  // each phase's signal strength, where the converter passes one
  for (int k = 0; k < 2; ++k) {
    if (rec.ipass[k] <= 0) continue;
    double v = rec.ipass[k];
    r.snr_max = std::max(r.snr_max, rec.ipass[k]);
    snr_bin& bin = time_bin(w, td);
    (k == 0 ? bin.sum : bin.sum2) += v;
    ++(k == 0 ? bin.n : bin.n2);
    (k == 0 ? w.snr_sum : w.snr2_sum) += v;
    ++(k == 0 ? w.snr_n : w.snr2_n);
    if (seen) {
      (k == 0 ? w.bands[band].snr_sum : w.bands[band].snr2_sum) += v;
      ++(k == 0 ? w.bands[band].snr_n : w.bands[band].snr2_n);
    }
  }
  if (w.code[0] == 0) std::memcpy(w.code, rec.code, sizeof w.code);
  if (vantry::fails_code_check(rec.p1, rec.p2)) {  // vantry's code check drops it first
    ++w.code_drops;
    return;
  }
  double f1, f2;
  if (code_freqs(rec.code, f1, f2)) {
    take_multipath(w, rec, td, band, rec.iarc_in, f1, f2, r.in.input_lead);
    take_history(w, rec, t, f1, f2, band);
    if (sys == 'G' && r.geo.eph) take_single_point(r, w, rec, t, f1, f2);
  }
  // the link's last epoch (a link may be shared by two systems' satellites)
  bool fresh = false;
  if (!w.link_last) {
    auto [it, is_new] = r.in.last_epoch.try_emplace(link_key(rec.sta, 4, rec.iprn), t);
    w.link_last = &it->second;  // an element of an unordered map stays where it is
    fresh = is_new;
  }
  long& last = *w.link_last;
  if (!fresh) {
    if (last == t)
      ++w.repeats;
    else if (t > last && count_step(r.in.input_steps, t - last)) {
      // the input is read ahead of the log by a minute, or by ten of the
      // data's steps: the records after a jump are there when it comes
      long step = most_common(r.in.input_steps);
      r.in.input_lead = std::max(60L, 10 * step);
    }
    last = t;
  }
  seen_record s{t, rec.iprn, {}, sys};
  std::memcpy(s.sta, rec.sta, 4);
  if (r.in.recent.size() < recent_cap)
    r.in.recent.push_back(s);
  else
    r.in.recent[r.in.recent_next] = s;
  r.in.recent_next = (r.in.recent_next + 1) % recent_cap;
  r.in.input_time = std::max(r.in.input_time, t);
}

namespace {

// an integer of a fixed field, blanks before it and none after
bool field_int(const std::string& l, size_t at, size_t n, int& v) {
  size_t i = at, end = at + n;
  while (i < end && l[i] == ' ') ++i;
  bool neg = i < end && l[i] == '-';
  if (neg) ++i;
  if (i == end) return false;
  long x = 0;
  for (; i < end; ++i) {
    if (l[i] < '0' || l[i] > '9') return false;
    x = x * 10 + (l[i] - '0');
  }
  v = static_cast<int>(neg ? -x : x);
  return true;
}

struct out_record {
  int yy, doy, sod, prn, arc;
  const char* sta;  // its four characters in the line
  char sys;
};

// the fields of a 109-column output line that the report needs
bool parse_output(const std::string& l, out_record& o) {
  if (l.size() != 109) return false;
  o.sta = l.data() + 14;
  o.sys = l[19];
  return field_int(l, 0, 2, o.yy) && field_int(l, 3, 3, o.doy) && field_int(l, 6, 7, o.sod) &&
         field_int(l, 23, 2, o.prn) && field_int(l, 86, 4, o.arc) && o.doy >= 0 && o.doy <= 400 && o.sod >= 0 &&
         o.sod <= 86400;
}

// seconds since 1980 of a day and second: the output's own time, without
// the origin (the day's start kept for the next line, which is mostly of it)
double absolute(run& r, int yy, int doy, int sod) {
  if (yy != r.out.acc_yy || doy != r.out.acc_doy)
    r.out.acc_yy = yy, r.out.acc_doy = doy,
    r.out.acc_day_s = static_cast<double>(stage::days_since_1980(four_digit_year(yy), doy)) * 86400.0;
  return r.out.acc_day_s + sod;
}

}  // namespace

void note_refuted(run& r, const std::string& text) {
  log_line l;
  if (!parse_line(text, l) || l.kind != line_kind::not_confirmed || r.timing.refuted_noted++ >= max_refuted_noted)
    return;
  long t = std::lround(l.tobs);
  r.timing.refuted_at[{l.sta, l.prn, ((t % 86400) + 86400) % 86400}].push_back(t);
}

void take_accepted_line(run& r, const std::string& text) {
  r.out.have_accepted = true;
  out_record o;
  if (!parse_output(text, o)) {
    ++r.out.bad_accepted;
    return;
  }
  row& w = row_of(r, o.sta, o.sys, o.prn);
  ++w.accepted;
  double at = absolute(r, o.yy, o.doy, o.sod);
  int band;
  bool above;
  if (r.geo.eph && r.timing.origin_known && geometry_system(o.sys) &&
      sky_class(r, w, at - r.timing.origin_s_gps, band, above)) {
    ++w.bands[band].accepted;
    if (above) ++w.accepted_above;
  }
  auto [it, fresh] = r.out.last_accepted.try_emplace(link_key(o.sta, 4, o.prn), static_cast<long>(at));
  if (!fresh) {
    if (at > it->second) count_step(r.out.accepted_steps, static_cast<long>(at) - it->second);
    it->second = static_cast<long>(at);
  }
  // without the input: a refuted jump's clean epoch is written right after
  // its line, so its record carries the line's time as a day and a second
  if (!r.timing.origin_known) {
    auto m = r.timing.refuted_at.find({std::string(o.sta, 4), o.prn, o.sod});
    if (m != r.timing.refuted_at.end())
      for (long t : m->second) {
        int d0 = o.doy - static_cast<int>((t - o.sod) / 86400);
        ++r.timing.origin_votes[d0];
        r.timing.origin_years[d0] = four_digit_year(o.yy);
      }
  }
  // arcs are kept in the output's own time, and put on the run's axis once
  // the origin is known
  if (w.arcs_out == 0 || w.last_arc != o.arc) {  // a new arc: counted, and kept up to the limit
    ++w.arcs_out;
    w.last_arc = o.arc;
    w.keeping_arc = w.arcs.size() < max_arcs_per_row;
    if (w.keeping_arc) w.arcs.push_back({at, 0, o.arc, 0});
  }
  if (!w.keeping_arc) return;
  arc_span& a = w.arcs.back();
  a.length = static_cast<int32_t>(at - a.from);
  ++a.epochs;
}

// Without --interval and without a jump line that tells it, the interval
// is taken as the most common step of the records (the input's, else the
// accepted output's), once a hundred steps are counted or at the end.
static void interval_from_steps(run& r, bool final) {
  if (r.timing.interval_known) return;
  long counted = 0;
  for (auto& [step, n] : r.in.input_steps.n) counted += n;
  for (auto& [step, n] : r.out.accepted_steps.n) counted += n;
  long step = data_step(r);
  if (step <= 0 || (!final && counted < 100)) return;
  r.timing.interval = double(step);
  r.timing.interval_known = true;
  r.timing.interval_how = std::string("the most common step of the ") +
                          (most_common(r.in.input_steps) > 0 ? "input" : "accepted output") +
                          "'s records; give --interval if vantry ran with another";
  release_breaks(r);
}

void settle(run& r, bool final) {
  interval_from_steps(r, final);
  if (final) {
    release_breaks(r);
    for (auto& [prn, q] : r.pending.waiting_verdict) release_pendings(r, q, true);
    for (auto& [k, w] : r.rows) close_mp_arc(w);
    if (r.geo.eph)
      for (auto& [sta, s] : r.spp) finish_spp(s, *r.geo.eph, r.geo.mask);
  }
  while (!r.pending.waiting_input.empty() &&
         (final || r.in.input_ended ||
          r.in.input_time >= std::lround(r.pending.waiting_input.front().line.tobs) + r.in.input_lead)) {
    event e = std::move(r.pending.waiting_input.front());
    r.pending.waiting_input.pop_front();
    if (e.sta.empty() || e.sys == '?') ask_input(r, e);
    emit(r, e);
  }
  // without the input, the output records of refuted jumps vote for a day origin
  if (!r.timing.origin_known && !r.timing.origin_votes.empty()) {
    int best = 0, n = 0, ties = 0;
    for (auto& [d0, k] : r.timing.origin_votes) {
      if (k > n)
        best = d0, n = k, ties = 0;
      else if (k == n)
        ++ties;
    }
    if (ties == 0) {
      r.timing.origin_known = true;
      r.timing.doy0 = best;
      r.timing.year = r.timing.origin_years[best];
      r.timing.origin_s_gps = static_cast<double>(stage::days_since_1980(r.timing.year, r.timing.doy0)) * 86400.0;
      r.timing.origin_how = "the output records of the refuted jumps";
    }
  }
}

void check_one_run(run& r) {
  if (r.in.have_input) {
    long strangers = 0;
    for (auto& [key, w] : r.rows)
      if (w.sta != no_station && w.in == 0) strangers += w.pendings + w.confirmed + w.refuted + w.breaks_total();
    if (strangers)
      r.warnings.push_back(std::to_string(strangers) +
                           " events are of links without a record in the input: the log "
                           "and the input do not seem to come from one run");
  }
  if (r.in.have_input && r.out.have_accepted) {
    long over = 0;
    for (auto& [key, w] : r.rows)  // events not settled to a station have a row of their own, without records
      over += w.sta != no_station && w.accepted + w.code_drops + w.repeats + w.pendings + w.confirmed > w.in;
    if (over)
      r.warnings.push_back(std::to_string(over) +
                           " satellites have more records accepted or withheld than records "
                           "in: the files do not seem to come from one run (no count below is shown negative)");
  }
  if (r.log.unknown_lines)
    r.warnings.push_back(std::to_string(r.log.unknown_lines) +
                         " lines of the log are not vantry log lines (the first at line " +
                         std::to_string(r.log.first_unknown) + ") and were passed over");
  if (r.out.bad_accepted)
    r.warnings.push_back(std::to_string(r.out.bad_accepted) +
                         " lines of the accepted output are not 109-column records (fields of asterisks included) and "
                         "were passed over");
}

long data_step(const run& r) {
  long s = most_common(r.in.input_steps);
  return s > 0 ? s : most_common(r.out.accepted_steps);
}

namespace {

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian),
// by whole eras of 400 years: no loop over years.
void civil_from_days(long z, long& y, int& m, int& d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;                                       // [0, 146096]
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  long mp = (5 * doy + 2) / 153;                                     // [0, 11], from March
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string iso_time(const run& r, double tobs) {
  if (!r.timing.origin_known || !(std::fabs(tobs) <= max_time)) return "";
  long t = static_cast<long>(std::floor(tobs));
  long day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  long sod = t - day * 86400;
  // days from 1970-01-01: 1980-01-06 is day 3657
  long days = stage::days_since_1980(r.timing.year, r.timing.doy0) + day + 3657;
  long year;
  int month, mday;
  civil_from_days(days, year, month, mday);
  if (year < 0 || year > 9999) {
    char b[64];
    std::snprintf(b, sizeof b, "%04ld-%02d-%02dT%02ld:%02ld:%02ld", year, month, mday, sod / 3600, sod / 60 % 60,
                  sod % 60);
    return b;
  }
  // the common case by hand: an event's time is written three times over
  char b[20] = "0000-00-00T00:00:00";
  auto two = [&](int at, long v) {
    b[at] = static_cast<char>('0' + v / 10), b[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, year / 100), two(2, year % 100), two(5, month), two(8, mday);
  two(11, sod / 3600), two(14, sod / 60 % 60), two(17, sod % 60);
  return std::string(b, 19);
}

}  // namespace report
