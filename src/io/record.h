// The observation record: the fifteen fields of one input record.
#pragma once

#include <cstdint>

namespace vantry {

struct obs_record {
  int32_t iyy = 0;     // year, two digits (passed through)
  int32_t idoy = 0;    // day of year
  int32_t isod = 0;    // second of day
  char sta[4] = {};    // station name, blank-filled
  char code[3] = {};   // signal code: system letter, two band digits
  int32_t iprn = 0;    // satellite number
  double l1 = 0, l2 = 0;  // m: carrier phases
  double p1 = 0, p2 = 0;  // m: pseudoranges
  int32_t iarc_in = 0;    // upstream arc tag
  int32_t ipass[4] = {};  // passed through unchanged
  long line = 0;          // input line of the record's first value
};

}  // namespace vantry
