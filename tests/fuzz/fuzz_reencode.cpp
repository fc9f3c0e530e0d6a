// The observation-message editor fed arbitrary messages and edits: it never
// reads or writes past the message, never lengthens it, and what it edits
// decodes again as an observation message of the same number.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame.h"
#include "message.h"
#include "reencode.h"

namespace {

// Edits from the input's first byte and a hash of the cell.
rtcm::cell_edit choose(void* ctx, char sys, int sat, const char* code, uint32_t) {
  uint32_t h = *static_cast<const uint8_t*>(ctx) * 2654435761u ^ static_cast<uint32_t>(sys) * 40503u ^
               static_cast<uint32_t>(sat) * 97u ^ static_cast<uint32_t>(code[0]) << 8 ^ static_cast<uint32_t>(code[1]);
  h ^= h >> 13;
  rtcm::cell_edit e;
  e.remove = h % 5 == 0;
  e.no_phase = h % 7 == 0;
  e.no_range = h % 11 == 0;
  e.lock_most = h % 3 == 0 ? static_cast<int64_t>(h % 1000000) : -1;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 1 > rtcm::max_message) return 0;
  static auto msg = std::make_unique<rtcm::obs_message>();
  uint8_t seed = data[0];
  const uint8_t* m = data + 1;
  size_t len = size - 1;
  uint8_t out[rtcm::max_frame];
  bool changed = false;
  size_t n = rtcm::edit_observations(m, len, choose, &seed, out, changed);
  if (n == 0 || !changed) return 0;
  if (n > len) std::abort();
  rtcm::decoded before = rtcm::decode_message(m, len, *msg);
  int type = msg->type;
  rtcm::decoded after = rtcm::decode_message(out, n, *msg);
  if (msg->type != type) std::abort();
  if (before == rtcm::decoded::observations && after != rtcm::decoded::observations) std::abort();
  uint8_t frame[rtcm::max_frame];
  rtcm::frame_message(out, n, frame);
  return 0;
}
