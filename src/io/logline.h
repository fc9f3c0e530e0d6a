// Assembly of one event-log line from text, integer and real items.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantry {

struct log_line {
  char s[512];
  size_t n = 0;
  bool any = false;        // an item has been written
  bool prev_text = false;  // the last item was a text
};

void line_start(log_line& l);
void line_text(log_line& l, const char* t, size_t len);
void line_int(log_line& l, int32_t v);
void line_real(log_line& l, double v);
void line_end(log_line& l);

// A real in 25 columns with 17 significant digits: fixed form for zero and for
// magnitudes whose 17-digit rounding lies in [0.1, 1e17), exponent form else.
void put_real25(char* dst, double v);

// The 17 significant digits of a > 0 and the decimal exponent of the first,
// correctly rounded (ties to even), for normal magnitudes from 1e-10
// to 1e17; false for others.
bool seventeen_digits(double a, char (&digits)[17], int& exp10);

}  // namespace vantry
