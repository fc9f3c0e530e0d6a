// Everything a run holds, gathered in one place and created once at start-up.
#pragma once

#include <cstddef>
#include <memory>

#include "detect/epoch.h"
#include "detect/fit.h"
#include "io/eventlog.h"
#include "io/reader.h"
#include "io/writer.h"
#include "links/link.h"
#include "links/stations.h"
#include "main/config.h"

namespace vantry {

struct vantry_state {
  run_config cfg;
  day_origin day;
  station_table st;
  link_table links;
  fit_work fit;
  event_log log;
  record_reader reader;
  record_output out;
};

// A run's tables in memory that comes zeroed from the system (a block this
// large is freshly mapped), then their constructors: the start of a
// value-initialised vantry_state without first writing megabytes of zeros.
struct state_release {
  void operator()(vantry_state* s) const;
};
using state_ptr = std::unique_ptr<vantry_state, state_release>;
state_ptr new_state();  // nullptr when there is no memory

enum class record_result { next, stop_input, stop_io };

// Bring every table to its start state for a configuration.
void init_state(vantry_state& s, const run_config& cfg);

// The road of one record through every stage; on a stop, err says why.
record_result process_record(vantry_state& s, const obs_record& rec, char* err, size_t errcap);

// Read and screen records until the input ends, a stop is requested, or a
// record stops the run; the exit status so far.
int screen_stream(vantry_state& s);

// The whole program: start-up, the loop over standard input, the end.
int vantry_main(int argc, char** argv);

}  // namespace vantry
