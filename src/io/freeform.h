// Values in the free (list-directed) form shared by the record reader and
// the command-line argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantry {

// Longest numeric value read, in characters; the grammar allows more, but
// no upstream stage writes hundreds of digits for one field.
constexpr size_t number_max = 512;

// Blanks, tabs and carriage returns all separate values.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A value ends at a blank, a comma, a slash or the end of its line.
inline bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/' || c == '\n'; }

// True when the eight bytes from p are all decimal digits.
inline bool eight_digits(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return ((x & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL) &&
         (((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL);
}

// The number that eight digit values make, one a byte, the first digit in
// the lowest byte (as eight digits load little-endian), all at once.
inline uint64_t digit_bytes_value(uint64_t x) {
  x = x * 10 + (x >> 8);
  constexpr uint64_t mask = 0x000000FF000000FFULL;
  constexpr uint64_t mul1 = 100 + (1000000ULL << 32);
  constexpr uint64_t mul2 = 1 + (10000ULL << 32);
  return (((x & mask) * mul1) + (((x >> 16) & mask) * mul2)) >> 32;
}

// The value of eight decimal digits, all at once (little-endian bytes).
inline uint64_t eight_digit_value(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return digit_bytes_value(x - 0x3030303030303030ULL);
}

// Scan an optional sign and decimal digits from p that fit a signed 32-bit
// integer; the end of the digits, or nullptr when there are none or they
// do not fit.
const char* scan_int(const char* p, const char* end, int32_t& v);

// Scan a plain decimal (sign, digits, at most one point) from p when it can
// be converted exactly by one division: the end of what was scanned, or
// nullptr when the general converter is needed.
const char* scan_decimal(const char* p, const char* end, double& v);

// m / 10^q rounded once to the nearest double, ties to even, for m >= 1 and
// 0 <= q <= 22: the usual phase of seventeen significant digits, whose
// integer does not fit the 53 bits of a double, so that no division of two
// exact doubles gives it.
double decimal_quotient(uint64_t m, int q);

// An optional sign and decimal digits that fit a signed 32-bit integer.
bool parse_int(const char* s, size_t n, int32_t& v);

// An optionally signed decimal number (5, 5., .5, 5.25) with an optional
// exponent letter E or D in either case, or Inf, Infinity, NaN in any case;
// converted to the nearest double.  False beyond number_max characters.
bool parse_real(const char* s, size_t n, double& v);

// The first value of a short text read as a real: leading blanks skipped,
// ended by a blank, a comma, a slash or the end of the text.  False when
// there is no value or it is not a real number.
bool read_first_real(const char* s, size_t n, double& v);

}  // namespace vantry
