#include "io/freeform.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vantry {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(const char* s, size_t n, const char* word) {
  if (std::strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
  return true;
}

// longest real value the converter accepts; the grammar allows more, but no
// upstream stage writes hundreds of digits for one phase
constexpr size_t real_max = 400;

}  // namespace

// read an integer field: sign and digits only, in the 32-bit range
bool parse_int(const char* s, size_t n, int32_t& v) {
  bool plus = n > 0 && s[0] == '+';
  const char* b = plus ? s + 1 : s;
  size_t m = plus ? n - 1 : n;
  size_t first = (m > 0 && b[0] == '-' && !plus) ? 1 : 0;
  if (m == first) return false;
  for (size_t k = first; k < m; ++k)
    if (!is_digit(b[k])) return false;
  auto [p, ec] = std::from_chars(b, b + m, v);
  return ec == std::errc() && p == b + m;
}

// read a real field in the free form and round it to the nearest double
bool parse_real(const char* s, size_t n, double& v) {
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
  if (n - i > real_max) return false;
  // from_chars takes neither a plus sign nor the Fortran exponent letter D
  char buf[real_max + 2];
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

// read the first value of the argument text as a real
bool read_first_real(const char* s, size_t n, double& v) {
  size_t i = 0;
  while (i < n && is_blank(s[i])) ++i;
  if (i == n || s[i] == ',' || s[i] == '/') return false;
  size_t j = i;
  while (j < n && !ends_value(s[j])) ++j;
  return parse_real(s + i, j - i, v);
}

}  // namespace vantry
