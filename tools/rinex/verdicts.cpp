/*
 * Stands in for a filter run in this process: two text files are read into hash maps, and each
 * record then asks the maps for its verdict. Reading comes first, then verdict_from_files for the
 * records in file order, since its first call fixes the day that the log's times count from. A
 * line that decides a verdict is flagged as matched and answers for no other record. The final
 * check counts the flags still unset, so it belongs after the last record.
 */
#include "verdicts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "main/rules.h"

namespace rinex {

// ---- a vantry that ran elsewhere ----

bool record_key::operator==(const record_key& o) const {
  return std::memcmp(sta, o.sta, 4) == 0 && sys == o.sys && prn == o.prn && yy == o.yy && doy == o.doy && sod == o.sod;
}

namespace {

struct fnv {
  uint64_t h = 1469598103934665603ULL;
  void mix(uint64_t v) { h = (h ^ v) * 1099511628211ULL; }
};

// Blanks fill a name shorter than four characters and a longer one is cut, so "AB" and "AB  " give
// the same key; keys are compared over all four bytes, with no terminating zero.
void copy_station(char* to, const std::string& sta) {
  std::memset(to, ' ', 4);
  std::memcpy(to, sta.data(), std::min<size_t>(4, sta.size()));
}

}  // namespace

// Hashes only fields that operator== compares; one hashed here but not compared there would let
// equal keys land apart.
size_t key_hash::operator()(const record_key& k) const {
  fnv f;
  uint32_t s;
  std::memcpy(&s, k.sta, 4);
  f.mix(s);
  f.mix(static_cast<uint64_t>(k.sys) << 8 | static_cast<uint64_t>(k.prn));
  // The day is below 1000, so year and day stay distinct in one number: year 24, day 61 gives
  // 24061.
  f.mix(static_cast<uint64_t>(k.yy) * 1000 + static_cast<uint64_t>(k.doy));
  f.mix(static_cast<uint64_t>(k.sod));
  return f.h;
}

bool event_key::operator==(const event_key& o) const {
  return std::memcmp(sta, o.sta, 4) == 0 && prn == o.prn && tobs == o.tobs;
}

size_t event_hash::operator()(const event_key& k) const {
  fnv f;
  uint32_t s;
  std::memcpy(&s, k.sta, 4);
  f.mix(s);
  f.mix(static_cast<uint64_t>(k.prn));
  f.mix(static_cast<uint64_t>(k.tobs));
  return f.h;
}

namespace {

// Trailing blanks are allowed, other text is not: "12 " gives 12, "12x" fails. A start beyond the
// line's end would make substr throw, so the caller tests the length first.
bool int_field(const std::string& l, size_t at, size_t n, int& v) {
  std::string f = l.substr(at, n);
  char* end;
  long x = std::strtol(f.c_str(), &end, 10);
  while (*end == ' ') ++end;
  if (end == f.c_str() || *end) return false;
  v = static_cast<int>(x);
  return true;
}

bool real_field(const std::string& l, size_t at, size_t n, double& v) {
  std::string f = l.substr(at, n);
  char* end;
  v = std::strtod(f.c_str(), &end);
  while (*end == ' ') ++end;
  return end != f.c_str() && !*end;
}

// The 109-column lines; 0, or the exit status with the line that is not one.
int read_accepted(const std::string& path, from_files& f, std::string& err) {
  std::ifstream in(path);
  if (!in) return err = "cannot open " + path + ": " + std::strerror(errno), 4;
  std::string l;
  while (std::getline(in, l)) {
    ++f.acc_lines;
    record_key k{};
    accepted_line v{};
    // getline has dropped the line feed, hence one less than out_line_len. The length test must
    // stand first: && stops there, which keeps the column reads inside the line.
    bool good = l.size() == vantry::out_line_len - 1 && int_field(l, 0, 2, k.yy) && int_field(l, 3, 3, k.doy) &&
                int_field(l, 6, 7, k.sod) && int_field(l, 23, 2, k.prn) && int_field(l, 86, 4, v.arc) &&
                real_field(l, 26, 14, v.lev1) && real_field(l, 41, 14, v.lev2);
    if (!good)
      return err = path + ": line " + std::to_string(f.acc_lines) + " is not one of vantry's 109-column output records",
             3;
    std::memcpy(k.sta, l.data() + 14, 4);
    k.sys = l[19];
    // emplace keeps the first of two lines with the same key, though acc_lines has counted both.
    f.acc.emplace(k, v);
  }
  if (in.bad()) return err = "cannot read " + path, 4;
  return 0;
}

int read_log(const std::string& path, from_files& f, std::string& err) {
  std::ifstream in(path);
  if (!in) return err = "cannot open " + path + ": " + std::strerror(errno), 4;
  std::string l;
  stage::log_line e;
  while (std::getline(in, l)) {
    ++f.log_lines;
    if (!stage::parse_line(l, e))
      return err = path + ": line " + std::to_string(f.log_lines) + " is not a line of vantry's event log", 3;
    if (e.kind == stage::line_kind::frequency) continue;
    event_key k{};
    copy_station(k.sta, e.sta);
    k.prn = e.prn;
    k.tobs = std::lround(e.tobs);
    logged g{e.kind};
    g.dt = e.dt, g.dxi = e.dxi, g.dmax_gf = e.dmax_gf;
    if (e.kind != stage::line_kind::arc_break) {
      g.criteria = stage::jump_criteria_of(e);
      g.restart_after = stage::silent_restart_after(e);
    }
    if (e.kind == stage::line_kind::pending)
      f.pending[k].push_back(g);
    else
      f.events[k] = g;
  }
  if (in.bad()) return err = "cannot read " + path, 4;
  return 0;
}

}  // namespace

int read_verdict_files(from_files& f, const std::string& accepted, const std::string& log, std::string& err) {
  if (int status = read_accepted(accepted, f, err)) return status;
  f.with_log = !log.empty();
  return f.with_log ? read_log(log, f, err) : 0;
}

// The order of the tests decides: accepted line, confirmed jump, held record, the filter's own
// code check, and last an arc break, which sets arc_start but leaves the kind at warmup.
vantry::verdict verdict_from_files(from_files& f, const stage::epoch_stamp& t, const std::string& sta, char sys,
                                   const stage::sat_record& r, bool seen, double interval) {
  vantry::verdict v;
  v.kind = vantry::verdict_kind::warmup;
  record_key k{};
  copy_station(k.sta, sta);
  k.sys = sys;
  k.prn = r.prn;
  k.yy = t.year % 100;
  k.doy = t.doy;
  k.sod = static_cast<int>(t.sod);
  if (f.doy0 < 0) f.doy0 = t.doy;
  event_key e{};
  std::memcpy(e.sta, k.sta, 4);
  e.prn = r.prn;
  // Day 12 with doy0 10, 30 s into the day, gives 2 * 86400 + 30 = 172830.
  e.tobs = static_cast<long>(t.doy - f.doy0) * 86400 + t.sod;  // vantry's epoch time
  auto ev = f.events.find(e);
  // An event already taken counts as absent, so a second record with the same key cannot claim it.
  logged* g = ev != f.events.end() && !ev->second.matched ? &ev->second : nullptr;
  auto it = f.acc.find(k);
  if (it != f.acc.end() && !it->second.matched) {
    it->second.matched = true;
    v.kind = vantry::verdict_kind::accepted;
    v.arc = it->second.arc;
    v.l1 = it->second.lev1, v.l2 = it->second.lev2;
    // The refuted jump is taken along with the accepted line; otherwise files_not_belonging would
    // count it as left over.
    if (g && g->kind == stage::line_kind::not_confirmed) v.refuted_held = true, g->matched = true;
    return v;
  }
  if (!f.with_log) return v;
  if (g && g->kind == stage::line_kind::confirmed) {
    g->matched = true;
    v.kind = vantry::verdict_kind::confirmed;
    v.criteria = g->criteria;
    return v;
  }
  std::memset(e.sta, ' ', 4);  // a pending line names no station
  // g was looked up before the name was blanked and still points at its event. Stations that share
  // a satellite number and time share this list and take its entries in log order.
  auto pe = f.pending.find(e);
  if (pe != f.pending.end())
    for (logged& p : pe->second)
      if (!p.matched) {
        p.matched = true;
        v.kind = vantry::verdict_kind::held;
        v.criteria = p.criteria;
        v.restart_after = p.restart_after;
        return v;
      }
  if (vantry::fails_code_check(r.p1, r.p2)) {
    v.kind = vantry::verdict_kind::code_check;
    return v;
  }
  if (g && g->kind == stage::line_kind::arc_break) {
    g->matched = true;
    // the break tests in their order, from the line's time step and change
    // of the geometry-free phase; a new tag where neither held
    if (!seen) {
      v.arc_start = vantry::arc_first;
    } else if (interval > 0 && g->dt > interval + 0.00001) {
      // With an interval of 30, a dt of 60 is a gap and a dt of 30 is not; the small margin
      // absorbs rounding.
      v.arc_start = vantry::arc_gap;
    } else if (g->dxi > g->dmax_gf) {
      v.arc_start = vantry::arc_step;
    } else {
      // Without an interval the gap test could not run, so a break that the phase change does not
      // explain is put down to a gap.
      v.arc_start = interval > 0 ? vantry::arc_tag : vantry::arc_gap;
    }
  }
  if (!seen) v.arc_start |= vantry::arc_first;
  return v;
}

std::string files_not_belonging(const from_files& f, long first, long last, const stage::step_counter& steps,
                                long& unmatched) {
  unmatched = 0;
  for (const auto& [k, v] : f.acc) unmatched += !v.matched;
  // a few lines may stand for records cut off at the file's end; more mean
  // the accepted records are of other data
  if (unmatched > 5)
    return "do not belong together: " + std::to_string(unmatched) + " of the " + std::to_string(f.acc_lines) +
           " accepted records match no record of the file (converted with the same options)";
  long events_left = 0;
  for (const auto& [k, g] : f.events) events_left += !g.matched;
  for (const auto& [k, list] : f.pending)
    for (const logged& g : list) events_left += !g.matched;
  if (events_left > 5)
    return "do not belong together: " + std::to_string(events_left) +
           " events of the log name no record of the file that vantry did not accept";
  if (first < 0) return "";
  if (f.acc.empty()) return "it has no line";
  std::vector<long> t;
  t.reserve(f.acc.size());
  for (const auto& [k, v] : f.acc) {
    // Two-digit years turn at 80: 79 becomes 2079, 80 becomes 1980.
    int year = k.yy + (k.yy < 80 ? 2000 : 1900);
    t.push_back(stage::days_since_1980(year, k.doy) * 86400 + k.sod);
  }
  // The map has no order and satellites share epochs, so the times are sorted and made distinct
  // before steps are counted between them.
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  stage::step_counter theirs_steps;
  for (long x : t) stage::count_step(theirs_steps, static_cast<double>(x));
  double mine = stage::most_common_step(steps), theirs = stage::most_common_step(theirs_steps);
  auto s = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
  if (mine > 0 && theirs > 0 && std::lround(theirs) != std::lround(mine))
    return "its epochs are " + s(theirs) + " s apart, the records' " + s(mine) +
           " s (another --decimate, or vantry run on other records)";
  // Steps of 30 s allow 600 s at either end; an unknown step counts as 1 s and allows 20 s.
  double slack = 20 * std::max(mine, 1.0);  // epochs of warm-up and a held epoch, and some
  if (static_cast<double>(t.front() - first) > slack || static_cast<double>(last - t.back()) > slack)
    return "its lines cover " + s(static_cast<double>(t.back() - t.front())) + " s from " +
           s(static_cast<double>(t.front() - first)) + " s after the records' first epoch, of their " +
           s(static_cast<double>(last - first)) + " s (cut short, or made before the file grew)";
  return "";
}

}  // namespace rinex
