// A record as one message: the fifteen values on one line, blank-separated,
// reals with the fewest digits that read back as the same double, so the
// filter sees exactly the values the upstream stage gave.
#pragma once

#include <cstddef>

#include "main/filter.h"

namespace nats_stage {

constexpr size_t record_text_cap = vantry::record_text_cap;

// Write r with a line feed at the end; the length.
size_t format_record(const vantry::obs_record& r, char* out);

// Read a message written by format_record; false when it is not one.
bool parse_record(const char* s, size_t n, vantry::obs_record& r);

}  // namespace nats_stage
