// What a run of vantry found, gathered from the files it leaves as they are
// read: the event log, and when given its accepted output and its input
// stream.  Counts are kept per station, system and satellite; events keep
// their values in the row they belong to (up to a limit per row); arcs are
// kept as spans, not as epochs.  Memory grows with stations, satellites,
// arcs and events, never with records, so a network's day, or a run that
// goes on (--follow), stays bounded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/record.h"
#include "logfile.h"

namespace report {

// causes of an arc break, in the order vantry tests them
enum break_cause { cause_gap, cause_geometry_free, cause_tag, cause_unknown, ncauses };
const char* cause_name(int c);  // "time gap", "geometry-free step", "tag change", "not known"

// How an event got its station and system.
enum class settled_by : uint8_t {
  line,              // the line names it (and the link carries one system)
  verdict,           // a pending line: from its verdict, the window one slot further
  later_verdict,     // a pending line: the only later verdict of its satellite
  input,             // a pending line: the only station with a record of the satellite then
  no_verdict,        // not settled: no verdict follows
  several_stations,  // not settled: verdicts or records of several stations
};

struct event {
  log_line line;
  std::string sta;  // "" when the station is not settled
  char sys = '?';   // '?' when not settled
  int cause = -1;   // breaks: the first cause that holds
  uint8_t causes = 0;  // breaks: every cause that holds, a bit each
  settled_by how = settled_by::line;
  long how_line = 0;       // the verdict's line
  std::string candidates;  // the stations it could be, when not settled
  bool system_from_input = false;
  std::string shared_by;   // the systems of a link shared by several, when not settled
};

// The attribution of an event in words.
std::string how_text(const event& e);
// Every cause of a break in words ("time gap, tag change").
std::string causes_text(const event& e, bool interval_known);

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
  std::vector<event> events;   // in the order they were settled, up to max_events
  long events_not_kept = 0;
  long breaks_total() const {
    long n = 0;
    for (long b : breaks) n += b;
    return n;
  }
};

constexpr size_t max_events_per_row = 5000;  // marks on one satellite's line of the page
constexpr size_t max_arcs_per_row = 5000;

// One input record remembered for a while: who observed a satellite at a
// time, in which system (the questions the log cannot answer).
struct seen_record {
  long t;
  int prn;
  char sta[4];
  char sys;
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
  long log_lines = 0, unknown_lines = 0, known_lines = 0, first_unknown = 0;
  long events_settled = 0, unsettled_stations = 0;
  std::map<std::pair<std::string, int>, std::string> link_systems;  // (station, prn) -> letters
  std::map<std::string, row> rows;  // by station, system, satellite
  double first_t = 0, last_t = 0;   // s: the input's first and last epoch, when there is input
  bool any_time = false;
  std::vector<std::string> warnings;

  // what waits to be settled: breaks until the interval is known, pending
  // lines until their verdict, events until the input has passed them
  std::deque<event> waiting_interval;
  std::map<int, std::deque<event>> waiting_verdict;  // by satellite
  std::deque<event> waiting_input;
  std::map<std::pair<std::string, int>, int> last_tag;  // a link's last upstream tag, 0 at start

  // the input: a link's previous epoch, the steps between epochs, and the
  // last records, for the questions of the log
  std::map<std::pair<std::string, int>, long> last_epoch;
  std::map<long, long> input_steps;
  std::vector<seen_record> recent;  // a ring
  size_t recent_next = 0;
  long input_time = 0;  // the newest record's time
  bool input_ended = false;

  // the accepted output: a link's previous epoch and the steps between them
  std::map<std::pair<std::string, int>, long> last_accepted;
  std::map<long, long> accepted_steps;
  long bad_accepted = 0;
  // without the input: the day origins the output records of refuted jumps allow
  std::map<std::tuple<std::string, int, long>, std::vector<long>> refuted_at;  // (sta, prn, sod) -> tobs
  std::map<int, int> origin_votes;  // day origin -> matches
  std::map<int, int> origin_years;

  // the events as tables, written as they are settled
  FILE* csv = nullptr;
  FILE* json = nullptr;
};

// The station of the rows of events whose station is not settled.
constexpr const char no_station[] = "-";

std::string row_key(const std::string& sta, char sys, int prn);
row& row_of(run& r, const std::string& sta, char sys, int prn);

// The interval given on the command line (before anything is read).
void give_interval(run& r, double interval);

// One line of the log (without its line end).
void take_log_line(run& r, const std::string& text);
// One record of the input.
void take_input_record(run& r, const vantry::obs_record& rec);
// One line of the accepted output.
void take_accepted_line(run& r, const std::string& text);
// A refuted jump's line, read ahead without the input: its output record
// will fix the day origin.
void note_refuted(run& r, const std::string& text);

// Settle what can be settled now; at the end (final) everything, with what
// is known.
void settle(run& r, bool final);

// Warn when the files do not seem to come from one run: events of links the
// input has no record of, more records accepted or withheld than came in.
void check_one_run(run& r);

// The most common step between successive epochs of a link (s), from the
// input, else from the accepted output; 0 when neither tells.
long data_step(const run& r);

// ISO 8601 date and time of a time since the day origin, "" when the origin
// is not known.
std::string iso_time(const run& r, double tobs);

}  // namespace report
