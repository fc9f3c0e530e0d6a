#include "io/shortest.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "io/digits.h"

namespace vantry {

namespace {

// The multiple of 10^-d nearest to v = m * 2^-shift, as its count n, and
// whether it reads back as v: it does when it lies nearer to v than the
// half-way points to the doubles beside it, or on one and m is even (the
// reader rounds ties to even).  Below a power of two the next double down
// is half as far.  All in whole numbers: with P = 10^d and the distance
// D = n 2^shift - m P, n reads back when 2|D| < P (4|D| below a power of
// two).  False when n is not found: an exact tie between two multiples
// (std::to_chars decides those), or past 64 bits.
bool nearest(uint64_t m, int shift, int d, uint64_t& n, bool& reads_back) {
  using u128 = unsigned __int128;
  u128 x = static_cast<u128>(m) * pow10_u64[d];
  u128 q = x;
  if (shift > 0) {
    u128 half = static_cast<u128>(1) << (shift - 1);
    if ((x & ((half << 1) - 1)) == half) return false;
    q = (x + half) >> shift;
  }
  if (q >> 64) return false;
  n = static_cast<uint64_t>(q);
  u128 up = q << shift;  // n 2^shift
  u128 p = pow10_u64[d];
  bool even = (m & 1) == 0;
  if (up >= x) {
    u128 dist2 = (up - x) << 1;
    reads_back = dist2 < p || (dist2 == p && even);
  } else {
    bool boundary = m == (uint64_t{1} << 52);
    u128 dist = (x - up) << (boundary ? 2 : 1);
    reads_back = dist < p || (dist == p && (even || boundary));
  }
  return true;
}

// The decimals to look at first for the doubles of an exponent (a value
// m 2^-shift): the fewest d with 10^d at least 2^(shift - 1), the spacing
// of the doubles a little over twice 10^-d.
struct start_table {
  int d[53];
  constexpr start_table() : d() {
    for (int s = 0; s < 53; ++s) {
      int k = 0;
      while (k < 19 && (pow10_u64[k] >> (s > 0 ? s - 1 : 0)) == 0) ++k;
      d[s] = k;
    }
  }
};
constexpr start_table start_decimals;

// the d digits of v below 10^d, leading zeros and all, at p
void put_fraction(char* p, uint64_t v, int d) {
  char t[24];
  put_eight_digits(t + 16, v % 100000000);
  v /= 100000000;
  put_eight_digits(t + 8, v % 100000000);
  put_eight_digits(t, v / 100000000 % 100000000);
  std::memcpy(p, t + 24 - d, static_cast<size_t>(d));
}

}  // namespace

char* put_shortest(char* p, double v) {
  double a = std::fabs(v);
  if (!(a >= 1 && a < 9007199254740992.0)) return std::to_chars(p, p + 32, v).ptr;
  uint64_t bits;
  std::memcpy(&bits, &a, 8);
  int shift = 1075 - static_cast<int>(bits >> 52);  // a = m * 2^-shift, shift from 0 to 52
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  // What reads back with d - 1 decimals does with d: the fewest that do
  // are the first d at which n reads back.  Three decimals first (a
  // pseudorange as receivers give it), then down; else from the decimals
  // the spacing of the doubles here needs (up while they do not read
  // back), down to four.
  uint64_t n = 0, fewer = 0;
  bool ok = false;
  int d = 3, least = 0;  // the answer is at least `least` decimals
  if (d <= start_decimals.d[shift]) {
    if (!nearest(m, shift, d, n, ok)) return std::to_chars(p, p + 32, v).ptr;
    if (!ok) least = 4;
  }
  if (least > 0 || d > start_decimals.d[shift]) {
    d = start_decimals.d[shift];
    for (;;) {
      if (!nearest(m, shift, d, n, ok)) return std::to_chars(p, p + 32, v).ptr;
      if (ok) break;
      if (++d > 19) return std::to_chars(p, p + 32, v).ptr;
    }
  }
  while (d > least) {
    if (!nearest(m, shift, d - 1, fewer, ok)) return std::to_chars(p, p + 32, v).ptr;
    if (!ok) break;
    n = fewer, --d;
  }
  uint64_t whole = n / pow10_u64[d], frac = n - whole * pow10_u64[d];
  int whole_digits = decimal_length(whole);
  // scientific notation, d.ddde+XX, when it is shorter (a whole number
  // with trailing zeros): as std::to_chars chooses
  int sig = d > 0 ? decimal_length(n) : whole_digits;
  if (d == 0)
    for (uint64_t w = whole; w % 10 == 0; w /= 10) --sig;
  int fixed_len = whole_digits + (d > 0 ? d + 1 : 0), sci_len = sig + (sig > 1 ? 1 : 0) + 4;
  if (sci_len < fixed_len) return std::to_chars(p, p + 32, v).ptr;
  if (std::signbit(v)) *p++ = '-';
  if (whole < 100000000) {
    p = put_below_1e8(p, whole);  // 32 bytes of room: the eight it stores are there
  } else {
    p += whole_digits;
    digits_before(p, whole);
  }
  if (d == 0) return p;
  *p = '.';
  put_fraction(p + 1, frac, d);
  return p + 1 + d;
}

}  // namespace vantry
