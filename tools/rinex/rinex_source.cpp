/*
 * Hands out the lines of a RINEX file from a descriptor, expanding gzip, bzip2 or Unix compress
 * data on the way. Opening reads the first bytes and picks the decoder; next_line then pulls data
 * through refill and expand, and the decoders here draw their input from read_raw. The line_source
 * carries two windows between calls, raw for bytes as read and buf for expanded text, each with a
 * position and a length. Opening also sizes both buffers, so it must succeed before next_line is
 * called. A false result from next_line means the end or a failure, and src.error tells which.
 */
#include "rinex_source.h"

#include <bzlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace rinex {

constexpr size_t raw_cap = 1 << 18;   // compressed bytes read at a time
constexpr size_t buf_cap = 1 << 20;   // expanded bytes held at a time
constexpr size_t line_max = 1 << 16;  // no RINEX line comes near this

// The two flags record which stream was really started, so the destructor ends only that one.
struct library_state {
  z_stream z{};
  bz_stream bz{};
  bool z_open = false, bz_open = false;
  ~library_state() {
    if (z_open) inflateEnd(&z);
    if (bz_open) BZ2_bzDecompressEnd(&bz);
  }
};

line_source::~line_source() {
  delete lib;
  lzw_free(lzw);
  // Standard input and descriptors given straight to open_fd are not owned and stay open.
  if (own_fd && fd >= 0) ::close(fd);
}

