#include "io/freeform.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "io/digits.h"

namespace vantry {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(const char* s, size_t n, const char* word) {
  if (std::strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
  return true;
}

}  // namespace

const char* scan_int(const char* p, const char* end, int32_t& v) {
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  const int64_t limit = neg ? 2147483648LL : 2147483647LL;
  const char* d = p;
  int64_t a = 0;
  for (; p < end && is_digit(*p); ++p) {
    a = a * 10 + (*p - '0');
    if (a > limit) return nullptr;
  }
  if (p == d) return nullptr;
  v = static_cast<int32_t>(neg ? -a : a);
  return p;
}

// read an integer field: sign and digits only, in the 32-bit range
bool parse_int(const char* s, size_t n, int32_t& v) { return scan_int(s, s + n, v) == s + n; }

// m / 10^q = m / 5^q * 2^-q.  m is moved to the top of 64 bits and then up
// by as many bits as 5^q has, less one, so that the integer quotient by 5^q
// has 63 or 64 bits; its last 10 or 11 bits and the remainder of the
// division decide the rounding of the 53 that stay.  The result always lies
// between 1e-22 and 2e19, a normal double, built from its bits.
double decimal_quotient(uint64_t m, int q) {
  int lz = __builtin_clzll(m);
  uint64_t d = pow5.v[q];
  int b = 64 - __builtin_clzll(d);  // 2^(b-1) <= d < 2^b
  unsigned __int128 n = static_cast<unsigned __int128>(m << lz) << (b - 1);
  uint64_t quo, rem;  // 2^62 < quo < 2^64
#if defined(__x86_64__)
  // the quotient fits 64 bits, so one divide instruction gives it with
  // the remainder (a 128-bit division would be a call)
  uint64_t lo = static_cast<uint64_t>(n), hi = static_cast<uint64_t>(n >> 64);
  asm("divq %4" : "=a"(quo), "=d"(rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
#else
  quo = static_cast<uint64_t>(n / d);
  rem = static_cast<uint64_t>(n - static_cast<unsigned __int128>(quo) * d);
#endif
  bool sticky = rem != 0;  // a fraction below quo's last bit
  int sh = 64 - __builtin_clzll(quo) - 53;
  uint64_t mant = quo >> sh;
  uint64_t rest = quo & ((uint64_t{1} << sh) - 1);
  uint64_t half = uint64_t{1} << (sh - 1);
  if (rest > half || (rest == half && (sticky || (mant & 1)))) ++mant;
  int e = sh - lz - (b - 1) - q;  // the value is mant * 2^e
  if (mant == uint64_t{1} << 53) mant >>= 1, ++e;
  uint64_t bits = static_cast<uint64_t>(e + 52 + 1023) << 52 | (mant & ((uint64_t{1} << 52) - 1));
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Clinger's fast path: a plain decimal whose digits fit 2^53 and whose
// fraction has at most 22 digits is the quotient of two exact doubles, and
// one IEEE division rounds it correctly.
const char* scan_decimal(const char* p, const char* end, double& v) {
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  uint64_t m = 0;
  int digits = 0, frac = 0;
  bool point = false;
  // eight digits at a time while they come in such runs
  for (int run = 0; run < 2 && end - p >= 8 && eight_digits(p); ++run) {
    m = m * 100000000 + eight_digit_value(p);
    digits += 8;
    p += 8;
  }
  for (; p < end; ++p) {
    char c = *p;
    if (is_digit(c)) {
      if (++digits > 19) return nullptr;
      m = m * 10 + static_cast<uint64_t>(c - '0');
      frac += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || m > (1ULL << 53) || frac > 22) return nullptr;
  double q = static_cast<double>(m) / pow10_exact[frac];
  v = neg ? -q : q;
  return p;
}

// read a real field in the free form and round it to the nearest double
bool parse_real(const char* s, size_t n, double& v) {
  double fast;
  if (scan_decimal(s, s + n, fast) == s + n) {
    v = fast;
    return true;
  }
  if (n == 0) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  const char* w = s + i;
  size_t wn = n - i;
  if (same_word(w, wn, "inf") || same_word(w, wn, "infinity")) {
    v = neg ? -__builtin_inf() : __builtin_inf();
    return true;
  }
  if (same_word(w, wn, "nan")) {
    v = neg ? -__builtin_nan("") : __builtin_nan("");
    return true;
  }
  // mantissa: digits with at most one point, at least one digit
  size_t k = i, digits = 0;
  while (k < n && is_digit(s[k])) ++k, ++digits;
  if (k < n && s[k] == '.') {
    ++k;
    while (k < n && is_digit(s[k])) ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < n) {
    char e = s[k];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    ++k;
    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
    size_t ed = 0;
    while (k < n && is_digit(s[k])) ++k, ++ed;
    if (ed == 0 || k != n) return false;
  }
  if (n > number_max) return false;
  // from_chars takes neither a plus sign nor the Fortran exponent letter D
  char buf[number_max + 2];
  size_t m = 0;
  if (neg) buf[m++] = '-';
  for (size_t j = i; j < n; ++j) buf[m++] = (s[j] == 'd' || s[j] == 'D') ? 'e' : s[j];
  auto [p, ec] = std::from_chars(buf, buf + m, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // beyond the double range: strtod rounds to infinity or towards zero as IEEE does
    buf[m] = '\0';
    v = std::strtod(buf, nullptr);
    return true;
  }
  return ec == std::errc() && p == buf + m;
}

// Read the first value of the argument text as a real.  Only a blank, a
// comma, a slash or the end of the text may end it: a line feed inside a
// command-line argument is no separator.
bool read_first_real(const char* s, size_t n, double& v) {
  size_t i = 0;
  while (i < n && is_blank(s[i])) ++i;
  if (i == n || s[i] == ',' || s[i] == '/') return false;
  size_t j = i;
  while (j < n && !is_blank(s[j]) && s[j] != ',' && s[j] != '/') ++j;
  return parse_real(s + i, j - i, v);
}

}  // namespace vantry
