#include "io/reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/digits.h"
#include "io/freeform.h"

namespace vantry {

namespace {

enum field_type { f_int, f_real, f_text4, f_text3 };

struct field_desc {
  const char* name;
  field_type type;
};

constexpr int nfields = 15;
constexpr field_desc fields[nfields] = {
    {"iyy", f_int},     {"idoy", f_int},   {"isod", f_int},   {"sta", f_text4},  {"code", f_text3},
    {"iprn", f_int},    {"l1", f_real},    {"l2", f_real},    {"p1", f_real},    {"p2", f_real},
    {"iarc_in", f_int}, {"ipass1", f_int}, {"ipass2", f_int}, {"ipass3", f_int}, {"ipass4", f_int},
};

static_assert(number_max == 512, "the message on a too long value names the limit");

constexpr int ch_eof = -1;
constexpr int ch_error = -2;
constexpr int ch_stop = -3;

// Wait until the descriptor has input or a stop is requested; signals can
// arrive only while waiting, so a stop is never missed and never waits.
bool wait_for_input(record_reader& rd) {
  sigset_t old;
  sigprocmask(SIG_BLOCK, &rd.stopset, &old);
  bool go_on = true;
  if (rd.before_wait) {  // input not ready: what waits to be written goes out first
    pollfd now{rd.fd, POLLIN, 0};
    if (::poll(&now, 1, 0) == 0) rd.before_wait(rd.before_wait_arg);
  }
  for (;;) {
    if (*rd.stop) {
      go_on = false;
      break;
    }
    pollfd p{rd.fd, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return go_on;
}

// refill the used-up buffer with whatever the descriptor has
[[gnu::noinline]] int refill(record_reader& rd) {
  if (rd.eof) return ch_eof;
  if (rd.before_read && !rd.before_read(rd.before_read_arg)) {
    std::snprintf(rd.error, sizeof rd.error, "cannot write standard output: %s", std::strerror(errno));
    return ch_error;
  }
  for (;;) {
    if (rd.stop && !wait_for_input(rd)) return ch_stop;
    ssize_t n = ::read(rd.fd, rd.buf, record_reader::buf_cap);
    if (n > 0) {
      rd.pos = 0;
      rd.len = static_cast<size_t>(n);
      rd.buf[rd.len] = '\n';
      return static_cast<unsigned char>(rd.buf[0]);
    }
    if (n == 0) {
      rd.eof = true;
      return ch_eof;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // a non-blocking descriptor with nothing to read yet: wait for it
      // (with stop signals, the wait at the top of the loop does that)
      pollfd p{rd.fd, POLLIN, 0};
      if (rd.stop || ::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    std::snprintf(rd.error, sizeof rd.error, "cannot read standard input: %s", std::strerror(errno));
    return ch_error;
  }
}

// the next input character without taking it; reads more only when the
// buffer is used up
inline int peek(record_reader& rd) {
  if (rd.pos < rd.len) return static_cast<unsigned char>(rd.buf[rd.pos]);
  return refill(rd);
}

void take(record_reader& rd) {
  if (rd.buf[rd.pos] == '\n') ++rd.line;
  ++rd.pos;
}

// the token shown in a message, cut to a readable length
void quote_token(const char* t, size_t n, char* out, size_t cap) {
  size_t m = n < 60 ? n : 60;
  std::snprintf(out, cap, "'%.*s%s'", static_cast<int>(m), t, n > m ? "..." : "");
}

read_status malformed(record_reader& rd, long line, const char* field, const char* what, const char* t, size_t n) {
  char q[80];
  quote_token(t, n, q, sizeof q);
  std::snprintf(rd.error, sizeof rd.error, "line %ld: field %s: %s %s", line, field, q, what);
  return read_status::malformed;
}

void put_text(char* dst, size_t width, const char* t, size_t n) {
  if (n >= width) return std::memcpy(dst, t, width), void();  // the usual whole name or code
  for (size_t i = 0; i < width; ++i) dst[i] = i < n ? t[i] : ' ';
}

// devices of the free form that this reader does not take: they would leave
// a field with the previous record's value
bool is_repeat_count(const char* t, size_t n) {
  size_t i = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && i < n && t[i] == '*';
}

// store one value into its field; false when it cannot be read as the field's type
bool store(obs_record& rec, int k, const char* t, size_t n) {
  switch (k) {
    case 0:
      return parse_int(t, n, rec.iyy);
    case 1:
      return parse_int(t, n, rec.idoy);
    case 2:
      return parse_int(t, n, rec.isod);
    case 3:
      put_text(rec.sta, 4, t, n);
      return true;
    case 4:
      put_text(rec.code, 3, t, n);
      return true;
    case 5:
      return parse_int(t, n, rec.iprn);
    case 6:
      return parse_real(t, n, rec.l1);
    case 7:
      return parse_real(t, n, rec.l2);
    case 8:
      return parse_real(t, n, rec.p1);
    case 9:
      return parse_real(t, n, rec.p2);
    case 10:
      return parse_int(t, n, rec.iarc_in);
    default:
      return parse_int(t, n, rec.ipass[k - 11]);
  }
}

// The characters that end a value (ends_value), as a table.
struct ender_table {
  bool is[256];
  constexpr ender_table() : is() {
    const char enders[6] = {' ', '\t', '\r', ',', '/', '\n'};
    for (char c : enders) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ender_table value_enders;

// The blanks of the free form (is_blank), as a table.
struct blank_table {
  bool is[256];
  constexpr blank_table() : is() {
    const char blanks[3] = {' ', '\t', '\r'};
    for (char c : blanks) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr blank_table blank_bytes;

// The bytes a text may hold without a decision of the general reader: no
// separator, no quote (a quoted text is refused) and no asterisk (after
// digits it makes a repeat count).
struct plain_text_table {
  bool is[256];
  constexpr plain_text_table() : is() {
    for (int c = 0; c < 256; ++c) is[c] = true;
    const char special[9] = {' ', '\t', '\r', ',', '/', '\n', '\'', '"', '*'};
    for (char c : special) is[static_cast<unsigned char>(c)] = false;
  }
};
constexpr plain_text_table plain_text;

// 10^n for a run of n digits shorter than eight
constexpr uint64_t below_eight_digits[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A cursor over one line of the buffer for the one-pass reader.  Each step
// takes a value that needs no decision of the general reader, converted
// exactly as the general reader converts it, or fails; a failure sends the
// whole line to the general reader.
struct line_cursor {
  const char* p;      // every scan stops at a line feed: the line's end, or the sentinel
  const char* limit;  // the end of the buffer: eight bytes may be looked at before it

  static bool digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  // The first byte from q that is no blank (a space, a tab, a carriage
  // return).  Runs of none or one are the most; a longer one, the padding
  // of columns, is taken eight bytes at a time while it is of spaces: the
  // first byte of a word that is no space (each byte tested alone:
  // (b & 0x7f) + 0x7f carries into bit 7 exactly when b & 0x7f is not
  // zero) ends the run unless it is a tab or a carriage return, from which
  // the bytes are looked at one by one.  The line feed at the line's end
  // (or the sentinel) is no blank, so no skip passes it.
  [[gnu::always_inline]] const char* skip_blanks(const char* q) const {
    if (!blank_bytes.is[static_cast<unsigned char>(q[0])]) return q;
    if (!blank_bytes.is[static_cast<unsigned char>(q[1])]) return q + 1;
    q += 2;
    while (limit - q >= 8) {
      uint64_t x;
      std::memcpy(&x, q, 8);
      uint64_t y = x ^ 0x2020202020202020ULL;  // zero bytes: spaces
      uint64_t other = (((y & 0x7f7f7f7f7f7f7f7fULL) + 0x7f7f7f7f7f7f7f7fULL) | y) & 0x8080808080808080ULL;
      if (other == 0) {
        q += 8;
        continue;
      }
      q += __builtin_ctzll(other) >> 3;
      if (!blank_bytes.is[static_cast<unsigned char>(*q)]) return q;
      break;
    }
    while (blank_bytes.is[static_cast<unsigned char>(*q)]) ++q;
    return q;
  }

  // The run of digits at p when it is shorter than eight and the eight
  // bytes from p lie in the buffer: its length, with its value in v; -1
  // otherwise.  A byte is a digit when it differs from '0' by less than
  // ten; the lowest byte that is not one ends the run (what a carry does to
  // the bytes above it does not matter).
  [[gnu::always_inline]] int short_run(uint64_t& v) const {
    if (limit - p < 8) return -1;
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t t = x ^ 0x3030303030303030ULL;
    uint64_t other = ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
    if (other == 0) return -1;  // eight digits or more
    int len = __builtin_ctzll(other) >> 3;
    if (len == 0) return v = 0, 0;
    // the digits as the last of eight, the bytes before them zeros
    v = digit_bytes_value(t << (64 - 8 * len));
    return len;
  }

  // True with their value when the eight bytes from q are all digits (the
  // test of short_run: a byte differs from '0' by less than ten).
  [[gnu::always_inline]] static bool eight_digits_at(const char* q, uint64_t& v) {
    uint64_t x;
    std::memcpy(&x, q, 8);
    uint64_t t = x ^ 0x3030303030303030ULL;  // a digit's value, for a digit
    if ((((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL) != 0) return false;
    v = digit_bytes_value(t);
    return true;
  }

  // the digits from p on into m, eight at a time while they come in such
  // runs (a line feed is no digit, so no run reaches past the line)
  [[gnu::always_inline]] void digits(uint64_t& m) {
    for (;;) {
      uint64_t v;
      int len = short_run(v);
      if (len >= 0) {
        m = m * below_eight_digits[len] + v;
        p += len;
        return;
      }
      if (limit - p < 8) break;
      m = m * 100000000 + eight_digit_value(p);
      p += 8;
    }
    const char* q = p;  // a local pointer: a char read may alias the member
    while (digit(*q)) m = m * 10 + static_cast<uint64_t>(*q++ - '0');
    p = q;
  }

  // the separator after a value that is not the last: blanks, or one comma
  // with blanks around it, and then the next value on the same line
  [[gnu::always_inline]] bool separator() {
    // the usual single blank or tab, a comma alone or with one blank after
    // it (p[1], p[2] are at most the line feed, or the sentinel)
    if ((p[0] == ' ' || p[0] == '\t') && !value_enders.is[static_cast<unsigned char>(p[1])]) {
      ++p;
      return true;
    }
    if (p[0] == ',') {
      if (!value_enders.is[static_cast<unsigned char>(p[1])]) {
        ++p;
        return true;
      }
      if (blank_bytes.is[static_cast<unsigned char>(p[1])] && !value_enders.is[static_cast<unsigned char>(p[2])]) {
        p += 2;
        return true;
      }
    }
    const char* q = skip_blanks(p);
    if (*q == ',') q = skip_blanks(q + 1);
    if (q == p || *q == '\n' || *q == ',' || *q == '/') return false;
    p = q;
    return true;
  }

  // a value ends at a separator or the end of the line
  [[gnu::always_inline]] bool ended() const { return value_enders.is[static_cast<unsigned char>(*p)]; }
  [[gnu::always_inline]] static bool ended_at(const char* q) { return value_enders.is[static_cast<unsigned char>(*q)]; }

  // up to ten digits with an optional sign; a longer run (leading zeros)
  // is left to the general reader
  [[gnu::always_inline]] bool integer(int32_t& v) {
    {  // the usual: up to nine digits without a sign
      const char* q = p;
      uint64_t a = static_cast<unsigned char>(*q) - static_cast<unsigned>('0');
      if (a < 10) {
        uint64_t d;
        while ((d = static_cast<unsigned char>(*++q) - static_cast<unsigned>('0')) < 10) a = a * 10 + d;
        if (q - p <= 9 && value_enders.is[static_cast<unsigned char>(*q)]) {
          v = static_cast<int32_t>(a);
          p = q;
          return true;
        }
      }
    }
    const char* s = p;
    bool neg = false;
    if (((*p - '+') & ~2) == 0) neg = *p++ == '-';  // '+' or '-', two apart
    const char* d = p;
    uint64_t a = 0;     // wraps beyond 19 digits, which are refused
    const char* q = p;  // a local pointer: a char read may alias the member
    while (digit(*q)) a = a * 10 + static_cast<uint64_t>(*q++ - '0');  // most are short
    p = q;
    // one to nine digits always fit; ten are checked against the range
    size_t len = static_cast<size_t>(p - d);
    bool fits = len - 1 < 9 || (len == 10 && a <= (neg ? 2147483648ULL : 2147483647ULL));
    if (!fits || !ended()) {
      p = s;
      return false;
    }
    v = neg ? static_cast<int32_t>(-static_cast<int64_t>(a)) : static_cast<int32_t>(a);
    return true;
  }

  // An integer and the separator after it: the usual few digits and a
  // single blank before the next value taken in one go; anything else as
  // integer() and separator() take it.
  [[gnu::always_inline]] bool integer_sep(int32_t& v) {
    const char* q = p;
    uint64_t a = static_cast<unsigned char>(*q) - static_cast<unsigned>('0');
    if (a < 10) {
      uint64_t d;
      while ((d = static_cast<unsigned char>(*++q) - static_cast<unsigned>('0')) < 10) a = a * 10 + d;
      if (q - p <= 9) {
        if (q[0] == ' ' && !value_enders.is[static_cast<unsigned char>(q[1])]) {
          v = static_cast<int32_t>(a);
          p = q + 1;
          return true;
        }
        if (value_enders.is[static_cast<unsigned char>(*q)]) {  // padding, a tab, a comma: the separator after it
          v = static_cast<int32_t>(a);
          p = q;
          return separator();
        }
      }
    }
    return integer(v) && separator();
  }

  // Clinger's fast path: digits with at most one point, 19 digits at the
  // most, whose integer fits 2^53 and whose fraction has at most 22 digits,
  // is the quotient of two exact doubles, rounded once by the division:
  // the double nearest to the decimal, as the general converter gives it.
  // A larger integer of at most 19 digits goes through decimal_quotient.
  // *usual, when given, is set to the number of decimals when the value
  // had the usual form below, and left alone otherwise.
  [[gnu::always_inline]] bool real(double& v, int* usual = nullptr) {
    const char* s = p;
    // the usual phase or code in metres: eight digits, the point, up to
    // seven decimals (at most fifteen digits: the quotient as below)
    uint64_t whole;
    if (limit - p >= 17 && p[8] == '.' && eight_digits_at(p, whole)) {
      p += 9;
      uint64_t f;
      int len = short_run(f);
      if (len > 0 && ended_at(p + len)) {
        uint64_t m = whole * below_eight_digits[len] + f;
        p += len;
        v = static_cast<double>(m) / pow10_exact[len];
        if (usual) *usual = len;
        return true;
      }
      // the phase as upstream stages convert it from cycles: seventeen to
      // nineteen significant digits, eight to eleven of them decimals
      uint64_t f8;
      if (len < 0 && limit - p >= 16 && eight_digits_at(p, f8)) {
        p += 8;
        len = short_run(f);
        if (len >= 0 && len <= 3 && ended_at(p + len)) {
          uint64_t m = (whole * 100000000 + f8) * below_eight_digits[len] + f;
          p += len;
          v = m <= (1ULL << 53) ? static_cast<double>(m) / pow10_exact[8 + len] : decimal_quotient(m, 8 + len);
          return true;
        }
      }
      p = s;
    }
    bool neg = false;
    if (((*p - '+') & ~2) == 0) neg = *p++ == '-';  // '+' or '-', two apart
    const char* d = p;
    uint64_t m = 0;  // wraps beyond 19 digits, which are then refused
    digits(m);
    long nint = p - d, nfrac = 0;
    if (*p == '.') {
      const char* f = ++p;
      digits(m);
      nfrac = p - f;
    }
    long exp10 = 0;  // an exponent of up to four digits (E or Fortran's D, either case)
    if ((*p | 0x20) == 'e' || (*p | 0x20) == 'd') {
      const char* e = p + 1;
      bool eneg = false;
      if (((*e - '+') & ~2) == 0) eneg = *e++ == '-';
      const char* ed = e;
      while (digit(*e) && e - ed < 4) exp10 = exp10 * 10 + (*e++ - '0');
      if (e == ed || digit(*e)) {
        p = s;
        return false;
      }
      if (eneg) exp10 = -exp10;
      p = e;
    }
    if (static_cast<unsigned long>(nint + nfrac - 1) >= 19 || !ended()) {
      p = s;
      return false;
    }
    // the value is m / 10^q
    long q = nfrac - exp10;
    double r;
    if (m == 0) {
      r = 0;
    } else if (q >= 0 && q <= 22 && m <= (1ULL << 53)) {
      r = static_cast<double>(m) / pow10_exact[q];
    } else if (q >= 0 && q <= 27) {
      // beyond 2^53 (a phase of seventeen digits) the quotient of two
      // exact doubles would round twice: one exact division in integers
      r = decimal_quotient(m, static_cast<int>(q));
    } else if (q < 0 && -q < 16 && m <= (1ULL << 53) / pow10_u64[-q]) {
      r = static_cast<double>(m * pow10_u64[-q]);  // a whole number a double holds
    } else {
      p = s;
      return false;
    }
    v = neg ? -r : r;
    return true;
  }

  // a real that the fast path does not take: the general converter
  [[gnu::always_inline]] bool any_real(double& v) { return real(v) || general_real(v); }

  bool general_real(double& v) {
    const char* t = p;
    while (!ends_value(*p)) ++p;
    return parse_real(t, static_cast<size_t>(p - t), v);
  }

  // A pseudorange: as any_real, and when it is in the usual form (eight
  // digits, the first not a zero, the point, one to four decimals) its 14
  // output columns too: a blank, the text, zeros up to the fourth decimal;
  // bit `bit` of cols_set then tells that they are there.
  [[gnu::always_inline]] bool code(double& v, char* cols, uint8_t& cols_set, uint8_t bit) {
    int decimals = 99;  // not the usual form
    const char* s = p;
    if (real(v, &decimals)) {
      if (decimals <= 4 && s[0] != '0') {
        std::memcpy(cols, s - 1, 16);  // a separator stands before s; 17 bytes from s lie in the buffer
        cols[0] = ' ';
        uint64_t w;  // columns 8 to 15: the units digit, the point, the decimals
        std::memcpy(&w, cols + 8, 8);
        uint64_t keep = (uint64_t{1} << (8 * (2 + decimals))) - 1;
        w = (w & keep) | (0x3030303030303030ULL & ~keep);
        std::memcpy(cols + 8, &w, 8);
        cols_set |= bit;
      }
      return true;
    }
    return general_real(v);
  }

  // A text of exactly W plain bytes and a single blank before the next
  // value, taken at once; anything else as text() and separator() take it.
  template <size_t W>
  [[gnu::always_inline]] bool text_sep(char* dst) {
    bool plain = true;
    for (size_t i = 0; i < W; ++i) plain &= plain_text.is[static_cast<unsigned char>(p[i])];
    if (plain && value_enders.is[static_cast<unsigned char>(p[W])]) {
      std::memcpy(dst, p, W);
      if (p[W] == ' ' && !value_enders.is[static_cast<unsigned char>(p[W + 1])]) {
        p += W + 1;
        return true;
      }
      p += W;
      return separator();
    }
    return text(dst, W) && separator();
  }

  [[gnu::always_inline]] bool text(char* dst, size_t width) {
    const char* t = p;
    const char* q = p;
    while (!value_enders.is[static_cast<unsigned char>(*q)]) ++q;
    p = q;
    size_t n = static_cast<size_t>(p - t);
    if (n == 0 || *t == '\'' || *t == '"' || is_repeat_count(t, n)) return false;
    put_text(dst, width, t, n);
    return true;
  }
};

// True when the line starts with the memo's bytes (24 bytes of the buffer
// from line may be looked at).
bool same_start(const char* line, const record_reader::line_start_memo& m) {
  uint64_t w[3];
  std::memcpy(w, line, 24);
  return (((w[0] ^ m.bytes[0]) & m.mask[0]) | ((w[1] ^ m.bytes[1]) & m.mask[1]) | ((w[2] ^ m.bytes[2]) & m.mask[2])) ==
         0;
}

// Keep the line's start up to `end` (the code's first byte) and its values,
// when it is short enough to be compared in three words.  The separator
// before the code looked at the code's first byte, which lies past the
// bytes kept: when that byte differs in a later line, the code's own test
// sends the line to the general reader.
void keep_start(record_reader::line_start_memo& m, const char* line, const char* end, const char* limit,
                const obs_record& rec) {
  size_t n = static_cast<size_t>(end - line);
  if (n > 24 || limit - line < 24) {
    m.len = 0;
    return;
  }
  std::memcpy(m.bytes, line, 24);
  for (size_t i = 0; i < 3; ++i) {
    size_t k = n > 8 * i ? n - 8 * i : 0;  // bytes of this word taking part
    m.mask[i] = k >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
    m.bytes[i] &= m.mask[i];
  }
  m.len = n;
  m.iyy = rec.iyy, m.idoy = rec.idoy, m.isod = rec.isod;
  std::memcpy(m.sta, rec.sta, 4);
}

// The common case, a whole record on one line already in the buffer, read
// in one pass over the line, numbers converted as they are scanned.  False,
// with nothing taken, for anything else: the general reader then goes over
// the same bytes and says what is wrong.
bool read_line_record(record_reader& rd, obs_record& rec) {
  const char* line = rd.buf + rd.pos;
  const char* limit = rd.buf + record_reader::buf_cap;
  rec.code_cols = 0;
  line_cursor c{line, limit};
  record_reader::line_start_memo& m = rd.memo;
  if (m.len > 0 && limit - line >= 24 && same_start(line, m)) {
    // the epoch and station of the line before (the bytes compared end
    // with the separator before the code, which no look-ahead passed)
    rec.iyy = m.iyy, rec.idoy = m.idoy, rec.isod = m.isod;
    std::memcpy(rec.sta, m.sta, 4);
    c.p = line + m.len;
  } else {
    c.p = c.skip_blanks(c.p);
    if (*c.p == '\n') return false;  // a blank line, or the end of what was read
    bool ok = c.integer_sep(rec.iyy) && c.integer_sep(rec.idoy) && c.integer_sep(rec.isod) && c.text_sep<4>(rec.sta);
    if (!ok) return false;
    keep_start(m, line, c.p, limit, rec);
  }
  bool ok = c.text_sep<3>(rec.code) && c.integer_sep(rec.iprn) && c.any_real(rec.l1) && c.separator() &&
            c.any_real(rec.l2) && c.separator() && c.code(rec.p1, rec.p1_cols, rec.code_cols, 1) && c.separator() &&
            c.code(rec.p2, rec.p2_cols, rec.code_cols, 2) && c.separator() && c.integer_sep(rec.iarc_in) &&
            c.integer_sep(rec.ipass[0]) && c.integer_sep(rec.ipass[1]) && c.integer_sep(rec.ipass[2]) &&
            c.integer(rec.ipass[3]);
  if (!ok) return false;
  // the rest of the line is discarded; the sentinel is no line end
  const char* eol = c.p;
  while (*eol != '\n') ++eol;
  if (eol == rd.buf + rd.len) return false;
  rec.line = rd.line;
  ++rd.line;
  rd.pos = static_cast<size_t>(eol + 1 - rd.buf);
  return true;
}

}  // namespace

void open_reader(record_reader& rd, int fd) {
  rd.fd = fd;
  rd.pos = rd.len = 0;
  rd.buf[0] = '\n';
  rd.eof = false;
  rd.line = 1;
  rd.error[0] = '\0';
}

void load_memory(record_reader& rd, const char* p, size_t n) {
  if (n > record_reader::buf_cap) n = record_reader::buf_cap;
  std::memcpy(rd.buf, p, n);
  rd.pos = 0;
  rd.len = n;
  rd.buf[n] = '\n';  // the sentinel the one-pass reader stops at
  rd.eof = true;     // until the next bytes are loaded
}

// read one observation record in free form
read_status read_record(record_reader& rd, obs_record& rec) {
  if (rd.one_pass && read_line_record(rd, rec)) return read_status::record;
  rec.code_cols = 0;  // the writer converts the values
  int nval = 0;
  bool comma_pending = false;
  for (;;) {
    int c = peek(rd);
    if (c == ch_error) return read_status::io_error;
    if (c == ch_stop) return read_status::interrupted;
    if (c == ch_eof) return read_status::end;  // also inside a record: it is not processed
    if (c == '\n' || is_blank(static_cast<char>(c))) {
      take(rd);
      continue;
    }
    const char* field = fields[nval].name;
    if (c == ',') {
      if (nval == 0 || comma_pending)
        return malformed(rd, rd.line, field, "is an empty value, which is not supported", ",", 1);
      comma_pending = true;
      take(rd);
      continue;
    }
    if (c == '/') return malformed(rd, rd.line, field, "ends the record early, which is not supported", "/", 1);

    // one value, up to the next separator
    long line = rd.line;
    if (nval == 0) rec.line = line;
    const char* t = rd.buf + rd.pos;
    size_t n = 0;
    bool too_long = false;
    size_t start = rd.pos;
    while (rd.pos < rd.len && !ends_value(rd.buf[rd.pos])) ++rd.pos;
    n = rd.pos - start;
    if (rd.pos == rd.len && !rd.eof) {
      // the value runs to the end of the buffer: gather it across refills
      too_long = n > record_reader::tok_cap;
      n = too_long ? record_reader::tok_cap : n;
      std::memcpy(rd.tok, rd.buf + start, n);
      for (;;) {
        c = peek(rd);
        if (c == ch_error) return read_status::io_error;
        if (c == ch_stop) return read_status::interrupted;
        if (c == ch_eof || ends_value(static_cast<char>(c))) break;
        if (n < record_reader::tok_cap)
          rd.tok[n++] = static_cast<char>(c);
        else
          too_long = true;
        ++rd.pos;
      }
      t = rd.tok;
    } else if (n > record_reader::tok_cap) {
      too_long = true;
    }
    if (t[0] == '\'' || t[0] == '"')
      return malformed(rd, line, field, "is a quoted text, which is not supported", t, n);
    if (is_repeat_count(t, n)) return malformed(rd, line, field, "is a repeat count, which is not supported", t, n);
    bool is_text = fields[nval].type == f_text4 || fields[nval].type == f_text3;
    if (too_long && !is_text)
      return malformed(rd, line, field, "is too long to be a number (more than 512 characters)", t, n);
    if (!store(rec, nval, t, n)) {
      const char* what =
          fields[nval].type == f_int ? "cannot be read as a signed 32-bit integer" : "cannot be read as a real number";
      return malformed(rd, line, field, what, t, n);
    }
    comma_pending = false;
    if (++nval < nfields) continue;

    // the rest of the fifteenth value's line is discarded
    for (;;) {
      c = peek(rd);
      if (c == ch_error) return read_status::io_error;
      if (c == ch_stop) return read_status::interrupted;
      if (c == ch_eof) return read_status::record;
      take(rd);
      if (c == '\n') return read_status::record;
    }
  }
}

}  // namespace vantry
