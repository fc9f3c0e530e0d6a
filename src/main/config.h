// Run configuration: what the one command-line argument fixes for the whole run.
#pragma once

#include <cstdint>

namespace vantry {

constexpr double c_light = 299792458.0;  // m/s: speed of light

// Exit statuses of the program.
enum exit_status : int {
  exit_ok = 0,       // end of standard input
  exit_usage = 2,    // the argument is not a usable epoch interval
  exit_input = 3,    // malformed observation record or signal code
  exit_io = 4,       // event log, standard input or standard output failed
};

struct run_config {
  double interval = 0;  // s: nominal epoch interval, the gap limit
  int32_t ndeg = 2;     // degree of the window polynomial
  int32_t nwin = 8;     // window length in epochs
  double freq[9] = {};  // Hz: carrier frequency by band digit 1..8 (0 unused)
};

// Read the interval from the first four characters of the argument and fix
// the window mode; false when no real number can be read there.
bool read_config(const char* arg, run_config& cfg);

// The usage text printed on a bad argument.
extern const char usage_text[];

}  // namespace vantry
