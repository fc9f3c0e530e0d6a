#include "io/writer.h"

#include <cmath>
#include <cstring>

#include "io/digits.h"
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

// blanks in place of the first `lead` bytes of a 16-byte field (lead < 16)
inline void blank_lead(char (&f)[16], int lead) {
  uint64_t w0, w1;
  std::memcpy(&w0, f, 8);
  std::memcpy(&w1, f + 8, 8);
  constexpr uint64_t blank8 = 0x2020202020202020ULL;
  uint64_t m0 = lead >= 8 ? ~0ULL : (1ULL << (8 * lead)) - 1;
  uint64_t m1 = lead <= 8 ? 0 : (1ULL << (8 * (lead - 8))) - 1;
  w0 = (w0 & ~m0) | (blank8 & m0);
  w1 = (w1 & ~m1) | (blank8 & m1);
  std::memcpy(f, &w0, 8);
  std::memcpy(f + 8, &w1, 8);
}

constexpr char blanks16[17] = "                ";

}  // namespace

namespace {

// an integer right-justified in a field of W columns, asterisks when it
// does not fit; the width known at compile time keeps the copy a move
template <int W>
void put_int_w(char* dst, int32_t v) {
  // the magnitude in 64 bits, so that INT32_MIN has one; most values are
  // short, so their digits come two at a time from the right
  char t[16];
  if (W >= 3) {
    // up to eight digits by two looks in the table of four, the leading
    // zeros found in one word and made blanks (the units digit stays)
    constexpr int64_t fits = W >= 8   ? 100000000
                             : W == 7 ? 10000000
                             : W == 6 ? 1000000
                             : W == 5 ? 100000
                             : W == 4 ? 10000
                                      : 1000;
    if (v >= 0 && v < fits) {
      put_eight_digits(t, uint64_t(v));
      uint64_t x;
      std::memcpy(&x, t, 8);
      uint64_t nz = x ^ 0x3030303030303030ULL;
      int first = nz ? __builtin_ctzll(nz) >> 3 : 7;
      if (first > 7) first = 7;
      uint64_t mask = first ? (uint64_t{1} << (8 * first)) - 1 : 0;
      x = (x & ~mask) | (0x2020202020202020ULL & mask);
      std::memcpy(t, &x, 8);
      return std::memcpy(dst, t + 8 - W, W), void();
    }
  }
  std::memcpy(t, blanks16, 16);
  if (v >= 0 && v < 100) {  // counts, flags, days, satellite numbers: the usual
    std::memcpy(t + 14, digit_pairs + 2 * v, 2);
    if (v < 10) t[14] = ' ';
    if (W == 1 && v >= 10) return std::memset(dst, '*', W), void();
    return std::memcpy(dst, t + 16 - W, W), void();
  }
  uint64_t a = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  int i = digits_right(t, a);
  if (v < 0) t[--i] = '-';
  if (16 - i > W) return std::memset(dst, '*', W), void();
  std::memcpy(dst, t + 16 - W, W);
}

}  // namespace

void put_int(char* dst, int width, int32_t v) {
  switch (width) {
    case 1:
      return put_int_w<1>(dst, v);
    case 2:
      return put_int_w<2>(dst, v);
    case 3:
      return put_int_w<3>(dst, v);
    case 4:
      return put_int_w<4>(dst, v);
    case 7:
      return put_int_w<7>(dst, v);
    case 8:
      return put_int_w<8>(dst, v);
    default: {
      char t[16];
      std::memcpy(t, blanks16, 16);
      uint64_t a = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
      int i = digits_right(t, a);
      if (v < 0) t[--i] = '-';
      if (16 - i > width) return std::memset(dst, '*', static_cast<size_t>(width)), void();
      std::memset(dst, ' ', static_cast<size_t>(width - (16 - i)));
      std::memcpy(dst + width - (16 - i), t + i, static_cast<size_t>(16 - i));
    }
  }
}

// |v| times 10^4 rounded to the nearest integer, ties to even, from the exact
// binary value: v = m * 2^e, and 10^4 = 625 * 2^4, so |v| * 10^4 =
// (m * 625) * 2^(e + 4) exactly, with m * 625 below 2^63.  Only for |v|
// below 10^9.
static uint64_t ten_thousandths(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  int ex = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((1ULL << 52) - 1);
  if (ex == 0)
    ex = 1;  // subnormal
  else
    m |= 1ULL << 52;
  int e = ex - 1075 + 4;
  uint64_t n = m * 625;
  if (e >= 0) return n << e;  // below 10^13: no bit is lost
  int sh = -e;
  if (sh > 63) return 0;  // below 2^63 / 2^64: under half of the last place
  uint64_t q = n >> sh;
  uint64_t rem = n - (q << sh);
  uint64_t half = 1ULL << (sh - 1);
  if (rem > half || (rem == half && (q & 1))) ++q;
  return q;
}

