// Screened RINEX: an observation file written again with vantry's verdicts
// in it.  A record of the file that vantry accepted keeps its observations,
// and the first epoch of each of vantry's arcs carries the loss-of-lock flag
// on both screened phases; a record vantry did not accept loses its two
// phases and two codes (or its satellite, with --drop satellite).
// Everything vantry did not screen passes through as it was.
#pragma once

#include <string>

#include "convert.h"

namespace rinex {

struct screen_options {
  std::string accepted;         // vantry's output for the file's records
  std::string out;              // "" for standard output; .gz and .bz2 are compressed
  bool drop_satellite = false;  // a record not accepted takes its whole satellite out
  bool levelled = false;        // accepted phases as vantry levelled them, in cycles
  bool quiet = false;
};

// The exit status: 0 done, 2 bad options, 3 the files do not belong
// together or a line of ACCEPTED is not an output record, 4 input/output.
int screen_file(converter& conv, const screen_options& o, const std::string& file);

}  // namespace rinex
