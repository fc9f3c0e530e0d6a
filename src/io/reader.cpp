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
  for (;;) {
    if (rd.stop && !wait_for_input(rd)) return ch_stop;
    ssize_t n = ::read(rd.fd, rd.buf, record_reader::buf_cap);
    if (n > 0) {
      rd.pos = 0;
      rd.len = static_cast<size_t>(n);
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

int32_t* int_field(obs_record& rec, int k) {
  switch (k) {
    case 0: return &rec.iyy;
    case 1: return &rec.idoy;
    case 2: return &rec.isod;
    case 5: return &rec.iprn;
    case 10: return &rec.iarc_in;
    default: return &rec.ipass[k - 11];
  }
}

double* real_field(obs_record& rec, int k) {
  switch (k) {
    case 6: return &rec.l1;
    case 7: return &rec.l2;
    case 8: return &rec.p1;
    default: return &rec.p2;
  }
}

// The common case, a whole record on one line already in the buffer, read
// in one pass over the line, numbers converted as they are scanned.  False,
// with nothing taken, for anything else: the general reader then goes over
// the same bytes and says what is wrong.
bool read_line_record(record_reader& rd, obs_record& rec) {
  const char* p = rd.buf + rd.pos;
  const char* end = rd.buf + rd.len;
  const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  if (!eol) return false;
  while (p < eol && is_blank(*p)) ++p;
  for (int k = 0; k < nfields; ++k) {
    if (k > 0) {  // a separator: blanks, or one comma with blanks around it
      const char* q = p;
      while (q < eol && is_blank(*q)) ++q;
      if (q < eol && *q == ',') {
        ++q;
        while (q < eol && is_blank(*q)) ++q;
      }
      if (q == p || q == eol || *q == ',' || *q == '/') return false;
      p = q;
    }
    if (p == eol) return false;
    const char* q;
    switch (fields[k].type) {
      case f_int:
        q = scan_int(p, eol, *int_field(rec, k));
        if (!q || (q < eol && !ends_value(*q)) || q - p > ptrdiff_t(number_max)) return false;
        p = q;
        break;
      case f_real:
        q = scan_decimal(p, eol, *real_field(rec, k));
        if (q && (q == eol || ends_value(*q))) {
          p = q;
        } else {
          const char* t = p;
          while (p < eol && !ends_value(*p)) ++p;
          if (!parse_real(t, static_cast<size_t>(p - t), *real_field(rec, k))) return false;
        }
        break;
      default: {
        const char* t = p;
        while (p < eol && !ends_value(*p)) ++p;
        size_t n = static_cast<size_t>(p - t);
        if (*t == '\'' || *t == '"' || is_repeat_count(t, n)) return false;
        put_text(k == 3 ? rec.sta : rec.code, k == 3 ? 4 : 3, t, n);
      }
    }
  }
  rec.line = rd.line;
  ++rd.line;
  rd.pos = static_cast<size_t>(eol + 1 - rd.buf);
  return true;
}

}  // namespace

void open_reader(record_reader& rd, int fd) {
  rd.fd = fd;
  rd.pos = rd.len = 0;
  rd.eof = false;
  rd.line = 1;
  rd.error[0] = '\0';
}

// read one observation record in free form
read_status read_record(record_reader& rd, obs_record& rec) {
  if (read_line_record(rd, rec)) return read_status::record;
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
