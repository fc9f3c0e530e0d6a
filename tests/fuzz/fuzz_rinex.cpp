// The RINEX converter fed arbitrary bytes as a file: plain, or expanded by
// whichever decoder its first bytes choose.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int in = memfd_create("fuzz-rinex", 0);
  static int out = open("/dev/null", O_WRONLY);
  static auto e = std::make_unique<rinex::epoch_data>();
  if (ftruncate(in, 0) != 0 || pwrite(in, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  lseek(in, 0, SEEK_SET);
  rinex::converter conv;
  conv.opt.systems = rinex::default_systems();
  conv.out_fd = out;
  auto r = std::make_unique<rinex::reader>();
  if (rinex::open_fd(r->src, in, "fuzz") && rinex::read_header(*r) &&
      rinex::begin_file(conv, *r, "fuzz"))
    while (rinex::read_epoch(*r, *e) == 1) rinex::convert_epoch(conv, *e);
  rinex::flush_records(conv);
  return 0;
}
