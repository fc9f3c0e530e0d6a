// The filter's whole state as bytes and back: what a successor needs to go
// on exactly where a run stopped (the station table with its frequency
// pairs, every link record with its window and pending jump, the day origin
// and the configuration).  The window fit's table is not part of it: it only
// spares the library work, and is filled again as the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/state.h"

namespace vantry {

// The state as a checkpoint: a header naming the format, the build and the
// layout of the tables, the tables with their runs of zero bytes packed,
// and a checksum of all before it.
std::vector<unsigned char> save_state(const vantry_state& s);

// Load a checkpoint into s (its log, reader and writer untouched); false,
// with why set and s as it was, for a checkpoint of another format, build
// or layout, and for a damaged one.
bool load_state(vantry_state& s, const unsigned char* data, size_t n, std::string& why);

// The checksum a checkpoint ends with (64-bit FNV-1a), for callers that
// keep state of their own beside the filter's.
uint64_t checksum64(const void* p, size_t n);

}  // namespace vantry
