#include "io/logline.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "io/digits.h"

namespace vantry {

namespace {

void right_align(char* dst, int width, const char* s, int n) {
  std::memset(dst, ' ', width - n);
  std::memcpy(dst + (width - n), s, n);
}

// the blank that separates an item from the one before
void separate(log_line& l, bool is_text) {
  if (l.any && !(is_text && l.prev_text)) l.s[l.n++] = ' ';
  l.any = true;
  l.prev_text = is_text;
}

}  // namespace

void line_start(log_line& l) {
  l.s[0] = ' ';
  l.n = 1;
  l.any = false;
  l.prev_text = false;
}

void line_text(log_line& l, const char* t, size_t len) {
  separate(l, true);
  std::memcpy(l.s + l.n, t, len);
  l.n += len;
}

void line_int(log_line& l, int32_t v) {
  separate(l, false);
  char t[16];
  auto r = std::to_chars(t, t + sizeof t, v);
  right_align(l.s + l.n, 11, t, static_cast<int>(r.ptr - t));
  l.n += 11;
}

void line_real(log_line& l, double v) {
  separate(l, false);
  put_real25(l.s + l.n, v);
  l.n += 25;
}

void line_end(log_line& l) { l.s[l.n++] = '\n'; }

// The seventeen significant digits of a > 0 rounded from its exact binary
// value, ties to even, and the decimal exponent of the first, for the usual
// magnitudes (1e-10 to 1e17 at least, not subnormal): a = m * 2^e, so a * 10^k =
// (m * 5^k) * 2^(e + k) exactly in 128 bits, and one shift with its
// remainder rounds it.  False for the others, which the library converts.
[[gnu::noinline]] bool seventeen_digits(double a, char (&digits)[17], int& exp10) {
  uint64_t bits;
  std::memcpy(&bits, &a, 8);
  int ex = static_cast<int>(bits >> 52 & 0x7ff);
  if (ex == 0) return false;  // subnormal
  uint64_t m = (bits & ((1ULL << 52) - 1)) | 1ULL << 52;
  int e = ex - 1075;
  // floor(log10(2^(ex-1023))): the first digit's exponent, or one below it
  int k = 16 - ((ex - 1023) * 78913 >> 18);
  for (int tries = 0; tries < 3; ++tries) {
    if (k < 0 || k > 27) return false;
    unsigned __int128 n = static_cast<unsigned __int128>(m) * pow5.v[k];
    int s = e + k;
    uint64_t d;
    if (s >= 0) {
      if (s > 8) return false;
      d = static_cast<uint64_t>(n << s);
    } else {
      int sh = -s;
      if (sh > 120) return false;
      unsigned __int128 q = n >> sh;
      unsigned __int128 rem = n - (q << sh);
      unsigned __int128 half = static_cast<unsigned __int128>(1) << (sh - 1);
      if (rem > half || (rem == half && (q & 1))) ++q;
      d = static_cast<uint64_t>(q);
    }
    // a rounding up to 10^17 is 10^16 at the next exponent
    if (d >= 100000000000000000ULL) {
      --k;
      continue;
    }
    if (d < 10000000000000000ULL) {
      ++k;
      continue;
    }
    digits_before(digits + 17, d);
    exp10 = 16 - k;
    return true;
  }
  return false;
}

void put_real25(char* dst, double v) {
  if (std::isnan(v)) return right_align(dst, 25, "NaN", 3);
  if (std::isinf(v)) return v > 0 ? right_align(dst, 25, "Infinity", 8) : right_align(dst, 25, "-Infinity", 9);
  // the 17-digit rounding decides the form: d.dddddddddddddddde±x
  char digits[17];
  int exp10 = 0;
  if (v != 0 && !seventeen_digits(std::fabs(v), digits, exp10)) {
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific, 16);
    const char* e = std::strchr(sci, 'e');
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp10);
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, 16);
  }

  char t[32];
  int n = 0;
  if (std::signbit(v)) t[n++] = '-';
  if (v == 0) {
    std::memcpy(t + n, "0.0000000000000000", 18);
    n += 18;
  } else if (exp10 >= -1 && exp10 <= 16) {
    if (exp10 == -1) {
      t[n++] = '0';
      t[n++] = '.';
      std::memcpy(t + n, digits, 17);
      n += 17;
    } else {
      std::memcpy(t + n, digits, exp10 + 1);
      n += exp10 + 1;
      t[n++] = '.';
      std::memcpy(t + n, digits + exp10 + 1, 16 - exp10);
      n += 16 - exp10;
    }
  } else {
    t[n++] = digits[0];
    t[n++] = '.';
    std::memcpy(t + n, digits + 1, 16);
    n += 16;
    t[n++] = 'E';
    t[n++] = exp10 < 0 ? '-' : '+';
    int a = exp10 < 0 ? -exp10 : exp10;
    t[n++] = static_cast<char>('0' + a / 100);
    t[n++] = static_cast<char>('0' + a / 10 % 10);
    t[n++] = static_cast<char>('0' + a % 10);
    return right_align(dst, 25, t, n);
  }
  // fixed form: right-aligned in 20 columns, then 5 blanks
  right_align(dst, 20, t, n);
  std::memset(dst + 20, ' ', 5);
}

}  // namespace vantry
