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

// The digits of a written backwards from end, two at a time; the first
// digit written.
inline char* digits_before(char* end, uint64_t a) {
  char* q = end;
  while (a >= 100) {
    q -= 2;
    std::memcpy(q, digit_pairs + 2 * (a % 100), 2);
    a /= 100;
  }
  if (a >= 10) {
    q -= 2;
    std::memcpy(q, digit_pairs + 2 * a, 2);
  } else {
    *--q = static_cast<char>('0' + a);
  }
  return q;
}

// The digits of a into the end of t; the index of the first digit written
// (t must hold them all: 20 for any 64-bit value).
template <size_t N>
inline int digits_right(char (&t)[N], uint64_t a) {
  return int(digits_before(t + N, a) - t);
}

// The number of decimal digits of a (1 for 0).
inline int decimal_length(uint64_t a) {
  int n = 1;
  if (a >= 10000000000000000ULL) n += 16, a /= 10000000000000000ULL;
  if (a >= 100000000) n += 8, a /= 100000000;
  if (a >= 10000) n += 4, a /= 10000;
  if (a >= 100) n += 2, a /= 100;
  if (a >= 10) n += 1;
  return n;
}

}  // namespace vantry
