// A stored checkpoint of arbitrary bytes, as the filter's state and as a
// network worker's: refused, or loaded into tables that a record then goes
// through without leaving them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/checkpoint.h"
#include "io/eventlog.h"
#include "main/config.h"
#include "main/state.h"
#include "resume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto s = [] {
    auto made = std::make_unique<vantry::vantry_state>();
    if (!vantry::open_log(made->log, "/dev/null")) std::abort();
    return made;
  }();
  vantry::run_config cfg;
  vantry::read_config("30", cfg);
  vantry::init_state(*s, cfg);
  std::string why;
  std::vector<unsigned char> bytes(data, data + size);
  nats_stage::partition_progress p;
  nats_stage::load_partition(*s, p, bytes, nats_stage::partition_place{1, 0}, why);
  if (!vantry::load_state(*s, data, size, why)) return 0;
  s->out.fd = -1;
  s->out.batch = true;
  vantry::obs_record rec{};
  rec.iyy = 24, rec.idoy = 209, rec.isod = 30;
  std::memcpy(rec.sta, "abcd", 4);
  std::memcpy(rec.code, "G12", 3);
  rec.iprn = 5;
  rec.l1 = 21000000.0, rec.l2 = 21000001.0, rec.p1 = 21000000.5, rec.p2 = 21000001.5;
  char err[256];
  vantry::process_record(*s, rec, err, sizeof err);
  s->out.n = 0;  // the line stays unwritten
  vantry::log_writeout(s->log);
  return 0;
}
