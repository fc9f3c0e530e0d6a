#include <charconv>
#include <cstdio>
#include <cstring>

#include "main/filter.h"
#include "rinex.h"

namespace rinex {

reader::reader() {
  for (auto& row : wanted)
    for (bool& w : row) w = true;
}

reader::~reader() { delete crx; }

namespace {

std::string_view field(std::string_view line, size_t at, size_t n) {
  if (at >= line.size()) return {};
  return line.substr(at, n);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool fail(reader& r, const char* what, std::string_view text = {}) {
  char b[400];
  if (text.empty())
    std::snprintf(b, sizeof b, "line %ld: %s", r.src.line, what);
  else
    std::snprintf(b, sizeof b, "line %ld: %s, not '%.*s'", r.src.line, what,
                  static_cast<int>(std::min<size_t>(text.size(), 80)), text.data());
  r.error = b;
  return false;
}

// an integer in fixed columns; blank columns are 0 when blank_ok
bool int_at(std::string_view line, size_t at, size_t n, int& v, bool blank_ok = false) {
  std::string_view t = trim(field(line, at, n));
  if (t.empty()) {
    v = 0;
    return blank_ok;
  }
  int32_t x;
  if (!vantry::read_int_field(t.data(), t.size(), x)) return false;
  v = x;
  return true;
}

bool real_at(std::string_view line, size_t at, size_t n, double& v) {
  std::string_view t = trim(field(line, at, n));
  return !t.empty() && vantry::read_real_field(t.data(), t.size(), v);
}

bool label_is(std::string_view line, const char* label) {
  std::string_view l = trim(field(line, 60, 20));
  return l == label;
}

// the file could not be read further: say why, as the source found it
bool source_failed(reader& r) {
  r.error = r.src.error;
  r.io_error = r.src.io_error;
  return false;
}

bool next(reader& r, std::string_view& line, const char* expected) {
  if (next_line(r.src, line)) return true;
  if (!r.src.error.empty()) return source_failed(r);
  char b[200];
  std::snprintf(b, sizeof b, "line %ld: the file ends where %s was expected", r.src.line + 1, expected);
  r.error = b;
  return false;
}

// A list of observation types being read: the system it is for, and how
// many types are still to come on continuation lines.
struct types_list {
  int sys = -1;
  int left = 0;
};

// A header line that lists observation types (# / TYPES OF OBSERV in
// version 2, SYS / # / OBS TYPES in version 3), in the header or in the
// special records of an event of flag 4: the system's list (in version 2,
// every system's) is replaced.  Other lines are passed over; false on a
// malformed list.
bool types_record(reader& r, std::string_view line, types_list& list) {
  header& h = r.hdr;
  bool v2 = h.version < 3;
  if (v2 && label_is(line, "# / TYPES OF OBSERV")) {
    int n = 0;
    if (list.left == 0) {
      if (!int_at(line, 0, 6, n) || n < 0 || n > max_types)
        return fail(r, "a number of observation types (at most 64) expected", field(line, 0, 6));
      for (int s = 0; s < nsys; ++s) h.ntypes[s] = 0;
      list.left = n;
    }
    for (int k = 0; k < 9 && list.left > 0; ++k, --list.left) {
      std::string_view t = trim(field(line, 6 + 6 * k, 6));
      if (t.size() != 2) return fail(r, "a two-character observation type expected", t);
      for (int s = 0; s < nsys; ++s) {
        std::memcpy(h.types[s][h.ntypes[s]], t.data(), 2);
        h.types[s][h.ntypes[s]++][2] = '\0';
      }
    }
  } else if (!v2 && label_is(line, "SYS / # / OBS TYPES")) {
    if (list.left == 0) {
      int s = sys_index(line.empty() ? ' ' : line[0]);
      int n = 0;
      if (s < 0) return fail(r, "a system letter (G R E C J S I) expected", field(line, 0, 1));
      if (!int_at(line, 3, 3, n) || n < 0 || n > max_types)
        return fail(r, "a number of observation types (at most 64) expected", field(line, 3, 3));
      list.sys = s;
      list.left = n;
      h.ntypes[s] = 0;
    }
    for (int k = 0; k < 13 && list.left > 0; ++k, --list.left) {
      std::string_view t = trim(field(line, 7 + 4 * k, 3));
      // three characters, though some writers put a private two-character type
      if (t.size() < 2) return fail(r, "a three-character observation type expected", t);
      std::memcpy(h.types[list.sys][h.ntypes[list.sys]], t.data(), t.size());
      h.types[list.sys][h.ntypes[list.sys]++][t.size()] = '\0';
    }
  } else {
    return true;
  }
  ++h.types_changes;
  return true;
}

}  // namespace

bool read_header(reader& r) {
  header& h = r.hdr;
  std::string_view line;
  if (!next(r, line, "the RINEX VERSION / TYPE line")) return false;
  if (label_is(line, "CRINEX VERS   / TYPE") || label_is(line, "CRINEX VERS / TYPE")) {
    double cv = 0;
    if (!real_at(line, 0, 20, cv) || (cv != 1.0 && cv != 3.0))
      return fail(r, "Compact RINEX version 1.0 or 3.0 expected", trim(field(line, 0, 20)));
    h.crinex = cv == 1.0 ? 1 : 3;
    if (!next(r, line, "the CRINEX PROG / DATE line")) return false;
    if (!next(r, line, "the RINEX VERSION / TYPE line")) return false;
  }
  if (!label_is(line, "RINEX VERSION / TYPE")) return fail(r, "a RINEX VERSION / TYPE line expected", line);
  if (r.keep_text) r.header_lines.assign(1, std::string(line));
  if (!real_at(line, 0, 9, h.version)) return fail(r, "a version number in columns 1-9 expected", line);
  // version 4 observation records are those of 3.05; its new header
  // records (DOI, LICENSE OF USE, STATION INFORMATION) are passed over
  bool v2 = h.version >= 2.0 && h.version < 2.115;
  bool v3 = (h.version >= 3.0 && h.version < 3.055) || (h.version >= 4.0 && h.version < 4.025);
  if (!v2 && !v3) return fail(r, "RINEX version 2.10, 2.11, 3.00-3.05 or 4.00-4.02 expected", field(line, 0, 9));
  if (field(line, 20, 1) != "O") return fail(r, "an observation file (type O) expected", line);
  if ((h.crinex == 1 && !v2) || (h.crinex == 3 && !v3))
    return fail(r, "the Compact RINEX version does not match the RINEX version");

  types_list list;
  for (;;) {
    if (!next(r, line, "END OF HEADER")) return false;
    if (r.keep_text) r.header_lines.emplace_back(line);
    if (label_is(line, "END OF HEADER")) break;
    if (label_is(line, "MARKER NAME")) {
      h.marker = std::string(trim(field(line, 0, 60)));
    } else if (label_is(line, "INTERVAL")) {
      double v = 0;
      if (real_at(line, 0, 10, v) && v > 0) h.interval = v;
    } else if (!types_record(r, line, list)) {
      return false;
    }
  }
  bool any = false;
  for (int s = 0; s < nsys; ++s) any |= h.ntypes[s] > 0;
  if (!any || list.left > 0)
    return fail(r, "a header with the observation types (# / TYPES OF OBSERV or SYS / # / OBS TYPES)");
  if (h.crinex) {
    r.crx = new crinex_state;
    r.crx->epoch_line.reserve(4096);
    for (auto& row : r.crx->flags)
      for (auto& f : row) f.reserve(2 * max_types);
  }
  return true;
}

bool usual_observation(const char* f, double& v) {
  if (f[10] != '.') return false;
  int k = 0;
  while (k < 10 && f[k] == ' ') ++k;
  bool neg = k < 10 && f[k] == '-';
  k += neg;
  uint64_t m = 0;
  for (; k < 10; ++k) {
    auto d = static_cast<unsigned>(static_cast<unsigned char>(f[k]) - '0');
    if (d > 9) return false;
    m = m * 10 + d;
  }
  for (int j = 11; j < 14; ++j) {
    auto d = static_cast<unsigned>(static_cast<unsigned char>(f[j]) - '0');
    if (d > 9) return false;
    m = m * 10 + d;
  }
  double q = static_cast<double>(m) / 1000.0;  // below 2^53: one correctly rounded division
  v = neg ? -q : q;
  return true;
}

namespace {

// a satellite such as "G07", "G 7" or, in version 2, " 7" for GPS
bool sat_id(std::string_view t, int& sys, int& prn) {
  if (t.size() < 3) return false;
  char c = t[0] == ' ' ? 'G' : t[0];
  sys = sys_index(c);
  int p = 0;
  for (int i = 1; i < 3; ++i) {
    if (t[i] == ' ') continue;
    if (t[i] < '0' || t[i] > '9') return false;
    p = p * 10 + (t[i] - '0');
  }
  prn = p;
  return true;
}

// one observation of 16 columns: F14.3, loss-of-lock indicator, signal strength
bool obs_at(reader& r, std::string_view line, size_t at, sat_obs& s, int k) {
  s.lli[k] = at + 14 < line.size() ? line[at + 14] : ' ';
  s.ssi[k] = at + 15 < line.size() ? line[at + 15] : ' ';
  if (at + 14 <= line.size() && usual_observation(line.data() + at, s.val[k])) {
    s.has[k] = true;
    return true;
  }
  std::string_view t = trim(field(line, at, 14));
  if (t.empty()) {
    s.has[k] = false;
    return true;
  }
  s.has[k] = vantry::read_real_field(t.data(), t.size(), s.val[k]);
  if (!s.has[k]) return fail(r, "an observation in F14.3 expected", t);
  return true;
}

// the time and flag of an epoch line; version 3 positions when v3
bool epoch_time(reader& r, std::string_view line, bool v3, epoch_data& e, int& nsat) {
  size_t o = v3 ? 3 : 0;  // version 3: '>', a four-digit year
  if (!int_at(line, v3 ? 31 : 28, 1, e.flag, true) || e.flag < 0 || e.flag > 6)
    return fail(r, "an epoch flag 0-6 expected", line);
  if (!int_at(line, v3 ? 32 : 29, 3, nsat, true) || nsat < 0 || nsat > max_sats)
    return fail(r, "a number of satellites (at most 160) expected", line);
  if (e.flag > 1) return true;  // event records may leave the time blank
  bool ok = int_at(line, v3 ? 2 : 1, v3 ? 4 : 2, e.year) && int_at(line, 4 + o, 2, e.month) &&
            int_at(line, 7 + o, 2, e.day) && int_at(line, 10 + o, 2, e.hour) && int_at(line, 13 + o, 2, e.minute) &&
            real_at(line, 15 + o, 11, e.sec);
  if (!ok || e.month < 1 || e.month > 12 || e.day < 1 || e.day > 31 || e.hour < 0 || e.hour > 24 || e.minute < 0 ||
      e.minute > 59 || !(e.sec >= 0 && e.sec < 61))
    return fail(r, "an epoch time expected", line);
  if (!v3) e.year += e.year < 80 ? 2000 : 1900;
  return true;
}

// The special records of an event; those of a flag 4 (header information
// follows) may list the observation types anew, which hold from there on.
bool special_records(reader& r, int n, epoch_data& e) {
  std::string_view line;
  types_list list;
  long changes = r.hdr.types_changes;
  for (int i = 0; i < n; ++i) {
    if (!next(r, line, "a special record of an event")) return false;
    if (r.keep_text) e.special.emplace_back(line);
    if (e.flag == 4 && !types_record(r, line, list)) return false;
  }
  if (list.left > 0) return fail(r, "the event's list of observation types ends early");
  if (r.hdr.types_changes != changes && r.crx) {
    // the compressor starts every observation anew with the new types
    for (auto& sys : r.crx->arcs)
      for (auto& sat : sys)
        for (auto& a : sat) a.arc_order = -1;
    for (auto& sys : r.crx->flags)
      for (auto& f : sys) f.clear();
  }
  return true;
}

// The epoch line's time, flag and count: 1 for an epoch of observations, 0
// for an event whose special records were passed over (2 when they are
// kept), -1 on malformed input.
int epoch_head(reader& r, std::string_view line, bool v3, epoch_data& e, int& nsat) {
  if (!epoch_time(r, line, v3, e, nsat)) return -1;
  if (r.keep_text) {
    e.text.assign(line);
    e.special.clear();
    // Compact RINEX 1.0 marks a new epoch line with '&' where RINEX has a blank
    if (r.hdr.crinex == 1 && !e.text.empty() && e.text[0] == '&') e.text[0] = ' ';
  }
  if (e.flag < 2 || e.flag > 5) return 1;
  ++r.counts.events;
  if (!special_records(r, nsat, e)) return -1;
  return r.keep_text ? 2 : 0;
}

// Compact RINEX text differences: a blank keeps the old character, '&' is a
// new blank, anything else replaces; a shorter text keeps the old tail.
void apply_text_diff(std::string& old, std::string_view d) {
  if (old.size() < d.size()) old.resize(d.size(), ' ');
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == ' ') continue;
    old[i] = d[i] == '&' ? ' ' : d[i];
  }
}

// one satellite's line of Compact RINEX: integer differences of each
// observation, then the text difference of the flags
bool crinex_sat(reader& r, std::string_view line, sat_obs& s) {
  int nt = r.hdr.ntypes[s.sys];
  auto& arcs = r.crx->arcs[s.sys][s.prn];
  size_t p = 0;
  for (int k = 0; k < nt; ++k) {
    s.has[k] = false;
    if (p >= line.size()) {  // the line ends: no more observations
      arcs[k].arc_order = -1;
      continue;
    }
    size_t q = line.find(' ', p);
    if (q == std::string_view::npos) q = line.size();
    std::string_view t = line.substr(p, q - p);
    p = q + 1;
    crinex_state::arc& a = arcs[k];
    if (t.empty()) {
      a.arc_order = -1;
      continue;
    }
    int64_t v;
    if (t.size() >= 2 && t[1] == '&') {  // a new arc: its order, then the value
      if (t[0] < '0' || t[0] > '5') return fail(r, "an arc order 0-5 before '&' expected", t);
      auto [e, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), v);
      if (ec != std::errc() || e != t.data() + t.size()) return fail(r, "an integer after '&' expected", t);
      a.arc_order = t[0] - '0';
      a.order = 0;
      a.u[0] = v;
    } else {
      auto [e, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || e != t.data() + t.size()) return fail(r, "an integer difference expected", t);
      if (a.arc_order < 0) return fail(r, "a difference for an observation without an arc", t);
      if (a.order < a.arc_order) ++a.order;
      a.u[a.order] = v;
      // wrapping sums: differences that overflow are garbage in, not undefined behaviour
      for (int j = a.order; j > 0; --j)
        a.u[j - 1] = static_cast<int64_t>(static_cast<uint64_t>(a.u[j - 1]) + static_cast<uint64_t>(a.u[j]));
    }
    s.has[k] = true;
    s.val[k] = static_cast<double>(a.u[0]) / 1000.0;
  }
  std::string& flags = r.crx->flags[s.sys][s.prn];
  if (p < line.size()) apply_text_diff(flags, line.substr(p));
  for (int k = 0; k < nt; ++k) {
    // a blank observation has blank flags, whatever the flags' text still holds
    bool has = s.has[k];
    s.lli[k] = has && static_cast<size_t>(2 * k) < flags.size() ? flags[2 * k] : ' ';
    s.ssi[k] = has && static_cast<size_t>(2 * k + 1) < flags.size() ? flags[2 * k + 1] : ' ';
  }
  return true;
}

