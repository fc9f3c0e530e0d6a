/*
 * Turns epochs back into RINEX text and puts a header with fresh counts in front of them.
 * write_epoch appends one epoch at a time to a body string and gathers its counts in
 * written_counts; new_header reads those counts, so it has to run after the last epoch is written.
 * write_rewritten then joins that header and the body held in a scratch file into one output,
 * packed according to the path's suffix. Observation values go through f14_3 first, and snprintf
 * takes the ones it declines.
 */
#include "rewrite.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rinex {

bool f14_3(double v, char* out) {
  // Within 1e10 the thousandths fit a double's integers with room: the
  // product v * 1000 lies within half its last place (below 0.001) of the
  // exact one, so away from a half its nearest integer is the exact
  // product's, which is what the conversion rounds to.
  if (!(std::fabs(v) < 1e10)) return false;
  // For v = -12.3456, r is about -12345.6, n is -12346 and k is 12346. The digits go in from the
  // right as 346, the point, 12 and the sign, which gives "-12.346" behind seven blanks.
  double r = v * 1000.0, n = std::nearbyint(r);
  // 0.0625 gives exactly 62.5, half a unit from either integer, so it is left to the caller's
  // snprintf.
  if (!(std::fabs(r - n) < 0.49)) return false;
  auto k = static_cast<long long>(std::fabs(n));
  char b[24];
  char* end = b + sizeof b;
  char* p = end;
  for (int d = 0; d < 3; ++d, k /= 10) *--p = static_cast<char>('0' + k % 10);
  *--p = '.';
  // A do loop, so that a zero whole part still gets its digit: k = 5 gives 0.005.
  do *--p = static_cast<char>('0' + k % 10);
  while ((k /= 10) > 0);
  if (std::signbit(v)) *--p = '-';  // -0.000 as well, as the conversion writes it
  auto len = static_cast<size_t>(end - p);
  if (len > 14) return false;  // wider than its columns: as printf overflows them
  std::memset(out, ' ', 14 - len);
  std::memcpy(out + 14 - len, p, len);
  return true;
}