namespace {

// Packings that cannot be read here, told by their first bytes, with the
// way to expand them.
struct refused_packing {
  const char* magic;
  // Given explicitly because a magic may contain a zero byte, where strlen would stop.
  size_t n;
  const char* name;
  const char* expand;
};

// The xz string is split after its first byte because the 7 that follows is a hex digit and would
// be taken into the \x escape.
constexpr refused_packing refused[] = {
    {"PK\x03\x04", 4, "a zip archive", "unzip FILE, or unzip -p FILE | vantry-rinex -"},
    {"PK\x05\x06", 4, "a zip archive", "unzip FILE"},
    {"\xfd"
     "7zXZ\0",
     6, "xz-compressed", "xz -d FILE, or xzcat FILE | vantry-rinex -"},
    {"\x28\xb5\x2f\xfd", 4, "zstd-compressed", "zstd -d FILE, or zstdcat FILE | vantry-rinex -"},
    {"7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive", "7z x FILE"},
    {"LZIP", 4, "lzip-compressed", "lzip -d FILE, or lzip -dc FILE | vantry-rinex -"},
};

bool starts_with(const line_source& src, const char* magic, size_t n) {
  // False also when fewer than n bytes are unread, so callers fetch them with want_raw first.
  return src.raw_len - src.raw_pos >= n && std::memcmp(src.raw.data() + src.raw_pos, magic, n) == 0;
}

bool data_error(line_source& src, const std::string& what) {
  src.error = what;
  src.io_error = false;
  return false;
}

// Bytes from the descriptor, waiting when it is non-blocking: the count, 0
// at the end of the file, -1 on a read error (src.error).
long read_some(line_source& src, void* dst, size_t cap) {
  for (;;) {
    ssize_t n = ::read(src.fd, dst, cap);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Waits without a time limit. The result of poll is not needed, since the next read reports
      // whatever happened.
      pollfd p{src.fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    src.error = std::string("cannot read: ") + std::strerror(errno);
    src.io_error = true;
    return -1;
  }
}

// at least n unused raw bytes when the file holds them
void want_raw(line_source& src, size_t n) {
  // A pipe may deliver two bytes and then four, hence the loop. It stops quietly at the end of the
  // file, leaving callers to look at src.error and at what is there.
  while (src.raw_len - src.raw_pos < n && read_raw(src)) {
  }
}

// Tell the packing from the first bytes and make its decoder.
bool sniff(line_source& src) {
  src.raw.resize(raw_cap);
  // next_line refills only while fewer than line_max bytes are unread, so more than buf_cap bytes
  // are free for each expansion.
  src.buf.resize(buf_cap + line_max);
  // Six bytes cover the longest magic tested below. They are not consumed, so the decoder sees the
  // file from its start.
  want_raw(src, 6);
  if (!src.error.empty()) return false;
  for (const refused_packing& r : refused)
    if (starts_with(src, r.magic, r.n))
      return data_error(src, std::string(r.name) + " file, which vantry-rinex does not expand: " + r.expand);
  if (starts_with(src, "\x1f\x8b", 2)) {
    src.kind = packing::gzip;
    src.lib = new library_state;
    // Adding 16 to the window bits makes zlib expect a gzip header and check the trailer.
    src.lib->z_open = inflateInit2(&src.lib->z, 16 + MAX_WBITS) == Z_OK;
    if (!src.lib->z_open) {
      src.io_error = true;
      return src.error = "cannot start the gzip decoder", false;
    }
    src.member_open = true;
  } else if (starts_with(src, "\x1f\x9d", 2)) {
    src.kind = packing::unix_compress;
  } else if (starts_with(src, "BZh", 3)) {
    src.kind = packing::bzip2;
    src.lib = new library_state;
    src.lib->bz_open = BZ2_bzDecompressInit(&src.lib->bz, 0, 0) == BZ_OK;
    if (!src.lib->bz_open) {
      src.io_error = true;
      return src.error = "cannot start the bzip2 decoder", false;
    }
    src.member_open = true;
  }
  return true;
}

// Between two members of a gzip or bzip2 file: the end, or the next member.
// 1 when one opens, 0 at the end of the file, -1 on trailing bytes.
int next_member(line_source& src, const char* magic, const char* what) {
  want_raw(src, 3);
  if (!src.error.empty()) return -1;
  // Running out exactly between members is the regular end; even one stray byte after the last
  // member is an error.
  if (src.raw_pos == src.raw_len) return 0;
  if (!starts_with(src, magic, std::strlen(magic))) {
    data_error(src, std::string("compressed data fails its check: bytes after the last ") + what + " member are not " +
                        what + " data");
    return -1;
  }
  return 1;
}

long gunzip(line_source& src, char* dst, size_t cap) {
  z_stream& z = src.lib->z;
  z.next_out = reinterpret_cast<Bytef*>(dst);
  z.avail_out = static_cast<uInt>(cap);
  // Goes on until at least one byte comes out, because 0 is kept for the end of the file and
  // inflate may take in a header without producing anything.
  while (z.avail_out == cap) {
    if (!src.member_open) {
      int m = next_member(src, "\x1f\x8b", "gzip");
      if (m <= 0) return m;
      // The reset keeps next_out and avail_out, so output continues where it was.
      inflateReset(&z);
      src.member_open = true;
    }
    // Input that runs out inside an open member means a truncated file.
    if (src.raw_pos == src.raw_len && !read_raw(src)) {
      if (!src.error.empty()) return -1;
      data_error(src, "compressed data ends early");
      return -1;
    }
    // Set again on each round, since read_raw moves the unread bytes to the front of raw.
    z.next_in = src.raw.data() + src.raw_pos;
    z.avail_in = static_cast<uInt>(src.raw_len - src.raw_pos);
    int r = inflate(&z, Z_NO_FLUSH);
    // With raw_len 1000 and 200 bytes left over, raw_pos becomes 800, and next_member looks for
    // the next member from there.
    src.raw_pos = src.raw_len - z.avail_in;
    if (r == Z_STREAM_END) {
      // Z_BUF_ERROR only says that no progress was possible, so the loop goes round for more
      // input.
      src.member_open = false;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      data_error(src, std::string("compressed data fails its check (") + (z.msg ? z.msg : "corrupt gzip data") + ")");
      return -1;
    }
  }
  return static_cast<long>(cap - z.avail_out);
}

long bunzip(line_source& src, char* dst, size_t cap) {
  bz_stream& b = src.lib->bz;
  b.next_out = dst;
  b.avail_out = static_cast<unsigned>(cap);
  while (b.avail_out == cap) {
    if (!src.member_open) {
      int m = next_member(src, "BZh", "bzip2");
      if (m <= 0) return m;
      // bzlib has no reset, so the stream is ended and started anew. Clearing the struct also
      // wipes the output fields, which are set again below.
      BZ2_bzDecompressEnd(&b);
      b = bz_stream{};
      src.lib->bz_open = BZ2_bzDecompressInit(&b, 0, 0) == BZ_OK;
      if (!src.lib->bz_open) {
        src.io_error = true;
        src.error = "cannot start the bzip2 decoder";
        return -1;
      }
      b.next_out = dst;
      b.avail_out = static_cast<unsigned>(cap);
      src.member_open = true;
    }
    if (src.raw_pos == src.raw_len && !read_raw(src)) {
      if (!src.error.empty()) return -1;
      data_error(src, "compressed data ends early");
      return -1;
    }
    b.next_in = reinterpret_cast<char*>(src.raw.data() + src.raw_pos);
    b.avail_in = static_cast<unsigned>(src.raw_len - src.raw_pos);
    int r = BZ2_bzDecompress(&b);
    src.raw_pos = src.raw_len - b.avail_in;
    if (r == BZ_STREAM_END) {
      src.member_open = false;
    } else if (r != BZ_OK) {
      data_error(src, r == BZ_MEM_ERROR ? "cannot expand: out of memory"
                                        : "compressed data fails its check (corrupt bzip2 data)");
      // Has to follow data_error, which clears io_error: lack of memory is the system's failure,
      // not the file's.
      src.io_error = r == BZ_MEM_ERROR;
      return -1;
    }
  }
  return static_cast<long>(cap - b.avail_out);
}

long read_plain(line_source& src, char* dst, size_t cap) {
  if (src.raw_pos < src.raw_len) {  // the bytes read to tell the packing
    size_t k = std::min(cap, src.raw_len - src.raw_pos);
    std::memcpy(dst, src.raw.data() + src.raw_pos, k);
    src.raw_pos += k;
    return static_cast<long>(k);
  }
  // Once the sniffed bytes are used up, reads go straight into dst and bypass raw.
  return read_some(src, dst, cap);
}

// the next expanded bytes: the count, 0 at the end of the file, -1 on an error
long expand(line_source& src, char* dst, size_t cap) {
  switch (src.kind) {
    case packing::gzip:
      return gunzip(src, dst, cap);
    case packing::bzip2:
      return bunzip(src, dst, cap);
    case packing::unix_compress:
      return lzw_expand(src, dst, cap);
    default:
      return read_plain(src, dst, cap);
  }
}

// move the unread rest to the front and expand more after it
bool refill(line_source& src) {
  if (src.eof) return false;
  std::memmove(src.buf.data(), src.buf.data() + src.pos, src.len - src.pos);
  src.len -= src.pos;
  src.pos = 0;
  long got = expand(src, src.buf.data() + src.len, src.buf.size() - src.len);
  // Set for an error as well as for the end, so expand is not called again after either.
  if (got <= 0) src.eof = true;
  // src.line counts the lines already handed out, which places the damage roughly in the expanded
  // text.
  if (got < 0 && !src.io_error) src.error += " (after line " + std::to_string(src.line) + ")";
  if (got > 0) src.len += static_cast<size_t>(got);
  return got > 0;
}

}  // namespace

bool read_raw(line_source& src) {
  if (src.raw_eof) return false;
  // Makes room behind the unread bytes. Callers in this file come with fewer than six unread; with
  // raw full, read would be asked for 0 bytes and its answer taken for the end of the file.
  std::memmove(src.raw.data(), src.raw.data() + src.raw_pos, src.raw_len - src.raw_pos);
  src.raw_len -= src.raw_pos;
  src.raw_pos = 0;
  long n = read_some(src, src.raw.data() + src.raw_len, src.raw.size() - src.raw_len);
  if (n <= 0) {
    src.raw_eof = true;
    return false;
  }
  src.raw_len += static_cast<size_t>(n);
  return true;
}

bool open_fd(line_source& src, int fd, const std::string& name) {
  src.name = name;
  src.fd = fd;
  return sniff(src);
}

bool open_file(line_source& src, const std::string& path) {
  if (path == "-") return open_fd(src, 0, "standard input");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    src.name = path;
    src.io_error = true;
    return src.error = std::strerror(errno), false;
  }
  // Set before sniffing, so the destructor closes the descriptor even when open_fd fails.
  src.own_fd = true;
  return open_fd(src, fd, path);
}

