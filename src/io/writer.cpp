#include "io/writer.h"

#include <cmath>
#include <cstring>

#include "io/fdwrite.h"

namespace vantry {

namespace {

void right_justify(char* dst, int width, const char* s, int n) {
  if (n > width) {
    std::memset(dst, '*', width);
    return;
  }
  std::memset(dst, ' ', width - n);
  std::memcpy(dst + (width - n), s, n);
}

}  // namespace

void put_int(char* dst, int width, int32_t v) {
  // digits from the right; the magnitude in 64 bits so INT32_MIN has one
  int64_t a = v < 0 ? -static_cast<int64_t>(v) : v;
  int i = width;
  do {
    if (i == 0) return std::memset(dst, '*', width), void();
    dst[--i] = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a > 0);
  if (v < 0) {
    if (i == 0) return std::memset(dst, '*', width), void();
    dst[--i] = '-';
  }
  std::memset(dst, ' ', i);
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// |v| times 10^4 rounded to the nearest integer, ties to even, from the exact
// binary value: v = m * 2^e, so |v| * 10^4 = m * 10^4 / 2^-e exactly in 128 bits.
// Only for |v| below 2^31.
static uint64_t ten_thousandths(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  int ex = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((1ULL << 52) - 1);
  if (ex == 0) ex = 1;  // subnormal
  else m |= 1ULL << 52;
  int e = ex - 1075;
  unsigned __int128 n = static_cast<unsigned __int128>(m) * 10000u;
  if (e >= 0) return static_cast<uint64_t>(n << e);
  int sh = -e;
  if (sh > 100) return 0;  // far below half of 10^-4
  unsigned __int128 q = n >> sh;
  unsigned __int128 rem = n - (q << sh);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (sh - 1);
  if (rem > half || (rem == half && (q & 1))) ++q;
  return static_cast<uint64_t>(q);
}

void put_real14(char* dst, double v) {
  if (std::isnan(v)) return right_justify(dst, 14, "NaN", 3);
  if (std::isinf(v)) return v > 0 ? right_justify(dst, 14, "Infinity", 8)
                                  : right_justify(dst, 14, "-Infinity", 9);
  if (!(std::fabs(v) < 1e9)) return std::memset(dst, '*', 14), void();
  uint64_t q = ten_thousandths(v);
  uint32_t ip = static_cast<uint32_t>(q / 10000), fp = static_cast<uint32_t>(q % 10000);
  if (ip > 999999999) return std::memset(dst, '*', 14), void();  // rounded up to ten digits
  // from the right: four decimals, the point, the integer digits, the sign
  std::memcpy(dst + 10, digit_pairs + 2 * (fp / 100), 2);
  std::memcpy(dst + 12, digit_pairs + 2 * (fp % 100), 2);
  dst[9] = '.';
  int i = 9;
  while (ip >= 100) {
    i -= 2;
    std::memcpy(dst + i, digit_pairs + 2 * (ip % 100), 2);
    ip /= 100;
  }
  if (ip >= 10) {
    i -= 2;
    std::memcpy(dst + i, digit_pairs + 2 * ip, 2);
  } else {
    dst[--i] = static_cast<char>('0' + ip);
  }
  if (std::signbit(v)) {  // also before a value that rounds to zero
    if (i == 0) return std::memset(dst, '*', 14), void();
    dst[--i] = '-';
  }
  while (i > 0) dst[--i] = ' ';
}

// lay out one accepted observation in its 109 columns
void format_output(char* line, const obs_record& rec, const char* stanam, double lev1,
                   double lev2, int32_t arcno) {
  std::memset(line, ' ', out_line_len - 1);
  put_int(line + 0, 2, rec.iyy);
  put_int(line + 3, 3, rec.idoy);
  put_int(line + 6, 7, rec.isod);
  std::memcpy(line + 14, stanam, 4);
  std::memcpy(line + 19, rec.code, 3);
  put_int(line + 23, 2, rec.iprn);
  put_real14(line + 26, lev1);
  put_real14(line + 41, lev2);
  put_real14(line + 56, rec.p1);
  put_real14(line + 71, rec.p2);
  put_int(line + 86, 4, arcno);
  put_int(line + 91, 3, rec.ipass[0]);
  put_int(line + 95, 3, rec.ipass[1]);
  put_int(line + 99, 8, rec.ipass[2]);
  put_int(line + 108, 1, rec.ipass[3]);
  line[out_line_len - 1] = '\n';
}

bool write_output(int fd, const obs_record& rec, const char* stanam, double lev1, double lev2,
                  int32_t arcno) {
  char line[out_line_len];
  format_output(line, rec, stanam, lev1, lev2, arcno);
  return fd < 0 || write_all(fd, line, out_line_len);
}

}  // namespace vantry
