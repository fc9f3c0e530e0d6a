// The filter run in a stage's own process: the record lines the stage
// writes are read back as vantry reads its input and screened, the output
// lines and the event log going to files (or standard output) as vantry's
// go to its standard output and vantry.log.
#pragma once

#include <cstdio>
#include <string>

#include "main/filter.h"

namespace stage {

struct inprocess {
  vantry::filter_ptr filter;
  vantry::record_source_ptr source;  // the record lines read back, as vantry reads its input
  FILE* accepted = nullptr;          // the output lines, or none
  FILE* log = nullptr;               // the event log, or none
  std::string accepted_path, log_path;
  std::string program;  // the stage's name, before its warnings
  bool opened = false;  // the files made
  bool write_failed = false;
};

// The filter made, its files named ("" for none, "-" for standard
// output): they are made when the first records come, or at the end;
// false with the reason.
bool start_filter(inprocess& p, const vantry::filter_config& cfg, const std::string& accepted, const std::string& log,
                  std::string& err);
// Screen the n record lines of text, one verdict for each in out (when
// given); false with the reason (a record that stopped the filter, a file
// that refused its line).
bool screen_lines(inprocess& p, const char* text, size_t len, size_t n, vantry::verdict* out, std::string& err);
// The files written out (each delivery is whole in them) and, at the end,
// closed (made first when no record came, unless make is false: a run
// refused before it began leaves them as they were); false with the reason.
bool flush_filter(inprocess& p, std::string& err);
bool finish_filter(inprocess& p, std::string& err, bool make = true);

}  // namespace stage
