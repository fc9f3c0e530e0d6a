#include "screen.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "main/rules.h"

namespace rinex {

namespace {

// ---- vantry's output, read once into a lookup ----

// A record as both files know it: station, system, satellite, epoch.
struct record_key {
  char sta[4];
  char sys;
  int prn;
  int yy, doy, sod;
  bool operator==(const record_key& o) const {
    return std::memcmp(sta, o.sta, 4) == 0 && sys == o.sys && prn == o.prn && yy == o.yy && doy == o.doy &&
           sod == o.sod;
  }
};

struct key_hash {
  size_t operator()(const record_key& k) const {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    uint32_t s;
    std::memcpy(&s, k.sta, 4);
    mix(s);
    mix(static_cast<uint64_t>(k.sys) << 8 | static_cast<uint64_t>(k.prn));
    mix(static_cast<uint64_t>(k.yy) * 1000 + static_cast<uint64_t>(k.doy));
    mix(static_cast<uint64_t>(k.sod));
    return h;
  }
};

struct verdict {
  int arc;
  double lev1, lev2;  // m: vantry's levelled phases
  bool matched = false;
};

using accepted_map = std::unordered_map<record_key, verdict, key_hash>;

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

// Read the 109-column lines; false with the line that is not one.
bool read_accepted(const std::string& path, accepted_map& m, long& lines, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return err = "cannot open " + path + ": " + std::strerror(errno), false;
  char buf[512];
  lines = 0;
  bool ok = true;
  while (std::fgets(buf, sizeof buf, f)) {
    ++lines;
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    record_key k{};
    verdict v{};
    bool good = l.size() == 109 && int_field(l, 0, 2, k.yy) && int_field(l, 3, 3, k.doy) && int_field(l, 6, 7, k.sod) &&
                int_field(l, 23, 2, k.prn) && int_field(l, 86, 4, v.arc) && real_field(l, 26, 14, v.lev1) &&
                real_field(l, 41, 14, v.lev2);
    if (!good) {
      err = path + ": line " + std::to_string(lines) + " is not one of vantry's 109-column output records";
      ok = false;
      break;
    }
    std::memcpy(k.sta, l.data() + 14, 4);
    k.sys = l[19];
    m.emplace(k, v);
  }
  if (ok && std::ferror(f)) err = "cannot read " + path, ok = false;
  std::fclose(f);
  return ok;
}

// ---- the output, compressed by its name ----

struct sink {
  FILE* plain = nullptr;
  gzFile gz = nullptr;
  BZFILE* bz = nullptr;
  FILE* bz_file = nullptr;
  bool ok = true;
  void put(const char* p, size_t n) {
    if (!ok || n == 0) return;
    if (gz)
      ok = gzwrite(gz, p, static_cast<unsigned>(n)) == static_cast<int>(n);
    else if (bz) {
      int e = BZ_OK;
      BZ2_bzWrite(&e, bz, const_cast<char*>(p), static_cast<int>(n));
      ok = e == BZ_OK;
    } else
      ok = std::fwrite(p, 1, n, plain) == n;
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  bool close() {
    if (gz) ok = gzclose(gz) == Z_OK && ok;
    if (bz) {
      int e = BZ_OK;
      BZ2_bzWriteClose(&e, bz, 0, nullptr, nullptr);
      ok = e == BZ_OK && ok;
      ok = std::fclose(bz_file) == 0 && ok;
    }
    if (plain) ok = (plain == stdout ? std::fflush(plain) == 0 : std::fclose(plain) == 0) && ok;
    gz = nullptr, bz = nullptr, plain = nullptr;
    return ok;
  }
};

bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool open_sink(sink& s, const std::string& path, std::string& err) {
  if (path.empty()) {
    s.plain = stdout;
    return true;
  }
  if (ends_with(path, ".gz")) {
    s.gz = gzopen(path.c_str(), "wb6");
    if (!s.gz) return err = "cannot write " + path + ": " + std::strerror(errno), false;
    return true;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err = "cannot write " + path + ": " + std::strerror(errno), false;
  if (ends_with(path, ".bz2")) {
    int e = BZ_OK;
    s.bz = BZ2_bzWriteOpen(&e, f, 9, 0, 0);
    s.bz_file = f;
    if (e != BZ_OK) return err = "cannot compress " + path, false;
    return true;
  }
  s.plain = f;
  return true;
}

// ---- RINEX text ----

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// one observation of 16 columns: F14.3, the loss-of-lock indicator, the signal strength
void put_obs(std::string& line, const sat_obs& s, int k) {
  char b[40];
  if (s.has[k])
    std::snprintf(b, sizeof b, "%14.3f", s.val[k]);
  else
    std::memset(b, ' ', 14);
  b[14] = s.lli[k] ? s.lli[k] : ' ';
  b[15] = s.ssi[k] ? s.ssi[k] : ' ';
  line.append(b, 16);
}

std::string label_of(const std::string& line) { return rtrim(line.size() > 60 ? line.substr(60) : ""); }

std::string header_line(const std::string& text, const char* label) {
  std::string t = text;
  t.resize(60, ' ');
  return t + label;
}

// What was written, for the header's counts.
struct written_counts {
  std::map<std::string, std::vector<long>> per_sat;  // "G05" -> observations per type of the header
  // the header's lists of types, and where each type of the current lists
  // (an event may list them anew) stands in them, -1 where it does not
  header first{};
  int in_first[nsys][max_types] = {};
  long mapped = -1;  // the reader's count of type lists in_first was made for
  bool first_known = false;
  epoch_data first_epoch{};
  long epochs = 0, sat_epochs = 0, events = 0, empty_epochs = 0, decimated = 0;
  long kept = 0, flagged = 0;                              // accepted satellite-epochs, loss-of-lock flags set
  long taken_code = 0, taken_repeat = 0, taken_other = 0;  // satellite-epochs taken out
};

// A satellite's name in the header: "G05" (version 3) or "G 5" (version 2).
std::string sat_name(const sat_obs& s, bool v3) {
  char b[8];
  std::snprintf(b, sizeof b, v3 ? "%c%02d" : "%c%2d", sys_letters[s.sys], s.prn);
  return b;
}

void write_epoch(std::string& body, const reader& r, const epoch_data& e, const bool* keep, written_counts& w) {
  bool v3 = r.hdr.version >= 3;
  int n = 0;
  for (int i = 0; i < e.nsat; ++i) n += keep[i];
  char count[8];
  std::snprintf(count, sizeof count, "%3d", n);
  std::string head = e.text;
  head.resize(std::max<size_t>(head.size(), v3 ? 35 : 32), ' ');
  if (v3) {
    // the receiver clock offset stays; Compact RINEX has no clock on this line, but the satellites
    std::string rest = r.hdr.crinex ? "" : head.substr(35);
    body += rtrim(head.substr(0, 32) + count + rest) + "\n";
  } else {
    // the receiver clock offset stands on the first line, after twelve satellites
    std::string clock = !r.hdr.crinex && head.size() > 68 ? rtrim(head.substr(68, 12)) : "";
    std::string line = head.substr(0, 29) + count;
    int on_line = 0, lines = 0;
    auto end_line = [&] {
      if (lines++ == 0 && !clock.empty()) {
        line.resize(68, ' ');
        line += clock;
      }
      body += rtrim(line) + "\n";
      line = std::string(32, ' ');
      on_line = 0;
    };
    for (int i = 0; i < e.nsat; ++i) {
      if (!keep[i]) continue;
      if (on_line == 12) end_line();
      line.append(e.sat[i].id, 3);
      ++on_line;
    }
    end_line();
  }
  if (w.mapped != r.hdr.types_changes) {
    for (int s = 0; s < nsys; ++s)
      for (int k = 0; k < r.hdr.ntypes[s]; ++k) {
        w.in_first[s][k] = -1;
        for (int f = 0; f < w.first.ntypes[s]; ++f)
          if (std::strcmp(w.first.types[s][f], r.hdr.types[s][k]) == 0) w.in_first[s][k] = f;
      }
    w.mapped = r.hdr.types_changes;
  }
  for (int i = 0; i < e.nsat; ++i) {
    if (!keep[i]) continue;
    const sat_obs& s = e.sat[i];
    int nt = r.hdr.ntypes[s.sys];
    std::vector<long>& c = w.per_sat[sat_name(s, v3)];
    c.resize(static_cast<size_t>(w.first.ntypes[s.sys]), 0);
    std::string line;
    if (v3) line.assign(s.id, 3);
    for (int k = 0; k < nt; ++k) {
      if (!v3 && k > 0 && k % 5 == 0) {
        body += rtrim(line) + "\n";
        line.clear();
      }
      put_obs(line, s, k);
      if (w.in_first[s.sys][k] >= 0) c[static_cast<size_t>(w.in_first[s.sys][k])] += s.has[k];
    }
    body += rtrim(line) + "\n";
  }
  if (e.flag < 2) {
    ++w.epochs;
    w.sat_epochs += n;
    if (!w.first_known) w.first_epoch = e, w.first_known = true;
  }
}

// The header again: the counts of what was written, the time of the first
// epoch, and a comment naming the screening.
std::string new_header(const reader& r, const written_counts& w, const screen_options& o) {
  bool v3 = r.hdr.version >= 3;
  std::string h;
  bool counts_done = false;
  for (const std::string& line : r.header_lines) {
    std::string label = label_of(line);
    if (label == "PRN / # OF OBS") {
      if (counts_done) continue;
      counts_done = true;
      for (auto& [sat, c] : w.per_sat) {
        std::string l = "   " + sat;
        for (size_t k = 0; k < c.size(); ++k) {
          if (k > 0 && k % 9 == 0) {
            h += header_line(l, "PRN / # OF OBS") + "\n";
            l = "      ";
          }
          char b[16];
          std::snprintf(b, sizeof b, "%6ld", c[k]);
          l += b;
        }
        h += header_line(l, "PRN / # OF OBS") + "\n";
      }
      continue;
    }
    if (label == "# OF SATELLITES") {
      char b[16];
      std::snprintf(b, sizeof b, "%6zu", w.per_sat.size());
      h += header_line(b, "# OF SATELLITES") + "\n";
      continue;
    }
    if (label == "TIME OF FIRST OBS" && w.first_known) {
      const epoch_data& e = w.first_epoch;
      int y = 0, mo = 0, d = 0, hh = 0, mi = 0;
      double sec = -1;
      // NOLINTNEXTLINE(cert-err34-c): counted, and every field compared with the epoch
      bool same = std::sscanf(line.c_str(), "%d %d %d %d %d %lf", &y, &mo, &d, &hh, &mi, &sec) == 6 && y == e.year &&
                  mo == e.month && d == e.day && hh == e.hour && mi == e.minute && sec == e.sec;
      if (same) {  // the first epoch is still the first: the line as it was
        h += line + "\n";
        continue;
      }
      std::string sys = line.size() >= 51 ? line.substr(48, 3) : "GPS";
      char b[80];
      std::snprintf(b, sizeof b, "%6d%6d%6d%6d%6d%13.7f     %s", e.year, e.month, e.day, e.hour, e.minute, e.sec,
                    sys.c_str());
      h += header_line(b, "TIME OF FIRST OBS") + "\n";
      continue;
    }
    if (label == "END OF HEADER") {
      std::string who = std::string("vantry-rinex ") + VANTRY_VERSION + " --screened: vantry's";
      h += header_line(who, "COMMENT") + "\n";
      h += header_line("verdicts applied; LLI bit 0 where an arc of vantry begins", "COMMENT") + "\n";
      h += header_line(o.drop_satellite ? "satellites of records not accepted taken out"
                                        : "phases and codes of records not accepted taken out",
                       "COMMENT") +
           "\n";
      if (o.levelled) h += header_line("screened phases: vantry's levelled phases in cycles", "COMMENT") + "\n";
    }
    h += line + "\n";
    (void)v3;
  }
  return h;
}

// The epochs of the records vantry was given: the first, the last and
// their steps (s on one time scale).
struct time_span {
  long first = -1, last = -1;
  stage::step_counter steps;
};

// Why vantry's output cannot be that of the file's records, "" when it can
// be: no line at all, a step between its epochs that the records do not
// have (another interval or decimation), or a part of the records' time
// only (cut short, or made before the file grew).  vantry never writes an
// arc's first epochs, nor an epoch still held at the end: the ends may lie
// some epochs inside the records' span, not many.
std::string not_its_output(const accepted_map& acc, const time_span& span) {
  if (span.first < 0) return "";
  if (acc.empty()) return "it has no line";
  std::vector<long> t;
  t.reserve(acc.size());
  for (const auto& [k, v] : acc) {
    int year = k.yy + (k.yy < 80 ? 2000 : 1900);
    t.push_back(stage::days_since_1980(year, k.doy) * 86400 + k.sod);
  }
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  stage::step_counter steps;
  for (long x : t) stage::count_step(steps, static_cast<double>(x));
  double mine = stage::most_common_step(span.steps), theirs = stage::most_common_step(steps);
  auto s = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
  if (mine > 0 && theirs > 0 && std::lround(theirs) != std::lround(mine))
    return "its epochs are " + s(theirs) + " s apart, the records' " + s(mine) +
           " s (another --decimate, or vantry run on other records)";
  double slack = 20 * std::max(mine, 1.0);  // epochs of warm-up and a held epoch, and some
  if (static_cast<double>(t.front() - span.first) > slack || static_cast<double>(span.last - t.back()) > slack)
    return "its lines cover " + s(static_cast<double>(t.back() - t.front())) + " s from " +
           s(static_cast<double>(t.front() - span.first)) + " s after the records' first epoch, of their " +
           s(static_cast<double>(span.last - span.first)) + " s (cut short, or made before the file grew)";
  return "";
}

// One file being screened: vantry's verdicts, the file's reader, and what
// the pass has found and written so far.
struct screen_pass {
  accepted_map acc;
  long acc_lines = 0;
  std::unique_ptr<reader> r = std::make_unique<reader>();
  std::unique_ptr<written_counts> w = std::make_unique<written_counts>();
  std::map<std::pair<std::string, int>, int> last_arc;     // a link's arc number last accepted
  std::map<std::pair<std::string, int>, long> last_epoch;  // a link's last screened epoch, for repeats
  time_span span;                                          // of the epochs vantry was given records of
};

// ACCEPTED read and FILE opened to its body, the converter begun as for
// the records; 0, or the exit status (said).
int open_pass(converter& conv, const screen_options& o, const std::string& file, screen_pass& p) {
  std::string err;
  if (!read_accepted(o.accepted, p.acc, p.acc_lines, err)) {
    std::fprintf(stderr, "vantry-rinex: %s\n", err.c_str());
    return err.rfind("cannot open", 0) == 0 || err.rfind("cannot read", 0) == 0 ? 4 : 3;
  }
  reader& r = *p.r;
  r.keep_text = true;
  if (!open_file(r.src, file)) {
    std::fprintf(stderr, "vantry-rinex: %s: %s%s\n", file.c_str(), r.src.io_error ? "cannot open: " : "",
                 r.src.error.c_str());
    return r.src.io_error ? 4 : 3;
  }
  if (!read_header(r)) {
    std::fprintf(stderr, "vantry-rinex: %s: %s\n", file.c_str(), r.error.c_str());
    return r.io_error ? 4 : 3;
  }
  std::vector<std::string> names;
  if (!file_names(conv, r.hdr, file, names) || !given_bands(conv, r.hdr, conv.error)) {
    std::fprintf(stderr, "vantry-rinex: %s: %s\n", file.c_str(), conv.error.c_str());
    return 2;
  }
  conv.read_all = true;  // every observation is written again, not only the screened ones
  if (!begin_file(conv, r, file, names)) {
    std::fprintf(stderr, "vantry-rinex: %s: %s\n", file.c_str(), conv.error.c_str());
    return 5;
  }
  p.w->first = r.hdr;
  return 0;
}

// One satellite of an epoch that vantry screened, by its verdict: an
// accepted one keeps its observations (the loss-of-lock flag set where one
// of vantry's arcs begins), any other loses its screened pair (or, with
// --drop satellite, all of it); false when nothing of it is left to write.
bool screen_satellite(const converter& conv, const screen_options& o, screen_pass& p, sat_obs& s, const int* sl,
                      const stage::epoch_stamp& stamp, long when) {
  written_counts& w = *p.w;
  int chosen = conv.chosen[s.sys];
  const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(chosen)];
  const std::string& station = conv.station[static_cast<size_t>(chosen)];
  record_key k{};
  std::memcpy(k.sta, station.data(), std::min<size_t>(4, station.size()));
  if (station.size() < 4) std::memset(k.sta + station.size(), ' ', 4 - station.size());
  k.sys = sc.letter;
  k.prn = s.prn;
  k.yy = stamp.year % 100;
  k.doy = stamp.doy;
  k.sod = static_cast<int>(stamp.sod);
  auto it = p.acc.find(k);
  std::pair<std::string, int> link{station, s.prn};
  auto [le, fresh] = p.last_epoch.try_emplace(link, when);
  bool repeat = !fresh && le->second == when;
  le->second = when;
  if (it != p.acc.end() && !it->second.matched) {
    verdict& v = it->second;
    v.matched = true;
    ++w.kept;
    auto [la, first] = p.last_arc.try_emplace(link, v.arc);
    if (first || la->second != v.arc) {  // the first epoch of one of vantry's arcs
      for (int k2 : {sl[0], sl[2]}) {
        int lli = s.lli[k2] >= '0' && s.lli[k2] <= '9' ? s.lli[k2] - '0' : 0;
        s.lli[k2] = static_cast<char>('0' + (lli | 1));
      }
      ++w.flagged;
    }
    la->second = v.arc;
    if (o.levelled) {
      s.val[sl[0]] = v.lev1 * stage::first_frequency(sc) / stage::c_light;
      s.val[sl[2]] = v.lev2 * stage::second_frequency(sc) / stage::c_light;
    }
    return true;
  }
  // not accepted: vantry never vouched for the pair
  ++(vantry::fails_code_check(s.val[sl[1]], s.val[sl[3]]) ? w.taken_code : repeat ? w.taken_repeat : w.taken_other);
  if (o.drop_satellite) return false;
  bool any = false;
  for (int k2 : {sl[0], sl[1], sl[2], sl[3]}) {
    s.has[k2] = false;
    s.lli[k2] = ' ';
    s.ssi[k2] = ' ';
  }
  for (int k2 = 0; k2 < p.r->hdr.ntypes[s.sys]; ++k2) any |= s.has[k2];
  return any;  // nothing of the satellite left: it goes
}

// The file's epochs, screened, into the scratch file; 0 or the exit status.
int screen_epochs(converter& conv, const screen_options& o, const std::string& file, screen_pass& p, FILE* scratch) {
  reader& r = *p.r;
  written_counts& w = *p.w;
  auto e = std::make_unique<epoch_data>();
  std::string body;
  bool keep[max_sats];
  int got;
  while ((got = read_epoch(r, *e)) > 0) {
    body.clear();
    if (got == 2) {  // an event: as it was
      body += e->text + "\n";
      for (const std::string& l : e->special) body += l + "\n";
      ++w.events;
      std::fwrite(body.data(), 1, body.size(), scratch);
      continue;
    }
    int doy = stage::day_of_year(e->year, e->month, e->day);
    double sod = e->hour * 3600.0 + e->minute * 60.0 + e->sec;
    if (e->flag < 2 && !stage::kept_by_decimation(sod, conv.opt.decimate)) {
      ++w.decimated;
      continue;  // never screened: not in the screened file either
    }
    stage::epoch_stamp stamp = stage::stamp_of(e->year, doy, sod);
    long when = stage::days_since_1980(stamp.year, stamp.doy) * 86400 + stamp.sod;
    int left = 0;
    bool any_screened = false;
    for (int i = 0; i < e->nsat; ++i) {
      sat_obs& s = e->sat[i];
      keep[i] = true;
      ++left;
      int chosen = conv.chosen[s.sys];
      // what vantry saw: a chosen system, a number it screens, the whole pair
      int sl[4];
      bool screened = e->flag < 2 && chosen >= 0 && vantry::screenable_prn(s.prn) && take_pair(conv, r, s, sl);
      if (!screened) continue;
      any_screened = true;
      if (!screen_satellite(conv, o, p, s, sl, stamp, when)) {
        keep[i] = false;
        --left;
      }
    }
    if (any_screened) {
      if (p.span.first < 0) p.span.first = when;
      p.span.last = when;
      stage::count_step(p.span.steps, static_cast<double>(when));
    }
    if (left == 0 && e->nsat > 0) {
      ++w.empty_epochs;  // nothing left of it
      continue;
    }
    write_epoch(body, r, *e, keep, w);
    std::fwrite(body.data(), 1, body.size(), scratch);
  }
  if (got < 0) {
    std::fprintf(stderr, "vantry-rinex: %s: %s\n", file.c_str(), r.error.c_str());
    return r.io_error ? 4 : 3;
  }
  return 0;
}

// Whether ACCEPTED is vantry's output for the file's records: its lines
// match the records and cover their time at their step; 0 or 3 (said).
int check_belonging(const screen_options& o, const std::string& file, const screen_pass& p, long& unmatched) {
  unmatched = 0;
  for (auto& [k, v] : p.acc) unmatched += !v.matched;
  // a few lines may stand for records cut off at the file's end; more mean
  // the accepted records are of other data
  if (unmatched > 5) {
    std::fprintf(stderr,
                 "vantry-rinex: %s and %s do not belong together: %ld of the %ld accepted records match no "
                 "record of the file (converted with the same options)\n",
                 o.accepted.c_str(), file.c_str(), unmatched, p.acc_lines);
    return 3;
  }
  std::string not_its = not_its_output(p.acc, p.span);
  if (!not_its.empty()) {
    std::fprintf(stderr, "vantry-rinex: %s cannot be vantry's output for the records of %s: %s\n", o.accepted.c_str(),
                 file.c_str(), not_its.c_str());
    return 3;
  }
  return 0;
}

// The new header, then the body from the scratch file, to OUT; 0 or 4.
int write_screened(const screen_options& o, const screen_pass& p, FILE* scratch) {
  if (std::ferror(scratch) || std::fflush(scratch) != 0) {
    std::fprintf(stderr, "vantry-rinex: cannot write the scratch file\n");
    return 4;
  }
  std::string err;
  sink out;
  if (!open_sink(out, o.out, err)) {
    std::fprintf(stderr, "vantry-rinex: %s\n", err.c_str());
    return 4;
  }
  out.put(new_header(*p.r, *p.w, o));
  std::rewind(scratch);
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, scratch)) > 0) out.put(buf, n);
  if (!out.close()) {
    std::fprintf(stderr, "vantry-rinex: cannot write %s\n", o.out.empty() ? "standard output" : o.out.c_str());
    return 4;
  }
  return 0;
}

