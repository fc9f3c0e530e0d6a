#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <iterator>
#include <set>
#include <tuple>
#include <unistd.h>

#include "io/reader.h"
#include "records.h"

namespace report {

const char* cause_name(int c) {
  switch (c) {
    case cause_gap: return "time gap";
    case cause_geometry_free: return "geometry-free step";
    case cause_tag: return "tag change";
    default: return "not known";
  }
}

std::string row_key(const std::string& sta, char sys, int prn) {
  char b[32];
  std::snprintf(b, sizeof b, "%s|%c|%03d", sta.c_str(), sys, prn);
  return b;
}

row& row_of(run& r, const std::string& sta, char sys, int prn) {
  row& w = r.rows[row_key(sta, sys, prn)];
  w.sta = sta;
  w.sys = sys;
  w.prn = prn;
  return w;
}

bool read_log(run& r, const std::string& path, std::string& err) {
  std::ifstream f(path);
  if (!f) return err = "cannot open the log " + path, false;
  std::string text;
  log_line l;
  long first_unknown = 0;
  while (std::getline(f, text)) {
    ++r.log_lines;
    if (!parse_line(text, l)) {
      if (r.unknown_lines++ == 0) first_unknown = r.log_lines;
      continue;
    }
    ++r.known_lines;
    l.number = r.log_lines;
    if (l.kind == line_kind::frequency) {
      std::string& sys = r.link_systems[{l.sta, l.prn}];
      char letter = l.isat > 40 ? 'E' : l.sys;
      if (sys.find(letter) == std::string::npos) sys += letter;
      continue;
    }
    event e;
    e.line = l;
    e.sta = l.sta;
    r.events.push_back(e);
  }
  if (f.bad()) return err = "cannot read the log " + path, false;
  if (r.unknown_lines)
    r.warnings.push_back(std::to_string(r.unknown_lines) + " lines of the log are not vantry log lines (the first at line " +
                         std::to_string(first_unknown) + ") and were passed over");
  return true;
}

void check_one_run(run& r) {
  if (r.have_input) {
    long strangers = 0;
    for (const event& e : r.events) {
      if (e.sta.empty() || e.line.kind == line_kind::frequency) continue;
      bool any = false;
      for (auto it = r.rows.lower_bound(row_key(e.sta, ' ', 0)); it != r.rows.end() && it->second.sta == e.sta; ++it)
        any |= it->second.prn == e.line.prn && it->second.in > 0;
      strangers += !any;
    }
    if (strangers)
      r.warnings.push_back(std::to_string(strangers) + " events are of links without a record in the input: the log "
                           "and the input do not seem to come from one run");
  }
  if (r.have_input && r.have_accepted) {
    long over = 0;
    for (auto& [key, w] : r.rows)  // events not settled to a station have a row of their own, without records
      over += w.sta != no_station && w.accepted + w.code_drops + w.repeats + w.pendings + w.confirmed > w.in;
    if (over)
      r.warnings.push_back(std::to_string(over) + " satellites have more records accepted or withheld than records "
                           "in: the files do not seem to come from one run (no count below is shown negative)");
  }
}

namespace {

constexpr double dmax_xi_ordinary = 0.07999999821186066;  // m: 0.08 in single precision

bool is_verdict(const event& e) {
  return e.line.kind == line_kind::confirmed || e.line.kind == line_kind::not_confirmed;
}

void settle_breaks(run& r) {
  std::map<std::pair<std::string, int>, int> tag;  // the link's last tag: 0 at start
  for (event& e : r.events) {
    if (e.line.kind != line_kind::arc_break) continue;
    const log_line& l = e.line;
    int& last = tag[{l.sta, l.prn}];
    bool first_record = l.dt == l.tobs;  // nothing before: the histories held 0
    bool gap = !first_record && r.interval_known && l.dt > r.interval + 0.00001;
    bool gf = !first_record && l.dxi > l.dmax_gf;
    bool tg = l.iarc != last;
    last = l.iarc;
    e.cause = gap ? cause_gap : gf ? cause_geometry_free : tg ? cause_tag : cause_unknown;
    for (int c = 0; c < cause_unknown; ++c)
      if ((c == cause_gap && gap) || (c == cause_geometry_free && gf) || (c == cause_tag && tg))
        e.causes += std::string(e.causes.empty() ? "" : ", ") + cause_name(c);
    if (e.causes.empty()) e.causes = r.interval_known ? "not known" : "not known (the interval is not known)";
  }
}

// Each pending line names no station: its verdict (the link's next jump
// line) does, and sees the pending epoch one slot further down its window.
void settle_pendings(run& r) {
  constexpr size_t look_ahead = 500;  // later verdicts of the satellite looked at, at most
  std::map<int, std::vector<size_t>> verdicts;  // by satellite, in log order
  for (size_t j = 0; j < r.events.size(); ++j)
    if (is_verdict(r.events[j])) verdicts[r.events[j].line.prn].push_back(j);
  std::vector<bool> used(r.events.size(), false);
  for (size_t i = 0; i < r.events.size(); ++i) {
    event& p = r.events[i];
    if (p.line.kind != line_kind::pending) continue;
    const std::vector<size_t>& v = verdicts[p.line.prn];
    std::vector<size_t> exact, later;
    size_t looked = 0;
    for (auto it = std::upper_bound(v.begin(), v.end(), i); it != v.end() && looked < look_ahead; ++it, ++looked) {
      const event& c = r.events[*it];
      if (used[*it] || !(c.line.tobs > p.line.tobs)) continue;
      (verdict_follows(p.line, c.line) ? exact : later).push_back(*it);
      if (exact.size() > 1) break;
    }
    std::vector<size_t>& pick = !exact.empty() ? exact : later;
    std::set<std::string> stations;
    for (size_t j : pick) stations.insert(r.events[j].sta);
    if (stations.size() == 1) {
      used[pick[0]] = true;
      p.sta = r.events[pick[0]].sta;
      p.how = (exact.empty() ? "station from the only later verdict of the satellite (line "
                             : "station from its verdict (line ") +
              std::to_string(r.events[pick[0]].line.number) + ")";
    } else {
      std::string list;
      for (const std::string& st : stations) list += (list.empty() ? "" : " ") + st;
      p.how = stations.empty() ? "station not settled: no verdict follows" : "station not settled: one of " + list;
    }
  }
}

void settle_systems(run& r) {
  for (event& e : r.events) {
    if (e.sta.empty()) continue;
    auto it = r.link_systems.find({e.sta, e.line.prn});
    if (it != r.link_systems.end() && it->second.size() == 1) e.sys = it->second[0];
    else if (it != r.link_systems.end()) e.how += std::string(e.how.empty() ? "" : "; ") + "link shared by " + it->second;
  }
}

}  // namespace

void settle_from_log(run& r, double interval_given, bool interval_known) {
  if (interval_known) {
    r.interval = interval_given;
    r.interval_known = true;
    r.interval_how = "given";
  } else {
    // an ordinary station's limit 0.07999999821186066 / (1 + exp(-interval / 30)) tells the interval
    for (const event& e : r.events) {
      double d = e.line.dmax_xi;
      if (is_verdict(e) || e.line.kind == line_kind::pending) {
        if (d == 0.08 || !(d > dmax_xi_ordinary / 2) || !(d < dmax_xi_ordinary)) continue;
        double v = -30.0 * std::log(dmax_xi_ordinary / d - 1.0);
        r.interval = std::nearbyint(v * 1000) / 1000;
        r.interval_known = true;
        r.interval_how = "from the limit dmax_xi of the jump line at line " + std::to_string(e.line.number);
        break;
      }
    }
  }
  if (r.interval_known && r.interval < -10) r.nwin = 4;
  settle_breaks(r);
  settle_pendings(r);
  settle_systems(r);
}

namespace {

int four_digit_year(int yy) { return yy >= 100 ? yy : yy < 80 ? 2000 + yy : 1900 + yy; }

}  // namespace

bool read_input(run& r, const std::string& path, std::string& err) {
  int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err = "cannot open the input " + path, false;
  auto rd = std::make_unique<vantry::record_reader>();
  vantry::open_reader(*rd, fd);
  vantry::obs_record rec;
  r.have_input = true;
  // questions for the input: who observed a satellite at a time, and in
  // which system a shared link's record came
  std::map<std::pair<int, long>, std::set<std::string>> who;                // (prn, tobs) -> stations
  std::map<std::tuple<std::string, int, long>, std::string> which;           // (sta, prn, tobs) -> letters
  for (const event& e : r.events) {
    long t = std::lround(e.line.tobs);
    if (e.sta.empty()) who[{e.line.prn, t}];
    else if (e.sys == '?') which[{e.sta, e.line.prn, t}];
  }
  std::map<std::pair<std::string, int>, long> last;  // the link's previous epoch
  std::map<long, long> steps;
  vantry::read_status st;
  while ((st = vantry::read_record(*rd, rec)) == vantry::read_status::record) {
    if (!r.origin_known) {
      r.origin_known = true;
      r.year = four_digit_year(rec.iyy);
      r.doy0 = rec.idoy;
      r.origin_how = "the first record of the input";
    }
    std::string sta(rec.sta, 4);
    char sys = rec.code[0];
    long t = static_cast<long>(rec.idoy - r.doy0) * 86400 + rec.isod;
    double td = static_cast<double>(t);
    if (r.first_t == r.last_t && r.first_t == 0) r.first_t = r.last_t = td;
    r.first_t = std::min(r.first_t, td);
    r.last_t = std::max(r.last_t, td);
    row& w = row_of(r, sta, sys, rec.iprn);
    ++w.in;
    double dpc = rec.p2 - rec.p1;
    if (dpc * dpc > 1000000) {
      ++w.code_drops;
      continue;
    }
    auto [it, fresh] = last.try_emplace({sta, rec.iprn}, t);
    if (!fresh) {
      if (it->second == t) ++w.repeats;
      else if (t > it->second) ++steps[t - it->second];
      it->second = t;
    }
    auto q = who.find({rec.iprn, t});
    if (q != who.end()) q->second.insert(sta);
    auto s = which.find({sta, rec.iprn, t});
    if (s != which.end() && s->second.find(sys) == std::string::npos) s->second += sys;
  }
  if (st == vantry::read_status::malformed || st == vantry::read_status::io_error)
    r.warnings.push_back(std::string("the input stops at a fault (") + rd->error +
                         "), as vantry's run would have: records are counted up to it");
  if (fd != 0) ::close(fd);
  long best = 0;
  for (auto& [step, n] : steps)
    if (best == 0 || n > steps[best]) best = step;
  r.data_step = best;
  for (event& e : r.events) {
    long t = std::lround(e.line.tobs);
    if (e.sta.empty()) {
      const std::set<std::string>& seen = who[{e.line.prn, t}];
      if (seen.size() == 1) {
        e.sta = *seen.begin();
        e.how = "station from the input: the only one with a record of the satellite then";
        auto it = r.link_systems.find({e.sta, e.line.prn});
        if (it != r.link_systems.end() && it->second.size() == 1) e.sys = it->second[0];
      }
    }
    if (!e.sta.empty() && e.sys == '?') {
      auto s = which.find({e.sta, e.line.prn, t});
      if (s != which.end() && s->second.size() == 1) {
        e.sys = s->second[0];
        e.how += "; system from the input's record";
      }
    }
  }
  return true;
}

namespace {

bool field_int(const std::string& l, size_t at, size_t n, int& v) {
  std::string f = l.substr(at, n);
  char* end;
  long x = std::strtol(f.c_str(), &end, 10);
  while (*end == ' ') ++end;
  if (end == f.c_str() || *end) return false;
  v = static_cast<int>(x);
  return true;
}

struct out_record {
  int yy, doy, sod, prn, arc;
  std::string sta;
  char sys;
};

// the fields of a 109-column output line that the report needs
bool parse_output(const std::string& l, out_record& o) {
  if (l.size() != 109) return false;
  o.sta = l.substr(14, 4);
  o.sys = l[19];
  return field_int(l, 0, 2, o.yy) && field_int(l, 3, 3, o.doy) && field_int(l, 6, 7, o.sod) &&
         field_int(l, 23, 2, o.prn) && field_int(l, 86, 4, o.arc);
}

// Without the input, the day origin still follows from the output: a
// refuted jump's clean epoch is written right after its line, so its output
// record carries the line's time as a day and a second of that day.
void origin_from_refuted(run& r, const std::string& path) {
  std::map<std::tuple<std::string, int, long>, std::vector<size_t>> at;  // (sta, prn, sod) -> events
  for (size_t i = 0; i < r.events.size(); ++i) {
    const event& e = r.events[i];
    if (e.line.kind != line_kind::not_confirmed) continue;
    long t = std::lround(e.line.tobs);
    at[{e.sta, e.line.prn, ((t % 86400) + 86400) % 86400}].push_back(i);
  }
  if (at.empty()) return;
  std::map<size_t, std::set<int>> origins;  // event -> day origins its matches allow
  std::map<int, int> years;
  std::ifstream f(path);
  std::string l;
  out_record o;
  while (std::getline(f, l)) {
    if (!parse_output(l, o)) continue;
    auto it = at.find({o.sta, o.prn, o.sod});
    if (it == at.end()) continue;
    for (size_t i : it->second) {
      long t = std::lround(r.events[i].line.tobs);
      int d0 = o.doy - static_cast<int>((t - o.sod) / 86400);
      origins[i].insert(d0);
      years[d0] = four_digit_year(o.yy);
    }
  }
  std::set<int> all;
  bool first = true;
  for (auto& [i, s] : origins) {
    if (first) all = s;
    else {
      std::set<int> both;
      std::set_intersection(all.begin(), all.end(), s.begin(), s.end(), std::inserter(both, both.begin()));
      all = both;
    }
    first = false;
  }
  if (all.size() != 1) return;
  r.origin_known = true;
  r.doy0 = *all.begin();
  r.year = years[r.doy0];
  r.origin_how = "the output records of the refuted jumps";
}

}  // namespace

bool read_accepted(run& r, const std::string& path, std::string& err) {
  if (path == "-") return err = "the accepted output must be a file (it is read twice)", false;
  std::ifstream f(path);
  if (!f) return err = "cannot open the accepted output " + path, false;
  r.have_accepted = true;
  if (!r.origin_known) origin_from_refuted(r, path);
  std::string l;
  out_record o;
  long bad = 0;
  while (std::getline(f, l)) {
    if (!parse_output(l, o)) {
      ++bad;
      continue;
    }
    row& w = row_of(r, o.sta, o.sys, o.prn);
    ++w.accepted;
    if (!r.origin_known) continue;  // no time axis for the arcs
    double t = static_cast<double>(o.doy - r.doy0) * 86400.0 + o.sod;
    if (w.arcs.empty() || w.arcs.back().number != o.arc) w.arcs.push_back({t, t, o.arc, 0});
    arc_span& a = w.arcs.back();
    a.to = t;
    ++a.epochs;
  }
  if (bad) r.warnings.push_back(std::to_string(bad) + " lines of the accepted output are not 109-column records (fields of asterisks included) and were passed over");
  return true;
}

void count_events(run& r) {
  for (size_t i = 0; i < r.events.size(); ++i) {
    event& e = r.events[i];
    std::string sta = e.sta.empty() ? no_station : e.sta;
    row& w = row_of(r, sta, e.sys, e.line.prn);
    w.events.push_back(i);
    switch (e.line.kind) {
      case line_kind::arc_break: ++w.breaks[e.cause]; break;
      case line_kind::pending: ++w.pendings; break;
      case line_kind::confirmed: ++w.confirmed; break;
      case line_kind::not_confirmed: ++w.refuted; break;
      default: break;
    }
  }
}

namespace {

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian),
// by whole eras of 400 years: no loop over years.
void civil_from_days(long z, long& y, int& m, int& d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;                                  // [0, 146096]
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  long mp = (5 * doy + 2) / 153;                                // [0, 11], from March
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string iso_time(const run& r, double tobs) {
  if (!r.origin_known || !(std::fabs(tobs) <= max_time)) return "";
  long t = static_cast<long>(std::floor(tobs));
  long day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  long sod = t - day * 86400;
  // days from 1970-01-01: 1980-01-06 is day 3657
  long days = stage::days_since_1980(r.year, r.doy0) + day + 3657;
  long year;
  int month, mday;
  civil_from_days(days, year, month, mday);
  char b[64];
  std::snprintf(b, sizeof b, "%04ld-%02d-%02dT%02ld:%02ld:%02ld", year, month, mday, sod / 3600, sod / 60 % 60,
                sod % 60);
  return b;
}

}  // namespace report
