// End to end through NATS: records written into `vantry-nats publish`, the
// screened lines read back from the server as they are published by the
// workers already running.  Prints records per second (the first record
// written to the last line received) and, per line, the delay from its
// record's write (paced: from its epoch's due time, so that a publisher
// whose input blocks shows it) to its arrival (p50, p99, max).
//   nats_pipeline VANTRY_NATS SERVER RECORDS EPOCHS_PER_S [publish options...]
// EPOCHS_PER_S 0 writes as fast as the publisher reads.
#include <nats/nats.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0, clock_type::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

// The blank-separated fields of a line, at most n of them.
int split_fields(const char* line, size_t len, std::string_view* out, int n) {
  int k = 0;
  for (size_t i = 0; i < len && k < n;) {
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < len && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    if (i > start) out[k++] = std::string_view(line + start, i - start);
  }
  return k;
}

// year, day, second, station, satellite (the first six fields less the
// code) as a 64-bit hash: a record and its screened line give the same,
// and 45 million records fit in a table of words
uint64_t key_of(const char* line, size_t n) {
  std::string_view w[6];
  int k = split_fields(line, n, w, 6);
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < k; ++i) {
    if (i == 4) continue;
    for (char c : w[i]) h = (h ^ uint8_t(c)) * 1099511628211ull;
    h = (h ^ ' ') * 1099511628211ull;
  }
  return h;
}

