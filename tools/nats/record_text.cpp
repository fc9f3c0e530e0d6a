/*
 * Turns an observation record into the one-line text of a message and back. format_record hands
 * the fields to put_record_text, while parse_record splits the line into words and reads them by
 * position, so both must agree on the order of the fifteen values.
 */
#include "record_text.h"

#include <cstring>
#include <initializer_list>

#include "main/filter.h"

namespace nats_stage {

namespace {

size_t trimmed(const char* t, size_t n) {
  while (n > 0 && t[n - 1] == ' ') --n;  // the blanks that fill the field
  return n;
}

}  // namespace

size_t format_record(const vantry::obs_record& r, char* out) {
  vantry::record_fields f;
  f.yy = r.iyy;
  f.doy = r.idoy;
  f.sod = r.isod;
  f.sta = r.sta;
  // The padding is left out of the length ("AB  " gives 2), because a blank in the text ends a
  // word.
  f.sta_len = trimmed(r.sta, 4);
  f.code = r.code;
  f.code_len = trimmed(r.code, 3);
  f.prn = r.iprn;
  f.l1 = r.l1, f.l2 = r.l2, f.p1 = r.p1, f.p2 = r.p2;
  f.tag = r.iarc_in;
  for (int i = 0; i < 4; ++i) f.pass[i] = r.ipass[i];
  return size_t(vantry::put_record_text(out, f) - out);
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
  int32_t* ints[9] = {&r.iyy,      &r.idoy,     &r.isod,     &r.iprn,    &r.iarc_in,
                      &r.ipass[0], &r.ipass[1], &r.ipass[2], &r.ipass[3]};
  // Words 3 and 4 are station and code, 6 to 9 the reals; each entry here pairs with ints by
  // index.
  const int int_words[9] = {0, 1, 2, 5, 10, 11, 12, 13, 14};
  for (int i = 0; i < 9; ++i)
    if (!vantry::read_int_field(word[int_words[i]], len[int_words[i]], *ints[i])) return false;
  double* reals[4] = {&r.l1, &r.l2, &r.p1, &r.p2};
  for (int i = 0; i < 4; ++i)
    if (!vantry::read_real_field(word[6 + i], len[6 + i], *reals[i])) return false;
  // Shorter names get their padding back; no terminating zero is written.
  std::memset(r.sta, ' ', 4);
  std::memcpy(r.sta, word[3], len[3]);
  std::memset(r.code, ' ', 3);
  std::memcpy(r.code, word[4], len[4]);
  return true;
}

}  // namespace nats_stage