// The view points into src.buf and holds only until the next call, which may move or overwrite the
// text.
bool next_line(line_source& src, std::string_view& out) {
  for (;;) {
    const char* b = src.buf.data() + src.pos;
    const void* nl = std::memchr(b, '\n', src.len - src.pos);
    // a line cut short by a decoding error is not handed out
    bool last = src.eof && src.error.empty() && src.pos < src.len;
    if (nl || last) {
      const char* e = nl ? static_cast<const char*>(nl) : src.buf.data() + src.len;
      size_t n = static_cast<size_t>(e - b);
      if (n > line_max) break;
      // Steps over the newline before the carriage return is dropped from n, so both are consumed.
      src.pos += n + (nl ? 1 : 0);
      if (n > 0 && b[n - 1] == '\r') --n;
      out = std::string_view(b, n);
      ++src.line;
      return true;
    }
    if (src.len - src.pos >= line_max) break;
    // At the end of the file with text still unread, the loop goes round once more and hands it
    // out as the last line.
    if (!refill(src) && src.pos == src.len) return false;
    // After a decoding error the cut line never counts as last, so without this exit the loop
    // would not end.
    if (src.eof && !src.error.empty() && !std::memchr(src.buf.data() + src.pos, '\n', src.len - src.pos)) return false;
  }
  char b[96];
  std::snprintf(b, sizeof b, "line %ld: a line longer than %zu characters", src.line + 1, line_max);
  data_error(src, b);
  return false;
}

}  // namespace rinex
