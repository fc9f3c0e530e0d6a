// Text that goes into UTF-8 documents (the JSON lines, the page): station
// names are four bytes of whatever the input held, and a name cut inside a
// multi-byte character is not UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace report {

// The length of the well-formed UTF-8 character at s[i], 0 when the bytes
// there are not one (a stray continuation byte, a cut sequence, an
// over-long form, a surrogate, beyond U+10FFFF).
inline size_t utf8_length(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  unsigned c = byte(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return byte(1) >= lo && byte(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return byte(1) >= lo && byte(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace report
