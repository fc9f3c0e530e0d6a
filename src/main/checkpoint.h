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

// The format a checkpoint is written in.  Each version fixes which fields
// follow each other, every one in its own width, little-endian: a field
// added to the tables is a new version, and a checkpoint of an older
// version is read as that version or refused by name.
constexpr uint32_t checkpoint_version = 2;

// The state as a checkpoint: a header naming the format, the fields with
// their runs of zero bytes packed, and a checksum of all before it.
std::vector<unsigned char> save_state(const vantry_state& s);

// Load a checkpoint into s (its sinks untouched); false, with why set and s
// as it was, for a checkpoint of a format this build does not read, a
// damaged one, and one holding values the filter never has.
bool load_state(vantry_state& s, const unsigned char* data, size_t n, std::string& why);

// The checksum a checkpoint ends with (64-bit FNV-1a).
uint64_t checksum64(const void* p, size_t n);

}  // namespace vantry
