// The record reader: any bytes on standard input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "io/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz-reader", 0);
  static auto rd = std::make_unique<vantry::record_reader>();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  lseek(fd, 0, SEEK_SET);
  vantry::open_reader(*rd, fd);
  vantry::obs_record rec;
  size_t n = 0;
  while (vantry::read_record(*rd, rec) == vantry::read_status::record) {
    if (++n > size) std::abort();  // every record takes at least one byte
    if (rec.line < 1 || rec.line > rd->line) std::abort();
  }
  return 0;
}
