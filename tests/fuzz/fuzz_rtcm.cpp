// The RTCM 3 framer, the message decoder and the epoch assembly fed
// arbitrary bytes, in pieces whose size the first byte chooses.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "frame.h"
#include "stream.h"

// The stream, framer and message buffer outlive a call, so the stream and the framer are set to
// fresh values before each input. Byte 0 sets options as well as the piece size: 0x41 gives pieces
// of 2 bytes, lock_tag on and decimate 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int out_fd = open("/dev/null", O_WRONLY);
  static auto st = std::make_unique<rtcm::stream_state>();
  static auto fr = std::make_unique<rtcm::framer>();
  static auto msg = std::make_unique<rtcm::obs_message>();
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  rtcm::stream_options opt;
  std::string err;
  stage::choose_systems("G,E,J,C", opt.systems, err);
  opt.lock_tag = data[0] & 1;
  opt.decimate = (data[0] >> 6) & 3;
  *st = rtcm::stream_state{};
  rtcm::start_stream(*st, opt, {"fuzz", "fuzE", "fuzJ", "fuzC"});
  st->date_noon = 1200000000000;
  *fr = rtcm::framer{};
  stage::record_writer out;
  out.fd = out_fd;
  out.decimals = 6;
  const uint8_t* m;
  size_t len;
  for (size_t at = 1; at < size;) {
    size_t end = std::min(size, at + piece);
    while (at < end) {
      at += rtcm::feed(*fr, data + at, end - at);
      // Ready frames are drained before more bytes go in, since feed may take fewer than it is
      // offered. The last argument turns true once the whole input has been fed.
      while (rtcm::next_frame(*fr, m, len, at == size))
        rtcm::take_message(*st, rtcm::decode_message(m, len, *msg, st->wanted), *msg, out, 0);
    }
  }
  rtcm::end_stream(*st, out);
  stage::flush_records(out);
  return 0;
}
