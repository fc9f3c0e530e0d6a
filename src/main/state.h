// The filter's tables, gathered in one place and created once at start-up.
#pragma once

#include <cstddef>
#include <memory>

#include "detect/epoch.h"
#include "detect/fit.h"
#include "io/writer.h"
#include "links/link.h"
#include "links/stations.h"
#include "main/config.h"
#include "main/filter.h"

namespace vantry {

struct filter {
  run_config cfg;
  filter_config given;  // as the caller made it
  day_origin day;
  station_table st;
  link_table links;
  fit_work fit;
  filter_sinks sinks;
  epoch_columns last_epoch;  // of the last output line laid out
  char stop[640] = {};       // why the last record stopped the run
  bool stop_output = false;  // and whether the line sink refused its line
};
using vantry_state = filter;

// A filter's tables in memory that comes zeroed from the system (a block
// this large is freshly mapped), then their constructors: the start of a
// value-initialised filter without first writing megabytes of zeros.
filter_ptr new_state();  // nullptr when there is no memory

// Bring every table to its start state for a configuration.
void init_state(vantry_state& s, const run_config& cfg);

enum class record_result { next, stop_input, stop_io };

// The road of one record through every stage, as a verdict; a stopped
// record leaves why in s.stop.
verdict screen(vantry_state& s, const obs_record& rec);

// What a verdict means to the main loop: on a stop, err says why.
record_result result_of(const vantry_state& s, const verdict& v, char* err, size_t errcap);

// The record's verdict as the main loop sees it.
record_result process_record(vantry_state& s, const obs_record& rec, char* err, size_t errcap);

// The whole program: start-up, the loop over standard input, the end.  The
// two texts are the environment's VANTRY_CONFIRM and VANTRY_OUTPUT (null
// when unset).
int vantry_main(int argc, char** argv, const char* confirm_env, const char* output_env);

}  // namespace vantry