// the record's second: year, day and second of day
uint64_t second_of(const char* line, size_t n) {
  std::string_view w[3];
  split_fields(line, n, w, 3);
  uint64_t v = 0;
  for (auto& f : w) {
    v *= 100000;
    for (char c : f) v = v * 10 + uint64_t(c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: nats_pipeline VANTRY_NATS SERVER RECORDS EPOCHS_PER_S [publish options...]\n");
    return 2;
  }
  const char* program = argv[1];
  const char* server = argv[2];
  double rate = std::atof(argv[4]);
  // every record in one buffer, each line's start in a table
  std::string text;
  std::vector<size_t> starts;
  {
    std::ifstream f(argv[3], std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    text = std::move(all).str();
  }
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    starts.push_back(at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  const size_t records = starts.size();
  starts.push_back(text.size());
  auto line = [&](size_t i) { return std::string_view(text.data() + starts[i], starts[i + 1] - starts[i]); };
  std::unordered_map<uint64_t, uint32_t> index;
  index.reserve(records);
  for (size_t i = 0; i < records; ++i) index.emplace(key_of(line(i).data(), line(i).size()), uint32_t(i));
  // the epochs: runs of records with the same second
  std::vector<size_t> epoch_start;
  uint64_t last = 0;
  for (size_t i = 0; i < records; ++i) {
    uint64_t second = second_of(line(i).data(), line(i).size());
    if (i == 0 || second != last) epoch_start.push_back(i);
    last = second;
  }
  epoch_start.push_back(records);

  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  if (natsConnection_ConnectTo(&nc, server) != NATS_OK ||
      natsConnection_SubscribeSync(&sub, nc, "vantry.screened.>") != NATS_OK ||
      natsSubscription_SetPendingLimits(sub, -1, -1) != NATS_OK) {
    std::fprintf(stderr, "nats_pipeline: cannot subscribe at %s\n", server);
    return 1;
  }
  natsConnection_Flush(nc);

  std::vector<clock_type::time_point> sent(records);
  std::vector<double> delay;
  std::vector<float> sent_at;  // of each line's record, s from the first
  delay.reserve(records);
  sent_at.reserve(records);
  std::atomic<bool> feeding{true};
  clock_type::time_point first{}, last_line{};
  long unknown = 0;
  std::thread receiver([&] {
    for (;;) {
      natsMsg* m = nullptr;
      natsStatus s = natsSubscription_NextMsg(&m, sub, 3000);
      if (s == NATS_TIMEOUT) {
        if (!feeding) return;  // three seconds without a line after the last record
        continue;
      }
      if (s != NATS_OK) return;
      auto t = clock_type::now();
      // a message holds screened lines of one station
      const char* data = natsMsg_GetData(m);
      size_t len = size_t(natsMsg_GetDataLength(m));
      for (size_t at = 0; at < len;) {
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', len - at));
        size_t end = nl ? size_t(nl - data) + 1 : len;
        auto it = index.find(key_of(data + at, end - at));
        if (it == index.end()) {
          ++unknown;
        } else {
          delay.push_back(seconds_since(sent[it->second], t));
          sent_at.push_back(float(seconds_since(first, sent[it->second])));
          last_line = t;
        }
        at = end;
      }
      natsMsg_Destroy(m);
    }
  });

  // K publishers (VANTRY_BENCH_PUBLISHERS, default 1), each for the
  // stations whose name hashes to it: disjoint station sets, every epoch
  // written to each in turn
  int k = std::max(1, std::atoi(std::getenv("VANTRY_BENCH_PUBLISHERS") ? std::getenv("VANTRY_BENCH_PUBLISHERS") : "1"));
  std::vector<int> to_pub(size_t(k), -1);
  std::vector<pid_t> pids(size_t(k), -1);
  for (int j = 0; j < k; ++j) {
    int to[2];
    if (pipe(to) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(to[0], 0);
      close(to[0]);
      close(to[1]);
      for (int q = 0; q < j; ++q) close(to_pub[size_t(q)]);
      std::vector<char*> a{const_cast<char*>(program), const_cast<char*>("publish"), const_cast<char*>("--server"),
                           const_cast<char*>(server)};
      for (int i = 5; i < argc; ++i) a.push_back(argv[i]);
      a.push_back(nullptr);
      execv(program, a.data());
      _exit(127);
    }
    close(to[0]);
    to_pub[size_t(j)] = to[1];
    pids[size_t(j)] = pid;
  }
  auto publisher_of = [&](std::string_view l) {
    std::string_view w[4];
    split_fields(l.data(), l.size(), w, 4);
    return int(std::hash<std::string_view>{}(w[3]) % size_t(k));
  };
  std::vector<uint8_t> pub_of(records);
  for (size_t i = 0; i < records; ++i) pub_of[i] = uint8_t(k == 1 ? 0 : publisher_of(line(i)));
  first = clock_type::now();
  std::vector<std::string> chunk(static_cast<size_t>(k));
  for (size_t e = 0; e + 1 < epoch_start.size(); ++e) {
    if (rate > 0) std::this_thread::sleep_until(first + std::chrono::duration<double>(double(e) / rate));
    for (auto& c : chunk) c.clear();
    // a paced record is due at its epoch's time: a publisher that cannot
    // take it then (its input blocked) delays its line, as a live source's
    auto t =
        rate > 0
            ? first + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(double(e) / rate))
            : clock_type::now();
    for (size_t i = epoch_start[e]; i < epoch_start[e + 1]; ++i) {
      sent[i] = t;
      chunk[size_t(pub_of[i])] += line(i);
    }
    for (int j = 0; j < k; ++j)
      for (size_t off = 0; off < chunk[size_t(j)].size();) {
        ssize_t n = write(to_pub[size_t(j)], chunk[size_t(j)].data() + off, chunk[size_t(j)].size() - off);
        if (n <= 0) return 1;
        off += size_t(n);
      }
  }
  for (int fd : to_pub) close(fd);
  bool all_ok = true;
  rusage pub{};
  for (pid_t pid : pids) {
    int st = 0;
    rusage one{};
    wait4(pid, &st, 0, &one);
    all_ok = all_ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    pub.ru_utime.tv_sec += one.ru_utime.tv_sec, pub.ru_utime.tv_usec += one.ru_utime.tv_usec;
    pub.ru_stime.tv_sec += one.ru_stime.tv_sec, pub.ru_stime.tv_usec += one.ru_stime.tv_usec;
  }
  feeding = false;
  receiver.join();
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(nc);

  if (delay.empty()) {
    std::fprintf(stderr, "nats_pipeline: no screened line came back\n");
    return 1;
  }
  // the p99 of each minute's records, when the run is paced and long: a
  // delay that grows shows as a rising row
  std::string minutes;
  if (rate > 0 && !sent_at.empty()) {
    std::map<int, std::vector<double>> by_minute;
    for (size_t i = 0; i < delay.size(); ++i) by_minute[int(sent_at[i] / 60)].push_back(delay[i]);
    if (by_minute.size() > 1) {
      minutes = ", p99 by minute";
      for (auto& [m, d] : by_minute) {
        std::sort(d.begin(), d.end());
        char b[32];
        std::snprintf(b, sizeof b, " %.0f", d[std::min(d.size() - 1, size_t(0.99 * double(d.size())))] * 1e3);
        minutes += b;
      }
      minutes += " ms";
    }
  }
  // VANTRY_BENCH_WINDOW=S: the p99 of each S seconds' records on standard
  // error, to see where a minute's delays come from
  if (const char* win = std::getenv("VANTRY_BENCH_WINDOW"); win && std::atof(win) > 0 && !sent_at.empty()) {
    double w = std::atof(win);
    std::map<int, std::vector<double>> by_window;
    for (size_t i = 0; i < delay.size(); ++i) by_window[int(sent_at[i] / w)].push_back(delay[i]);
    std::fprintf(
        stderr, "records sent over %.1f s; p99 by %g s:", double(*std::max_element(sent_at.begin(), sent_at.end())), w);
    for (auto& [k, d] : by_window) {
      std::sort(d.begin(), d.end());
      std::fprintf(stderr, " %.0f", d[std::min(d.size() - 1, size_t(0.99 * double(d.size())))] * 1e3);
    }
    std::fprintf(stderr, " ms\n");
  }
  std::sort(delay.begin(), delay.end());
  auto at = [&](double q) { return delay[std::min(delay.size() - 1, size_t(q * double(delay.size())))]; };
  double wall = seconds_since(first, last_line);
  double pub_cpu =
      double(pub.ru_utime.tv_sec + pub.ru_stime.tv_sec) + 1e-6 * double(pub.ru_utime.tv_usec + pub.ru_stime.tv_usec);
  if (std::getenv("VANTRY_BENCH_QUANTILES"))
    std::fprintf(stderr, "delay p90 %.1f p95 %.1f p97 %.1f p98 %.1f p99 %.1f ms\n", at(0.9) * 1e3, at(0.95) * 1e3,
                 at(0.97) * 1e3, at(0.98) * 1e3, at(0.99) * 1e3);
  std::printf(
      "%zu records in %zu epochs, %zu lines, %.3f s, %.0f records/s, delay p50 %.2f ms p99 %.2f ms max %.2f ms%s, "
      "publish CPU %.1f us/record%s\n",
      records, epoch_start.size() - 1, delay.size(), wall, double(records) / wall, at(0.5) * 1e3, at(0.99) * 1e3,
      delay.back() * 1e3, minutes.c_str(), pub_cpu * 1e6 / double(records),
      unknown > 0 ? " (lines of unknown records!)" : "");
  return all_ok ? 0 : 1;
}
