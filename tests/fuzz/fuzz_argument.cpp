// The command-line argument: any bytes, read as the interval.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string arg(reinterpret_cast<const char*>(data), size);
  arg = arg.substr(0, arg.find('\0'));  // a command-line argument holds no NUL
  vantry::run_config cfg;
  if (vantry::read_config(arg.c_str(), cfg)) {
    bool short_mode = cfg.interval < -10;
    if (cfg.nwin != (short_mode ? 4 : 8) || cfg.ndeg != (short_mode ? 1 : 2)) std::abort();
  }
  return 0;
}
