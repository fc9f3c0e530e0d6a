// Unix compress (.Z), as the archives of many station networks still
// deliver Compact RINEX: LZW codes of 9 to 16 bits, least significant bit
// first, written in groups of eight codes.  A change of code width and a
// table clear (code 256 in block mode) skip the rest of the current group.
// The decoder works as a stream: it holds its table and one expanded
// string, never the file.
#include <cstdint>
#include <cstring>

#include "rinex_source.h"

namespace rinex {

constexpr uint32_t table_size = 1u << 16;

struct lzw_state {
  bool started = false;  // the three header bytes are read
  bool ended = false;    // no whole code is left
  int maxbits = 16;
  bool block = false;
  int bits = 9;
  uint32_t maxcode = 511, free_ent = 256, maxmax = table_size;
  int32_t oldcode = -1;
  uint8_t finchar = 0;
  uint64_t bitbuf = 0;
  int nbits = 0;
  int ingroup = 0;  // codes read in the current group of eight
  uint16_t prefix[table_size];
  uint8_t suffix[table_size];
  uint8_t stack[table_size];
  uint32_t sp = table_size;  // the expanded string not yet handed out: stack[sp..]
};

void lzw_free(lzw_state* s) { delete s; }

namespace {

// the next raw byte: 1, 0 at the end of the file, -1 on a read error
int next_byte(line_source& src, uint8_t& b) {
  if (src.raw_pos == src.raw_len && !read_raw(src)) return src.error.empty() ? 0 : -1;
  b = src.raw[src.raw_pos++];
  return 1;
}

// the next code of the current width: 1, 0 when no whole code is left, -1
int next_code(line_source& src, lzw_state& s, uint32_t& code) {
  while (s.nbits < s.bits) {
    uint8_t b;
    int got = next_byte(src, b);
    if (got <= 0) return got;
    s.bitbuf |= static_cast<uint64_t>(b) << s.nbits;
    s.nbits += 8;
  }
  code = static_cast<uint32_t>(s.bitbuf & ((1u << s.bits) - 1));
  s.bitbuf >>= s.bits;
  s.nbits -= s.bits;
  s.ingroup = (s.ingroup + 1) & 7;
  return 1;
}

// skip the rest of the current group of eight codes
int align(line_source& src, lzw_state& s) {
  uint32_t skipped;
  while (s.ingroup != 0) {
    int got = next_code(src, s, skipped);
    if (got <= 0) return got;
  }
  return 1;
}

int corrupt(line_source& src) {
  src.error = "compressed data fails its check (an LZW code out of place)";
  return -1;
}

bool read_header(line_source& src, lzw_state& s) {
  uint8_t h[3];
  for (uint8_t& b : h) {
    int got = next_byte(src, b);
    if (got < 0) return false;
    if (got == 0) return src.error = "compressed data ends early (in the header)", false;
  }
  int flags = h[2];
  s.maxbits = flags & 0x1f;
  s.block = flags & 0x80;
  if ((flags & 0x60) || s.maxbits < 9 || s.maxbits > 16)
    return src.error = "compressed data fails its check (an unknown compress header)", false;
  if (s.maxbits == 9) s.maxbits = 10;  // compress -b9 writes 10-bit codes all the same
  s.maxmax = 1u << s.maxbits;
  s.free_ent = s.block ? 257 : 256;
  s.started = true;
  return true;
}

// Expand one code into the stack; 1, 0 at the end, -1 on an error.
int expand_code(line_source& src, lzw_state& s) {
  if (s.free_ent > s.maxcode && s.bits < s.maxbits) {
    int got = align(src, s);
    if (got <= 0) return got;
    ++s.bits;
    s.maxcode = s.bits == s.maxbits ? s.maxmax : (1u << s.bits) - 1;
  }
  uint32_t code;
  int got = next_code(src, s, code);
  if (got <= 0) return got;
  if (s.oldcode < 0) {
    if (code > 255) return corrupt(src);
    s.oldcode = static_cast<int32_t>(code);
    s.finchar = static_cast<uint8_t>(code);
    s.stack[--s.sp] = s.finchar;
    return 1;
  }
  if (code == 256 && s.block) {
    got = align(src, s);
    if (got <= 0) return got;
    s.bits = 9;
    s.maxcode = 511;
    s.free_ent = 256;
    return 1;
  }
  uint32_t incode = code;
  uint32_t sp = table_size;
  if (code >= s.free_ent) {
    if (code > s.free_ent) return corrupt(src);
    s.stack[--sp] = s.finchar;
    code = static_cast<uint32_t>(s.oldcode);
  }
  while (code >= 256) {
    if (sp == 0) return corrupt(src);
    s.stack[--sp] = s.suffix[code];
    code = s.prefix[code];
  }
  if (sp == 0) return corrupt(src);
  s.finchar = static_cast<uint8_t>(code);
  s.stack[--sp] = s.finchar;
  if (s.free_ent < s.maxmax) {
    s.prefix[s.free_ent] = static_cast<uint16_t>(s.oldcode);
    s.suffix[s.free_ent] = s.finchar;
    ++s.free_ent;
  }
  s.oldcode = static_cast<int32_t>(incode);
  s.sp = sp;
  return 1;
}

}  // namespace

long lzw_expand(line_source& src, char* dst, size_t cap) {
  if (!src.lzw) src.lzw = new lzw_state;
  lzw_state& s = *src.lzw;
  if (!s.started && !read_header(src, s)) return -1;
  size_t n = 0;
  while (n < cap) {
    if (s.sp < table_size) {
      size_t k = table_size - s.sp;
      if (k > cap - n) k = cap - n;
      std::memcpy(dst + n, s.stack + s.sp, k);
      s.sp += static_cast<uint32_t>(k);
      n += k;
      continue;
    }
    if (s.ended) break;
    int got = expand_code(src, s);
    if (got < 0) return -1;
    if (got == 0) s.ended = true;
  }
  return static_cast<long>(n);
}

}  // namespace rinex
