/*
 * Turns a run's rows into the printed text report: counts of records, arcs and jumps by station
 * and by satellite, then quality control, diagnoses and notes. write_summary drives it: rows_of or
 * station_rows picks the rows, a fresh totals or qc_totals adds them up, and a line function
 * prints the sum under a header function of the same column widths. The quality figures by station
 * and system go through qc_systems instead, which joins the rows with the observation files'
 * headers. A figure may be unknown because its source was not given, so flags or negative values
 * travel with the numbers and the printers keep unknown apart from zero. The run is read as const
 * throughout, and the row and header pointers handed about point into it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "naming.h"
#include "outputs.h"

namespace report {

// The sums mix three sources: in, code_drops and repeats need the input, accepted and arcs_out
// need the output, the rest are printed whether or not either was given. narrow_line takes
// gap_passes off breaks[cause_gap], so both must come from the same rows.
void totals::add(const row& w) {
  in += w.in;
  accepted += w.accepted;
  code_drops += w.code_drops;
  repeats += w.repeats;
  pendings += w.pendings;
  confirmed += w.confirmed;
  refuted += w.refuted;
  for (int c = 0; c < ncauses; ++c) breaks[c] += w.breaks[c];
  arcs_out += w.arcs_out;
  gap_passes += w.gap_passes;
}

// Every record that is not written is a code-check drop, a repeat, an epoch
// held as a jump, an epoch that confirmed one, or one of the first epochs of
// an arc that fill its window: the last are what is left.
long totals::warm_up() const {
  // With 1000 in, 950 accepted, 5 code drops, 2 repeats, 3 held and 1 confirmed, 39 are left.
  // refuted is not taken off, because an outlier is itself a held epoch and is in pendings
  // already.
  long left = in - accepted - code_drops - repeats - pendings - confirmed;
  return left > 0 ? left : 0;  // files of two runs: the report says so, and shows no negative count
}

// 1000 accepted and 3 confirmed give "333". The test for zero jumps comes before the division, and
// the test for a known output before both, so a missing output is not taken for a run without
// jumps.
std::string totals::per_jump(bool known) const {
  if (!known) return "-";
  if (confirmed == 0) return "no jump";
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", static_cast<double>(accepted) / static_cast<double>(confirmed));
  return b;
}

// There is a row for each satellite, so a station turns up many times; the set lets only its first
// row add the name.
std::vector<std::string> stations_of(const run& r) {
  std::vector<std::string> v;
  std::set<std::string> seen;
  for (auto& [key, w] : r.rows)
    if (seen.insert(w.sta).second) v.push_back(w.sta);
  // by name, a station's GPS name before the names of its other systems
  // (ajac, ajaE, ajaC), the unsettled row last
  auto order = [](const std::string& s) {
    // ajac gives the key (false, "aja", false, "ajac") and ajaE gives (false, "aja", true,
    // "ajaE"). The flag is needed because capitals sort before small letters in ASCII, which would
    // put ajaE ahead of ajac. The first field, true for no_station alone, outweighs the name and
    // sends that row to the end.
    bool other = s.size() == 4 && s[3] >= 'A' && s[3] <= 'Z';
    return std::tuple{s == no_station, s.substr(0, 3), other, s};
  };
  std::sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
  return v;
}

// Keeps sums and counts, not means, so that the division at the end weighs each record alike:
// strengths of 400 over 10 records and 100 over 2 give 500 / 12 = 41.7, not the 45 that averaging
// the two means would give.
void qc_totals::add(const row& w) {
  // A negative expected means not known. Such a row adds to neither side, else its observed
  // records would raise the completeness of the rows that do have an expectation.
  if (w.expected >= 0) expected += w.expected, observed += w.above_mask;
  mp.n += w.mp.n, mp.m1 += w.mp.m1, mp.m2 += w.mp.m2;
  snr_sum += w.snr_sum, snr_n += w.snr_n;
  snr2_sum += w.snr2_sum, snr2_n += w.snr2_n;
  accepted_above += w.accepted_above;
  slips_iono += w.slips_iono, slips_mw += w.slips_mw, slips_lock += w.slips_lock, slips_other += w.slips_other;
  // The gaps kept in the row's list and those it only counts in gaps_more together make the
  // number.
  gaps += static_cast<long>(w.gaps.size()) + w.gaps_more;
  low_events += w.low_events;
  slips += w.confirmed;
  // The longest span of a single row, not the time from the earliest record to the latest: rows
  // covering 0 to 3600 s and 7200 to 14400 s give 7200. Rows without input records are passed
  // over, having no first and last time to use.
  if (w.any_in) span = std::max(span, w.last_in_t - w.first_in_t);
}

const obs_header* header_of(const run& r, const std::string& sta) {
  for (const obs_header& h : r.obs_headers)
    for (char c : obs_system_letters)
      if (stage::system_name(h.station, c) == sta) return &h;
  return nullptr;
}

// Gives one entry per station and system, stations in the order of stations_of and systems by
// letter, since the map sorts them. Fields are set only where their sources are there; the others
// keep their initial values, which the printers test for.
std::vector<qc_system> qc_systems(const run& r) {
  std::vector<qc_system> v;
  for (const std::string& sta : stations_of(r)) {
    if (sta == no_station) continue;
    // a station name is one system's, its rows by system
    std::map<char, qc_totals> by;
    std::map<char, long> records;
    // Both maps are filled under the same key in one step, so records[sys] below finds an entry
    // for every system in by.
    for (const row* w : station_rows(r, sta)) by[w->sys].add(*w), records[w->sys] += w->in;
    const obs_header* h = header_of(r, sta);
    for (auto& [sys, q] : by) {
      qc_system x;
      x.sta = sta, x.sys = sys, x.records = records[sys];
      // An expectation of zero counts as no mask too, which also keeps it from being a divisor.
      bool mask_known = q.expected > 0;
      if (mask_known) x.possible = q.expected;
      // strchr also matches the closing zero of the string, hence the test of *slot. The distance
      // from the start of the letters is the index into the header's there and dual counts.
      const char* slot = std::strchr(obs_system_letters, sys);
      // The header's counts are used if they were made above the mask or if no mask applies.
      // Otherwise counts over the whole sky would be set against a possible that covers only the
      // part above the mask.
      if (h && h->counted && slot && *slot && (h->above_known || !mask_known)) {
        x.there = h->there[slot - obs_system_letters];
        x.complete = h->dual[slot - obs_system_letters];
      } else if (mask_known) {
        x.complete = q.observed;  // the records are of both frequencies
      }
      // 2280 complete of 2400 possible give 95.0.
      if (x.possible > 0 && x.complete >= 0) x.compl_pct = 100.0 * x.complete / x.possible;
      // Records above the mask less those of them accepted, so it needs the output as well as the
      // mask; it is held at zero if the two sources disagree.
      if (mask_known && r.out.have_accepted) x.deleted = std::max(0L, q.observed - q.accepted_above);
      x.slips_iono = q.slips_iono, x.slips_mw = q.slips_mw, x.slips_lock = q.slips_lock;
      x.slips_other = q.slips_other, x.slips = q.cycle_slips();
      // The records per slip are counted above the mask where that is known, else over all
      // records. 4800 records and 3 slips give 1600.
      long obs = mask_known ? q.observed : x.records;
      if (x.slips > 0 && r.in.have_input) x.obs_per_slip = static_cast<double>(obs) / x.slips;
      if (q.mp.n > 0) x.mp1 = q.mp.rms1(), x.mp2 = q.mp.rms2();
      if (q.snr_n > 0) x.snr1 = q.snr_sum / q.snr_n;
      if (q.snr2_n > 0) x.snr2 = q.snr2_sum / q.snr2_n;
      // Slips per hour from a span in seconds: 6 slips in 7200 s give 3.
      if (q.span > 0) x.slips_per_hour = static_cast<double>(x.slips) * 3600 / q.span;
      x.gaps = q.gaps, x.low_events = q.low_events;
      v.push_back(x);
    }
  }
  return v;
}

// Stations with a header come first, in the order of the headers, then those that have only a
// single-point solution, so that none with something to say is left out.
std::vector<std::string> qc_stations(const run& r) {
  std::vector<std::string> v;
  for (const obs_header& h : r.obs_headers) v.push_back(h.station);
  for (const auto& [sta, s] : r.spp)
    if (std::find(v.begin(), v.end(), sta) == v.end()) v.push_back(sta);
  return v;
}

// The value is worked out by the caller before known is looked at, which is why qc_line writes a
// guard against zero into its own ratios.
std::string figure(double v, int decimals, bool known, const char* unknown) {
  if (!known) return unknown;
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Negative stands for not known, so a true count of 0 still prints as "0".
std::string count_text(long v, const char* unknown) { return v >= 0 ? std::to_string(v) : unknown; }

std::vector<const row*> station_rows(const run& r, const std::string& sta) {
  // the rows are kept by station, system and satellite: the station's are
  // the keys that begin with its name and the bar
  std::vector<const row*> v;
  // The bar belongs to the prefix: without it a name that begins with another station's name would
  // match as well.
  std::string prefix = sta + "|";
  // lower_bound lands on the first key not below the prefix. The map is sorted, so the matching
  // keys lie side by side and the first one that differs ends the walk; the other stations' rows
  // are not visited.
  for (auto it = r.rows.lower_bound(prefix); it != r.rows.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it)
    if (it->second.sta == sta) v.push_back(&it->second);
  return v;
}

// An empty name asks for the rows of all stations, the unsettled one included. The pointers refer
// to rows inside r, so the result must not outlive it.
std::vector<const row*> rows_of(const run& r, const std::string& sta) {
  std::vector<const row*> v;
  if (!sta.empty())
    v = station_rows(r, sta);
  else
    for (auto& [key, w] : r.rows) v.push_back(&w);
  // the worst first: the most confirmed jumps, then refuted ones, then breaks
  std::stable_sort(v.begin(), v.end(), [](const row* a, const row* b) {
    // Each count decides only where those before it are equal: 2 confirmed and 0 refuted come
    // before 1 confirmed and 9 refuted. The sort is stable, so full ties keep the order of the map
    // and the report comes out the same each time.
    if (a->confirmed != b->confirmed) return a->confirmed > b->confirmed;
    if (a->refuted != b->refuted) return a->refuted > b->refuted;
    return a->breaks_total() > b->breaks_total();
  });
  return v;
}

namespace {

std::string num(long v, bool known) { return known ? std::to_string(v) : "-"; }

// Prints a dash for a column whose source was not given. arcstart needs both input and output,
// since warm_up subtracts one from the other; the columns passed true do not depend on either
// file.
void line(FILE* out, const std::string& label, const totals& t, const run& r, bool settled = true) {
  // events whose station is not settled have no records of their own
  bool in = r.in.have_input && settled, acc = r.out.have_accepted && settled, both = in && acc;
  // The strings that num returns live until the end of the whole call, so their c_str pointers
  // hold while fprintf reads them. The widths here and in header must be changed together.
  std::fprintf(out, "%-14s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %8s\n", label.c_str(),
               num(t.in, in).c_str(), num(t.accepted, acc).c_str(), num(t.warm_up(), both).c_str(),
               num(t.code_drops, in).c_str(), num(t.repeats, in).c_str(), num(t.pendings, true).c_str(),
               num(t.breaks[cause_gap], true).c_str(), num(t.breaks[cause_tag], true).c_str(),
               num(t.breaks[cause_geometry_free], true).c_str(), num(t.breaks[cause_unknown], true).c_str(),
               num(t.confirmed, true).c_str(), num(t.refuted, true).c_str(), num(t.arcs_out, acc).c_str(),
               t.per_jump(acc).c_str());
}

void header(FILE* out, const char* first) {
  std::fprintf(out, "%-14s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %8s\n", first, "in", "accepted",
               "arcstart", "code", "repeat", "held", "gap", "lock", "gf", "other", "slips", "outlr", "arcs",
               "acc/slip");
}

// The same in 80 columns: code checks and repeats as "dropped", the time
// gaps as missed epochs and new passes.
void narrow_line(FILE* out, const std::string& label, const totals& t, const run& r, bool settled = true) {
  bool in = r.in.have_input && settled, acc = r.out.have_accepted && settled, both = in && acc;
  // Of 10 breaks by a gap, 4 of them new passes, miss shows 6 and pass 4. Breaks of unknown cause
  // have no column here, so write_summary names them under the total.
  std::fprintf(out, "%-8s %7s %8s %6s %4s %5s %5s %5s %4s %4s %5s %8s\n", label.c_str(), num(t.in, in).c_str(),
               num(t.accepted, acc).c_str(), num(t.warm_up(), both).c_str(), num(t.code_drops + t.repeats, in).c_str(),
               num(t.pendings, true).c_str(), num(t.breaks[cause_gap] - t.gap_passes, true).c_str(),
               num(t.gap_passes, true).c_str(), num(t.breaks[cause_tag], true).c_str(),
               num(t.breaks[cause_geometry_free], true).c_str(), num(t.confirmed, true).c_str(),
               num(t.refuted, true).c_str());
}

void narrow_header(FILE* out, const char* first) {
  std::fprintf(out, "%-8s %7s %8s %6s %4s %5s %5s %5s %4s %4s %5s %8s\n", first, "in", "accepted", "newarc", "drop",
               "held", "miss", "pass", "lock", "gf", "slips", "outliers");
}

// The station-quality figures of a group of rows, in 80 columns.
void qc_line(FILE* out, const std::string& label, const qc_totals& q) {
  // Each figure is shown only if its own count or span is above zero, so a satellite may have a
  // signal strength and no multipath. The ratios repeat that test because they are computed before
  // figure is entered.
  std::fprintf(out, "%-8s %7s %8s %8s %6s %8s %6s %9s\n", label.c_str(),
               figure(q.expected > 0 ? 100.0 * q.observed / q.expected : 0, 1, q.expected > 0).c_str(),
               figure(q.mp.rms1(), 3, q.mp.n > 0).c_str(), figure(q.mp.rms2(), 3, q.mp.n > 0).c_str(),
               figure(q.snr_n ? q.snr_sum / q.snr_n : 0, 1, q.snr_n > 0).c_str(),
               figure(q.span > 0 ? q.slips * 3600.0 / q.span : 0, 2, q.span > 0).c_str(),
               std::to_string(q.gaps).c_str(), std::to_string(q.low_events).c_str());
}

// A long text in lines of at most 80 columns (as one line with --wide), the
// first after its lead, the others indented.
void wrapped(FILE* out, const char* lead, const std::string& text, bool wide) {
  if (wide) {
    std::fprintf(out, "%s%s\n", lead, text.c_str());
    return;
  }
  std::string line = lead;
  // Later lines are indented by the width of the lead, so the text stands in one column. A line no
  // longer than the indent holds no word yet, which is what the two tests below rely on.
  size_t indent = std::string(lead).size();
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find(' ', p);
    if (q == std::string::npos) q = text.size();
    std::string word = text.substr(p, q - p);
    // The 1 is the space before the word, so a line may be just 80 wide. A line without words is
    // not broken off, so a word too long for 80 columns is printed whole instead of leaving an
    // empty line before it.
    if (line.size() > indent && line.size() + 1 + word.size() > 80) {
      std::fprintf(out, "%s\n", line.c_str());
      line = std::string(indent, ' ');
    }
    // Two spaces in a row give an empty word, which still adds its space, so the double spaces
    // between X, Y and Z survive within a line.
    if (line.size() > indent) line += ' ';
    line += word;
    p = q + 1;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

// Without a slash the path is returned whole; /data/ajac.rnx gives ajac.rnx.
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// What the observation file's header says of a station, and its single
// point of the day.
void station_block(const run& r, const std::string& sta, FILE* out) {
  const obs_header* h = header_of(r, sta);
  std::fprintf(out, "\n");
  if (h) {
    // The joined marker number is a temporary string, which lasts until fprintf returns; its
    // pointer must not be kept for a later statement.
    std::fprintf(out, "station %s: marker %s%s\n", sta.c_str(), h->marker.empty() ? "(none)" : h->marker.c_str(),
                 h->marker_number.empty() ? "" : (" (" + h->marker_number + ")").c_str());
    std::fprintf(out, "  file      %s\n", base_name(h->path).c_str());
    // The std::string around the literal gives the + a string to work on, as two plain character
    // pointers cannot be added. The serial number and the firmware are left out if empty.
    wrapped(out, "  receiver  ",
            (h->receiver_type.empty() ? std::string("not given") : h->receiver_type) +
                (h->receiver_number.empty() ? "" : " (serial " + h->receiver_number + ")") +
                (h->receiver_version.empty() ? "" : ", firmware " + h->receiver_version),
            r.wide);
    // Starts empty so that it can be appended below whether or not the header gave the offsets.
    char delta[96] = "";
    if (h->have_delta)
      std::snprintf(delta, sizeof delta, "; height %.4f m, east %.4f m, north %.4f m", h->delta_hen[0], h->delta_hen[1],
                    h->delta_hen[2]);
    wrapped(out, "  antenna   ",
            (h->antenna_type.empty() ? std::string("not given") : h->antenna_type) + " radome " +
                (h->radome.empty() ? std::string("not given") : h->radome) +
                (h->antenna_number.empty() ? "" : " (serial " + h->antenna_number + ")") + delta,
            r.wide);
    if (h->have_xyz)
      std::fprintf(out, "  position  X %.4f  Y %.4f  Z %.4f m (the header's)\n", h->xyz[0], h->xyz[1], h->xyz[2]);
    std::string span;
    // Epochs and hours are given only if the file's records were counted and there were some;
    // otherwise span stays empty and its comma goes with it.
    if (h->counted && h->epochs > 0) {
      char b[160];
      double hours = (h->last_t - h->first_t) / 3600;
      std::snprintf(b, sizeof b, "%ld epochs over %.2f h", h->epochs, hours);
      span = b;
    }
    char interval[64] = "not given";
    if (h->interval > 0) std::snprintf(interval, sizeof interval, "%g s", h->interval);
    wrapped(out, "  epochs    ",
            (h->first_obs.empty() ? std::string("first not given") : "first " + h->first_obs) + ", " +
                (h->last_obs.empty() ? std::string("last not given") : "last " + h->last_obs) +
                (span.empty() ? "" : ", " + span) + "; interval " + interval,
            r.wide);
  } else {
    std::fprintf(out, "station %s (no observation file given: no header)\n", sta.c_str());
  }
  // The single point does not hang on the header, so it is looked up even if no observation file
  // was given. With no solution for the station, a line is printed only if there were ephemerides
  // to solve with, and the block ends there.
  auto it = r.spp.find(sta);
  if (it == r.spp.end()) {
    if (r.geo.eph) std::fprintf(out, "  single point: no GPS pseudoranges\n");
    return;
  }
  spp_summary m = summary_of(it->second);
  char mask[32];
  std::snprintf(mask, sizeof mask, "%g", r.geo.mask);
  std::string model = std::string("GPS, ionosphere-free codes, broadcast orbits and clocks, Saastamoinen ") +
                      "troposphere, " + mask + " deg mask";
  // Without a solved epoch there is no mean or scatter to print, only the number of epochs that
  // failed.
  if (!m.known) {
    wrapped(out, "  single point ", "(" + model + "): no epoch solved of " + std::to_string(m.failed), r.wide);
  } else {
    char b[600];
    std::snprintf(b, sizeof b,
                  "(%s): %ld epochs solved (%ld not: too few satellites, or a fit that fails its test), %.1f "
                  "satellites on average; mean X %.3f  Y %.3f  Z %.3f m; %s east %.3f, north %.3f, up %.3f m "
                  "(%.3f m); scatter (sd) east %.3f, north %.3f, up %.3f m",
                  model.c_str(), m.epochs, m.failed, m.mean_sats, m.xyz[0], m.xyz[1], m.xyz[2],
                  m.ref_given ? "mean less the given position:" : "(no position given: offsets from the first)",
                  m.enu[0], m.enu[1], m.enu[2], m.offset_3d, m.sd[0], m.sd[1], m.sd[2]);
    wrapped(out, "  single point ", b, r.wide);
  }
  // Limit and jumps are kept in seconds and scaled for print: a jump of 0.001 s shows as 1.000000
  // ms.
  if (m.clock_jumps == 0)
    std::fprintf(out, "  receiver clock jumps: none (of more than %g us)\n", clock_jump_limit * 1e6);
  else
    std::fprintf(out, "  receiver clock jumps: %ld, the largest %.6f ms\n", m.clock_jumps, m.largest_jump * 1e3);
}

// The quality control of each station and system.
void qc_section(const run& r, FILE* out) {
  std::vector<qc_system> v = qc_systems(r);
  std::vector<std::string> stations = qc_stations(r);
  bool any = !stations.empty();
  // One station with a header or a single point, or one system with a completeness or a multipath
  // figure, is enough for the section. Otherwise it returns before the heading, so no empty tables
  // appear.
  for (const qc_system& x : v) any |= x.possible >= 0 || x.mp1 >= 0;
  if (!any) return;
  char mask[32];
  std::snprintf(mask, sizeof mask, "%g", r.geo.mask);
  std::fprintf(out, "\nquality control\n");
  for (const std::string& sta : stations) station_block(r, sta, out);
  std::fprintf(out, "\n");
  wrapped(out, "",
          std::string("observations (satellite-epochs) above the ") + mask +
              " deg mask: possible = those the ephemerides expect; there = in the observation file; "
              "complete = with a phase and a code on both frequencies; compl% = complete of possible; "
              "deleted = withheld by the screening; obs/slip = records above the mask per cycle slip; cycle "
              "slips by what showed them: iono = the geometry-free phase (the ionosphere's rate), MW = the "
              "Melbourne-Wubbena wide lane, lock = the receiver's loss of lock",
          r.wide);
  std::fprintf(out, "%-4s %-3s %8s %8s %8s %6s %7s %8s %5s %5s %5s\n", "sta", "sys", "possible", "there", "complete",
               "compl%", "deleted", "obs/slip", "iono", "MW", "lock");
  // The precision in %-4.4s cuts longer names to four characters, so the columns hold. obs/slip
  // has three outcomes: "no slip" if the input was read and showed none, the ratio if there is
  // one, else the mark for unknown.
  for (const qc_system& x : v)
    std::fprintf(out, "%-4.4s %-3c %8s %8s %8s %6s %7s %8s %5ld %5ld %5ld\n", x.sta.c_str(), x.sys,
                 count_text(x.possible).c_str(), count_text(x.there).c_str(), count_text(x.complete).c_str(),
                 figure(x.compl_pct, 1, x.compl_pct >= 0).c_str(), count_text(x.deleted).c_str(),
                 x.slips == 0 && r.in.have_input ? "no slip" : figure(x.obs_per_slip, 0, x.obs_per_slip >= 0).c_str(),
                 x.slips_iono, x.slips_mw, x.slips_lock);
  // These slips have no column of their own in the table above, so the line accounts for what
  // iono, MW and lock leave out.
  long other = 0;
  for (const qc_system& x : v) other += x.slips_other;
  if (other > 0)
    std::fprintf(out, "(and %ld cycle slips shown by the step persisting alone, counted in obs/slip)\n", other);
  std::fprintf(out, "\n");
  wrapped(out, "",
          std::string("MP1, MP2 = code multipath RMS (m) about a moving average of ") + std::to_string(row::ma_len) +
              " epochs of each arc; SNR1, SNR2 = mean signal strength of the first and second frequency (" +
              snr_unit(r) +
              "); slips/h = cycle slips per hour of the system's data; gaps = gaps in a satellite's records "
              "longer than its step; low evts = events (arc breaks, suspected cycle slips) below 10 deg",
          r.wide);
  std::fprintf(out, "%-4s %-3s %8s %8s %7s %7s %8s %6s %9s\n", "sta", "sys", "MP1", "MP2", "SNR1", "SNR2", "slips/h",
               "gaps", "low evts");
  for (const qc_system& x : v)
    std::fprintf(out, "%-4.4s %-3c %8s %8s %7s %7s %8s %6ld %9ld\n", x.sta.c_str(), x.sys,
                 figure(x.mp1, 3, x.mp1 >= 0).c_str(), figure(x.mp2, 3, x.mp2 >= 0).c_str(),
                 figure(x.snr1, 1, x.snr1 >= 0).c_str(), figure(x.snr2, 1, x.snr2 >= 0).c_str(),
                 figure(x.slips_per_hour, 2, x.slips_per_hour >= 0).c_str(), x.gaps, x.low_events);
}

}  // namespace

// Returns plain sentences for write_summary to wrap, and an empty list if no pattern is met. Each
// test first asks for the sources it rests on, so missing data lead to no diagnosis.
std::vector<std::string> diagnosis(const run& r) {
  std::vector<std::string> d;
  totals all;
  for (auto& [k, w] : r.rows) all.add(w);
  long breaks = 0;
  for (long b : all.breaks) breaks += b;
  // the steps of the gaps that ended arcs, against the data's own step
  // (between successive records of a link: never the gap of one break)
  const std::map<long, long>& gap_steps = r.gap_steps;
  long step = data_step(r);
  // Doubling the count tests for more than half without fractions. With an interval of 10 s, a
  // data step of 30 s, 100 breaks, 80 of them gaps and 60 of those of 30 s, 160 > 100 and 120 > 80
  // both hold, and the advice is to run with 30.
  if (step > 0 && r.timing.interval_known && breaks > 0 && all.breaks[cause_gap] * 2 > breaks &&
      step > r.timing.interval) {
    // The map is const, so operator[] cannot be used, and at would throw for a step that ended no
    // arc; hence the count first.
    long at_step = gap_steps.count(step) ? gap_steps.at(step) : 0;
    if (at_step * 2 > all.breaks[cause_gap]) {
      char b[400];
      std::snprintf(b, sizeof b,
                    "most arcs end in a time gap of one step of the data (%ld of %ld breaks, %ld s): the "
                    "INTERVAL argument (%g s) is probably smaller than the data's interval, which is %ld s; run "
                    "vantry %ld",
                    at_step, breaks, step, r.timing.interval, step, step);
      d.push_back(b);
    }
  }
  if (r.timing.interval_known && r.timing.interval <= 0)
    d.push_back(
        "the INTERVAL argument is 0 or negative: every step forward in time is a gap, so no arc reaches "
        "the window and nothing is accepted");
  if (r.in.have_input && r.out.have_accepted) {
    for (const std::string& sta : stations_of(r)) {
      totals t;
      for (const row* w : rows_of(r, sta)) t.add(*w);
      // A station with no more records than the window is long is not reported, since so few say
      // little about its arcs.
      if (t.in > r.timing.nwin && t.accepted == 0)
        d.push_back("station " + sta + ": " + std::to_string(t.in) + " records in, none accepted: its arcs are all " +
                    "shorter than the window of " + std::to_string(r.timing.nwin) + " epochs");
    }
  }
  return d;
}

// Prints from the general to the particular: sources and timing, stations and total, quality
// control, satellites, then diagnoses and notes. Each table sums the rows afresh, so no section
// depends on what another has added up.
void write_summary(const run& r, FILE* out) {
  std::fprintf(out, "vantry-report: %ld log lines, %ld events\n", r.log.log_lines, r.log.events_settled);
  std::fprintf(
      out, "%s\n%s\n",
      r.in.have_input ? "with the input" : "no input (records in, code checks, repeats, warm-up not known)",
      r.out.have_accepted ? "with the accepted output" : "no accepted output (accepted records, arcs not known)");
  // rfind with position 0 tests whether the text begins with "from the limit". In that case what
  // follows its last space is taken as the line number in the log; other texts are printed as they
  // are.
  if (r.timing.interval_known)
    std::fprintf(
        out, "interval %g s (%s); window %d epochs\n", r.timing.interval,
        r.timing.interval_how.rfind("from the limit", 0) == 0
            ? ("from the log, line " + r.timing.interval_how.substr(r.timing.interval_how.rfind(' ') + 1)).c_str()
            : r.timing.interval_how.c_str(),
        r.timing.nwin);
  else
    std::fprintf(out, "interval not known (give --interval): time gaps cannot be told apart\n");
  // Time 0 is the start of the first day, and the first ten characters of its ISO time are the
  // date.
  if (r.timing.origin_known)
    std::fprintf(out, "day origin %s, day %d of %d (from %s)\n", iso_time(r, 0).substr(0, 10).c_str(), r.timing.doy0,
                 r.timing.year, r.timing.origin_how.c_str());
  else
    std::fprintf(out, "day origin not known: times are seconds since 0 h of the first record's day\n");
  std::fprintf(out, "\n");
  wrapped(out, "",
          r.wide ? "in = the records (a satellite at an epoch) that came = accepted + withheld; withheld = "
                   "arcstart (the first epochs of each arc, until the filter's window is full) + code (a pseudorange "
                   "that fails the code check) + repeat (the satellite's epoch again) + held (epochs held back while "
                   "a suspected cycle slip was judged) + slips (the epoch that showed each cycle slip); arcs broken "
                   "by: gap (missed epochs or a new pass), lock (the receiver's loss of lock: a change of the "
                   "upstream tag), gf (a step of the geometry-free phase), other (a cause the files do not tell); "
                   "slips = cycle slips confirmed (the arc restarts), outlr = outliers (the held epoch alone was off, "
                   "and dropped); arcs in the output; acc/slip = accepted records per cycle slip"
                 : "in = the records (a satellite at an epoch) that came = accepted + newarc (the first epochs of "
                   "each arc, withheld until the filter's window is full) + drop (code checks, repeats) + held "
                   "(epochs held back while a suspected cycle slip was judged) + slips (the epochs that showed "
                   "them); arcs broken by: miss (missed epochs), pass (a new pass of the satellite), lock (the "
                   "receiver's loss of lock), gf (a step of the geometry-free phase); slips = cycle slips confirmed, "
                   "outliers = held epochs alone off, dropped. --wide: the full table.",
          r.wide);
  std::fprintf(out, "\n");
  // line and narrow_line must keep the same signature, so that one pointer can stand for either.
  // Default arguments do not pass through a function pointer, hence the explicit true in each
  // call.
  auto print = r.wide ? line : narrow_line;
  (r.wide ? header : narrow_header)(out, "station");
  for (const std::string& sta : stations_of(r)) {
    if (sta == no_station) continue;  // said in a note
    totals t;
    for (const row* w : rows_of(r, sta)) t.add(*w);
    print(out, sta, t, r, true);
  }
  // Takes the rows of no_station too, so the total can exceed the sum of the station lines; the
  // last note explains the difference.
  totals all;
  for (const row* w : rows_of(r, "")) all.add(*w);
  print(out, "total", all, r, true);
  if (!r.wide && all.breaks[cause_unknown] > 0)
    std::fprintf(out, "(and %ld breaks of a cause not known: %s)\n", all.breaks[cause_unknown],
                 r.timing.interval_known ? "see the tables" : "give --interval to tell time gaps");

  // what a station's data are worth: completeness above the mask, code
  // multipath, signal strength, jumps per hour, gaps, events low down
  bool any_qc = false;
  // Kept for the satellite table further down; qc_section makes its own test.
  for (auto& [k, w] : r.rows) any_qc |= w.expected >= 0 || w.mp.n > 0 || w.snr_n > 0;
  qc_section(r, out);

  std::fprintf(out, "\nper satellite, the worst first\n");
  (r.wide ? header : narrow_header)(out, r.wide ? "station sys prn" : "sta sprn");
  for (const row* w : rows_of(r, "")) {
    if (w->sta == no_station) continue;
    totals t;
    t.add(*w);
    char label[32];
    // The narrow label, such as "ajac G05", fills the 8 columns exactly, which is why the name is
    // cut to four characters; the wide one has 14 columns and prints the name in full.
    if (r.wide)
      std::snprintf(label, sizeof label, "%s %c %02d", w->sta.c_str(), w->sys, w->prn);
    else
      std::snprintf(label, sizeof label, "%.4s %c%02d", w->sta.c_str(), w->sys, w->prn);
    print(out, label, t, r, w->sta != no_station);
  }
  if (any_qc) {
    char mask[32];
    std::snprintf(mask, sizeof mask, "%g", r.geo.mask);
    std::fprintf(out, "\nper satellite, quality (in the same order)\n");
    wrapped(out, "",
            std::string("compl% = records above ") + mask +
                " deg of the epochs the ephemerides expect; MP1, MP2 = code multipath RMS (m) about a moving "
                "average; SNR = mean strength of the first frequency (" +
                snr_unit(r) +
                "); slips/h = cycle slips confirmed per hour; gaps = gaps in the records longer than the "
                "satellite's step; low evts = events (arc breaks, suspected cycle slips) below 10 deg",
            r.wide);
    std::fprintf(out, "%-8s %7s %8s %8s %6s %8s %6s %9s\n", "sta sprn", "compl%", "MP1", "MP2", "SNR", "slips/h",
                 "gaps", "low evts");
    // rows_of sorts the same unchanged rows in the same way as for the table before, which is what
    // makes "in the same order" true.
    for (const row* w : rows_of(r, "")) {
      if (w->sta == no_station) continue;
      qc_totals q;
      q.add(*w);
      char label[32];
      std::snprintf(label, sizeof label, "%.4s %c%02d", w->sta.c_str(), w->sys, w->prn);
      qc_line(out, label, q);
    }
  }
  std::vector<std::string> d = diagnosis(r);
  if (!d.empty()) std::fprintf(out, "\ndiagnosis:\n");
  for (const std::string& s : d) wrapped(out, "- ", s, r.wide);
  for (const std::string& s : r.warnings) wrapped(out, "note: ", s, r.wide);
  // Summed over all rows, the unsettled station's included, and mentioned only if there are some.
  long persistent = 0;
  for (const auto& [k, w] : r.rows) persistent += w.confirmed_persistent;
  if (persistent > 0)
    wrapped(out, "note: ",
            std::to_string(persistent) +
                " confirmed jumps were confirmed by the step persisting at the next epoch, which none of the "
                "four jump tests held (a run with VANTRY_CONFIRM=persistent)",
            r.wide);
  if (r.log.unsettled_stations) {
    // the events of no station: in the totals, in no station's row
    std::string sats;
    long n = 0;
    for (const row* w : station_rows(r, no_station)) {
      // Names the first 12 satellites at most, while n goes on counting, so that the test after
      // the loop knows whether to add the dots. The comma depends on sats being empty, so the
      // first name has none before it.
      if (n++ < 12) {
        char b[48];
        // A satellite whose system is not known is shown by its bare number, with no letter in
        // front.
        if (w->sys == '?')
          std::snprintf(b, sizeof b, "%s%d (system not known)", sats.empty() ? "" : ", ", w->prn);
        else
          std::snprintf(b, sizeof b, "%s%c%02d", sats.empty() ? "" : ", ", w->sys, w->prn);
        sats += b;
      }
    }
    if (n > 12) sats += ", ...";
    wrapped(out, "note: ",
            std::to_string(r.log.unsettled_stations) +
                " events (epochs held as suspected cycle slips) whose station neither the log nor the input "
                "tells are counted in the total, in no station's row; satellites " +
                sats,
            r.wide);
  }
}

}  // namespace report
