// An observation file written again: its epochs as the reader gave them
// (with what screening took out or flagged), then its header with the
// counts of what was written, to a plain, gzip or bzip2 file by its name.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rinex.h"

namespace rinex {

// What was written, for the header's counts.
struct written_counts {
  std::map<std::string, std::vector<long>> per_sat;  // "G05" -> observations per type of the header
  // the header's lists of types, and where each type of the current lists
  // (an event may list them anew) stands in them, -1 where it does not
  header first{};
  int in_first[nsys][max_types] = {};
  long mapped = -1;  // the reader's count of type lists in_first was made for
  bool first_known = false;
  epoch_data first_epoch{};
  long epochs = 0, sat_epochs = 0, events = 0, empty_epochs = 0, decimated = 0;
};

// A value in the 14 columns of "%14.3f" exactly as printf writes it,
// without its cost, where that can be done in integers; false (nothing
// written) for the values left to printf: beyond 1e10, or a thousandth's
// half away from where the product's rounding could tell.
bool f14_3(double v, char* out);

// One epoch (without the satellites whose keep is false) appended to body
// in the file's version, observations in F14.3 with their flags; hd is
// the header as it stood when the epoch was read (its lists of types).
void write_epoch(std::string& body, const header& hd, const epoch_data& e, const bool* keep, written_counts& w);

// The header again: the counts of what was written, the time of the first
// epoch, and the comments before its end.
std::string new_header(const reader& r, const written_counts& w, const std::vector<std::string>& comments);

// The new header, then the body kept in scratch, to out ("" for standard
// output; compressed when it ends in .gz or .bz2); false with the reason.
bool write_rewritten(const std::string& out, const std::string& head, FILE* scratch, std::string& err);

}  // namespace rinex
