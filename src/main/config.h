// Run configuration: what the one command-line argument fixes for the whole run.
#pragma once

#include <cstdint>

#include "links/run_config.h"
#include "main/filter.h"

namespace vantry {

// Exit statuses of the program.
enum exit_status : int {
  exit_ok = 0,     // end of standard input
  exit_usage = 2,  // the argument is not a usable epoch interval
  exit_input = 3,  // malformed observation record or signal code
  exit_io = 4,     // event log, standard input or standard output failed
};

// Read the interval from the first four characters of the argument and fix
// the window mode; false when no real number can be read there.
bool read_config(const char* arg, run_config& cfg);

// The run configuration that a filter's configuration fixes.
void config_of_filter(const filter_config& given, run_config& cfg);

// The value of an environment variable that chooses between two modes: 0
// when it is unset (null), empty or the usual one, 1 for the other, -1
// (with a message naming the variable and what it may be) for anything else.
int environment_choice(const char* value, const char* name, const char* usual, const char* other, const char* either);

// The usage text printed on a bad argument.
extern const char usage_text[];

}  // namespace vantry
