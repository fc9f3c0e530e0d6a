// The whole filter fed arbitrary bytes, with its log in a temporary directory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "main/filter.h"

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

// the lines to /dev/null and the events to the log file, as vantry's sinks
// would deliver them; neither ever refuses
bool line_out(void* ctx, const char* text, size_t n) {
  if (!vantry::write_fully(*static_cast<int*>(ctx), text, n)) std::abort();
  return true;
}
int log_fd = -1;
void event_out(void*, const char* text, size_t n) {
  if (!vantry::write_fully(log_fd, text, n)) std::abort();
}
void warning_out(void*, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int in = memfd_create("fuzz-in", 0);
  static int out = open("/dev/null", O_WRONLY);
  static std::string path = log_path();
  // the first byte picks the interval, so the short window is reached too
  const char* args[] = {"30", "1", "-11", "0", "nan", "8640"};
  const char* arg = size > 0 ? args[data[0] % 6] : "30";
  vantry::filter_config cfg;
  if (!vantry::interval_of_argument(arg, cfg.interval)) std::abort();
  cfg.confirm = size > 1 && (data[1] & 1) ? vantry::confirm_rule::persistent : vantry::confirm_rule::specified;
  static vantry::filter_ptr s = vantry::make_filter(cfg, vantry::filter_sinks{&out, line_out, event_out, warning_out});
  s = vantry::make_filter(cfg, vantry::filter_sinks{&out, line_out, event_out, warning_out});
  if (ftruncate(in, 0) != 0) std::abort();
  if (size > 1 && pwrite(in, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();
  lseek(in, 0, SEEK_SET);
  vantry::record_source_ptr rd = vantry::open_records(in);
  log_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log_fd < 0 || !rd) std::abort();
  vantry::obs_record rec;
  while (vantry::next_record(*rd, rec) == vantry::read_status::record) {
    vantry::verdict v = vantry::screen_record(*s, rec);
    if (v.kind == vantry::verdict_kind::stopped) {
      if (vantry::stopped_by_output(*s)) std::abort();  // /dev/null never refuses
      break;
    }
  }
  close(log_fd);
  return 0;
}
