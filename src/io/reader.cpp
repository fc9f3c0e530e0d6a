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

// the next input character without taking it; reads more only when the
// buffer is used up, and then takes whatever the descriptor has
int peek(record_reader& rd) {
  if (rd.pos < rd.len) return static_cast<unsigned char>(rd.buf[rd.pos]);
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
    if (errno != EINTR) {
      std::snprintf(rd.error, sizeof rd.error, "cannot read standard input: %s", std::strerror(errno));
      return ch_error;
    }
  }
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
    size_t n = 0;
    bool too_long = false;
    for (;;) {
      c = peek(rd);
      if (c == ch_error) return read_status::io_error;
      if (c == ch_stop) return read_status::interrupted;
      if (c == ch_eof || ends_value(static_cast<char>(c))) break;
      if (n < record_reader::tok_cap) rd.tok[n++] = static_cast<char>(c);
      else too_long = true;
      ++rd.pos;
    }
    if (rd.tok[0] == '\'' || rd.tok[0] == '"')
      return malformed(rd, line, field, "is a quoted text, which is not supported", rd.tok, n);
    if (is_repeat_count(rd.tok, n))
      return malformed(rd, line, field, "is a repeat count, which is not supported", rd.tok, n);
    bool is_text = fields[nval].type == f_text4 || fields[nval].type == f_text3;
    if (too_long && !is_text)
      return malformed(rd, line, field, "is too long to be a number", rd.tok, n);
    if (!store(rec, nval, rd.tok, n)) {
      const char* what = fields[nval].type == f_int
                             ? "cannot be read as a signed 32-bit integer"
                             : "cannot be read as a real number";
      return malformed(rd, line, field, what, rd.tok, n);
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
