// From RINEX epochs to vantry's observation records.
#pragma once

#include <cstdint>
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

constexpr int max_prefer = 32;  // observation types in one slot's preferences
constexpr int max_advice = 8;   // other types a summary names for one slot

// The observation types of one system's four slots in the file's current
// list of types.
struct slot_types {
  int pref[4][max_prefer];  // the index of each preferred type, -1 where the list lacks it
  int npref[4] = {};
  uint32_t listed[4] = {};  // bit j: the j-th preference is listed
  // every listed type of the slot's kind and band, preferred or not: what a
  // satellite could have given where its chosen type is blank
  int family[4][max_types];
  int nfamily[4] = {};
  // per phase type, the index of the file's signal strength of the same
  // signal (S1C for L1C; S1 for a RINEX 2 L1), -1 where it has none
  int strength[max_types];
};

// What one file's satellite-epochs of a system lacked, for the summary.
struct lack_counts {
  long sat_epochs = 0;            // numbered 1 to 40, of the epochs converted
  long whole = 0;                 // with the whole pair
  long two_bands = 0;             // with a phase on each of the two bands
  long lacking[4] = {};           // without a value of the slot's chosen type
  long used[4][max_prefer] = {};  // records by the preferred type each slot took
  // a slot's chosen type blank where another listed type of the slot has a value
  struct other {
    char type[4];
    long n;
  } others[4][max_advice] = {};
  int nothers[4] = {};
};

struct converter {
  convert_options opt;
  // of the file being converted
  std::vector<std::string> station;  // by chosen system
  int chosen[nsys];                  // index into opt.systems, -1 for a system not converted
  slot_types types[nsys];
  long types_changes = -1;  // the reader's count of type lists that types was made for
  bool read_all = false;    // the reader reads every observation (a file written again)
  // Per satellite and slot, the preferred types that have had a value for
  // it (bit j: the j-th preference); each slot takes the first of them.
  // From a regular file the whole file is looked through first; from a pipe
  // what has come so far counts, and a satellite whose choice changes
  // starts a new arc by the tag.
  uint32_t carried[nsys][max_prn + 1][4] = {};
  signed char taken[nsys][max_prn + 1][4] = {};  // the preference last taken, -1 for none
  int tag[nsys][max_prn + 1] = {};
  bool seen[nsys][max_prn + 1] = {};  // observed in an earlier epoch of the file
  bool flush_each = false;            // the input is a pipe or terminal: every epoch out at once
  stage::step_counter steps, kept_steps;
  long moved = 0;          // epochs of the file moved to the nearest whole second
  double moved_most = 0;   // s: the largest such move
  lack_counts lack[nsys];  // of the file being converted
  convert_counts counts;
  stage::record_writer out;
  stage::name_registry registry;
  std::vector<stage::sat_record> recs;  // one epoch's, sized once; `from` is the satellite's index in the epoch
  int epoch_slots[max_sats][4] = {};    // of the epoch's satellites that gave a record: the types taken
  std::string error;
};

// The station names of a file from its header; false (with conv.error) when
// they clash with each other or with another file's.
bool file_names(converter& conv, const header& h, const std::string& path, std::vector<std::string>& names);

// Whether the file is read from a regular file (which can be looked
// through first, and opened again), not a pipe.
bool regular_file(const reader& r);

// Whether the signals --codes names have the frequencies of vantry's band
// table in a file of this header's version (BeiDou's band 1 changed its
// meaning in RINEX 3.02); false with the reason.
bool given_bands(const converter& conv, const header& h, std::string& err);

// Prepare for a file whose header has been read, and tell the reader which
// observations are wanted; false (with conv.error) when no chosen system
// has its four slots in the header.  Warnings (--codes naming signals the
// header lacks) go to standard error.  A regular file whose header lists
// several preferred types of a slot is looked through once first, so that
// each satellite takes the first of them that has a value for it.
bool begin_file(converter& conv, reader& r, const std::string& path, const std::vector<std::string>& names);

// The observation types the four slots of a satellite (of a chosen system,
// numbered 1 to 40) take at this epoch (-1 for none), after the epoch's
// values have been noted, and with changed whether a slot took another type
// than before; counted for the summary.  True when they give the whole pair
// (every value present and not 0).  Refreshes the tables first when the
// file has listed its types anew.
bool take_pair(converter& conv, reader& r, const sat_obs& s, int sl[4], bool* changed = nullptr);

// Append the records of one epoch; false when standard output failed.
bool convert_epoch(converter& conv, reader& r, const epoch_data& e);

// Say on standard error why a chosen system of the file gave no whole pair
// (what its satellite-epochs lacked); false when the file has satellites of
// the chosen systems and no system gave any: nothing to screen (said too).
bool explain_none(const converter& conv, const reader& r, const std::string& path);

// The whole run over files; the exit status (0, 2 clashing names, 3
// malformed, 4 I/O, 5 a file with nothing vantry can screen).
int convert_files(converter& conv, const std::vector<std::string>& files, bool quiet);

}  // namespace rinex
