// What the public contract offers beside the filter: the record reader,
// the field readers, and the small helpers of the programs around it.
#include <cstdlib>
#include <new>

#include "io/fdwrite.h"
#include "io/freeform.h"
#include "io/reader.h"
#include "main/filter.h"

namespace vantry {

struct record_source {
  record_reader rd;
};

static_assert(record_memory_cap == record_reader::buf_cap);

void record_source_release::operator()(record_source* s) const { delete s; }

record_source_ptr open_records(int fd, const record_source_options& opt) {
  record_source_ptr s(new (std::nothrow) record_source());
  if (!s) return s;
  open_reader(s->rd, fd);
  s->rd.stop = opt.stop;
  s->rd.stopset = opt.stopset;
  s->rd.before_wait = opt.before_wait;
  s->rd.before_wait_arg = opt.before_wait_arg;
  return s;
}

void hand_records(record_source& s, const char* p, size_t n) { load_memory(s.rd, p, n); }

read_status next_record(record_source& s, obs_record& rec) { return read_record(s.rd, rec); }

const char* record_error(const record_source& s) { return s.rd.error; }

bool read_int_field(const char* s, size_t n, int32_t& v) { return parse_int(s, n, v); }
bool read_real_field(const char* s, size_t n, double& v) { return parse_real(s, n, v); }

bool write_fully(int fd, const char* p, size_t n) { return write_all(fd, p, n); }

}  // namespace vantry
