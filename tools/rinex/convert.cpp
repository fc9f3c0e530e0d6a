#include "convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "main/rules.h"

namespace rinex {

namespace {

int ssi_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// A phase's signal strength for the record: dB-Hz, rounded, from the
// file's S observable of its signal (0 where that is blank); the RINEX
// digit of the phase where the file has no such observable.
long strength_of(const slot_types& st, const sat_obs& s, int phase) {
  int t = st.strength[phase];
  if (t < 0) return ssi_digit(s.ssi[phase]);
  return s.has[t] && s.val[t] > 0 && s.val[t] < 1000 ? std::lround(s.val[t]) : 0;
}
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

bool regular_file(const reader& r) {
  struct stat st;
  return r.src.own_fd && ::fstat(r.src.fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_names(converter& conv, const header& h, const std::string& path, std::vector<std::string>& names) {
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

namespace {

// The band digit of a slot of a system: the first phase and code take the
// record code's first band, the second ones its second.
char slot_band(const stage::system_choice& sc, int k) { return sc.code[k < 2 ? 1 : 2]; }

// Whether an observation type is of a slot's kind: phases L, codes C (P in
// version 2).
bool of_kind(const char* type, int k) {
  return k == stage::phase1 || k == stage::phase2 ? type[0] == 'L' : type[0] == 'C' || type[0] == 'P';
}

// The index of the signal strength of a phase's signal among a system's
// types (S1C for L1C, S1 for a RINEX 2 L1), -1 for none.
int strength_type(const header& h, int s, const char* phase) {
  char want[4] = {'S', phase[1], phase[2], 0};
  for (int t = 0; t < h.ntypes[s]; ++t)
    if (std::strcmp(h.types[s][t], want) == 0) return t;
  return -1;
}

// The tables of each chosen system's slots for the file's current list of
// types, and the observations the reader must read for them: every type of
// a slot's kind and band.
void make_tables(converter& conv, reader& r) {
  const header& h = r.hdr;
  for (int s = 0; s < nsys; ++s) {
    for (int t = 0; t < max_types; ++t) r.wanted[s][t] = conv.read_all;
    if (conv.chosen[s] < 0) continue;
    const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(conv.chosen[s])];
    slot_types& st = conv.types[s];
    for (int& t : st.strength) t = -1;
    for (int k = 0; k < 4; ++k) {
      st.npref[k] = static_cast<int>(std::min<size_t>(sc.prefer[k].size(), max_prefer));
      st.listed[k] = 0;
      for (int j = 0; j < st.npref[k]; ++j) {
        st.pref[k][j] = -1;
        const std::string& want = sc.prefer[k][static_cast<size_t>(j)];
        std::string why;  // a signal of the wrong frequency in this version is never picked
        if (!stage::band_matches(sc.letter, want, h.version, why)) continue;
        for (int t = 0; t < h.ntypes[s] && st.pref[k][j] < 0; ++t)
          if (want == h.types[s][t]) st.pref[k][j] = t;
        if (st.pref[k][j] >= 0) st.listed[k] |= uint32_t{1} << j;
      }
      st.nfamily[k] = 0;
      for (int t = 0; t < h.ntypes[s]; ++t) {
        const char* type = h.types[s][t];
        if (!of_kind(type, k) || type[1] != slot_band(sc, k)) continue;
        std::string why;
        if (!stage::band_matches(sc.letter, type, h.version, why)) continue;
        st.family[k][st.nfamily[k]++] = t;
        r.wanted[s][t] = true;
        if (k == stage::phase1 || k == stage::phase2) {
          st.strength[t] = strength_type(h, s, type);
          if (st.strength[t] >= 0) r.wanted[s][st.strength[t]] = true;
        }
      }
    }
  }
  conv.types_changes = h.types_changes;
}

// whether a slot of a system lists any of its preferred types
bool listed(const slot_types& st, int k) { return st.listed[k] != 0; }

// Note which preferred types of a satellite's slots have a value at this
// epoch.
void note_values(converter& conv, const sat_obs& s) {
  const slot_types& st = conv.types[s.sys];
  uint32_t* c = conv.carried[s.sys][s.prn];
  for (int k = 0; k < 4; ++k)
    for (uint32_t left = st.listed[k] & ~c[k]; left != 0; left &= left - 1) {
      int j = __builtin_ctz(left);
      if (present(s, st.pref[k][j])) c[k] |= uint32_t{1} << j;
    }
}

// Look through a regular file once for the preferred types that have values
// for each satellite.  A file that cannot be read to its end here is
// reported by the pass that converts it.
void scan_values(converter& conv, const std::string& path) {
  auto r = std::make_unique<reader>();
  if (!open_file(r->src, path) || !read_header(*r)) return;
  bool keep = conv.read_all;
  conv.read_all = false;
  make_tables(conv, *r);
  auto e = std::make_unique<epoch_data>();
  while (read_epoch(*r, *e) == 1) {
    if (r->hdr.types_changes != conv.types_changes) make_tables(conv, *r);
    for (int i = 0; i < e->nsat; ++i) {
      const sat_obs& s = e->sat[i];
      if (conv.chosen[s.sys] >= 0 && vantry::screenable_prn(s.prn)) note_values(conv, s);
    }
  }
  conv.read_all = keep;
}

}  // namespace

bool begin_file(converter& conv, reader& r, const std::string& path, const std::vector<std::string>& names) {
  const header& h = r.hdr;
  conv.station = names;
  conv.steps = stage::step_counter{};
  conv.kept_steps = stage::step_counter{};
  conv.moved = 0;
  conv.moved_most = 0;
  if (conv.recs.empty()) conv.recs.resize(max_sats);
  for (int s = 0; s < nsys; ++s) {
    conv.chosen[s] = -1;
    conv.lack[s] = lack_counts{};
  }
  std::memset(conv.carried, 0, sizeof conv.carried);
  std::memset(conv.taken, -1, sizeof conv.taken);
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    int s = sys_index(conv.opt.systems[i].letter);
    if (s >= 0) conv.chosen[s] = static_cast<int>(i);
  }
  make_tables(conv, r);
  bool any = false, several = false;
  std::string missing;
  for (int s = 0; s < nsys; ++s) {
    if (conv.chosen[s] < 0) continue;
    const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(conv.chosen[s])];
    const slot_types& st = conv.types[s];
    bool all = true;
    std::string lacks;
    for (int k = 0; k < 4; ++k) {
      int n = __builtin_popcount(st.listed[k]);
      several |= n > 1;
      if (n > 0) continue;
      all = false;
      std::string wanted = stage::join(sc.prefer[k], '/');
      lacks += std::string(lacks.empty() ? "" : ", ") + stage::slot_names[k] + " (" + wanted + ")";
      if (sc.codes_given)
        std::fprintf(stderr,
                     "vantry-rinex: %s: warning: --codes %c: slot %s: %s not in the header, "
                     "which lists for %c: %s\n",
                     path.c_str(), sc.letter, stage::slot_names[k], wanted.c_str(), sc.letter,
                     listed_types(h, s).c_str());
    }
    any |= all;
    if (!all && h.ntypes[s] > 0)
      missing += std::string("; ") + sc.letter + ": no type of slot " + lacks + " among " + listed_types(h, s);
  }
  if (!any) {
    conv.error =
        "nothing to screen: the header lists no phase and code pair on two bands of the systems to "
        "convert" +
        missing;
    return false;
  }
  if (several && regular_file(r)) {
    scan_values(conv, path);
    make_tables(conv, r);
  }
  return true;
}

namespace {

bool choose_types(converter& conv, reader& r, const sat_obs& s, int sl[4], bool* changed) {
  if (r.hdr.types_changes != conv.types_changes) make_tables(conv, r);
  note_values(conv, s);
  const slot_types& st = conv.types[s.sys];
  const uint32_t* c = conv.carried[s.sys][s.prn];
  signed char* taken = conv.taken[s.sys][s.prn];
  bool whole = true, moved = false;
  for (int k = 0; k < 4; ++k) {
    // the first preference with a value for the satellite that the current list has
    uint32_t can = c[k] & st.listed[k];
    int j = can ? __builtin_ctz(can) : -1;
    moved |= j >= 0 && taken[k] >= 0 && taken[k] != j;
    if (j >= 0) taken[k] = static_cast<signed char>(j);
    sl[k] = j >= 0 ? st.pref[k][j] : -1;
    whole &= sl[k] >= 0 && present(s, sl[k]);
  }
  if (changed) *changed = moved;
  return whole;
}

// A satellite-epoch without the whole pair: what it lacked, and which other
// listed type of a slot had the value its chosen type lacks.
void count_lack(converter& conv, const header& h, const sat_obs& s, const int sl[4]) {
  lack_counts& lc = conv.lack[s.sys];
  const slot_types& st = conv.types[s.sys];
  bool band[2] = {};
  for (int k = 0; k < 4; ++k) {
    bool have = sl[k] >= 0 && present(s, sl[k]);
    bool other = false;
    for (int f = 0; f < st.nfamily[k]; ++f) {
      int t = st.family[k][f];
      if (!present(s, t)) continue;
      if (k == stage::phase1 || k == stage::phase2) band[k / 2] = true;
      if (have || other) continue;
      other = true;  // the first other type with a value, in the file's order
      const char* name = h.types[s.sys][t];
      int i = 0;
      while (i < lc.nothers[k] && std::strcmp(lc.others[k][i].type, name) != 0) ++i;
      if (i == lc.nothers[k]) {
        if (i == max_advice) continue;
        std::snprintf(lc.others[k][i].type, sizeof lc.others[k][i].type, "%s", name);
        ++lc.nothers[k];
      }
      ++lc.others[k][i].n;
    }
    if (!have) ++lc.lacking[k];
  }
  lc.two_bands += band[0] && band[1];
}

}  // namespace

bool take_pair(converter& conv, reader& r, const sat_obs& s, int sl[4], bool* changed) {
  lack_counts& lc = conv.lack[s.sys];
  ++lc.sat_epochs;
  if (!choose_types(conv, r, s, sl, changed)) {
    count_lack(conv, r.hdr, s, sl);
    return false;
  }
  ++lc.whole;
  ++lc.two_bands;
  for (int k = 0; k < 4; ++k) ++lc.used[k][conv.taken[s.sys][s.prn][k]];
  return true;
}

bool convert_epoch(converter& conv, reader& rd, const epoch_data& e) {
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
  double whole =
      static_cast<double>(stage::days_since_1980(stamp.year, stamp.doy)) * 86400.0 + static_cast<double>(stamp.sod);
  stage::count_step(conv.kept_steps, whole);
  if (whole != t) {
    ++conv.moved;
    conv.moved_most = std::max(conv.moved_most, std::fabs(whole - t));
  }
  size_t n = 0;
  for (int i = 0; i < e.nsat; ++i) {
    const sat_obs& s = e.sat[i];
    int chosen = conv.chosen[s.sys];
    if (chosen < 0) {
      ++conv.counts.other_system[s.sys];
      continue;
    }
    if (!vantry::screenable_prn(s.prn)) {
      ++conv.counts.above_40[s.sys];
      continue;
    }
    int sl[4];
    bool changed = false;
    bool whole_pair = take_pair(conv, rd, s, sl, &changed);
    // a satellite that takes another signal from here on starts a new arc
    if (changed) ++conv.tag[s.sys][s.prn];
    // A loss of lock steps the tag even when the epoch itself is incomplete,
    // but not at a satellite's first observation of the file: many receivers
    // flag every satellite's first epoch, which is no slip of an arc.
    bool has1 = sl[0] >= 0 && s.has[sl[0]], has2 = sl[2] >= 0 && s.has[sl[2]];
    if (conv.opt.lli_tag && conv.seen[s.sys][s.prn] &&
        ((has1 && loss_of_lock(s.lli[sl[0]])) || (has2 && loss_of_lock(s.lli[sl[2]]))))
      ++conv.tag[s.sys][s.prn];
    conv.seen[s.sys][s.prn] |= has1 || has2;
    // a blank field, or one written as 0.000, is an observation not made
    if (!whole_pair) {
      ++conv.counts.incomplete;
      continue;
    }
    const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(chosen)];
    stage::sat_record& r = conv.recs[n++];
    r.sys = chosen;
    r.prn = s.prn;
    // phases from cycles to metres with the band table's frequencies
    r.l1 = s.val[sl[0]] * stage::c_light / stage::first_frequency(sc);
    r.l2 = s.val[sl[2]] * stage::c_light / stage::second_frequency(sc);
    r.p1 = s.val[sl[1]];
    r.p2 = s.val[sl[3]];
    r.tag = conv.tag[s.sys][s.prn];
    r.pass[0] = strength_of(conv.types[s.sys], s, sl[0]);
    r.pass[1] = strength_of(conv.types[s.sys], s, sl[2]);
    r.pass[2] = conv.counts.epochs % 100000000;
    r.pass[3] = e.flag;
    r.from = i;
    std::memcpy(conv.epoch_slots[i], sl, sizeof sl);
  }
  stage::order_records(conv.recs.data(), n);
  for (size_t j = 0; j < n; ++j) {
    const stage::sat_record& r = conv.recs[j];
    const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(r.sys)];
    if (!stage::put_record(conv.out, stamp, conv.station[static_cast<size_t>(r.sys)], sc.code, r)) return false;
    ++conv.counts.records;
    ++conv.counts.by_system[sys_index(sc.letter)];
  }
  // input that arrives as it is made reaches the next stage epoch by epoch
  return !conv.flush_each || stage::flush_records(conv.out);
}

