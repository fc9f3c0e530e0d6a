// A stored checkpoint of arbitrary bytes, as the filter's state and as a
// network worker's: refused, or loaded into tables that a record then goes
// through without leaving them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/filter.h"
#include "resume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantry::filter_config cfg;
  cfg.interval = 30;
  static vantry::filter_ptr s = vantry::make_filter(cfg, {});
  vantry::reset_filter(*s);
  std::string why;
  std::vector<unsigned char> bytes(data, data + size);
  nats_stage::partition_progress p;
  nats_stage::load_partition(*s, p, bytes, nats_stage::partition_place{1, 0}, why);
  if (!vantry::load_filter(*s, data, size, why)) return 0;
  vantry::obs_record rec{};
  rec.iyy = 24, rec.idoy = 209, rec.isod = 30;
  std::memcpy(rec.sta, "abcd", 4);
  std::memcpy(rec.code, "G12", 3);
  rec.iprn = 5;
  rec.l1 = 21000000.0, rec.l2 = 21000001.0, rec.p1 = 21000000.5, rec.p2 = 21000001.5;
  vantry::screen_record(*s, rec);
  return 0;
}
