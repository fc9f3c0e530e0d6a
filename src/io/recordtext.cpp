// The record line an upstream stage writes for vantry: fifteen values,
// blank-separated, that read back as exactly the values given.
#include <charconv>
#include <cmath>
#include <cstring>

#include "io/digits.h"
#include "io/shortest.h"
#include "main/filter.h"

namespace vantry {

namespace {

// the decimal digits of v, written in place from the right, two at a time
[[gnu::always_inline]] inline char* put_uint(char* p, uint64_t v) {
  if (v < 10) return *p = static_cast<char>('0' + v), p + 1;
  if (v < 100) return std::memcpy(p, digit_pairs + 2 * v, 2), p + 2;
  if (v < 100000000) return put_below_1e8(p, v);  // the line has room after it
  char* end = p + decimal_length(v);
  digits_before(end, v);
  return end;
}

[[gnu::always_inline]] inline char* put_long(char* p, long v) {
  if (v < 0) {
    *p++ = '-';
    return put_uint(p, static_cast<uint64_t>(-(v + 1)) + 1);
  }
  return put_uint(p, static_cast<uint64_t>(v));
}

// six decimals, rounded half away from zero, from the digits of an integer
char* put_micro(char* p, double v) {
  double a = std::fabs(v);
  if (!(a < 1e12)) return std::to_chars(p, p + 32, v).ptr;  // NaN, Infinity, huge: as they are
  // (a is not negative: adding a half and truncating rounds half away from
  // zero, as the six decimals are meant to)
  uint64_t q = static_cast<uint64_t>(a * 1e6 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
  if (std::signbit(v) && q != 0) *p++ = '-';
  uint64_t whole = q / 1000000, f = q - whole * 1000000;
  if (whole >= 10000000 && whole < 100000000) {  // metres of a range: eight digits, no leading zero
    put_eight_digits(p, whole);
    p += 8;
  } else {
    p = put_uint(p, whole);
  }
  *p++ = '.';
  std::memcpy(p, four_digits.d[f / 100], 4);
  std::memcpy(p + 4, digit_pairs + 2 * (f % 100), 2);
  return p + 6;
}

// the shortest digits that read back as the same double; NaN as "nan" or
// "-nan", infinities as "inf" and "-inf", which vantry reads as such
char* put_real(char* p, double v, int decimals) {
  if (decimals == 6) return put_micro(p, v);
  return put_shortest(p, v);
}

}  // namespace

char* put_record_text(char* p, const record_fields& r, int decimals) {
  p = put_long(p, r.yy);
  *p++ = ' ';
  p = put_long(p, r.doy);
  *p++ = ' ';
  p = put_long(p, r.sod);
  *p++ = ' ';
  if (r.sta_len == 4)
    std::memcpy(p, r.sta, 4);  // the usual name: one move, no call
  else
    std::memcpy(p, r.sta, r.sta_len);
  p += r.sta_len;
  *p++ = ' ';
  std::memcpy(p, r.code, r.code_len);
  p += r.code_len;
  *p++ = ' ';
  p = put_long(p, r.prn);
  for (double v : {r.l1, r.l2, r.p1, r.p2}) {
    *p++ = ' ';
    p = put_real(p, v, decimals);
  }
  *p++ = ' ';
  p = put_long(p, r.tag);
  for (long v : r.pass) {
    *p++ = ' ';
    p = put_long(p, v);
  }
  *p++ = '\n';
  return p;
}

}  // namespace vantry
