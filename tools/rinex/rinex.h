// RINEX observation files, versions 2.10-2.11, 3.00-3.05 and 4.00-4.02,
// plain or Compact (Hatanaka 1.0 and 3.0): the header and the epochs, as
// values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rinex_source.h"

namespace rinex {

constexpr int nsys = 7;        // G R E C J S I
constexpr int max_types = 64;  // observation types of one system
constexpr int max_sats = 160;  // satellites in one epoch
constexpr int max_prn = 99;    // two digits in the satellite field
constexpr const char sys_letters[] = "GRECJSI";

// index of a system letter, -1 for an unknown one
inline int sys_index(char c) {
  for (int i = 0; i < nsys; ++i)
    if (sys_letters[i] == c) return i;
  return -1;
}

struct header {
  double version = 0;
  int crinex = 0;  // 0 plain, 1 or 3 for Compact RINEX
  std::string marker;
  double interval = 0;  // s, from the INTERVAL record; 0 when the header has none
  int ntypes[nsys] = {};
  char types[nsys][max_types][4] = {};  // "L1C" (version 3) or "L1" (version 2), NUL-ended
  // lists of types read so far: the header's, then those of events of flag 4
  // that list the types anew; a reader of the epochs looks again when it grows
  long types_changes = 0;
};

struct sat_obs {
  int sys;  // index into sys_letters
  int prn;
  char id[3];  // as the file writes it ("G05", "G 5", " 5")
  double val[max_types];
  bool has[max_types];
  char lli[max_types];  // ' ' or the digit
  char ssi[max_types];
};

struct epoch_data {
  int year, month, day, hour, minute;
  double sec;
  int flag;
  int nsat;
  sat_obs sat[max_sats];
  // with keep_text: the epoch line as the file has it (the first of a
  // version 2 epoch), and an event's special records
  std::string text;
  std::vector<std::string> special;
};

// Counts of what the reader passed over.
struct read_counts {
  long events = 0;        // epochs with flags 2 to 5 (their special records skipped)
  long slip_records = 0;  // epochs with flag 6
};

// The decoding state of Compact RINEX: the last epoch line, and per
// satellite and observation the arc of integer differences and the flags.
struct crinex_state {
  std::string epoch_line;
  struct arc {
    int order = 0, arc_order = -1;  // arc_order -1: no arc running
    int64_t u[6] = {};
  };
  arc arcs[nsys][max_prn + 1][max_types];
  std::string flags[nsys][max_prn + 1];
};

struct reader {
  line_source src;
  header hdr;
  read_counts counts;
  crinex_state* crx = nullptr;  // allocated once for a Compact file
  // the observations wanted of each system; the others of a plain file are
  // not converted at all (all true until the converter narrows it)
  bool wanted[nsys][max_types];
  // Keep the text a rewriting of the file needs: the header's lines, each
  // epoch's line, and the events (flags 2 to 5, returned as 2 by read_epoch)
  // and cycle-slip records (flag 6) instead of passing over them.
  bool keep_text = false;
  std::vector<std::string> header_lines;  // RINEX VERSION / TYPE to END OF HEADER
  reader();
  std::string error;      // "line N: what was expected"
  bool io_error = false;  // the error is the system's (exit 4), not the file's (exit 3)
  ~reader();
};

// An observation field of 14 columns in the usual F14.3 form (blanks, a
// minus sign, up to nine digits, the point in column 11, three decimals):
// its value, exactly as the general reader of reals gives it; false for any
// other text, which that reader then takes.
bool usual_observation(const char* f, double& v);

// Read the header; false with the reason in r.error.
bool read_header(reader& r);

// The next observation epoch (flag 0 or 1; with keep_text also 6); 1 for an
// epoch, 2 for an event (keep_text), 0 at the end of the file, -1 on
// malformed input or a read error (r.error).  An event of flag 4 that lists
// the observation types anew changes r.hdr's types from there on.
int read_epoch(reader& r, epoch_data& e);

}  // namespace rinex
