#include "convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace rinex {

namespace {

constexpr double c_light = 299792458.0;
constexpr double band_freq[9] = {0,          1575420000, 1227600000, 0,         0,
                                 1176450000, 1278750000, 1207140000, 1191795000};
constexpr size_t out_cap = 1 << 20;

std::vector<std::string> words(const char* s) {
  std::vector<std::string> v;
  const char* p = s;
  while (*p) {
    const char* q = std::strchr(p, ' ');
    if (!q) q = p + std::strlen(p);
    v.emplace_back(p, q);
    p = *q ? q + 1 : q;
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int day_of_year(int y, int m, int d) {
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return before[m - 1] + d + (m > 2 && leap(y) ? 1 : 0);
}

char* put_int(char* p, long v) { return std::to_chars(p, p + 24, v).ptr; }
char* put_real(char* p, double v) { return std::to_chars(p, p + 32, v).ptr; }  // shortest exact

int ssi_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }
bool loss_of_lock(char lli) { return lli >= '0' && lli <= '9' && ((lli - '0') & 1); }

}  // namespace

std::vector<system_choice> default_systems() {
  return {
      {'G', "G12",
       {words("L1C L1W L1P L1X L1S L1L L1"), words("C1W C1C C1P C1X C1S C1L P1 C1"),
        words("L2W L2P L2C L2L L2S L2X L2D L2"), words("C2W C2P C2L C2S C2X C2C C2D P2 C2")}},
      {'E', "E15",
       {words("L1C L1X L1B L1A L1Z L1"), words("C1C C1X C1B C1A C1Z C1"), words("L5Q L5X L5I L5"),
        words("C5Q C5X C5I C5")}},
      {'J', "J12",
       {words("L1C L1X L1S L1L"), words("C1C C1X C1S C1L"), words("L2L L2X L2S"),
        words("C2L C2X C2S")}},
      {'C', "C15",
       {words("L1P L1X L1D"), words("C1P C1X C1D"), words("L5P L5X L5D"), words("C5P C5X C5D")}},
  };
}

bool begin_file(converter& conv, reader& r, const std::string& path) {
  const header& h = r.hdr;
  std::string name = conv.opt.station;
  if (name.empty()) name = h.marker;
  if (name.empty()) {  // no marker: the file name's first characters
    size_t slash = path.find_last_of('/');
    name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  name = name.substr(0, 4);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == ',' || c == '/' || c == '\t') c = '_';  // would split the field
  }
  conv.station = name;
  if (conv.out.empty()) conv.out.resize(out_cap + 4096);
  bool any = false;
  for (int s = 0; s < nsys; ++s)
    for (int k = 0; k < 4; ++k) conv.slot[s][k] = -1;
  for (const system_choice& sc : conv.opt.systems) {
    int s = sys_index(sc.letter);
    if (s < 0) continue;
    for (int k = 0; k < 4; ++k)
      for (const std::string& want : sc.prefer[k]) {
        for (int t = 0; t < h.ntypes[s] && conv.slot[s][k] < 0; ++t)
          if (want == h.types[s][t]) conv.slot[s][k] = t;
        if (conv.slot[s][k] >= 0) break;
      }
    bool all = true;
    for (int k = 0; k < 4; ++k) all &= conv.slot[s][k] >= 0;
    if (!all)
      for (int k = 0; k < 4; ++k) conv.slot[s][k] = -1;
    any |= all;
  }
  for (int s = 0; s < nsys; ++s)
    for (int t = 0; t < max_types; ++t)
      r.wanted[s][t] = t == conv.slot[s][0] || t == conv.slot[s][1] || t == conv.slot[s][2] ||
                       t == conv.slot[s][3];
  if (!any) {
    conv.error = "the header lists no phase and code pair of the systems to convert";
    return false;
  }
  return true;
}

