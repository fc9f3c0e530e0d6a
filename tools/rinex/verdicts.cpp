#include "verdicts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "main/rules.h"

namespace rinex {

// ---- the filter in the process ----

namespace {

bool line_to_file(void* ctx, const char* text, size_t n) {
  auto* p = static_cast<inprocess*>(ctx);
  if (!p->accepted) return true;
  if (std::fwrite(text, 1, n, p->accepted) == n) return true;
  p->write_failed = true;
  return false;
}

void event_to_file(void* ctx, const char* text, size_t n) {
  auto* p = static_cast<inprocess*>(ctx);
  if (p->log && std::fwrite(text, 1, n, p->log) != n) p->write_failed = true;
}

void warning_to_stderr(void*, const char* text) { std::fprintf(stderr, "vantry-rinex: warning: %s\n", text); }

bool open_out(FILE*& f, const std::string& path, std::string& err) {
  if (path.empty()) return true;
  f = std::fopen(path.c_str(), "wb");
  if (!f) err = "cannot write " + path + ": " + std::strerror(errno);
  return f != nullptr;
}

}  // namespace

bool start_filter(inprocess& p, const vantry::filter_config& cfg, const std::string& accepted, const std::string& log,
                  std::string& err) {
  p.accepted_path = accepted, p.log_path = log;
  if (!open_out(p.accepted, accepted, err) || !open_out(p.log, log, err)) return false;
  p.filter = vantry::make_filter(cfg, vantry::filter_sinks{&p, line_to_file, event_to_file, warning_to_stderr});
  p.source = vantry::open_records(-1);
  if (!p.filter || !p.source) return err = "not enough memory for the filter's tables", false;
  return true;
}

bool screen_lines(inprocess& p, const char* text, size_t len, size_t n, vantry::verdict* out, std::string& err) {
  size_t done = 0, at = 0;
  vantry::obs_record rec;
  while (done < n) {
    // hand over whole lines, as many as the reader takes at a time
    size_t end = std::min(len, at + vantry::record_memory_cap);
    if (end < len)
      while (end > at && text[end - 1] != '\n') --end;
    vantry::hand_records(*p.source, text + at, end - at);
    at = end;
    vantry::read_status got;
    while (done < n && (got = vantry::next_record(*p.source, rec)) == vantry::read_status::record) {
      out[done] = vantry::screen_record(*p.filter, rec);
      if (out[done].kind == vantry::verdict_kind::stopped) {
        err = p.write_failed || vantry::stopped_by_output(*p.filter)
                  ? "cannot write " + p.accepted_path + ": " + std::strerror(errno)
                  : vantry::filter_stop_reason(*p.filter);
        return false;
      }
      ++done;
    }
    if (done < n && got != vantry::read_status::end)
      return err = std::string("a record line the filter cannot read: ") + vantry::record_error(*p.source), false;
    if (done < n && at >= len) return err = "fewer record lines than records", false;
  }
  if (p.write_failed) return err = "cannot write " + (p.log ? p.log_path : p.accepted_path), false;
  return true;
}

bool finish_filter(inprocess& p, std::string& err) {
  bool ok = !p.write_failed;
  for (auto [f, path] : {std::pair<FILE*&, std::string&>{p.accepted, p.accepted_path}, {p.log, p.log_path}}) {
    if (!f) continue;
    if (std::fclose(f) != 0 && ok) err = "cannot write " + path + ": " + std::strerror(errno), ok = false;
    f = nullptr;
  }
  if (!ok && err.empty()) err = "cannot write " + (p.log_path.empty() ? p.accepted_path : p.log_path);
  return ok;
}

// ---- a vantry that ran elsewhere ----

bool record_key::operator==(const record_key& o) const {
  return std::memcmp(sta, o.sta, 4) == 0 && sys == o.sys && prn == o.prn && yy == o.yy && doy == o.doy && sod == o.sod;
}

namespace {

struct fnv {
  uint64_t h = 1469598103934665603ULL;
  void mix(uint64_t v) { h = (h ^ v) * 1099511628211ULL; }
};

void copy_station(char* to, const std::string& sta) {
  std::memset(to, ' ', 4);
  std::memcpy(to, sta.data(), std::min<size_t>(4, sta.size()));
}

}  // namespace

size_t key_hash::operator()(const record_key& k) const {
  fnv f;
  uint32_t s;
  std::memcpy(&s, k.sta, 4);
  f.mix(s);
  f.mix(static_cast<uint64_t>(k.sys) << 8 | static_cast<uint64_t>(k.prn));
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
    bool good = l.size() == vantry::out_line_len - 1 && int_field(l, 0, 2, k.yy) && int_field(l, 3, 3, k.doy) &&
                int_field(l, 6, 7, k.sod) && int_field(l, 23, 2, k.prn) && int_field(l, 86, 4, v.arc) &&
                real_field(l, 26, 14, v.lev1) && real_field(l, 41, 14, v.lev2);
    if (!good)
      return err = path + ": line " + std::to_string(f.acc_lines) + " is not one of vantry's 109-column output records",
             3;
    std::memcpy(k.sta, l.data() + 14, 4);
    k.sys = l[19];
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
  e.tobs = static_cast<long>(t.doy - f.doy0) * 86400 + t.sod;  // vantry's epoch time
  auto ev = f.events.find(e);
  logged* g = ev != f.events.end() && !ev->second.matched ? &ev->second : nullptr;
  auto it = f.acc.find(k);
  if (it != f.acc.end() && !it->second.matched) {
    it->second.matched = true;
    v.kind = vantry::verdict_kind::accepted;
    v.arc = it->second.arc;
    v.l1 = it->second.lev1, v.l2 = it->second.lev2;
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
      v.arc_start = vantry::arc_gap;
    } else if (g->dxi > g->dmax_gf) {
      v.arc_start = vantry::arc_step;
    } else {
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
    int year = k.yy + (k.yy < 80 ? 2000 : 1900);
    t.push_back(stage::days_since_1980(year, k.doy) * 86400 + k.sod);
  }
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  stage::step_counter theirs_steps;
  for (long x : t) stage::count_step(theirs_steps, static_cast<double>(x));
  double mine = stage::most_common_step(steps), theirs = stage::most_common_step(theirs_steps);
  auto s = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
  if (mine > 0 && theirs > 0 && std::lround(theirs) != std::lround(mine))
    return "its epochs are " + s(theirs) + " s apart, the records' " + s(mine) +
           " s (another --decimate, or vantry run on other records)";
  double slack = 20 * std::max(mine, 1.0);  // epochs of warm-up and a held epoch, and some
  if (static_cast<double>(t.front() - first) > slack || static_cast<double>(last - t.back()) > slack)
    return "its lines cover " + s(static_cast<double>(t.back() - t.front())) + " s from " +
           s(static_cast<double>(t.front() - first)) + " s after the records' first epoch, of their " +
           s(static_cast<double>(last - first)) + " s (cut short, or made before the file grew)";
  return "";
}

}  // namespace rinex
