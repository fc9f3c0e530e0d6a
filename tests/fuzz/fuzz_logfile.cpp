// The report's reader of vantry's event log fed arbitrary lines, each read
// by itself and all of them into a report that is then settled.
#include <cstdint>
#include <memory>
#include <string>

#include "logfile.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = std::make_unique<report::run>();
  const char* p = reinterpret_cast<const char*>(data);
  size_t from = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && p[i] != '\n') continue;
    std::string line(p + from, i - from);
    report::log_line one;
    report::parse_line(line, one);
    report::take_log_line(*r, line);
    from = i + 1;
  }
  report::settle(*r, true);
  return 0;
}