void put_real14(char* dst, double v) {
  if (!(std::fabs(v) < 1e9)) [[unlikely]] {
    if (std::isnan(v)) return right_justify(dst, 14, "NaN", 3);
    if (std::isinf(v)) return v > 0 ? right_justify(dst, 14, "Infinity", 8) : right_justify(dst, 14, "-Infinity", 9);
    return std::memset(dst, '*', 14), void();
  }
  uint64_t q = ten_thousandths(v);
  if (q >= 10000000000000ULL) return std::memset(dst, '*', 14), void();  // rounded up to ten integer digits
  if (q - 100000000000ULL < 900000000000ULL && !std::signbit(v)) {
    // the usual phase or code, 10^7 m to 10^8 m: a blank, eight integer
    // digits, the point and the decimals, no leading zero to blank out
    uint64_t units = q / 10000, dec = q % 10000;
    char f[16];
    f[0] = ' ';
    put_eight_digits(f + 1, units);
    f[9] = '.';
    std::memcpy(f + 10, four_digits.d[dec], 4);
    return std::memcpy(dst, f, 14), void();
  }
  // nine integer digits, the point and four decimals fill the 14 columns:
  // the first five integer digits, then the last four with the decimals;
  // the leading zeros become blanks, and a minus sign stands before the
  // first digit (there is room for it only up to eight digits)
  uint64_t hi = q / 100000000, lo = q % 100000000;
  char f[16];
  f[0] = static_cast<char>('0' + hi / 10000);
  std::memcpy(f + 1, four_digits.d[hi % 10000], 4);
  std::memcpy(f + 5, four_digits.d[lo / 10000], 4);
  f[9] = '.';
  std::memcpy(f + 10, four_digits.d[lo % 10000], 4);
  uint64_t lead;  // the first eight integer digits: a byte not '0' ends the leading zeros
  std::memcpy(&lead, f, 8);
  lead ^= 0x3030303030303030ULL;
  int first = lead ? __builtin_ctzll(lead) >> 3 : 8;  // the units digit always stays
  blank_lead(f, first);
  if (std::signbit(v)) {  // also before a value that rounds to zero
    if (first == 0) return std::memset(dst, '*', 14), void();
    f[--first] = '-';
  }
  std::memcpy(dst, f, 14);
}

// "00" to "99" with a blank for the leading zero: a small count right-justified
// in its last two columns
struct padded_pair_table {
  char d[200];
  constexpr padded_pair_table() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = i < 10 ? ' ' : static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr padded_pair_table padded_pairs;

// a blank line of 109 columns and its line feed, the layout's start
struct blank_line_table {
  char c[out_line_len];
  constexpr blank_line_table() : c() {
    for (size_t i = 0; i + 1 < out_line_len; ++i) c[i] = ' ';
    c[out_line_len - 1] = '\n';
  }
};
constexpr blank_line_table blank_line;

// an integer of 0 to 99 in a field of W columns that already holds blanks:
// two bytes; any other through put_int_w
template <int W>
inline void put_small_w(char* dst, int32_t v) {
  if (static_cast<uint32_t>(v) < (W == 1 ? 10u : 100u)) {
    if (W == 1)
      *dst = static_cast<char>('0' + v);
    else
      std::memcpy(dst + W - 2, padded_pairs.d + 2 * v, 2);
    return;
  }
  put_int_w<W>(dst, v);
}

// lay out one accepted observation in its 109 columns: the blank line,
// then every field in its own columns; the epoch's columns from the line
// before when it had the same epoch (memo given)
inline void lay_out(char* line, const obs_record& rec, const char* stanam, double lev1, double lev2, int32_t arcno,
                    epoch_columns* memo) {
  // sixteen bytes a store (a copy of 110 bytes at once would be a string
  // instruction, which costs a step per byte); the last store overlaps
  static_assert(out_line_len > 96 && out_line_len <= 112);
  for (size_t i = 0; i < 96; i += 16) std::memcpy(line + i, blank_line.c + i, 16);
  std::memcpy(line + out_line_len - 16, blank_line.c + out_line_len - 16, 16);
  if (memo && memo->set && memo->isod == rec.isod && memo->idoy == rec.idoy && memo->iyy == rec.iyy) {
    std::memcpy(line, memo->cols, 16);
  } else {
    put_small_w<2>(line + 0, rec.iyy);
    put_int_w<3>(line + 3, rec.idoy);
    put_int_w<7>(line + 6, rec.isod);
    if (memo) {
      std::memcpy(memo->cols, line, 16);
      memo->iyy = rec.iyy, memo->idoy = rec.idoy, memo->isod = rec.isod;
      memo->set = true;
    }
  }
  std::memcpy(line + 14, stanam, 4);
  std::memcpy(line + 19, rec.code, 3);
  put_small_w<2>(line + 23, rec.iprn);
  put_real14(line + 26, lev1);
  put_real14(line + 41, lev2);
  if (rec.code_cols & 1)
    std::memcpy(line + 56, rec.p1_cols, 14);
  else
    put_real14(line + 56, rec.p1);
  if (rec.code_cols & 2)
    std::memcpy(line + 71, rec.p2_cols, 14);
  else
    put_real14(line + 71, rec.p2);
  put_small_w<4>(line + 86, arcno);
  put_small_w<3>(line + 91, rec.ipass[0]);
  put_small_w<3>(line + 95, rec.ipass[1]);
  put_small_w<8>(line + 99, rec.ipass[2]);
  put_small_w<1>(line + 108, rec.ipass[3]);
}

void format_output(char* line, const obs_record& rec, const char* stanam, double lev1, double lev2, int32_t arcno,
                   epoch_columns* memo) {
  lay_out(line, rec, stanam, lev1, lev2, arcno, memo);
}

bool flush_output(record_output& out) {
  size_t n = out.n;
  out.n = 0;
  return n == 0 || out.fd < 0 || write_all(out.fd, out.buf, n, nullptr, out.stop);
}

bool write_line(record_output& out, const char* line) {
  // one write per record, at once, unless batch mode gathers them
  if (!out.batch) return out.fd < 0 || write_all(out.fd, line, out_line_len, nullptr, out.stop);
  if (out.n + out_line_len > record_output::cap && !flush_output(out)) return false;
  std::memcpy(out.buf + out.n, line, out_line_len);
  out.n += out_line_len;
  return true;
}

}  // namespace vantry
