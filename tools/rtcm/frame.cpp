#include "frame.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rtcm {

namespace {

// CRC-24Q computed as a 32-bit CRC with the polynomial shifted into the top
// 24 bits (the remainder of the message times x^32 by G(x) x^8 is the
// CRC-24Q times x^8), eight bytes a step through eight tables (slicing by
// eight): table k holds the CRC of a byte followed by k zero bytes.
constexpr uint32_t poly32 = 0x1864CFBu << 8;  // G(x) x^8 without its x^32

struct crc_tables {
  uint32_t t[8][256];
  constexpr crc_tables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ poly32 : c << 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
};

constexpr crc_tables tables;

// the 32-bit remainder c of what came before, carried on over n more bytes
uint32_t crc_tabled(uint32_t c, const uint8_t* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    c ^= (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    c = tables.t[7][c >> 24] ^ tables.t[6][(c >> 16) & 255] ^ tables.t[5][(c >> 8) & 255] ^ tables.t[4][c & 255] ^
        tables.t[3][p[4]] ^ tables.t[2][p[5]] ^ tables.t[1][p[6]] ^ tables.t[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = (c << 8) ^ tables.t[0][(c >> 24) ^ *p];
  return c;
}

#if defined(__x86_64__)
// x^n modulo G(x) x^8: what a coefficient n places up is worth in 32 bits
constexpr uint32_t x_power_mod(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ poly32 : r << 1;
  return r;
}

// Sixteen bytes a step by carry-less multiplication (folding): the bytes so
// far, a polynomial X of 128 bits congruent to them modulo G(x) x^8, move
// up by 128 bits for the next sixteen.  X x^128 is congruent to
// X_hi (x^192 mod G x^8) + X_lo (x^128 mod G x^8), two products of 64 by 32
// bits, to which the next block is added.  X's sixteen bytes then go
// through the tables (their remainder is that of the bytes they stand for),
// and the bytes left after the last whole block follow.
[[gnu::target("pclmul,ssse3")]] uint32_t crc_folded(const uint8_t* p, size_t n) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);  // first byte highest
  const __m128i k = _mm_set_epi64x(static_cast<long long>(x_power_mod(128)), static_cast<long long>(x_power_mod(192)));
  __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
  size_t i = 16;
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), reverse);
    x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_clmulepi64_si128(x, k, 0x10)), b);
  }
  uint8_t t[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_shuffle_epi8(x, reverse));
  return crc_tabled(crc_tabled(0, t, 16), p + i, n - i);
}

bool have_clmul() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"));
  return have;
}
#endif

}  // namespace

uint32_t crc24q(const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 32 && have_clmul()) return crc_folded(p, n) >> 8;
#endif
  return crc_tabled(0, p, n) >> 8;
}

void reset(framer& f) {
  f.skipped_bytes += static_cast<long>(f.n - f.start);
  f.n = f.start = 0;
}

size_t feed(framer& f, const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  if (f.start > 0) {  // make room: drop what was searched past
    std::memmove(f.buf, f.buf + f.start, f.n - f.start);
    f.n -= f.start;
    f.start = 0;
  }
  size_t k = sizeof f.buf - f.n;
  if (k > n) k = n;
  std::memcpy(f.buf + f.n, p, k);
  f.n += k;
  return k;
}

bool next_frame(framer& f, const uint8_t*& msg, size_t& len, bool at_end) {
  for (;;) {
    const uint8_t* b = f.buf + f.start;
    size_t held = f.n - f.start;
    const void* d3 = std::memchr(b, 0xD3, held);
    if (!d3) {
      f.skipped_bytes += static_cast<long>(held);
      f.start = f.n;
      return false;
    }
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(d3) - b);
    f.skipped_bytes += static_cast<long>(at);
    f.start += at;
    b += at;
    held -= at;
    size_t n = held >= 3 ? (static_cast<size_t>(b[1] & 0x03) << 8) | b[2] : 0;
    bool whole = held >= 3 && held >= n + 6;
    if (!whole && !at_end) return false;
    // a frame the input ends inside is none; the reserved bits are left to
    // the check, which covers them
    bool frame = whole;
    if (frame) {
      uint32_t want = (static_cast<uint32_t>(b[3 + n]) << 16) | (static_cast<uint32_t>(b[4 + n]) << 8) | b[5 + n];
      if (crc24q(b, 3 + n) != want) {
        // A damaged frame, or a 0xD3 in other data (a receiver log with UBX
        // or NMEA between the frames): only what looks like a frame, its
        // reserved bits 0 and a message number RTCM 3 has, counts as one.
        int type = n >= 2 ? (b[3] << 4) | (b[4] >> 4) : 0;
        bool looks = (b[1] & 0xFC) == 0 && ((type >= 1001 && type <= 1300) || type >= 4001);
        if (looks) ++f.crc_failures;
        frame = false;
      }
    }
    if (!frame) {  // look again from the byte after this 0xD3
      ++f.start;
      ++f.skipped_bytes;
      continue;
    }
    ++f.frames;
    msg = b + 3;
    len = n;
    f.start += n + 6;
    return true;
  }
}

}  // namespace rtcm
