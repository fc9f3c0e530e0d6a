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
  double snr_sum = 0, span = 0;
  long snr_n = 0;
  void add(const row& w);
};

// The rows of a station, or of the run ("" for all), the worst first.
// The rows of a station, by system and satellite number.
std::vector<const row*> station_rows(const run& r, const std::string& sta);
std::vector<const row*> rows_of(const run& r, const std::string& sta);
std::vector<std::string> stations_of(const run& r);

// The findings that point at a wrong argument or a stream vantry cannot use.
std::vector<std::string> diagnosis(const run& r);

void write_summary(const run& r, FILE* out);
// The page; false when it cannot be written.  refresh: seconds after which
// the browser loads it again (0: never), for a run that goes on.
bool write_html(const run& r, const std::string& path, int refresh = 0);
// An index page and one page per station in a directory (made when absent).
bool write_html_dir(const run& r, const std::string& dir, int refresh);

// The values of an event with their names, in the order they are written.
using event_value_list = std::vector<std::pair<std::string, std::string>>;
event_value_list event_values(const event& e);

// The events as tables, a line each as they are settled (with the event's values).
void write_csv_header(FILE* f);
void write_csv_line(const run& r, const event& e, const event_value_list& values, FILE* f);
void write_json_line(const run& r, const event& e, const event_value_list& values, FILE* f);

}  // namespace report
