// The RINEX converter fed arbitrary bytes as a file: plain, or expanded by
// whichever decoder its first bytes choose.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "convert.h"

// Each input goes into one memory file that is kept across calls. It is cut to zero length first,
// so a short input never ends in the tail of a longer one, and rewound because pwrite does not
// move the offset that reading advanced. Epochs are read only once the header, the output names
// and the start of the file have all succeeded, and the flush runs either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int in = memfd_create("fuzz-rinex", 0);
  static int out = open("/dev/null", O_WRONLY);
  static auto e = std::make_unique<rinex::epoch_data>();
  if (ftruncate(in, 0) != 0 || pwrite(in, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  lseek(in, 0, SEEK_SET);
  rinex::converter conv;
  std::string err;
  stage::choose_systems("G,E,J,C", conv.opt.systems, err);
  conv.out.fd = out;
  auto r = std::make_unique<rinex::reader>();
  std::vector<std::string> names;
  if (rinex::open_fd(r->src, in, "fuzz") && rinex::read_header(*r) && rinex::file_names(conv, r->hdr, "fuzz", names) &&
      rinex::begin_file(conv, *r, "fuzz", names))
    while (rinex::read_epoch(*r, *e) == 1) rinex::convert_epoch(conv, *r, *e);
  stage::flush_records(conv.out);
  return 0;
}
