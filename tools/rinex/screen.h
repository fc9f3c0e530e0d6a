// Screened RINEX: an observation file written again with the filter's
// verdicts in it.  --screen runs the filter in the process on the file's
// records; --screened reads the verdicts of a vantry that ran elsewhere,
// from its output (and, given it, its event log).  Everything the filter
// did not screen passes through as it was.
#pragma once

#include <string>

#include "convert.h"
#include "main/filter.h"

namespace rinex {

struct screen_options {
  bool one_pass = false;  // --screen: the filter in the process
  // --screen: where the filter's output lines and event log go ("" none)
  std::string accepted_out, log_out;
  std::string interval;  // --interval: vantry's argument; "" for the file's
  vantry::confirm_rule confirm = vantry::confirm_rule::persistent;
  // --screened: vantry's output for the file's records, and its event log ("" none)
  std::string accepted, log;
  std::string out;              // "" for standard output; .gz and .bz2 are compressed
  bool drop_satellite = false;  // a satellite with anything taken out goes whole
  bool levelled = false;        // accepted phases as vantry levelled them, in cycles
  bool quiet = false;
};

// The exit status: 0 done, 2 bad options, 3 malformed input or (--screened)
// files that do not belong together, 4 input/output, 5 nothing to screen.
int screen_file(converter& conv, const screen_options& o, const std::string& file);

}  // namespace rinex
