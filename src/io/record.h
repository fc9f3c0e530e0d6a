// The observation record: the fifteen fields of one input record.
#pragma once

#include <cstdint>

namespace vantry {

struct obs_record {
  int32_t iyy = 0;        // year, two digits (passed through)
  int32_t idoy = 0;       // day of year
  int32_t isod = 0;       // second of day
  char sta[4] = {};       // station name, blank-filled
  char code[3] = {};      // signal code: system letter, two band digits
  int32_t iprn = 0;       // satellite number
  double l1 = 0, l2 = 0;  // m: carrier phases
  double p1 = 0, p2 = 0;  // m: pseudoranges
  int32_t iarc_in = 0;    // upstream arc tag
  int32_t ipass[4] = {};  // passed through unchanged
  long line = 0;          // input line of the record's first value
  // The pseudoranges as the output line lays them out (14 columns, the
  // units digit in column 9, four decimals), when the reader met them in
  // the usual form: eight digits, the first not a zero, the point and one
  // to four decimals.  Such a text is exactly what the fixed four-decimal
  // layout of its nearest double gives (the double is within 2e-9 m of the
  // decimal, far inside half of the last place), so the writer copies it
  // instead of converting the value back.  Bit k set: p<k+1>_cols holds the
  // columns.  Whoever sets p1 or p2 in another way leaves or clears it.
  uint8_t code_cols = 0;
  char p1_cols[16] = {};
  char p2_cols[16] = {};
};

// What a read of the next record gave.
enum class read_status { record, end, malformed, io_error, interrupted };

}  // namespace vantry
