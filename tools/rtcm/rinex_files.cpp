// The files of the live RINEX writer: their names, their headers, the body
// written beside the final name while the period runs, the file made whole
// and renamed into place at the period's end, and the files a kill left.
#include "rinex_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bits.h"
#include "gpstime.h"
#include "paths.h"
#include "rinex_out.h"

namespace rtcm {

namespace {

// The index into this string is the system index of w.types, in the same order as sys_index in
// rinex_out.cpp. Changing one alone would list types under the wrong system.
const char letters[] = "GEJC";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A header line: its text in 60 columns, then its label.
std::string line(const std::string& text, const char* label) {
  std::string l = text.substr(0, 60);
  l.resize(60, ' ');
  return l + label + "\n";
}

std::string fixed(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// A time as a header's TIME OF FIRST OBS gives it.
std::string header_time(int64_t t) {
  // The seconds keep their fraction: sod 3723.5 gives s 3723, so hour 1, minute 2 and 3723.5 -
  // 3720 = 3.5 seconds.
  int year, doy, month, day;
  double sod;
  calendar_of(t, year, doy, sod);
  month_day(year, doy, month, day);
  long s = static_cast<long>(std::floor(sod));
  char b[80];
  std::snprintf(b, sizeof b, "  %4d    %2d    %2d    %2ld    %2ld   %10.7f     GPS", year, month, day, s / 3600,
                s / 60 % 60, sod - static_cast<double>(s - s % 60));
  return b;
}

// The meta file: what the header needs, kept beside the body.
std::string meta_text(const rinex_out& w) {
  // Each line is a key, a space and a value up to the line's end, the layout recover_files parses.
  // Interval and program name are not stored: a recovered header takes them from the recovering
  // run's options.
  std::ostringstream m;
  // With 17 significant digits a double comes back from text unchanged.
  m.precision(17);
  m << "final " << w.final_path << "\nfirst " << w.first_t << "\nlast " << w.last_t << "\n";
  for (int s = 0; s < 4; ++s) {
    m << "types " << letters[s];
    for (const std::string& t : w.types[s]) m << " " << t;
    m << "\n";
  }
  const rinex_station& i = w.info;
  if (i.have_xyz) m << "xyz " << i.xyz[0] << " " << i.xyz[1] << " " << i.xyz[2] << " " << i.height << "\n";
  m << "antenna " << i.antenna << "\nantenna_serial " << i.antenna_serial << "\nreceiver " << i.receiver
    << "\nreceiver_serial " << i.receiver_serial << "\nfirmware " << i.firmware << "\nmarker " << w.opt.marker
    << "\nstation " << w.station << "\n";
  return m.str();
}

// The text goes to path.new, is synced, and only then renamed over path. A failure before the
// rename leaves the earlier file as it was, which matters for a meta rewritten while its body
// grows.
bool write_whole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// The length of a body's whole epochs: an epoch line says how many
// satellite lines follow it.
long whole_epochs(const std::string& body) {
  // good moves forward only when an epoch's last satellite line has its newline. An epoch that
  // announces 12 satellites but has 11 complete lines is left out, and the result is the end of
  // the epoch before it, or 0.
  long good = 0;
  size_t at = 0;
  while (at < body.size()) {
    if (body[at] != '>') break;
    size_t eol = body.find('\n', at);
    // write_epoch prints at least 35 characters: 29 up to the end of the seconds, two blanks and a
    // flag, then the satellite count in three columns from offset 32.
    if (eol == std::string::npos || eol - at < 35) break;
    std::string count = body.substr(at + 32, 3);
    char* end = nullptr;
    long n = std::strtol(count.c_str(), &end, 10);
    if (end == count.c_str() || n < 0) break;
    size_t p = eol + 1;
    long k = 0;
    for (; k < n; ++k) {
      size_t e = body.find('\n', p);
      if (e == std::string::npos) break;
      p = e + 1;
    }
    if (k < n) break;
    good = static_cast<long>(p);
    at = p;
  }
  return good;
}

}  // namespace

// Month and day of a day of year.
void month_day(int year, int doy, int& month, int& day) {
  // Whole months are taken off until doy fits: day 61 of 2024 loses 31, then 29, leaving March 1.
  // The bound month < 11 keeps the index inside this table, so a doy past the year's end stays in
  // December.
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  month = 0;
  while (month < 11 && doy > days[month] + (month == 1 && leap)) doy -= days[month] + (month == 1 && leap), ++month;
  ++month;
  day = doy;
}

// Station abcd, country DEU, a start at 13:00 on day 61 of 2024, 3600 s, 1 s and gzip give
// ABCD00DEU_S_20240611300_01H_01S_MO.rnx.gz. Short station and country names are padded with X and
// long ones cut, which keeps their widths.
std::string rinex_name(const std::string& station, const std::string& country, int64_t start, long period,
                       double interval, bool gzip) {
  int year, doy;
  double sod;
  calendar_of(start, year, doy, sod);
  long s = std::lround(sod);
  std::string name = upper(station).substr(0, 4);
  name.resize(4, 'X');
  std::string cc = upper(country).substr(0, 3);
  cc.resize(3, 'X');
  // Rounded to whole seconds and at least 1: 0.2 gives 01S and 30 gives 30S. From 60 up whole
  // minutes are named, so 300 gives 05M.
  long every = std::max(1L, std::lround(interval));
  char sampling[24];
  if (every < 60)
    std::snprintf(sampling, sizeof sampling, "%02ldS", every);
  else
    std::snprintf(sampling, sizeof sampling, "%02ldM", std::min(99L, every / 60));
  char b[96];
  std::snprintf(b, sizeof b, "%s00%s_S_%04d%03d%02ld%02ld_%s_%s_MO.rnx%s", name.c_str(), cc.c_str(), year, doy,
                s / 3600, s / 60 % 60, period >= 86400 ? "01D" : "01H", sampling, gzip ? ".gz" : "");
  return b;
}

// This reads the writer as it stands, so it is called when the body is finished: the type lists
// are then complete and last_t is the last epoch's time.
std::string rinex_header(const rinex_out& w) {
  const rinex_station& i = w.info;
  std::string h;
  h += line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
  time_t now = ::time(nullptr);
  char date[32];
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y%m%d %H%M%S UTC", &utc);
  std::string pgm = w.opt.agent.substr(0, 20);
  pgm.resize(20, ' ');
  h += line(pgm + "vantry              " + date, "PGM / RUN BY / DATE");
  h += line("screened by vantry: what was judged bad taken out,", "COMMENT");
  h += line("loss of lock flagged where the phases may have slipped", "COMMENT");
  h += line(w.opt.marker.empty() ? upper(w.station) : w.opt.marker, "MARKER NAME");
  h += line("GEODETIC", "MARKER TYPE");
  h += line("unknown             unknown", "OBSERVER / AGENCY");
  auto field = [](std::string s) {
    s = s.substr(0, 20);
    s.resize(20, ' ');
    return s;
  };
  h += line(field(i.receiver_serial) + field(i.receiver) + field(i.firmware), "REC # / TYPE / VERS");
  h += line(field(i.antenna_serial) + field(i.antenna), "ANT # / TYPE");
  h += line(fixed("%14.4f", i.xyz[0]) + fixed("%14.4f", i.xyz[1]) + fixed("%14.4f", i.xyz[2]), "APPROX POSITION XYZ");
  h += line(fixed("%14.4f", i.height) + fixed("%14.4f", 0) + fixed("%14.4f", 0), "ANTENNA: DELTA H/E/N");
  for (int s = 0; s < 4; ++s) {
    const auto& ts = w.types[s];
    if (ts.empty()) continue;
    std::string l = std::string(1, letters[s]) + "  " + fixed("%3.0f", static_cast<double>(ts.size()));
    for (size_t k = 0; k < ts.size(); ++k) {
      // Six columns of prefix and 13 types of four columns fill 58 of the 60 columns, so a
      // fourteenth type starts a continuation line with a blank prefix. The count stands on the
      // first line only.
      if (k > 0 && k % 13 == 0) {
        h += line(l, "SYS / # / OBS TYPES");
        l = "      ";
      }
      l += " " + ts[k];
    }
    h += line(l, "SYS / # / OBS TYPES");
  }
  h += line("DBHZ", "SIGNAL STRENGTH UNIT");
  h += line(fixed("%10.3f", w.opt.interval), "INTERVAL");
  h += line(header_time(w.first_t), "TIME OF FIRST OBS");
  h += line(header_time(w.last_t), "TIME OF LAST OBS");
  for (int s = 0; s < 4; ++s)
    if (!w.types[s].empty()) h += line(std::string(1, letters[s]), "SYS / PHASE SHIFT");
  h += line("", "END OF HEADER");
  return h;
}

bool open_period(rinex_out& w, int64_t t) {
  // Integer division rounds t down to a multiple of the period in milliseconds: with 3600 s,
  // 5400000 becomes 3600000.
  w.file_start = t / (w.opt.period * 1000) * (w.opt.period * 1000);
  std::string name = rinex_name(w.station, w.opt.country, w.file_start, w.opt.period, w.opt.interval, w.opt.gzip);
  w.final_path = w.opt.dir + "/" + name;
  // recover_files finds a meta by its leading dot and ending, and derives the body's and the final
  // name from it, so these patterns must change together.
  w.body_path = w.opt.dir + "/." + name + ".body";
  w.meta_path = w.opt.dir + "/." + name + ".meta";
  w.first_t = t;
  w.epochs_in_file = 0;
  w.good_bytes = 0;
  w.failed = false;
  // This makes write_epoch save a meta after the file's first epoch even when no type is new.
  // Without a meta, recovery would not find the body a kill left.
  w.types_changed = true;
  for (const std::string& in : w.inputs)
    if (stage::same_file(w.final_path, in) || stage::same_file(w.body_path, in)) {
      w.failed = true;
      std::fprintf(stderr, "vantry-rtcm: %s is an input of this run: it is not written\n", w.final_path.c_str());
      return false;
    }
  // Mode "w" empties an existing body of this name, so recover_files has to run first; take_epoch
  // keeps that order.
  w.body = std::fopen(w.body_path.c_str(), "w");
  if (!w.body) {
    w.failed = true;
    if (!w.told_failure)
      std::fprintf(stderr, "vantry-rtcm: cannot write %s: %s; the stream goes on\n", w.body_path.c_str(),
                   std::strerror(errno));
    w.told_failure = true;
    return false;
  }
  return true;
}

// Once failed is set, write_epoch adds nothing more to the file and close_period cuts the body at
// good_bytes, dropping a half-written epoch. The message prints errno, so call this directly after
// the failed operation.
void body_failed(rinex_out& w) {
  w.failed = true;
  if (!w.told_failure)
    std::fprintf(stderr,
                 "vantry-rtcm: cannot write %s: %s; the stream goes on, the file keeps the epochs written "
                 "before\n",
                 w.body_path.c_str(), std::strerror(errno));
  w.told_failure = true;
}

// On false, write_epoch leaves types_changed set and tries again after the next epoch. The meta is
// saved on changes, not per epoch, so its last time falls behind the body; recovery therefore
// reads that time from the body.
bool save_meta(rinex_out& w) { return write_whole(w.meta_path, meta_text(w)); }

// The whole file from a header and a body (gzip when the name ends so),
// written beside the final name, then renamed into place.
bool compose(const std::string& final_path, const std::string& header, const std::string& body_path, long good) {
  // good is the number of body bytes to keep, negative for the whole body. The final name is
  // touched only by the rename, so a failure before it leaves a file already there unchanged.
  std::string tmp = final_path + ".part";
  std::ifstream in(body_path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (good >= 0 && static_cast<size_t>(good) < body.size()) body.resize(static_cast<size_t>(good));
  // The name decides, not the option, so a file begun with gzip is recovered with gzip even when
  // the current run has it off.
  bool gz = final_path.size() > 3 && final_path.compare(final_path.size() - 3, 3, ".gz") == 0;
  bool ok;
  if (gz) {
    gzFile g = gzopen(tmp.c_str(), "wb6");
    ok = g && gzwrite(g, header.data(), static_cast<unsigned>(header.size())) == static_cast<int>(header.size()) &&
         (body.empty() || gzwrite(g, body.data(), static_cast<unsigned>(body.size())) == static_cast<int>(body.size()));
    // gzclose writes out the last compressed data, so its result counts as much as the writes'.
    ok = g && gzclose(g) == Z_OK && ok;
  } else {
    std::string all = header + body;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = fd >= 0 && ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size()) && ::fsync(fd) == 0;
    ok = fd >= 0 && ::close(fd) == 0 && ok;
  }
  if (ok) ok = ::rename(tmp.c_str(), final_path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void close_period(rinex_out& w) {
  if (!w.body) return;
  // The body must be flushed and closed before compose reads it by name; a failed flush is treated
  // like a failed write.
  if (std::fclose(w.body) != 0 && !w.failed) body_failed(w);
  w.body = nullptr;
  if (w.epochs_in_file > 0 && compose(w.final_path, rinex_header(w), w.body_path, w.failed ? w.good_bytes : -1)) {
    ::unlink(w.body_path.c_str());
    ::unlink(w.meta_path.c_str());
    ++w.files_written;
  } else if (w.epochs_in_file > 0) {
    std::fprintf(stderr, "vantry-rtcm: cannot write %s: %s; its epochs stay in %s for the next start\n",
                 w.final_path.c_str(), std::strerror(errno), w.body_path.c_str());
  } else {
    ::unlink(w.body_path.c_str());
    ::unlink(w.meta_path.c_str());
  }
  w.file_start = INT64_MIN;
}

// Each meta is read into a fresh writer, its body is measured by whole_epochs, and the file is
// built with the same rinex_header and compose as a normal close. The result counts only the files
// built.
int recover_files(rinex_out& w, std::string& err) {
  DIR* d = ::opendir(w.opt.dir.c_str());
  if (!d) return err = "cannot read the directory " + w.opt.dir + ": " + std::strerror(errno), -1;
  // The names are gathered first because the loop below creates and deletes files in this same
  // directory, which could disturb a scan still running.
  std::vector<std::string> metas;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 6 && n[0] == '.' && n.compare(n.size() - 5, 5, ".meta") == 0) metas.push_back(n);
  }
  ::closedir(d);
  int done = 0;
  for (const std::string& m : metas) {
    std::ifstream f(w.opt.dir + "/" + m);
    rinex_out old;
    old.opt = w.opt;
    std::string key, rest;
    while (f >> key && std::getline(f, rest)) {
      // Only the separating space is removed, so a value's own leading blanks survive and an empty
      // value stays empty.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      std::istringstream v(rest);
      if (key == "final") old.final_path = rest;
      if (key == "first") v >> old.first_t;
      if (key == "last") v >> old.last_t;
      if (key == "station") old.station = rest;
      if (key == "marker") old.opt.marker = rest;
      if (key == "antenna") old.info.antenna = rest;
      if (key == "antenna_serial") old.info.antenna_serial = rest;
      if (key == "receiver") old.info.receiver = rest;
      if (key == "receiver_serial") old.info.receiver_serial = rest;
      if (key == "firmware") old.info.firmware = rest;
      if (key == "xyz")
        v >> old.info.xyz[0] >> old.info.xyz[1] >> old.info.xyz[2] >> old.info.height, old.info.have_xyz = true;
      if (key == "types") {
        char sys;
        v >> sys;
        const char* at = std::strchr(letters, sys);
        std::string t;
        while (at && v >> t) old.types[at - letters].push_back(t);
      }
    }
    // only this station's, and only in this directory
    std::string body = m.substr(0, m.size() - 5) + ".body";
    std::string final_name = "/" + m.substr(1, m.size() - 6);
    if (old.station != w.station || old.final_path != w.opt.dir + final_name) continue;
    std::ifstream b(w.opt.dir + "/" + body, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    long good = whole_epochs(text);
    // the last whole epoch's time, for TIME OF LAST OBS
    if (good > 0) {
      size_t last = text.rfind("\n>", static_cast<size_t>(good) - 1);
      last = last == std::string::npos ? 0 : last + 1;
      int y, mo, dd, hh, mi;
      double ss;
      // NOLINTNEXTLINE(cert-err34-c): counted; the line is one this writer wrote
      if (std::sscanf(text.c_str() + last, "> %d %d %d %d %d %lf", &y, &mo, &dd, &hh, &mi, &ss) == 6) {
        // The date in the line is parsed but not used; the time of day is set on the day of
        // first_t. 13:05:30 becomes 47130000 ms after that day's start.
        int64_t day_start = old.first_t / day_ms * day_ms;
        int64_t t = day_start + (hh * 3600 + mi * 60) * 1000 + std::llround(ss * 1000);
        while (t < old.first_t) t += day_ms;
        old.last_t = t;
      }
    }
    std::string path = w.opt.dir + "/" + body;
    if (good > 0 && compose(old.final_path, rinex_header(old), path, good)) {
      std::fprintf(stderr, "vantry-rtcm: %s: closed %s, left open by the last run\n", w.station.c_str(),
                   old.final_path.c_str());
      ++done;
    }
    if (good > 0 || text.empty()) {
      ::unlink(path.c_str());
      ::unlink((w.opt.dir + "/" + m).c_str());
    }
  }
  return done;
}

void take_station_message(rinex_out& w, const uint8_t* msg, size_t len) {
  station_position p;
  if (decode_station(msg, len, p)) {
    std::memcpy(w.info.xyz, p.xyz, sizeof p.xyz);
    w.info.height = p.height;
    // Only the first position asks for a new meta. Later ones still reach the header through
    // w.info when the file is closed.
    if (!w.info.have_xyz) w.types_changed = true;
    w.info.have_xyz = true;
    return;
  }
  bit_reader b(msg, len);
  int type = static_cast<int>(b.u(12));
  if (type != 1033 && type != 1008 && type != 1007) return;
  b.skip(12);
  auto text = [&]() {
    std::string s;
    int n = static_cast<int>(b.u(8));
    for (int k = 0; k < n && !b.over; ++k) {
      char c = static_cast<char>(b.u(8));
      // Control and non-ASCII bytes become blanks, since a newline inside a descriptor would split
      // a header line or a meta line.
      s += (c >= 32 && c < 127) ? c : ' ';
    }
    return s;
  };
  // The reads must keep the message's field order. 1007 ends after the setup ID, 1008 adds the
  // antenna serial, and 1033 adds receiver, firmware and receiver serial after that.
  std::string antenna = text();
  b.skip(8);  // antenna setup ID
  std::string antenna_serial = type == 1007 ? "" : text();
  std::string receiver = type == 1033 ? text() : "", firmware = type == 1033 ? text() : "",
              receiver_serial = type == 1033 ? text() : "";
  // Everything so far went into locals, so a message shorter than its text lengths claim is
  // dropped with w.info unchanged.
  if (b.over) return;
  rinex_station& i = w.info;
  // The flag is set only on a difference, which spares a meta write for each repeated message.
  // 1007 carries no serial and leaves the known one alone.
  if (i.antenna != antenna || (type != 1007 && i.antenna_serial != antenna_serial)) w.types_changed = true;
  i.antenna = antenna;
  if (type != 1007) i.antenna_serial = antenna_serial;
  if (type == 1033) {
    if (i.receiver != receiver || i.firmware != firmware || i.receiver_serial != receiver_serial)
      w.types_changed = true;
    i.receiver = receiver, i.firmware = firmware, i.receiver_serial = receiver_serial;
  }
}

}  // namespace rtcm
