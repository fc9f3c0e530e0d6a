// Fields of an RTCM 3 message: unsigned and two's-complement integers of up
// to 64 bits, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rtcm {

struct bit_reader {
  const uint8_t* p;
  size_t nbits;       // bits in the message
  size_t pos = 0;     // the next bit
  bool over = false;  // a field ran past the end of the message

  bit_reader(const uint8_t* msg, size_t len) : p(msg), nbits(len * 8) {}

  // n from 0 to 32
  [[gnu::always_inline]] uint64_t u(int n) {
    if (pos + static_cast<size_t>(n) > nbits) {
      over = true;
      pos = nbits;
      return 0;
    }
    if (n == 0) return 0;
    uint64_t v = at(pos, n);
    pos += static_cast<size_t>(n);
    return v;
  }

  // A field of n bits (1 to 32) at a bit, which the caller has checked to
  // lie within the message; the reading position stays where it is.
  [[gnu::always_inline]] uint64_t at(size_t bit, int n) const {
    size_t byte = bit >> 3, len = nbits / 8;
    uint64_t w = 0;
    if (byte + 8 <= len) {  // eight bytes at once, most significant first
      std::memcpy(&w, p + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      for (size_t i = 0; byte + i < len && i < 8; ++i) w |= uint64_t{p[byte + i]} << (56 - 8 * i);
    }
    return (w << (bit & 7)) >> (64 - n);
  }

  [[gnu::always_inline]] int64_t signed_at(size_t bit, int n) const {
    uint64_t v = at(bit, n);
    return static_cast<int64_t>(v) - static_cast<int64_t>(((v >> (n - 1)) & 1) << n);
  }

  // n from 33 to 64
  uint64_t u64(int n) {
    uint64_t hi = u(n - 32);
    return (hi << 32) | u(32);
  }

  [[gnu::always_inline]] int64_t s(int n) {
    uint64_t v = u(n);
    if (n < 64 && (v >> (n - 1)) & 1) return static_cast<int64_t>(v) - (static_cast<int64_t>(1) << n);
    return static_cast<int64_t>(v);
  }

  void skip(int n) {
    if (pos + static_cast<size_t>(n) > nbits) {
      over = true;
      pos = nbits;
    } else {
      pos += static_cast<size_t>(n);
    }
  }
};

}  // namespace rtcm