namespace {

const char* const slot_words[4] = {"phase 1", "code 1", "phase 2", "code 2"};

// the types a slot took most often for a system's records, else its first listed preference
std::string main_type(const converter& conv, int s, int k) {
  const slot_types& st = conv.types[s];
  const lack_counts& lc = conv.lack[s];
  int best = -1;
  for (int j = 0; j < st.npref[k]; ++j)
    if (lc.used[k][j] > 0 && (best < 0 || lc.used[k][j] > lc.used[k][best])) best = j;
  for (int j = 0; best < 0 && j < st.npref[k]; ++j)
    if (st.pref[k][j] >= 0) best = j;
  if (best < 0) return "";
  const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(conv.chosen[s])];
  return sc.prefer[k][static_cast<size_t>(best)];
}

// Why a chosen system gave no whole pair of a file: what its
// satellite-epochs lacked, in words; empty when the file has none of the
// system's satellites.
std::string why_none(const converter& conv, const reader& r, int s) {
  const lack_counts& lc = conv.lack[s];
  if (lc.sat_epochs == 0) return "";
  const header& h = r.hdr;
  const slot_types& st = conv.types[s];
  const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(conv.chosen[s])];
  std::string why = std::to_string(lc.sat_epochs) + " satellite-epochs, " + std::to_string(lc.two_bands) +
                    " with phases on both bands (" + sc.letter + slot_band(sc, 0) + " and " + sc.letter +
                    slot_band(sc, 2) + ")";
  for (int k = 0; k < 4; ++k) {
    if (lc.lacking[k] == 0) continue;
    why += std::string("; ") + std::to_string(lc.lacking[k]) + " lack " + slot_words[k] + " (";
    std::string fam;
    for (int f = 0; f < st.nfamily[k]; ++f) fam += std::string(fam.empty() ? "" : " ") + h.types[s][st.family[k][f]];
    if (fam.empty())
      why += std::string("the file lists no ") + (k % 2 ? "code" : "phase") + " of band " + slot_band(sc, k);
    else if (!listed(st, k))
      why += "the file lists " + fam + ", none of them in the preferences " + stage::join(sc.prefer[k], '/');
    else
      why += "the file lists " + fam + " but gives no value where it is needed";
    why += ")";
  }
  return why;
}

