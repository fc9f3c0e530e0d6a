// Decimal digits laid out two at a time from a table of the hundred pairs
// "00" to "99": the integers of the output line, and the record fields the
// upstream stages write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantry {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of a into the end of t, two at a time; the index of the first
// digit written (t must hold them all: 20 for any 64-bit value).
template <size_t N>
inline int digits_right(char (&t)[N], uint64_t a) {
  int i = int(N);
  while (a >= 100) {
    i -= 2;
    std::memcpy(t + i, digit_pairs + 2 * (a % 100), 2);
    a /= 100;
  }
  if (a >= 10) {
    i -= 2;
    std::memcpy(t + i, digit_pairs + 2 * a, 2);
  } else {
    t[--i] = static_cast<char>('0' + a);
  }
  return i;
}

}  // namespace vantry