bool flush_records(converter& conv) {
  size_t off = 0;
  while (off < conv.out_n) {
    ssize_t w = ::write(conv.out_fd, conv.out.data() + off, conv.out_n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      conv.error = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    off += static_cast<size_t>(w);
  }
  conv.out_n = 0;
  return true;
}

bool convert_epoch(converter& conv, const epoch_data& e) {
  ++conv.counts.epochs;
  // whole seconds: a sub-second epoch goes to the nearest second
  int year = e.year;
  int doy = day_of_year(e.year, e.month, e.day);
  long sod = std::lround(e.hour * 3600.0 + e.minute * 60.0 + e.sec);
  if (sod >= 86400) {
    sod -= 86400;
    if (++doy > (leap(year) ? 366 : 365)) doy = 1, ++year;
  }
  // satellites in the order of the chosen systems, then by number
  int order[max_sats];
  int n = 0;
  for (const system_choice& sc : conv.opt.systems)
    for (int prn = 0; prn <= max_prn; ++prn)
      for (int i = 0; i < e.nsat; ++i)
        if (e.sat[i].prn == prn && sys_letters[e.sat[i].sys] == sc.letter) order[n++] = i;
  for (int i = 0; i < e.nsat; ++i) {
    bool chosen = false;
    for (const system_choice& sc : conv.opt.systems) chosen |= sys_letters[e.sat[i].sys] == sc.letter;
    if (!chosen) ++conv.counts.other_system[e.sat[i].sys];
  }
  for (int j = 0; j < n; ++j) {
    const sat_obs& s = e.sat[order[j]];
    const int* sl = conv.slot[s.sys];
    if (s.prn < 1 || s.prn > 40) {
      ++conv.counts.above_40[s.sys];
      continue;
    }
    // a loss of lock steps the tag even when the epoch itself is incomplete
    if (conv.opt.lli_tag && sl[0] >= 0 &&
        ((s.has[sl[0]] && loss_of_lock(s.lli[sl[0]])) || (s.has[sl[2]] && loss_of_lock(s.lli[sl[2]]))))
      ++conv.tag[s.sys][s.prn];
    if (sl[0] < 0 || !s.has[sl[0]] || !s.has[sl[1]] || !s.has[sl[2]] || !s.has[sl[3]]) {
      ++conv.counts.incomplete;
      continue;
    }
    const system_choice* sc = nullptr;
    for (const system_choice& c : conv.opt.systems)
      if (c.letter == sys_letters[s.sys]) sc = &c;
    double f1 = band_freq[sc->code[1] - '0'], f2 = band_freq[sc->code[2] - '0'];
    const std::string& sta =
        sc->letter == 'E' && !conv.opt.galileo_station.empty() ? conv.opt.galileo_station : conv.station;

    if (conv.out_n + 400 > out_cap && !flush_records(conv)) return false;
    char* p = conv.out.data() + conv.out_n;
    p = put_int(p, year % 100);
    *p++ = ' ';
    p = put_int(p, doy);
    *p++ = ' ';
    p = put_int(p, sod);
    *p++ = ' ';
    std::memcpy(p, sta.data(), sta.size());
    p += sta.size();
    *p++ = ' ';
    std::memcpy(p, sc->code.data(), 3);
    p += 3;
    *p++ = ' ';
    p = put_int(p, s.prn);
    // phases from cycles to metres with the band table's frequencies
    for (double v : {s.val[sl[0]] * c_light / f1, s.val[sl[2]] * c_light / f2, s.val[sl[1]],
                     s.val[sl[3]]}) {
      *p++ = ' ';
      p = put_real(p, v);
    }
    *p++ = ' ';
    p = put_int(p, conv.tag[s.sys][s.prn]);
    *p++ = ' ';
    p = put_int(p, ssi_digit(s.ssi[sl[0]]));
    *p++ = ' ';
    p = put_int(p, ssi_digit(s.ssi[sl[2]]));
    *p++ = ' ';
    p = put_int(p, conv.counts.epochs % 100000000);
    *p++ = ' ';
    p = put_int(p, e.flag);
    *p++ = '\n';
    conv.out_n = static_cast<size_t>(p - conv.out.data());
    ++conv.counts.records;
  }
  return true;
}

int convert_files(converter& conv, const std::vector<std::string>& files, bool quiet) {
  epoch_data* e = new epoch_data;
  std::unique_ptr<epoch_data> hold(e);
  for (const std::string& path : files) {
    auto r = std::make_unique<reader>();
    if (!open_file(r->src, path)) {
      flush_records(conv);
      bool io = r->src.io_error;
      std::fprintf(stderr, "vantry-rinex: %s: %s%s\n", path.c_str(), io ? "cannot open: " : "",
                   r->src.error.c_str());
      return io ? 4 : 3;
    }
    convert_counts before = conv.counts;
    int got = 0;
    if (!read_header(*r) || !begin_file(conv, *r, path)) {
      got = -1;
      if (r->error.empty()) r->error = conv.error;
    } else {
      std::memset(conv.tag, 0, sizeof conv.tag);
      while ((got = read_epoch(*r, *e)) == 1)
        if (!convert_epoch(conv, *e)) {
          std::fprintf(stderr, "vantry-rinex: %s\n", conv.error.c_str());
          return 4;
        }
    }
    if (!flush_records(conv)) {
      std::fprintf(stderr, "vantry-rinex: %s\n", conv.error.c_str());
      return 4;
    }
    if (got < 0) {
      std::fprintf(stderr, "vantry-rinex: %s: %s\n", path.c_str(), r->error.c_str());
      return r->io_error ? 4 : 3;
    }
    if (!quiet) {
      const convert_counts& c = conv.counts;
      std::fprintf(stderr, "vantry-rinex: %s: %ld epochs, %ld records; skipped: ", path.c_str(),
                   c.epochs - before.epochs, c.records - before.records);
      long above = 0, other = 0;
      std::string above_by, other_by;
      for (int s = 0; s < nsys; ++s) {
        long a = c.above_40[s] - before.above_40[s], o = c.other_system[s] - before.other_system[s];
        above += a;
        other += o;
        if (a) above_by += std::string(above_by.empty() ? "" : " ") + sys_letters[s] + " " + std::to_string(a);
        if (o) other_by += std::string(other_by.empty() ? "" : " ") + sys_letters[s] + " " + std::to_string(o);
      }
      std::fprintf(stderr,
                   "%ld satellite-epochs numbered above 40%s%s%s, %ld without the whole pair, "
                   "%ld of other systems%s%s%s, %ld event records, %ld cycle-slip records\n",
                   above, above ? " (" : "", above_by.c_str(), above ? ")" : "",
                   c.incomplete - before.incomplete, other, other ? " (" : "", other_by.c_str(),
                   other ? ")" : "", r->counts.events, r->counts.slip_records);
    }
  }
  return 0;
}

}  // namespace rinex
