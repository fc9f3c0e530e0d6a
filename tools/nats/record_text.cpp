#include "record_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "io/freeform.h"

namespace nats_stage {

namespace {

char* put_int(char* p, int v) { return std::to_chars(p, p + 12, v).ptr; }

char* put_real(char* p, double v) {
  if (std::isnan(v)) {
    const char* t = std::signbit(v) ? "-nan" : "nan";
    size_t n = std::strlen(t);
    std::memcpy(p, t, n);
    return p + n;
  }
  return std::to_chars(p, p + 32, v).ptr;  // shortest round trip; inf as "inf"
}

char* put_text(char* p, const char* t, size_t n) {
  while (n > 0 && t[n - 1] == ' ') --n;  // the blanks that fill the field
  std::memcpy(p, t, n);
  return p + n;
}

}  // namespace

size_t format_record(const vantry::obs_record& r, char* out) {
  char* p = out;
  p = put_int(p, r.iyy), *p++ = ' ';
  p = put_int(p, r.idoy), *p++ = ' ';
  p = put_int(p, r.isod), *p++ = ' ';
  p = put_text(p, r.sta, 4), *p++ = ' ';
  p = put_text(p, r.code, 3), *p++ = ' ';
  p = put_int(p, r.iprn);
  for (double v : {r.l1, r.l2, r.p1, r.p2}) *p++ = ' ', p = put_real(p, v);
  *p++ = ' ', p = put_int(p, r.iarc_in);
  for (int v : r.ipass) *p++ = ' ', p = put_int(p, v);
  *p++ = '\n';
  return size_t(p - out);
}

bool parse_record(const char* s, size_t n, vantry::obs_record& r) {
  const char* end = s + n;
  const char* word[15];
  size_t len[15];
  int k = 0;
  for (const char* p = s; p < end;) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    if (p == end) break;
    const char* from = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (k == 15) return false;
    word[k] = from, len[k] = size_t(p - from), ++k;
  }
  if (k != 15 || len[3] > 4 || len[4] > 3) return false;
  int32_t* ints[9] = {&r.iyy, &r.idoy, &r.isod, &r.iprn, &r.iarc_in,
                       &r.ipass[0], &r.ipass[1], &r.ipass[2], &r.ipass[3]};
  const int int_words[9] = {0, 1, 2, 5, 10, 11, 12, 13, 14};
  for (int i = 0; i < 9; ++i)
    if (!vantry::parse_int(word[int_words[i]], len[int_words[i]], *ints[i])) return false;
  double* reals[4] = {&r.l1, &r.l2, &r.p1, &r.p2};
  for (int i = 0; i < 4; ++i)
    if (!vantry::parse_real(word[6 + i], len[6 + i], *reals[i])) return false;
  std::memset(r.sta, ' ', 4);
  std::memcpy(r.sta, word[3], len[3]);
  std::memset(r.code, ' ', 3);
  std::memcpy(r.code, word[4], len[4]);
  return true;
}

}  // namespace nats_stage
