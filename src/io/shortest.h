// The shortest decimal text of a double that reads back as the same
// double, as std::to_chars writes it: the record fields upstream stages
// write for vantry.
#pragma once

namespace vantry {

// Writes the text at p (at most 32 bytes); the end.  A value from 1 to 2^53
// in magnitude, the phases and ranges of every record, is found by whole
// numbers: the fewest decimals whose nearest multiple reads back as the
// value; every other value, an exact tie and a text that scientific
// notation would write shorter go to std::to_chars.
char* put_shortest(char* p, double v);

}  // namespace vantry