// a number of seconds as the summary and vantry's argument show it
std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  std::string t = b;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

void print_summary(const converter& conv, const convert_counts& before, const reader& r, const std::string& path) {
  const convert_counts& c = conv.counts;
  std::string as;
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    int s = sys_index(conv.opt.systems[i].letter);
    as += std::string(as.empty() ? "" : ", ") + std::to_string(c.by_system[s] - before.by_system[s]) + " " +
          sys_letters[s] + " as " + conv.station[i];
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
               above, above ? " (" : "", above_by.c_str(), above ? ")" : "", c.incomplete - before.incomplete, other,
               other ? " (" : "", other_by.c_str(), other ? ")" : "", r.counts.events, r.counts.slip_records);

  // the interval: what the header says, what the epochs show, what vantry needs
  std::string line = "interval ";
  line += r.hdr.interval > 0 ? seconds(r.hdr.interval) + " s in the header" : "not in the header";
  double step = stage::most_common_step(conv.steps);
  if (step > 0) line += ", " + seconds(step) + " s between epochs (most common step)";
  long dropped = c.decimated - before.decimated;
  if (conv.opt.decimate > 0)
    line += "; " + std::to_string(dropped) + " epochs left out by --decimate " + std::to_string(conv.opt.decimate);
  if (conv.moved > 0)
    line += "; " + std::to_string(conv.moved) + " epochs off the whole second moved to the nearest one (by up to " +
            seconds(conv.moved_most) + " s)";
  double kept = stage::most_common_step(conv.kept_steps);
  if (step > 0 && step < 1 - stage::whole_second_tolerance && conv.opt.decimate == 0) {
    line += "; epochs less than 1 s apart go to the same whole second: use --decimate 1 or more";
  } else if (kept > 0) {
    // The records are stamped with whole seconds: a step of 1.5 s becomes
    // steps of 1 and 2, and vantry's gap test needs the longer one.
    double need = conv.opt.decimate > 0 ? kept : std::ceil(step - stage::whole_second_tolerance);
    std::string arg = seconds(need);
    line += "; screen with: vantry " + arg;
    if (arg.size() > 4) line += " (vantry reads only the first four characters of it)";
  }
  std::fprintf(stderr, "vantry-rinex: %s: %s\n", path.c_str(), line.c_str());

  // a slot's chosen type blank where another listed type had the value
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    const stage::system_choice& sc = conv.opt.systems[i];
    int s = sys_index(sc.letter);
    const lack_counts& lc = conv.lack[s];
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < lc.nothers[k]; ++j) {
        std::string chosen = main_type(conv, s, k), codes;
        for (int q = 0; q < 4; ++q) {
          if (q > 0) codes += ',';
          codes += q == k ? std::string(lc.others[k][j].type) : main_type(conv, s, q);
        }
        std::fprintf(stderr,
                     "vantry-rinex: %s: %ld %c satellite-epochs lack %s%s where %s has a value: "
                     "--codes %c=%s would use it\n",
                     path.c_str(), lc.others[k][j].n, sc.letter, slot_words[k],
                     chosen.empty() ? "" : (" " + chosen).c_str(), lc.others[k][j].type, sc.letter, codes.c_str());
      }
  }
}

}  // namespace

