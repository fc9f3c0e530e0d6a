// The screened RINEX writer fed arbitrary bytes: by the first byte, as the
// accepted records of a small fixed file, as the observation file with
// fixed accepted records or screened in one pass, or as vantry's log;
// refused or written, never more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"
#include "screen.h"

namespace {

std::string scratch(const char* what) {
  std::string t = std::string("/tmp/fuzz-") + what + "XXXXXX";
  int fd = mkstemp(t.data());
  if (fd < 0) std::abort();
  close(fd);
  return t;
}

void put(const std::string& path, const void* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(p, 1, n, f) != n || std::fclose(f) != 0) std::abort();
}

std::string hl(const std::string& text, const char* label) {
  std::string t = text;
  t.resize(60, ' ');
  return t + label + "\n";
}

const std::string fixed_file = hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                               hl("FUZZ", "MARKER NAME") + hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") +
                               hl("", "END OF HEADER") +
                               "> 2026 12 18 00 00  0.0000000  0  1\n"
                               "G05  20000000.123   105100000.456 7  20000002.789    81900000.012 6\n"
                               "> 2026 12 18 00 00 30.0000000  0  1\n"
                               "G05  20000001.123   105100005.711    20000003.789    81900004.107\n";

const std::string fixed_accepted =
    "26 352      0 fuzz G12  5  19999865.0979  15945398.5436  20000000.1230  20000002.7890    1   0   0        1 0\n"
    "26 352     30 fuzz G12  5  19999866.0979  15945399.5436  20000001.1230  20000003.7890    1   0   0        2 0\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string file = scratch("obs"), accepted = scratch("acc"), log = scratch("log");
  if (size == 0) return 0;
  // by the first byte: the bytes as the accepted records, as the file
  // (screened by them, or by the filter in the process), or as the log
  int mode = data[0] % 4;
  put(file, mode == 1 || mode == 2 ? data + 1 : reinterpret_cast<const uint8_t*>(fixed_file.data()),
      mode == 1 || mode == 2 ? size - 1 : fixed_file.size());
  put(accepted, mode == 0 ? data + 1 : reinterpret_cast<const uint8_t*>(fixed_accepted.data()),
      mode == 0 ? size - 1 : fixed_accepted.size());
  put(log, data + 1, mode == 3 ? size - 1 : 0);
  rinex::converter conv;
  std::string err;
  stage::shared_options so;
  if (!stage::finish_options(so, err)) std::abort();
  conv.opt.systems = so.systems;
  rinex::screen_options o;
  if (mode == 2) {
    o.one_pass = true;
    o.interval = "30";
  } else {
    o.accepted = accepted;
    if (mode == 3) o.log = log;
  }
  o.out = "/dev/null";
  o.quiet = true;
  rinex::screen_file(conv, o, file);
  return 0;
}
