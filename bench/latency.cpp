// Record-in to line-out latency of vantry: write one record at a time into
// its standard input and wait for the output line it gives.
//   latency VANTRY [records]
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// one link's smooth arc: 1 s epochs, ionosphere drifting, a little noise
std::string record(int i, unsigned& seed) {
  auto noise = [&] {
    double s = 0;
    for (int k = 0; k < 12; ++k) s += (seed = seed * 1103515245u + 12345u) / 4294967296.0;
    return s - 6;
  };
  const double c = 299792458.0, f1 = 1575420000.0, f2 = 1227600000.0;
  double t = i, r = 21000000 + 300 * t, ion = 3 + 0.0001 * t, g = (f1 / f2) * (f1 / f2);
  char b[200];
  std::snprintf(b, sizeof b, "24 209 %d late G12 5 %.4f %.4f %.4f %.4f 0 0 0 0 0\n", i,
                r - ion + 1000 * c / f1 + 0.002 * noise(), r - ion * g + 900 * c / f2 + 0.002 * noise(),
                r + ion + 0.2 * noise(), r + ion * g + 0.2 * noise());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency VANTRY [records]\n");
    return 2;
  }
  int n = argc > 2 ? std::atoi(argv[2]) : 10000;
  char* vantry = realpath(argv[1], nullptr);
  if (!vantry) {
    std::perror(argv[1]);
    return 2;
  }
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return 1;
  char dir[] = "/tmp/vantry-latency-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    execl(vantry, vantry, "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  unsigned seed = 1;
  std::vector<double> us;
  int held = 0;
  char buf[256];
  const int warm = 100;
  for (int i = 0; i < warm + n; ++i) {
    std::string r = record(i, seed);
    auto t0 = std::chrono::steady_clock::now();
    if (write(to[1], r.data(), r.size()) != static_cast<ssize_t>(r.size())) return 1;
    pollfd p{from[0], POLLIN, 0};
    // an epoch of the window fill, or one held as a possible jump, gives no line
    if (poll(&p, 1, i < 8 ? 20 : 200) <= 0) {
      if (i >= warm) ++held;
      continue;
    }
    size_t got = 0;
    while (got < 110) {
      ssize_t k = read(from[0], buf + got, 110 - got);
      if (k <= 0) return 1;
      got += static_cast<size_t>(k);
    }
    double d = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (i >= warm) us.push_back(d);
  }
  close(to[1]);
  waitpid(pid, nullptr, 0);
  std::string log = std::string(dir) + "/vantry.log";
  unlink(log.c_str());
  rmdir(dir);
  std::sort(us.begin(), us.end());
  auto q = [&](double f) { return us[static_cast<size_t>(f * (us.size() - 1))]; };
  std::printf("records %zu (held %d)  p50 %.1f us  p99 %.1f us  max %.1f us\n", us.size(), held, q(0.5), q(0.99),
              us.back());
  return 0;
}
