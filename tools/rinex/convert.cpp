#include "convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace rinex {

namespace {

int ssi_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }
bool loss_of_lock(char lli) { return lli >= '0' && lli <= '9' && ((lli - '0') & 1); }

// Writers put 0.000 where a receiver had no observation: no phase or code
// is ever exactly 0 m or 0 cycles.
bool present(const sat_obs& s, int k) { return s.has[k] && s.val[k] != 0; }

// what the file is known by for the names: its marker, or its file name
std::string source_of(const header& h, const std::string& path) {
  if (!h.marker.empty()) return h.marker;
  size_t slash = path.find_last_of('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// the observation types a header lists for a system, for a message
std::string listed_types(const header& h, int s) {
  std::string t;
  for (int k = 0; k < h.ntypes[s]; ++k) t += std::string(t.empty() ? "" : " ") + h.types[s][k];
  return t.empty() ? "none" : t;
}

}  // namespace

bool file_names(converter& conv, const header& h, const std::string& path,
                std::vector<std::string>& names) {
  const stage::naming& nm = conv.opt.names;
  std::string source = source_of(h, path);
  std::string derived = stage::name_from(source);
  if (!stage::names_for(nm, derived, conv.opt.systems, names, conv.error)) return false;
  if (nm.shared || !nm.base.empty()) return true;  // names the user chose
  // a file without a marker is known by its station's four characters, so
  // that successive days of one station stay one station
  std::string owner = h.marker.empty() ? "files named " + derived + "..." : "marker '" + source + "'";
  std::vector<std::string> derived_names;
  for (size_t i = 0; i < names.size(); ++i) {
    bool given = false;
    for (const auto& g : nm.given) given |= g.first == conv.opt.systems[i].letter;
    if (!given) derived_names.push_back(names[i]);
  }
  return stage::register_names(conv.registry, derived_names, owner, conv.error);
}

bool given_bands(const converter& conv, const header& h, std::string& err) {
  for (const stage::system_choice& sc : conv.opt.systems) {
    int s = sys_index(sc.letter);
    if (!sc.codes_given || s < 0 || h.ntypes[s] == 0) continue;
    for (int k = 0; k < 4; ++k)
      for (const std::string& want : sc.prefer[k]) {
        std::string why;
        if (!stage::band_matches(sc.letter, want, h.version, why))
          return err = std::string("--codes ") + sc.letter + ": " + why, false;
      }
  }
  return true;
}

bool begin_file(converter& conv, reader& r, const std::string& path,
                const std::vector<std::string>& names) {
  const header& h = r.hdr;
  conv.station = names;
  conv.steps = stage::step_counter{};
  conv.kept_steps = stage::step_counter{};
  if (conv.recs.empty()) conv.recs.resize(max_sats);
  bool any = false;
  for (int s = 0; s < nsys; ++s) {
    conv.chosen[s] = -1;
    for (int k = 0; k < 4; ++k) conv.slot[s][k] = -1;
  }
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    const stage::system_choice& sc = conv.opt.systems[i];
    int s = sys_index(sc.letter);
    if (s < 0) continue;
    conv.chosen[s] = static_cast<int>(i);
    for (int k = 0; k < 4; ++k) {
      for (const std::string& want : sc.prefer[k]) {
        std::string why;  // a signal of the wrong frequency in this version is never picked
        if (!stage::band_matches(sc.letter, want, h.version, why)) continue;
        for (int t = 0; t < h.ntypes[s] && conv.slot[s][k] < 0; ++t)
          if (want == h.types[s][t]) conv.slot[s][k] = t;
        if (conv.slot[s][k] >= 0) break;
      }
      if (conv.slot[s][k] < 0 && sc.codes_given) {
        std::string wanted;
        for (const std::string& w : sc.prefer[k]) wanted += (wanted.empty() ? "" : "/") + w;
        std::fprintf(stderr,
                     "vantry-rinex: %s: warning: --codes %c: slot %s: %s not in the header, "
                     "which lists for %c: %s\n",
                     path.c_str(), sc.letter, stage::slot_names[k], wanted.c_str(), sc.letter,
                     listed_types(h, s).c_str());
      }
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

bool convert_epoch(converter& conv, const epoch_data& e) {
  int doy = stage::day_of_year(e.year, e.month, e.day);
  double sod = e.hour * 3600.0 + e.minute * 60.0 + e.sec;
  double t = static_cast<double>(stage::days_since_1980(e.year, doy)) * 86400.0 + sod;
  stage::count_step(conv.steps, t);
  if (!stage::kept_by_decimation(sod, conv.opt.decimate)) {
    ++conv.counts.decimated;
    return true;
  }
  ++conv.counts.epochs;
  // whole seconds: a sub-second epoch goes to the nearest second
  stage::epoch_stamp stamp = stage::stamp_of(e.year, doy, sod);
  stage::count_step(conv.kept_steps,
                    static_cast<double>(stage::days_since_1980(stamp.year, stamp.doy)) * 86400.0 +
                        static_cast<double>(stamp.sod));
  size_t n = 0;
  for (int i = 0; i < e.nsat; ++i) {
    const sat_obs& s = e.sat[i];
    int chosen = conv.chosen[s.sys];
    if (chosen < 0) {
      ++conv.counts.other_system[s.sys];
      continue;
    }
    const int* sl = conv.slot[s.sys];
    if (s.prn < 1 || s.prn > 40) {
      ++conv.counts.above_40[s.sys];
      continue;
    }
    if (sl[0] < 0) {
      ++conv.counts.incomplete;
      continue;
    }
    // A loss of lock steps the tag even when the epoch itself is incomplete,
    // but not at a satellite's first observation of the file: many receivers
    // flag every satellite's first epoch, which is no slip of an arc.
    bool phase_seen = s.has[sl[0]] || s.has[sl[2]];
    if (conv.opt.lli_tag && conv.seen[s.sys][s.prn] &&
        ((s.has[sl[0]] && loss_of_lock(s.lli[sl[0]])) || (s.has[sl[2]] && loss_of_lock(s.lli[sl[2]]))))
      ++conv.tag[s.sys][s.prn];
    conv.seen[s.sys][s.prn] |= phase_seen;
    // a blank field, or one written as 0.000, is an observation not made
    if (!present(s, sl[0]) || !present(s, sl[1]) || !present(s, sl[2]) || !present(s, sl[3])) {
      ++conv.counts.incomplete;
      continue;
    }
    const stage::system_choice& sc = conv.opt.systems[chosen];
    stage::sat_record& r = conv.recs[n++];
    r.sys = chosen;
    r.prn = s.prn;
    // phases from cycles to metres with the band table's frequencies
    r.l1 = s.val[sl[0]] * stage::c_light / stage::first_frequency(sc);
    r.l2 = s.val[sl[2]] * stage::c_light / stage::second_frequency(sc);
    r.p1 = s.val[sl[1]];
    r.p2 = s.val[sl[3]];
    r.tag = conv.tag[s.sys][s.prn];
    r.pass[0] = ssi_digit(s.ssi[sl[0]]);
    r.pass[1] = ssi_digit(s.ssi[sl[2]]);
    r.pass[2] = conv.counts.epochs % 100000000;
    r.pass[3] = e.flag;
  }
  stage::order_records(conv.recs.data(), n);
  for (size_t j = 0; j < n; ++j) {
    const stage::sat_record& r = conv.recs[j];
    const stage::system_choice& sc = conv.opt.systems[r.sys];
    if (!stage::put_record(conv.out, stamp, conv.station[r.sys], sc.code, r)) return false;
    ++conv.counts.records;
    ++conv.counts.by_system[sys_index(sc.letter)];
  }
  // input that arrives as it is made reaches the next stage epoch by epoch
  return !conv.flush_each || stage::flush_records(conv.out);
}

namespace {

// a number of seconds as the summary and vantry's argument show it
std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  std::string t = b;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

void print_summary(const converter& conv, const convert_counts& before, const reader& r,
                   const std::string& path) {
  const convert_counts& c = conv.counts;
  std::string as;
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    int s = sys_index(conv.opt.systems[i].letter);
    as += std::string(as.empty() ? "" : ", ") + std::to_string(c.by_system[s] - before.by_system[s]) +
          " " + sys_letters[s] + " as " + conv.station[i];
  }
  std::fprintf(stderr, "vantry-rinex: %s: %ld epochs, %ld records (%s); skipped: ", path.c_str(),
               c.epochs - before.epochs, c.records - before.records, as.c_str());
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
               other ? ")" : "", r.counts.events, r.counts.slip_records);

  // the interval: what the header says, what the epochs show, what vantry needs
  std::string line = "interval ";
  line += r.hdr.interval > 0 ? seconds(r.hdr.interval) + " s in the header" : "not in the header";
  double step = stage::most_common_step(conv.steps);
  if (step > 0) line += ", " + seconds(step) + " s between epochs (most common step)";
  long dropped = c.decimated - before.decimated;
  if (conv.opt.decimate > 0)
    line += "; " + std::to_string(dropped) + " epochs left out by --decimate " +
            std::to_string(conv.opt.decimate);
  // the records are stamped with whole seconds: their step is what vantry sees
  double kept = stage::most_common_step(conv.kept_steps);
  if (step > 0 && step < 1 && conv.opt.decimate == 0) {
    line += "; epochs less than 1 s apart go to the same whole second: use --decimate 1 or more";
  } else if (kept > 0) {
    std::string arg = seconds(kept);
    line += "; screen with: vantry " + arg;
    if (arg.size() > 4) line += " (vantry reads only the first four characters of it)";
  }
  std::fprintf(stderr, "vantry-rinex: %s: %s\n", path.c_str(), line.c_str());
}

bool reopenable(const reader& r) {
  struct stat st;
  return r.src.own_fd && ::fstat(r.src.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// open a file and read its header; false with the message in why and the
// exit status in status
bool open_and_read_header(reader& r, const std::string& path, std::string& why, int& status) {
  if (!open_file(r.src, path)) {
    bool io = r.src.io_error;
    why = path + ": " + (io ? "cannot open: " : "") + r.src.error;
    status = io ? 4 : 3;
    return false;
  }
  if (!read_header(r)) {
    why = path + ": " + r.error;
    status = r.io_error ? 4 : 3;
    return false;
  }
  return true;
}

}  // namespace

int convert_files(converter& conv, const std::vector<std::string>& files, bool quiet) {
  // First every file's header, so that names that would clash stop the run
  // before any record is written.  A pipe or FIFO cannot be opened twice:
  // its reader is kept; a regular file is opened again when its turn comes.
  // A file whose header cannot be read is reported at its turn, after the
  // files before it are converted.
  std::vector<std::unique_ptr<reader>> held(files.size());
  std::vector<std::vector<std::string>> names(files.size());
  std::vector<std::string> why(files.size());
  std::vector<int> status(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    auto r = std::make_unique<reader>();
    if (open_and_read_header(*r, files[i], why[i], status[i])) {
      if (!file_names(conv, r->hdr, files[i], names[i]) || !given_bands(conv, r->hdr, conv.error)) {
        std::fprintf(stderr, "vantry-rinex: %s: %s\n", files[i].c_str(), conv.error.c_str());
        return 2;
      }
      if (reopenable(*r)) continue;
    }
    held[i] = std::move(r);
  }

  auto e = std::make_unique<epoch_data>();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    std::unique_ptr<reader> r = std::move(held[i]);
    if (!r) {
      r = std::make_unique<reader>();
      open_and_read_header(*r, path, why[i], status[i]);
    }
    if (status[i] != 0) {
      std::fprintf(stderr, "vantry-rinex: %s\n", why[i].c_str());
      return status[i];
    }
    convert_counts before = conv.counts;
    int got = 0;
    if (!begin_file(conv, *r, path, names[i])) {
      got = -1;
      r->error = conv.error;
    } else {
      std::memset(conv.tag, 0, sizeof conv.tag);
      std::memset(conv.seen, 0, sizeof conv.seen);
      struct stat st;
      conv.flush_each = ::fstat(r->src.fd, &st) != 0 || !S_ISREG(st.st_mode);
      while ((got = read_epoch(*r, *e)) == 1)
        if (!convert_epoch(conv, *e)) {
          std::fprintf(stderr, "vantry-rinex: %s\n", conv.out.error.c_str());
          return 4;
        }
    }
    if (!stage::flush_records(conv.out)) {
      std::fprintf(stderr, "vantry-rinex: %s\n", conv.out.error.c_str());
      return 4;
    }
    if (got < 0) {
      std::fprintf(stderr, "vantry-rinex: %s: %s\n", path.c_str(), r->error.c_str());
      return r->io_error ? 4 : 3;
    }
    if (!quiet) print_summary(conv, before, *r, path);
  }
  return 0;
}

}  // namespace rinex
