// From RINEX epochs to vantry's observation records.
#pragma once

#include <string>
#include <vector>

#include "epochs.h"
#include "naming.h"
#include "records.h"
#include "rinex.h"
#include "systems.h"

namespace rinex {

struct convert_options {
  std::vector<stage::system_choice> systems;
  stage::naming names;
  bool lli_tag = false;  // tag steps when LLI bit 0 is set on either phase
  long decimate = 0;     // keep only epochs on multiples of this many seconds (0: all)
};

// Everything one run converts: every file's records go to one stream.
struct convert_counts {
  long epochs = 0, records = 0;
  long decimated = 0;        // epochs left out by --decimate
  long above_40[nsys] = {};  // satellite-epochs whose number vantry cannot screen
  long incomplete = 0;       // satellite-epochs lacking a phase or code of the pair
  long other_system[nsys] = {};
  long by_system[nsys] = {};  // records written
};

struct converter {
  convert_options opt;
  // of the file being converted
  std::vector<std::string> station;  // by chosen system
  int chosen[nsys];                  // index into opt.systems, -1 for a system not converted
  int slot[nsys][4];                 // index of each slot's observation type, -1 for none
  int tag[nsys][max_prn + 1] = {};
  bool seen[nsys][max_prn + 1] = {};  // observed in an earlier epoch of the file
  bool flush_each = false;            // the input is a pipe or terminal: every epoch out at once
  stage::step_counter steps, kept_steps;
  convert_counts counts;
  stage::record_writer out;
  stage::name_registry registry;
  std::vector<stage::sat_record> recs;  // one epoch's, sized once
  std::string error;
};

// The station names of a file from its header; false (with conv.error) when
// they clash with each other or with another file's.
bool file_names(converter& conv, const header& h, const std::string& path,
                std::vector<std::string>& names);

// Whether the signals --codes names have the frequencies of vantry's band
// table in a file of this header's version (BeiDou's band 1 changed its
// meaning in RINEX 3.02); false with the reason.
bool given_bands(const converter& conv, const header& h, std::string& err);

// Prepare for a file whose header has been read, and tell the reader which
// observations are wanted; false (with conv.error) when no chosen system
// has its four slots in the header.  Warnings (--codes naming signals the
// header lacks) go to standard error.
bool begin_file(converter& conv, reader& r, const std::string& path,
                const std::vector<std::string>& names);

// Append the records of one epoch; false when standard output failed.
bool convert_epoch(converter& conv, const epoch_data& e);

// The whole run over files; the exit status (0, 2 clashing names, 3
// malformed, 4 I/O).
int convert_files(converter& conv, const std::vector<std::string>& files, bool quiet);

}  // namespace rinex