bool explain_none(const converter& conv, const reader& r, const std::string& path) {
  bool any = false, seen = false;
  for (size_t i = 0; i < conv.opt.systems.size(); ++i) {
    int s = sys_index(conv.opt.systems[i].letter);
    any |= conv.lack[s].whole > 0;
    seen |= conv.lack[s].sat_epochs > 0;
    std::string why = conv.lack[s].whole > 0 ? "" : why_none(conv, r, s);
    if (!why.empty())
      std::fprintf(stderr, "vantry-rinex: %s: no record of %c: %s\n", path.c_str(), sys_letters[s], why.c_str());
  }
  if (any || !seen) return true;
  std::fprintf(stderr, "vantry-rinex: %s: nothing to screen: no satellite-epoch has a phase and a code on two bands\n",
               path.c_str());
  return false;
}

namespace {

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
      if (regular_file(*r)) continue;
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
      std::fprintf(stderr, "vantry-rinex: %s: %s\n", path.c_str(), conv.error.c_str());
      return 5;
    } else {
      std::memset(conv.tag, 0, sizeof conv.tag);
      std::memset(conv.seen, 0, sizeof conv.seen);
      struct stat st;
      conv.flush_each = ::fstat(r->src.fd, &st) != 0 || !S_ISREG(st.st_mode);
      while ((got = read_epoch(*r, *e)) == 1)
        if (!convert_epoch(conv, *r, *e)) {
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
    // a file whose satellites never gave the whole pair has nothing to screen
    if (!explain_none(conv, *r, path)) return 5;
  }
  return 0;
}

}  // namespace rinex
