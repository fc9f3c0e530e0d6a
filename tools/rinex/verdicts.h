// Where a screened file's verdicts come from: the filter run in this
// process on the file's records (--screen), or the output and event log
// of a vantry that ran elsewhere on them (--screened).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "epochs.h"
#include "inprocess.h"
#include "logfile.h"
#include "main/filter.h"
#include "records.h"

namespace rinex {

// The filter in the process is stage::inprocess (inprocess.h).

// --- a vantry that ran elsewhere ---------------------------------------------

// A record as both files know it: station, system, satellite, epoch.
struct record_key {
  char sta[4];
  char sys;
  int prn;
  int yy, doy, sod;
  bool operator==(const record_key& o) const;
};
struct key_hash {
  size_t operator()(const record_key& k) const;
};

struct accepted_line {
  int arc;
  double lev1, lev2;  // m: vantry's levelled phases
  bool matched = false;
};

// An event of the log that names its record: station, satellite, time.
struct event_key {
  char sta[4];
  int prn;
  long tobs;
  bool operator==(const event_key& o) const;
};
struct event_hash {
  size_t operator()(const event_key& k) const;
};

struct logged {
  stage::line_kind kind;
  uint8_t criteria = 0;  // of a jump line: the tests that held
  bool restart_after = false;
  double dt = 0, dxi = 0, dmax_gf = 0;  // of a break line
  bool matched = false;
};

struct from_files {
  std::unordered_map<record_key, accepted_line, key_hash> acc;
  long acc_lines = 0;
  bool with_log = false;
  std::unordered_map<event_key, logged, event_hash> events;  // breaks, confirmations, refutations
  // pending lines name no station: by satellite and time, in the log's order
  std::unordered_map<event_key, std::vector<logged>, event_hash> pending;
  long log_lines = 0;
  int doy0 = -1;  // the day of year of the first record: vantry's time origin
};

// Read ACCEPTED (and LOG when given); 0 or the exit status (said with err).
int read_verdict_files(from_files& f, const std::string& accepted, const std::string& log, std::string& err);

// The verdict the files give a record of station sta, system letter sys.
// Without a log: accepted or not (warmup), the arc of an accepted one.
// With it: held, confirmed, refuted, a break's cause, as vantry saw them;
// the code check is the filter's own rule.  seen: the link had a record
// before (a break at its first is no slip); interval: vantry's (s), which
// tells a break's time gap from a new tag, 0 when unknown.
vantry::verdict verdict_from_files(from_files& f, const stage::epoch_stamp& t, const std::string& sta, char sys,
                                   const stage::sat_record& r, bool seen, double interval);

// Why the files cannot be vantry's output (and log) for the records, ""
// when they can be: lines or events left that match no record (the reason
// then begins "do not belong together"), no line at all, a step between
// its epochs that the records do not have, or a part of the records' time
// only.  first, last: the records' first and last epoch (s), -1 for none.
std::string files_not_belonging(const from_files& f, long first, long last, const stage::step_counter& steps,
                                long& unmatched);

}  // namespace rinex
