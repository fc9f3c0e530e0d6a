// What vantry-report writes: the summary and diagnosis (text), the events
// as CSV or as JSON lines, and one self-contained HTML page.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "model.h"

namespace report {

// The totals of a group of rows (a station, or the whole run).
struct totals {
  long in = 0, accepted = 0, code_drops = 0, repeats = 0, pendings = 0, confirmed = 0, refuted = 0;
  long breaks[ncauses] = {};
  long gap_passes = 0;
  long arcs_out = 0;
  void add(const row& w);
  long warm_up() const;                    // what is withheld besides the counted reasons
  std::string per_jump(bool known) const;  // accepted per confirmed jump, "no jump", or "-"
};

// The quality figures of a group of rows.
struct qc_totals {
  long expected = 0, observed = 0, gaps = 0, low_events = 0, slips = 0;
  mp_totals mp;
  double snr_sum = 0, snr2_sum = 0, span = 0;
  long snr_n = 0, snr2_n = 0;
  long accepted_above = 0;
  long slips_iono = 0, slips_mw = 0, slips_lock = 0, slips_other = 0;
  void add(const row& w);
  long cycle_slips() const { return slips_iono + slips_mw + slips_lock + slips_other; }
};

// The quality-control figures of one station name (one system of a
// station), as the summary and --qc-json give them; what is not known -1.
struct qc_system {
  std::string sta;
  char sys = '?';
  long possible = -1, there = -1, complete = -1, deleted = -1;
  double compl_pct = -1, obs_per_slip = -1;
  long slips_iono = 0, slips_mw = 0, slips_lock = 0, slips_other = 0, slips = 0;
  double mp1 = -1, mp2 = -1, snr1 = -1, snr2 = -1;
  double slips_per_hour = -1;
  long records = 0, gaps = 0, low_events = 0;
};
std::vector<qc_system> qc_systems(const run& r);
// The observation file's header of a station name's station, or null.
const obs_header* header_of(const run& r, const std::string& sta);
// The station names that lead a block of the summary: one per station with
// a header or a single point, its GPS name.
std::vector<std::string> qc_stations(const run& r);

// The rows of a station, or of the run ("" for all), the worst first.
// The rows of a station, by system and satellite number.
std::vector<const row*> station_rows(const run& r, const std::string& sta);
std::vector<const row*> rows_of(const run& r, const std::string& sta);
std::vector<std::string> stations_of(const run& r);

// The findings that point at a wrong argument or a stream vantry cannot use.
std::vector<std::string> diagnosis(const run& r);

void write_summary(const run& r, FILE* out);
// The quality control as one JSON document (--qc-json); false when it cannot be written.
bool write_qc_json(const run& r, const std::string& path);
// The page; false when it cannot be written.  refresh: seconds after which
// the browser loads it again (0: never), for a run that goes on.
bool write_html(const run& r, const std::string& path, int refresh = 0);
// Text for the page, its markup characters and bytes that are not UTF-8 escaped.
std::string html_text(const std::string& s);
// A station name's quality control on its page: the observation file's
// header, the single point of the day, the counts, slips, multipath and
// signal strength of its system.
void qc_html(FILE* f, const run& r, const std::string& sta);

// An index page and one page per station in a directory (made when absent).
bool write_html_dir(const run& r, const std::string& dir, int refresh);

// The values of an event with their names, in the order they are written.
using event_value_list = std::vector<std::pair<std::string, std::string>>;
event_value_list event_values(const event& e);

// A figure with its decimals, or `unknown` (the tables' "-", JSON's null)
// when it is not known; a count, or `unknown` when it is below zero.
std::string figure(double v, int decimals, bool known, const char* unknown = "-");
std::string count_text(long v, const char* unknown = "-");

// A JSON string of any bytes (those not of UTF-8 as \u00XX).
std::string json_string(const std::string& s);

// The events as tables, a line each as they are settled (with the event's values).
void write_csv_header(FILE* f);
void write_csv_line(const run& r, const event& e, const event_value_list& values, FILE* f);
void write_json_line(const run& r, const event& e, const event_value_list& values, FILE* f);

}  // namespace report
