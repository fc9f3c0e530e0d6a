// The RINEX converter fed arbitrary bytes as a file.
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int out = open("/dev/null", O_WRONLY);
  static auto e = std::make_unique<rinex::epoch_data>();
  rinex::converter conv;
  conv.opt.systems = rinex::default_systems();
  conv.out_fd = out;
  auto r = std::make_unique<rinex::reader>();
  std::string err;
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x9d) {  // Unix compress
    if (!rinex::expand_lzw(data, size, r->src.expanded, err)) return 0;
    rinex::open_memory(r->src, r->src.expanded.data(), r->src.expanded.size(), "fuzz");
  } else {
    rinex::open_memory(r->src, reinterpret_cast<const char*>(data), size, "fuzz");
  }
  if (rinex::read_header(*r) && rinex::begin_file(conv, *r, "fuzz"))
    while (rinex::read_epoch(*r, *e) == 1) rinex::convert_epoch(conv, *e);
  rinex::flush_records(conv);
  return 0;
}