namespace {

// ---- the output, compressed by its name ----

struct sink {
  FILE* plain = nullptr;
  gzFile gz = nullptr;
  BZFILE* bz = nullptr;
  FILE* bz_file = nullptr;
  // Once false it stays false and put writes nothing more, so the result of close() answers for
  // each earlier write too.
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
  // The struct has no destructor, so the handles are released only here. Each library call stands
  // before "&& ok" so that it still runs after an earlier failure.
  bool close() {
    if (gz) ok = gzclose(gz) == Z_OK && ok;
    if (bz) {
      int e = BZ_OK;
      BZ2_bzWriteClose(&e, bz, 0, nullptr, nullptr);
      ok = e == BZ_OK && ok;
      // BZ2_bzWriteClose ends the compressed stream but leaves the FILE under it open.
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
  if (s.has[k] && !f14_3(s.val[k], b))
    std::snprintf(b, sizeof b, "%14.3f", s.val[k]);
  else if (!s.has[k])
    std::memset(b, ' ', 14);
  // For a 14-character value this overwrites the NUL that snprintf put at b[14]. A flag of 0
  // becomes a blank, and flags are written even where the value is missing.
  b[14] = s.lli[k] ? s.lli[k] : ' ';
  b[15] = s.ssi[k] ? s.ssi[k] : ' ';
  line.append(b, 16);
}

std::string label_of(const std::string& line) { return rtrim(line.size() > 60 ? line.substr(60) : ""); }

std::string header_line(const std::string& text, const char* label) {
  std::string t = text;
  // Pads short text and cuts longer text, so the label starts in column 61 either way.
  t.resize(60, ' ');
  return t + label;
}

// A satellite's name in the header: "G05" (version 3) or "G 5" (version 2).
std::string sat_name(const sat_obs& s, bool v3) {
  char b[8];
  // Built from sys and prn rather than from id, so " 5" and "G 5" in a version 2 file are counted
  // under one key.
  std::snprintf(b, sizeof b, v3 ? "%c%02d" : "%c%2d", sys_letters[s.sys], s.prn);
  return b;
}

}  // namespace

void write_epoch(std::string& body, const header& hd, const epoch_data& e, const bool* keep, written_counts& w) {
  bool v3 = hd.version >= 3;
  int n = 0;
  for (int i = 0; i < e.nsat; ++i) n += keep[i];
  char count[8];
  std::snprintf(count, sizeof count, "%3d", n);
  std::string head = e.text;
  // The padding keeps the substr calls below within the string when the epoch line came with its
  // trailing blanks missing.
  head.resize(std::max<size_t>(head.size(), v3 ? 35 : 32), ' ');
  if (v3) {
    // the receiver clock offset stays; Compact RINEX has no clock on this line, but the satellites
    std::string rest = hd.crinex ? "" : head.substr(35);
    body += rtrim(head.substr(0, 32) + count + rest) + "\n";
  } else {
    // the receiver clock offset stands on the first line, after twelve satellites
    std::string clock = !hd.crinex && head.size() > 68 ? rtrim(head.substr(68, 12)) : "";
    // The count takes columns 30 to 32 and twelve names of three characters fill 33 to 68, which
    // is why the clock is found and put back at offset 68.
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
      // Tested before a name is added, so twelve satellites make one line and fourteen make two,
      // the second starting with 32 blanks.
      if (on_line == 12) end_line();
      line.append(e.sat[i].id, 3);
      ++on_line;
    }
    end_line();
  }
  // Rebuilt only when the reader has met another list of types; mapped starts at -1, so the first
  // epoch builds it as well. If the header lists C1 L1 and an event lists L1 C1, in_first becomes
  // 1, 0 and the counts stay in the header's order. w.first must hold the header's lists before
  // this runs.
  if (w.mapped != hd.types_changes) {
    for (int s = 0; s < nsys; ++s)
      for (int k = 0; k < hd.ntypes[s]; ++k) {
        w.in_first[s][k] = -1;
        for (int f = 0; f < w.first.ntypes[s]; ++f)
          if (std::strcmp(w.first.types[s][f], hd.types[s][k]) == 0) w.in_first[s][k] = f;
      }
    w.mapped = hd.types_changes;
  }
  for (int i = 0; i < e.nsat; ++i) {
    if (!keep[i]) continue;
    const sat_obs& s = e.sat[i];
    int nt = hd.ntypes[s.sys];
    std::vector<long>& c = w.per_sat[sat_name(s, v3)];
    c.resize(static_cast<size_t>(w.first.ntypes[s.sys]), 0);
    std::string line;
    if (v3) line.assign(s.id, 3);
    for (int k = 0; k < nt; ++k) {
      // Five fields of 16 columns fill 80. A group without values is trimmed to an empty line but
      // keeps its newline, so the number of lines still follows from the number of types.
      if (!v3 && k > 0 && k % 5 == 0) {
        body += rtrim(line) + "\n";
        line.clear();
      }
      put_obs(line, s, k);
      if (w.in_first[s.sys][k] >= 0) c[static_cast<size_t>(w.in_first[s.sys][k])] += s.has[k];
    }
    body += rtrim(line) + "\n";
  }
  // Cycle-slip records (flag 6) are written by the same code but are not epochs of observations,
  // so they neither raise these totals nor set the first epoch.
  if (e.flag < 2) {
    ++w.epochs;
    w.sat_epochs += n;
    if (!w.first_known) w.first_epoch = e, w.first_known = true;
  }
}

// The header again: the counts of what was written, the time of the first
// epoch, and a comment naming the screening.
std::string new_header(const reader& r, const written_counts& w, const std::vector<std::string>& comments) {
  std::string h;
  bool counts_done = false;
  for (const std::string& line : r.header_lines) {
    std::string label = label_of(line);
    if (label == "PRN / # OF OBS") {
      // The whole new table goes where the first old record stood, and the remaining old ones are
      // dropped.
      if (counts_done) continue;
      counts_done = true;
      for (auto& [sat, c] : w.per_sat) {
        std::string l = "   " + sat;
        for (size_t k = 0; k < c.size(); ++k) {
          // Six columns of name and nine counts of six fill the 60 before the label; eleven types
          // take a line of nine and a line of two.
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
      // Five fields of 6, one of 13 and five blanks make 48 columns, so the time system lands at
      // offset 48, where it was read from.
      std::snprintf(b, sizeof b, "%6d%6d%6d%6d%6d%13.7f     %s", e.year, e.month, e.day, e.hour, e.minute, e.sec,
                    sys.c_str());
      h += header_line(b, "TIME OF FIRST OBS") + "\n";
      continue;
    }
    if (label == "END OF HEADER")
      for (const std::string& c : comments) h += header_line(c, "COMMENT") + "\n";
    h += line + "\n";
  }
  return h;
}

bool write_rewritten(const std::string& out_path, const std::string& head, FILE* scratch, std::string& err) {
  // Checked before the output is opened, so a failed scratch file does not truncate an existing
  // output. The flush is also needed before a stream that was written can be read.
  if (std::ferror(scratch) || std::fflush(scratch) != 0) return err = "cannot write the scratch file", false;
  sink out;
  if (!open_sink(out, out_path, err)) return false;
  out.put(head);
  std::rewind(scratch);
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, scratch)) > 0) out.put(buf, n);
  if (!out.close())
    return err = "cannot write " + (out_path.empty() ? std::string("standard output") : out_path), false;
  return true;
}

}  // namespace rinex
