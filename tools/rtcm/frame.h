// RTCM 3 frames: the byte 0xD3, 6 reserved bits, a 10-bit length N, N bytes
// of message and a 24-bit CRC (CRC-24Q) over header and message.  Bytes
// arrive in pieces of any size; a frame that fails its check is counted and
// the search for the next one resumes at the byte after its 0xD3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtcm {

constexpr size_t max_message = 1023;  // the 10-bit length
constexpr size_t max_frame = 3 + max_message + 3;

// CRC-24Q (polynomial 0x1864CFB, initial value 0) of n bytes.
uint32_t crc24q(const uint8_t* p, size_t n);

struct framer {
  uint8_t buf[4 * max_frame];
  size_t n = 0;            // bytes held
  size_t start = 0;        // where the search goes on
  long frames = 0;         // frames that passed their check
  long crc_failures = 0;   // what looks like a frame (reserved bits 0, a message number of RTCM 3) but fails
  long skipped_bytes = 0;  // bytes outside any frame
};

// Take bytes in; returns how many were taken (all, unless the buffer is
// full: call next_frame until it has nothing, then feed the rest).
size_t feed(framer& f, const uint8_t* p, size_t n);

// The next whole message that passed its check, or false when the held
// bytes hold none yet.  The message stays valid until the next call.  At
// the end of the input (at_end), a frame the input ends inside is no frame,
// and the search goes on after its first byte.
bool next_frame(framer& f, const uint8_t*& msg, size_t& len, bool at_end = false);

// Forget a partial frame (the connection it came from is gone).
void reset(framer& f);

}  // namespace rtcm
