/*
 * Hands out the lines of a RINEX file one at a time from a sliding buffer. open_file() looks at
 * the first two bytes: a Unix-compress file is expanded whole into memory and read from there,
 * anything else is read through zlib, which passes uncompressed data on unchanged. next_line()
 * cuts lines from the buffer and calls refill() when no complete line is left in it. A source is
 * opened once, as opening does not reset the position, the end flag or the line number.
 */
#include "source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace rinex {

constexpr size_t buf_cap = 1 << 20;     // bytes read at a time
constexpr size_t line_max = 1 << 16;   // no RINEX line comes near this

// Only the zlib handle is closed here; memory given to open_memory() stays its owner's.
line_source::~line_source() {
  if (gz) gzclose(gz);
}

// Unix compress: LZW codes of 9 to 16 bits, least significant bit first,
// written in groups of eight codes; a change of code width and a table
// clear (code 256 in block mode) skip the rest of the current group.
bool expand_lzw(const unsigned char* in, size_t n, std::vector<char>& out, std::string& err) {
  if (n < 3 || in[0] != 0x1f || in[1] != 0x9d) return err = "not a compressed (.Z) file", false;
  int flags = in[2];
  int maxbits = flags & 0x1f;
  bool block = flags & 0x80;
  // A flag byte of 0x90 means codes of up to 16 bits (0x90 & 0x1f) in block mode (0x80); the two
  // bits of 0x60 have to be clear.
  if ((flags & 0x60) || maxbits < 9 || maxbits > 16) return err = "unknown compress header", false;
  if (maxbits == 9) maxbits = 10;  // compress -b9 writes 10-bit codes all the same
  std::vector<uint16_t> prefix(1 << 16);
  std::vector<uint8_t> suffix(1 << 16), stack(1 << 16);
  const unsigned char* p = in + 3;
  const uint64_t nbytes = n - 3, total = nbytes * 8;
  uint64_t pos = 0, group = 0;
  int bits = 9;
  uint32_t maxcode = 511, free_ent = block ? 257 : 256;
  const uint32_t maxmax = 1u << maxbits;
  int32_t oldcode = -1;
  uint8_t finchar = 0;
  // Moves pos to the end of the current group of eight codes. At 9 bits a group is 72 bits, so 90
  // bits used become (90 + 71) / 72 * 72 = 144. It runs before bits is changed, because the
  // group's size depends on the old width.
  auto align = [&] {
    uint64_t g = static_cast<uint64_t>(bits) * 8;
    pos = group + (pos - group + g - 1) / g * g;
    group = pos;
  };
  for (;;) {
    if (free_ent > maxcode && bits < maxbits) {
      align();
      ++bits;
      maxcode = bits == maxbits ? maxmax : (1u << bits) - 1;
    }
    if (pos + static_cast<uint64_t>(bits) > total) break;
    size_t b = static_cast<size_t>(pos >> 3);
    // A code of 16 bits starting at bit 7 of a byte reaches bit 22, so three bytes are enough;
    // those past the end count as zero.
    uint32_t v = p[b] | (b + 1 < nbytes ? p[b + 1] << 8 : 0) | (b + 2 < nbytes ? p[b + 2] << 16 : 0);
    uint32_t code = (v >> (pos & 7)) & ((1u << bits) - 1);
    pos += static_cast<uint64_t>(bits);
    if (oldcode < 0) {
      if (code > 255) return err = "corrupt compressed data", false;
      oldcode = static_cast<int32_t>(code);
      finchar = static_cast<uint8_t>(code);
      out.push_back(static_cast<char>(finchar));
      continue;
    }
    if (code == 256 && block) {
      align();
      bits = 9;
      maxcode = 511;
      // The code after a clear still adds an entry, made from the oldcode kept across it. Starting
      // at 256 puts that entry into the clear code's own slot, which block mode never looks up,
      // and the next one lands at 257.
      free_ent = 256;
      continue;
    }
    uint32_t incode = code;
    size_t sp = stack.size();
    // A code equal to free_ent names the entry this step is about to add: the previous string
    // followed by its own first byte. After "ab" it stands for "aba". The stack fills from its
    // end, so that last byte goes on first.
    if (code >= free_ent) {
      if (code > free_ent) return err = "corrupt compressed data", false;
      stack[--sp] = finchar;
      code = static_cast<uint32_t>(oldcode);
    }
    while (code >= 256) {
      if (sp == 0) return err = "corrupt compressed data", false;
      stack[--sp] = suffix[code];
      code = prefix[code];
    }
    if (sp == 0) return err = "corrupt compressed data", false;
    finchar = static_cast<uint8_t>(code);
    stack[--sp] = finchar;
    out.insert(out.end(), stack.begin() + static_cast<long>(sp), stack.end());
    if (free_ent < maxmax) {
      prefix[free_ent] = static_cast<uint16_t>(oldcode);
      suffix[free_ent] = finchar;
      ++free_ent;
    }
    oldcode = static_cast<int32_t>(incode);
  }
  return true;
}

bool open_file(line_source& src, const std::string& path) {
  src.name = path;
  {
    // a Unix-compress file is expanded whole; gzip and plain go through zlib
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return src.error = std::strerror(errno), false;
    unsigned char magic[2] = {0, 0};
    size_t got = std::fread(magic, 1, 2, f);
    if (got == 2 && magic[0] == 0x1f && magic[1] == 0x9d) {
      std::vector<unsigned char> raw;
      unsigned char b[1 << 16];
      raw.assign(magic, magic + 2);
      size_t k;
      while ((k = std::fread(b, 1, sizeof b, f)) > 0) raw.insert(raw.end(), b, b + k);
      bool bad = std::ferror(f);
      std::fclose(f);
      if (bad) return src.error = std::strerror(errno), false;
      if (!expand_lzw(raw.data(), raw.size(), src.expanded, src.error)) return false;
      // The source keeps a pointer, not a copy, so src.expanded must stay unchanged while lines
      // are read.
      open_memory(src, src.expanded.data(), src.expanded.size(), path);
      return true;
    }
    std::fclose(f);
  }
  src.gz = gzopen(path.c_str(), "rb");
  if (!src.gz) {
    // gzopen can fail for lack of memory without setting errno.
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
  // next_line() calls only with fewer than line_max bytes unread, so room exceeds buf_cap and a
  // read of 0 bytes means the end, not a full buffer.
  size_t room = src.buf.size() - src.len;
  long got;
  if (src.gz) {
    int n = gzread(src.gz, src.buf.data() + src.len, static_cast<unsigned>(room));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(src.gz, &code);
      // Z_ERRNO says the failure was the system's, and its reason is then in errno.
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
      // The view points into src.buf and holds only until the next call, which may move the bytes.
      out = std::string_view(b, n);
      ++src.line;
      return true;
    }
    if (src.len - src.pos >= line_max) {
      src.error = "a line longer than 65536 characters";
      return false;
    }
    // At the end of the data an unread rest without a newline sends the loop round once more, and
    // it is returned as the last line.
    if (!refill(src) && src.pos == src.len) return false;
  }
}

}  // namespace rinex
