// Observation messages edited cell by cell, for a screened stream: a cell
// (one satellite's one signal) taken out, its pseudorange or its phase sent
// as invalid, its lock-time indicator lowered.  Every other field keeps the
// bits it came with.  MSM1 to MSM7 of any system and the legacy GPS
// messages 1001 to 1004 are edited; nothing else is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtcm {

// What becomes of one cell.
struct cell_edit {
  bool remove = false;     // taken out of the message
  bool no_range = false;   // its pseudorange sent as invalid
  bool no_phase = false;   // its phase sent as invalid
  int64_t lock_most = -1;  // ms: the lock time the indicator may say at most (-1: as sent)
};

// The edit of a cell: its system letter, satellite number, RINEX code
// ("1C"; for the legacy messages "1C" or "1W" and "2X", "2P" or "2W") and
// the least lock time its indicator says.
using cell_editor = cell_edit (*)(void* ctx, char sys, int sat, const char* code, uint32_t lock_least);

// The message edited into out (at least len bytes) and its new length; 0
// when the message is not an observation message that can be edited, or is
// too short for what its header says.  changed false: no cell was edited,
// out was not written, and the message goes out as it came.  A message left without a cell still goes out: its
// multiple-message bit tells the receiving end where the epoch ends.
size_t edit_observations(const uint8_t* msg, size_t len, cell_editor edit, void* ctx, uint8_t* out, bool& changed);

// A message as a frame: 0xD3, its length, the message, its CRC-24Q; the
// frame's length (len + 6).
size_t frame_message(const uint8_t* msg, size_t len, uint8_t* out);

// The greatest indicator of each kind whose lock time is at most ms.
uint32_t msm_lock_indicator(int64_t ms);
uint32_t msm7_lock_indicator(int64_t ms);
uint32_t legacy_lock_indicator(int64_t ms);

}  // namespace rtcm
