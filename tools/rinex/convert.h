// From RINEX epochs to vantry's observation records.
#pragma once

#include <string>
#include <vector>

#include "rinex.h"

namespace rinex {

// One system vantry screens: its signal code (system letter and two band
// digits) and, per slot (first phase, first code, second phase, second
// code), the observation types in order of preference.
struct system_choice {
  char letter;
  std::string code;
  std::vector<std::string> prefer[4];
};

struct convert_options {
  std::vector<system_choice> systems;
  std::string station;          // overrides the marker name
  std::string galileo_station;  // a second name for Galileo records, empty for none
  bool lli_tag = false;         // tag steps when LLI bit 0 is set on either phase
};

// The default choices for G, E, J and C, and a lookup by letter.
std::vector<system_choice> default_systems();

struct convert_counts {
  long epochs = 0, records = 0;
  long above_40[nsys] = {};  // satellite-epochs whose number vantry cannot screen
  long incomplete = 0;       // satellite-epochs lacking a phase or code of the pair
  long other_system[nsys] = {};
};

struct converter {
  convert_options opt;
  std::string station;  // of the file being converted, 4 characters at most
  int slot[nsys][4];    // index of each slot's observation type, -1 for none
  int tag[nsys][max_prn + 1] = {};
  convert_counts counts;
  std::vector<char> out;  // records waiting to be written
  size_t out_n = 0;
  int out_fd = 1;
  std::string error;
};

// Prepare for a file whose header has been read, and tell the reader which
// observations are wanted; false (with conv.error) when no chosen system
// has its four slots in the header.
bool begin_file(converter& conv, reader& r, const std::string& path);

// Append the records of one epoch; false when standard output failed.
bool convert_epoch(converter& conv, const epoch_data& e);

// Write out what is waiting; false when standard output failed.
bool flush_records(converter& conv);

// The whole run over files; the exit status (0, 3 malformed, 4 I/O).
int convert_files(converter& conv, const std::vector<std::string>& files, bool quiet);

}  // namespace rinex