int read_crinex_epoch(reader& r, epoch_data& e) {
  bool v3 = r.hdr.crinex == 3;
  std::string& el = r.crx->epoch_line;
  std::string_view line;
  for (;;) {
    if (!next_line(r.src, line)) {
      if (!r.src.error.empty()) return source_failed(r), -1;
      return 0;
    }
    char init = v3 ? '>' : '&';
    if (!line.empty() && line[0] == init)
      el.assign(line);
    else if (el.empty())
      return fail(r, "an epoch line starting with the initialisation mark", line), -1;
    else
      apply_text_diff(el, line);
    std::string_view ev(el);
    int nsat = 0;
    int head = epoch_head(r, ev, v3, e, nsat);
    if (head < 0) return -1;
    if (head == 0) continue;
    if (head == 2) return 2;
    if (!next(r, line, "the receiver clock line")) return -1;
    size_t first = v3 ? 41 : 32;
    e.nsat = 0;
    for (int i = 0; i < nsat; ++i) {
      sat_obs& s = e.sat[e.nsat];
      std::string_view id = field(ev, first + 3 * i, 3);
      if (!sat_id(id, s.sys, s.prn)) return fail(r, "a satellite such as G07 expected", id), -1;
      std::memcpy(s.id, id.data(), 3);
      if (!next(r, line, "a satellite's observations")) return -1;
      if (s.sys < 0) continue;
      if (!crinex_sat(r, line, s)) return -1;
      ++e.nsat;
    }
    if (e.flag == 6) {
      ++r.counts.slip_records;
      if (!r.keep_text) continue;
    }
    return 1;
  }
}

