#include "io/reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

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
    {"iyy", f_int},     {"idoy", f_int},    {"isod", f_int},   {"sta", f_text4},
    {"code", f_text3},  {"iprn", f_int},    {"l1", f_real},    {"l2", f_real},
    {"p1", f_real},     {"p2", f_real},     {"iarc_in", f_int}, {"ipass1", f_int},
    {"ipass2", f_int},  {"ipass3", f_int},  {"ipass4", f_int},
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

read_status malformed(record_reader& rd, long line, const char* field, const char* what,
                      const char* t, size_t n) {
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
    case 0: return parse_int(t, n, rec.iyy);
    case 1: return parse_int(t, n, rec.idoy);
    case 2: return parse_int(t, n, rec.isod);
    case 3: put_text(rec.sta, 4, t, n); return true;
    case 4: put_text(rec.code, 3, t, n); return true;
    case 5: return parse_int(t, n, rec.iprn);
    case 6: return parse_real(t, n, rec.l1);
    case 7: return parse_real(t, n, rec.l2);
    case 8: return parse_real(t, n, rec.p1);
    case 9: return parse_real(t, n, rec.p2);
    case 10: return parse_int(t, n, rec.iarc_in);
    default: return parse_int(t, n, rec.ipass[k - 11]);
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
    uint64_t d = t << (64 - 8 * len);
    d = d * 10 + (d >> 8);
    constexpr uint64_t mask = 0x000000FF000000FFULL;
    constexpr uint64_t mul1 = 100 + (1000000ULL << 32);
    constexpr uint64_t mul2 = 1 + (10000ULL << 32);
    v = (((d & mask) * mul1) + (((d >> 16) & mask) * mul2)) >> 32;
    return len;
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
    if (p[0] == ' ' && !value_enders.is[static_cast<unsigned char>(p[1])]) {
      ++p;  // the usual single blank (p[1] is at most the line feed)
      return true;
    }
    const char* q = p;
    while (is_blank(*q)) ++q;
    if (*q == ',') {
      ++q;
      while (is_blank(*q)) ++q;
    }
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
    uint64_t a = 0;  // wraps beyond 19 digits, which are refused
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

  // Clinger's fast path: digits with at most one point, 19 digits at the
  // most, whose integer fits 2^53 and whose fraction has at most 22 digits,
  // is the quotient of two exact doubles, rounded once by the division:
  // the double nearest to the decimal, as the general converter gives it.
  [[gnu::always_inline]] bool real(double& v) {
    static constexpr double pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* s = p;
    // the usual phase or code in metres: eight digits, the point, up to
    // seven decimals (at most fifteen digits: the quotient as below)
    if (limit - p >= 17 && eight_digits(p) && p[8] == '.') {
      p += 9;
      uint64_t f;
      int len = short_run(f);
      if (len > 0 && ended_at(p + len)) {
        uint64_t m = eight_digit_value(s) * below_eight_digits[len] + f;
        p += len;
        v = static_cast<double>(m) / pow10[len];
        return true;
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
    if (static_cast<unsigned long>(nint + nfrac - 1) >= 19 || m > (1ULL << 53) || !ended()) {
      p = s;
      return false;
    }
    double q = static_cast<double>(m) / pow10[nfrac];
    v = neg ? -q : q;
    return true;
  }

  // a real that the fast path does not take: the general converter
  [[gnu::always_inline]] bool any_real(double& v) {
    if (real(v)) return true;
    const char* t = p;
    while (!ends_value(*p)) ++p;
    return parse_real(t, static_cast<size_t>(p - t), v);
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

// The common case, a whole record on one line already in the buffer, read
// in one pass over the line, numbers converted as they are scanned.  False,
// with nothing taken, for anything else: the general reader then goes over
// the same bytes and says what is wrong.
bool read_line_record(record_reader& rd, obs_record& rec) {
  const char* p = rd.buf + rd.pos;
  while (is_blank(*p)) ++p;
  if (*p == '\n') return false;  // a blank line, or the end of what was read
  line_cursor c{p, rd.buf + record_reader::buf_cap};
  bool ok = c.integer(rec.iyy) && c.separator() && c.integer(rec.idoy) && c.separator() &&
            c.integer(rec.isod) && c.separator() && c.text(rec.sta, 4) && c.separator() &&
            c.text(rec.code, 3) && c.separator() && c.integer(rec.iprn) && c.separator() &&
            c.any_real(rec.l1) && c.separator() && c.any_real(rec.l2) && c.separator() &&
            c.any_real(rec.p1) && c.separator() && c.any_real(rec.p2) && c.separator() &&
            c.integer(rec.iarc_in) && c.separator() && c.integer(rec.ipass[0]) && c.separator() &&
            c.integer(rec.ipass[1]) && c.separator() && c.integer(rec.ipass[2]) && c.separator() &&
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
    if (c == '/')
      return malformed(rd, rd.line, field, "ends the record early, which is not supported", "/", 1);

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
        if (n < record_reader::tok_cap) rd.tok[n++] = static_cast<char>(c);
        else too_long = true;
        ++rd.pos;
      }
      t = rd.tok;
    } else if (n > record_reader::tok_cap) {
      too_long = true;
    }
    if (t[0] == '\'' || t[0] == '"')
      return malformed(rd, line, field, "is a quoted text, which is not supported", t, n);
    if (is_repeat_count(t, n))
      return malformed(rd, line, field, "is a repeat count, which is not supported", t, n);
    bool is_text = fields[nval].type == f_text4 || fields[nval].type == f_text3;
    if (too_long && !is_text)
      return malformed(rd, line, field, "is too long to be a number (more than 512 characters)",
                       t, n);
    if (!store(rec, nval, t, n)) {
      const char* what = fields[nval].type == f_int
                             ? "cannot be read as a signed 32-bit integer"
                             : "cannot be read as a real number";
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
