// The whole filter fed arbitrary bytes, with its log in a temporary directory.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "main/state.h"

namespace {

char fuzz_dir[] = "/tmp/vantry-fuzz-XXXXXX";

// the log's directory goes with the process
void remove_fuzz_dir() {
  std::string log = std::string(fuzz_dir) + "/vantry.log";
  unlink(log.c_str());
  rmdir(fuzz_dir);
}

std::string log_path() {
  if (!mkdtemp(fuzz_dir)) std::abort();
  std::atexit(remove_fuzz_dir);
  return std::string(fuzz_dir) + "/vantry.log";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int in = memfd_create("fuzz-in", 0);
  static int out = open("/dev/null", O_WRONLY);
  static std::string path = log_path();
  static auto s = std::make_unique<vantry::vantry_state>();
  // the first byte picks the interval, so the short window is reached too
  const char* args[] = {"30", "1", "-11", "0", "nan", "8640"};
  const char* arg = size > 0 ? args[data[0] % 6] : "30";
  vantry::run_config cfg;
  if (!vantry::read_config(arg, cfg)) std::abort();
  vantry::init_state(*s, cfg);
  s->out.fd = out;
  if (ftruncate(in, 0) != 0) std::abort();
  if (size > 1 && pwrite(in, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();
  lseek(in, 0, SEEK_SET);
  vantry::open_reader(s->reader, in);
  if (!vantry::open_log(s->log, path.c_str())) std::abort();
  int status = vantry::screen_stream(*s);
  bool log_ok = vantry::close_log(s->log);
  if (status == vantry::exit_io || !log_ok) std::abort();  // /dev/null and /tmp never refuse
  return 0;
}
