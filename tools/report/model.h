// What a run of vantry found, gathered from the files it leaves: the event
// log, and when given its accepted output and its input stream.  Counts are
// kept per station, system and satellite; events keep their values; arcs
// are kept as spans, not as epochs, so memory grows with arcs and events,
// never with records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logfile.h"

namespace report {

// causes of an arc break, in the order vantry tests them
enum break_cause { cause_gap, cause_geometry_free, cause_tag, cause_unknown, ncauses };
const char* cause_name(int c);  // "time gap", "geometry-free step", "tag change", "not known"

struct event {
  log_line line;
  std::string sta;    // "" when the station is not settled
  char sys = '?';     // '?' when not settled
  int cause = -1;     // breaks: the first cause that holds
  std::string causes; // breaks: every cause that holds
  std::string how;    // how station and system were settled, or why not
};

struct arc_span {
  double from, to;  // s since 0 h of the first day: first and last accepted epoch
  int number;       // vantry's arc number
  long epochs;
};

struct row {
  std::string sta;
  char sys = '?';
  int prn = 0;
  long in = 0, code_drops = 0, repeats = 0, accepted = 0;
  long breaks[ncauses] = {};
  long pendings = 0, confirmed = 0, refuted = 0;
  std::vector<arc_span> arcs;
  std::vector<size_t> events;  // into run::events
  long breaks_total() const {
    long n = 0;
    for (long b : breaks) n += b;
    return n;
  }
};

struct run {
  bool have_input = false, have_accepted = false;
  // the interval vantry was run with, and how it is known
  double interval = 0;
  bool interval_known = false;
  std::string interval_how;
  int nwin = 8;
  // the day origin: year and day of year of the run's first record
  bool origin_known = false;
  int year = 0, doy0 = 0;
  std::string origin_how;
  long log_lines = 0, unknown_lines = 0, known_lines = 0;
  std::map<std::pair<std::string, int>, std::string> link_systems;  // (station, prn) -> letters
  std::vector<event> events;
  std::map<std::string, row> rows;  // by station, system, satellite
  long data_step = 0;  // s: the most common step of the input's links (0 unknown)
  double first_t = 0, last_t = 0;  // s: the input's first and last epoch, when there is input
  std::vector<std::string> warnings;
};

// The station of the rows of events whose station is not settled.
constexpr const char no_station[] = "-";

std::string row_key(const std::string& sta, char sys, int prn);
row& row_of(run& r, const std::string& sta, char sys, int prn);

// Read the log; false with the reason when it cannot be read.
bool read_log(run& r, const std::string& path, std::string& err);

// What the log settles by itself: the interval (given, or from the limits
// its jump lines print), the causes of breaks, the station of each pending
// line from the verdict that follows it, the system of links that carry
// one system only.
void settle_from_log(run& r, double interval_given, bool interval_known);

// The input stream: the day origin, records in, code-check drops and
// repeats per row, and what the log could not settle (the station of a
// pending line, the system on a link shared by two systems).
bool read_input(run& r, const std::string& path, std::string& err);

// The accepted output: records and arcs per row (and the day origin, from
// the records that follow refuted jumps, when there is no input).
bool read_accepted(run& r, const std::string& path, std::string& err);

// Count every event into its row.
void count_events(run& r);

// Warn when the files do not seem to come from one run: events of links the
// input has no record of, more records accepted or withheld than came in.
void check_one_run(run& r);

// ISO 8601 date and time of a time since the day origin, "" when the origin
// is not known.
std::string iso_time(const run& r, double tobs);

}  // namespace report
