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

// "0000" to "9999": four digits by one look-up
struct four_digit_table {
  char d[10000][4];
  constexpr four_digit_table() : d() {
    for (int i = 0; i < 10000; ++i) {
      d[i][0] = static_cast<char>('0' + i / 1000);
      d[i][1] = static_cast<char>('0' + i / 100 % 10);
      d[i][2] = static_cast<char>('0' + i / 10 % 10);
      d[i][3] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr four_digit_table four_digits;

// The eight digits of v below 10^8 at p, leading zeros and all.
inline void put_eight_digits(char* p, uint64_t v) {
  std::memcpy(p, four_digits.d[v / 10000], 4);
  std::memcpy(p + 4, four_digits.d[v % 10000], 4);
}

// The digits of v below 10^8 from p on, the leading zeros left out (one
// digit for 0); the end.  Eight bytes are stored from p: the room after the
// digits is overwritten by whatever follows them.
inline char* put_below_1e8(char* p, uint64_t v) {
  char t[8];
  put_eight_digits(t, v);
  uint64_t w;
  std::memcpy(&w, t, 8);
  uint64_t x = w ^ 0x3030303030303030ULL;  // a zero digit becomes a zero byte
  int lead = x ? __builtin_ctzll(x) >> 3 : 7;
  if (lead > 7) lead = 7;
  w >>= 8 * lead;  // the first byte (the lowest) is the first digit kept
  std::memcpy(p, &w, 8);
  return p + 8 - lead;
}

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

// 5^0 to 5^27, every power of five a 64-bit word holds, exact.
struct pow5_table {
  uint64_t v[28];
  constexpr pow5_table() : v() {
    v[0] = 1;
    for (int i = 1; i < 28; ++i) v[i] = v[i - 1] * 5;
  }
};
inline constexpr pow5_table pow5;

// 10^0 to 10^19, every power of ten a 64-bit word holds.
inline constexpr uint64_t pow10_u64[20] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};

// 1e0 to 1e22, the powers of ten a double holds exactly.
inline constexpr double pow10_exact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace vantry