void say_screened(const screen_options& o, const std::string& file, const written_counts& w, long unmatched) {
  std::fprintf(stderr,
               "vantry-rinex: %s screened by %s: %ld epochs and %ld satellite-epochs written (%ld events passed "
               "on, %ld epochs left with no satellite left out, %ld left out by --decimate); %ld accepted "
               "satellite-epochs kept, loss-of-lock flags set at %ld where an arc of vantry begins; taken out "
               "(%s): %ld code checks, %ld repeats, %ld others (warm-up of arcs, epochs held as jumps, "
               "outliers); %ld accepted records match no record\n",
               file.c_str(), o.accepted.c_str(), w.epochs, w.sat_epochs, w.events, w.empty_epochs, w.decimated, w.kept,
               w.flagged, o.drop_satellite ? "satellites" : "the two phases and codes", w.taken_code, w.taken_repeat,
               w.taken_other, unmatched);
}

}  // namespace

int screen_file(converter& conv, const screen_options& o, const std::string& file) {
  auto p = std::make_unique<screen_pass>();
  if (int status = open_pass(conv, o, file, *p)) return status;
  // the body first (into a scratch file): the header's counts need it
  std::unique_ptr<FILE, int (*)(FILE*)> scratch(std::tmpfile(), std::fclose);
  if (!scratch) {
    std::fprintf(stderr, "vantry-rinex: cannot make a scratch file: %s\n", std::strerror(errno));
    return 4;
  }
  if (int status = screen_epochs(conv, o, file, *p, scratch.get())) return status;
  if (!explain_none(conv, *p->r, file)) return 5;
  long unmatched = 0;
  if (int status = check_belonging(o, file, *p, unmatched)) return status;
  if (int status = write_screened(o, *p, scratch.get())) return status;
  if (!o.quiet) say_screened(o, file, *p->w, unmatched);
  return 0;
}

}  // namespace rinex