int read_plain_epoch(reader& r, epoch_data& e) {
  bool v3 = r.hdr.version >= 3;
  std::string_view line;
  for (;;) {
    if (!next_line(r.src, line)) {
      if (!r.src.error.empty()) return source_failed(r), -1;
      return 0;
    }
    if (trim(line).empty()) continue;
    if (v3 && line[0] != '>') return fail(r, "an epoch line starting with '>' expected", line), -1;
    int nsat = 0;
    int head = epoch_head(r, line, v3, e, nsat);
    if (head < 0) return -1;
    if (head == 0) continue;
    if (head == 2) return 2;
    // version 2 lists the satellites on the epoch line, 12 a line
    char ids[max_sats][3];
    if (!v3) {
      std::string_view cur = line;
      for (int i = 0; i < nsat; ++i) {
        if (i > 0 && i % 12 == 0 && !next(r, cur, "a continuation line of satellites")) return -1;
        std::string_view id = field(cur, 32 + 3 * (i % 12), 3);
        if (id.size() < 3) return fail(r, "a satellite such as G07 expected", id), -1;
        std::memcpy(ids[i], id.data(), 3);
      }
    }
    e.nsat = 0;
    for (int i = 0; i < nsat; ++i) {
      sat_obs& s = e.sat[e.nsat];
      if (!next(r, line, "a satellite's observations")) return -1;
      std::string_view id = v3 ? field(line, 0, 3) : std::string_view(ids[i], 3);
      if (!sat_id(id, s.sys, s.prn)) return fail(r, "a satellite such as G07 expected", id), -1;
      if (id.size() == 3) std::memcpy(s.id, id.data(), 3);
      int nt = s.sys >= 0 ? r.hdr.ntypes[s.sys] : 0;
      if (v3) {
        for (int k = 0; k < nt; ++k) {
          s.has[k] = false;
          if (r.wanted[s.sys][k] && !obs_at(r, line, 3 + 16 * static_cast<size_t>(k), s, k)) return -1;
        }
      } else {
        int nt2 = r.hdr.ntypes[0];  // version 2: one list for every system
        for (int k = 0; k < nt2; ++k) {
          if (k > 0 && k % 5 == 0 && !next(r, line, "a continuation line of observations")) return -1;
          if (s.sys < 0) continue;
          s.has[k] = false;
          if (r.wanted[s.sys][k] && !obs_at(r, line, 16 * static_cast<size_t>(k % 5), s, k)) return -1;
        }
      }
      if (s.sys >= 0) ++e.nsat;
    }
    if (e.flag == 6) {
      ++r.counts.slip_records;
      if (!r.keep_text) continue;
    }
    return 1;
  }
}

}  // namespace

int read_epoch(reader& r, epoch_data& e) { return r.hdr.crinex ? read_crinex_epoch(r, e) : read_plain_epoch(r, e); }

}  // namespace rinex
