// The delay of vantry-rtcm from an epoch's last message in to its last
// record out: a recording is written into vantry-rtcm's standard input one
// epoch at a time, and the epoch's records are read back before the next.
// Standard input is read as a file: its first epoch waits for the second,
// which confirms that its time is no jump ahead (a live source has the
// clock for that), so the first comes out late by design.
//   rtcm_latency VANTRY_RTCM RECORDING DATE
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtcm_frames.h"

namespace {

std::string read_all(int fd) {
  std::string s;
  char b[65536];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
  return s;
}

struct child {
  pid_t pid;
  int in, out;
};

child start(const char* prog, const char* date, const char* source) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    execl(prog, prog, "--quiet", "--date", date, source, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  return {pid, to[1], from[0]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rtcm_latency VANTRY_RTCM RECORDING YYYY-MM-DD\n");
    return 2;
  }
  std::string data;
  if (!vantry::test::read_recording(argv[2], data)) return 2;
  std::vector<long> sods;
  std::vector<std::string> epochs = vantry::test::epochs_of(data, &sods);

  // how many records each second of day gives, from a run over the whole file
  child c = start(argv[1], argv[3], argv[2]);
  close(c.in);
  std::string all = read_all(c.out);
  waitpid(c.pid, nullptr, 0);
  std::map<long, int> records;
  for (size_t p = 0; p < all.size();) {
    size_t e = all.find('\n', p);
    long sod = 0;
    std::sscanf(all.c_str() + p, "%*d %*d %ld", &sod);
    ++records[sod];
    p = e + 1;
  }

  c = start(argv[1], argv[3], "-");
  std::vector<double> us;
  long waited = 0;  // epochs whose records came only with a later epoch's messages
  long first_waited = -1;
  int owed = 0;  // lines of such epochs still to come
  for (size_t i = 0; i < epochs.size(); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (write(c.in, epochs[i].data(), epochs[i].size()) != static_cast<ssize_t>(epochs[i].size())) return 1;
    auto it = records.find(sods[i]);
    if (sods[i] < 0 || it == records.end()) continue;
    int want = it->second + owed, got = 0;
    bool late = false;
    while (got < want) {  // lines of this epoch: it ends them, nothing follows before the next
      pollfd pf{c.out, POLLIN, 0};
      if (poll(&pf, 1, 1000) == 0) {  // a second without them: they wait for the next epoch
        late = true;
        break;
      }
      char chunk[65536];
      ssize_t k = read(c.out, chunk, sizeof chunk);
      if (k <= 0) return 1;
      got += static_cast<int>(std::count(chunk, chunk + k, '\n'));
    }
    owed = want - got > 0 ? want - got : 0;
    if (!late) {
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    } else if (waited++ == 0) {
      first_waited = long(i);
    }
  }
  close(c.in);
  waitpid(c.pid, nullptr, 0);
  if (us.empty()) return 1;
  std::sort(us.begin(), us.end());
  auto q = [&](double p) { return us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))]; };
  std::printf("epochs %zu  p50 %.1f us  p99 %.1f us  max %.1f us", us.size(), q(0.5), q(0.99), us.back());
  if (waited == 1 && first_waited == 0)
    std::printf("  (the first epoch came out with the second, which confirms its time)");
  else if (waited > 0)
    std::printf("  (%ld of %zu epochs came out only with a later epoch's messages; the first: epoch %ld)", waited,
                epochs.size(), first_waited + 1);
  std::printf("\n");
  return 0;
}
