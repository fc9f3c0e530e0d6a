// Where the filter's results leave it: the caller gives one function for
// the output lines, one for the event log's lines and one for warnings.
// vantry's own write the lines to standard output, the events to
// vantry.log and the warnings to standard error; a program that screens
// in its process gives its own.
#pragma once

#include <cstddef>

namespace vantry {

struct filter_sinks {
  void* ctx = nullptr;  // handed to each of them
  // An accepted record's output line: n bytes with its line feed.  False
  // (errno set) when it could not be delivered: the record then stops the
  // run as a failed standard output does.  Not set: the lines go nowhere.
  bool (*line)(void* ctx, const char* text, size_t n) = nullptr;
  // One line of the event log, with its line feed.  Not set: none kept.
  void (*event)(void* ctx, const char* text, size_t n) = nullptr;
  // A warning about a refused record, without a line end.  Not set: none kept.
  void (*warning)(void* ctx, const char* text) = nullptr;
};

}  // namespace vantry
