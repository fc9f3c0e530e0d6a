// The per-record path of vantry without the system call: read a record from
// an in-memory stream, run every stage, lay out the output line.  Counts
// heap allocations per record.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "main/filter.h"

static std::atomic<long> allocations{0};

void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// a simulated stream in a memory file: 30 stations, GPS and Galileo, 30 s
int stream_fd(long records) {
  std::string cmd = std::string(VANTRY_SIM_BIN) + " --nstations 30 --hours 48 --records " + std::to_string(records);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) std::abort();
  int fd = memfd_create("bench-stream", 0);
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (write(fd, buf, n) != static_cast<ssize_t>(n)) std::abort();
  pclose(p);
  return fd;
}

// the line laid out and taken, the events taken: no write(2)
bool take_line(void*, const char* text, size_t) {
  benchmark::DoNotOptimize(text[0]);
  return true;
}
void take_event(void*, const char* text, size_t) { benchmark::DoNotOptimize(text[0]); }

void BM_RecordPath(benchmark::State& st) {
  static int fd = stream_fd(400000);
  vantry::filter_config cfg;
  cfg.interval = 30;
  vantry::filter_ptr s = vantry::make_filter(cfg, vantry::filter_sinks{nullptr, take_line, take_event, nullptr});
  vantry::record_source_ptr in;
  auto restart = [&] {
    vantry::reset_filter(*s);
    lseek(fd, 0, SEEK_SET);
    in = vantry::open_records(fd);
  };
  restart();
  vantry::obs_record rec;
  long before = allocations.load();
  size_t heap_before = mallinfo2().uordblks;
  for (auto _ : st) {
    if (vantry::next_record(*in, rec) != vantry::read_status::record) {
      restart();
      vantry::next_record(*in, rec);
    }
    if (vantry::screen_record(*s, rec).kind == vantry::verdict_kind::stopped) std::abort();
  }
  st.counters["records/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["allocs/record"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(st.iterations());
  st.counters["heap growth B"] = static_cast<double>(mallinfo2().uordblks - heap_before);
}
BENCHMARK(BM_RecordPath)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
