#include "source.h"

#include <cerrno>
#include <cstring>

namespace rinex {

constexpr size_t buf_cap = 1 << 20;     // bytes read at a time
constexpr size_t line_max = 1 << 16;   // no RINEX line comes near this

line_source::~line_source() {
  if (gz) gzclose(gz);
}

bool open_file(line_source& src, const std::string& path) {
  src.name = path;
  src.gz = gzopen(path.c_str(), "rb");
  if (!src.gz) {
    src.error = std::strerror(errno ? errno : ENOMEM);
    return false;
  }
  gzbuffer(src.gz, 1 << 17);
  src.buf.resize(buf_cap + line_max);
  return true;
}

void open_memory(line_source& src, const char* data, size_t n, const std::string& name) {
  src.name = name;
  src.mem = data;
  src.mem_len = n;
  src.buf.resize(buf_cap + line_max);
}

namespace {

// move the unread rest to the front and read more after it
bool refill(line_source& src) {
  if (src.eof) return false;
  std::memmove(src.buf.data(), src.buf.data() + src.pos, src.len - src.pos);
  src.len -= src.pos;
  src.pos = 0;
  size_t room = src.buf.size() - src.len;
  long got;
  if (src.gz) {
    int n = gzread(src.gz, src.buf.data() + src.len, static_cast<unsigned>(room));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(src.gz, &code);
      src.error = code == Z_ERRNO ? std::strerror(errno) : msg;
      src.eof = true;
      return false;
    }
    got = n;
  } else {
    size_t n = std::min(room, src.mem_len - src.mem_pos);
    std::memcpy(src.buf.data() + src.len, src.mem + src.mem_pos, n);
    src.mem_pos += n;
    got = static_cast<long>(n);
  }
  if (got == 0) src.eof = true;
  src.len += static_cast<size_t>(got);
  return got > 0;
}

}  // namespace

bool next_line(line_source& src, std::string_view& out) {
  for (;;) {
    const char* b = src.buf.data() + src.pos;
    const void* nl = std::memchr(b, '\n', src.len - src.pos);
    if (nl || (src.eof && src.pos < src.len)) {
      const char* e = nl ? static_cast<const char*>(nl) : src.buf.data() + src.len;
      size_t n = static_cast<size_t>(e - b);
      src.pos += n + (nl ? 1 : 0);
      if (n > 0 && b[n - 1] == '\r') --n;
      out = std::string_view(b, n);
      ++src.line;
      return true;
    }
    if (src.len - src.pos >= line_max) {
      src.error = "a line longer than 65536 characters";
      return false;
    }
    if (!refill(src) && src.pos == src.len) return false;
  }
}

}  // namespace rinex
