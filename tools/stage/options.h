// The options both converters take: the systems and their signals, the
// station names, decimation and the summary.
#pragma once

#include <string>
#include <vector>

#include "naming.h"
#include "systems.h"

namespace stage {

struct shared_options {
  std::vector<system_choice> systems;  // chosen, in stream order
  naming names;
  long decimate = 0;  // keep epochs on multiples of this many seconds (0: all)
  bool quiet = false;
  std::vector<std::string> codes;  // --codes arguments, applied once the systems are known
};

// Take the option at argv[i] if it is one of the shared ones (with its
// value, i moving past it): 1 taken, 0 not a shared option, -1 bad (err).
// station_is_base: --station NAME sets the base name (vantry-rinex); the
// RTCM converter reads --station itself.
int take_shared_option(int argc, char** argv, int& i, shared_options& o, std::string& err, bool station_is_base = true);

// Settle what depends on several options (the preferences of --codes, the
// systems by default); false with the reason in err.
bool finish_options(shared_options& o, std::string& err);

// The part of --help that describes the shared options, the signals and the
// naming rule.
std::string shared_help();

}  // namespace stage
