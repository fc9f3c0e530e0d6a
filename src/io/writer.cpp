#include "io/writer.h"

#include <charconv>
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
  char t[16];
  auto r = std::to_chars(t, t + sizeof t, v);
  right_justify(dst, width, t, static_cast<int>(r.ptr - t));
}

void put_real14(char* dst, double v) {
  if (std::isnan(v)) return right_justify(dst, 14, "NaN", 3);
  if (std::isinf(v)) return v > 0 ? right_justify(dst, 14, "Infinity", 8)
                                  : right_justify(dst, 14, "-Infinity", 9);
  // to_chars with a fixed precision rounds the exact binary value, ties to
  // even, and keeps the sign of a negative value that rounds to zero
  char t[420];
  auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::fixed, 4);
  right_justify(dst, 14, t, static_cast<int>(r.ptr - t));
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
  return write_all(fd, line, out_line_len);
}

}  // namespace vantry
