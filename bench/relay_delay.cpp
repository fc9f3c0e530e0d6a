// The delay the screened relay adds to each epoch: a recording is served to
// vantry-rtcm --screen --serve as a live TCP source, one epoch a second (a
// 1 Hz receiver), and a client of the relay's port takes the screened
// stream; each epoch's delay runs from the moment its last frame was
// written into the source to the moment the client has that frame.  The
// relay's own count (its summary) is printed beside it.
//   relay_delay VANTRY_RTCM RECORDING YYYY-MM-DD [EPOCHS [PAUSE_MS]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rtcm_frames.h"

namespace {

using clock_type = std::chrono::steady_clock;

int listen_any(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

int free_port() {
  int port = 0, s = listen_any(port);
  close(s);
  return port;
}

int connect_to(int port) {
  for (int i = 0; i < 500; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

// Whether a message ends its epoch: an observation message whose
// multiple-message bit is 0.
bool ends_epoch(const uint8_t* m, size_t len) {
  rtcm::obs_message msg;
  rtcm::decoded k = rtcm::decode_message(m, len, msg);
  return (k == rtcm::decoded::observations || k == rtcm::decoded::header_only) && !msg.more;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: relay_delay VANTRY_RTCM RECORDING YYYY-MM-DD [EPOCHS [PAUSE_MS]]\n");
    return 2;
  }
  size_t want = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 120;
  long pause_ms = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 1000;
  std::string data;
  if (!vantry::test::read_recording(argv[2], data)) return 2;
  char b[65536];
  std::vector<std::string> epochs = vantry::test::epochs_of(data);
  want = std::min(want, epochs.size());

  int src_port = 0, src = listen_any(src_port), out_port = free_port();
  char err_path[] = "/tmp/relay_delay_XXXXXX";
  int err_fd = mkstemp(err_path);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err_fd, 2);
    std::string station = "RLAY=tcp://127.0.0.1:" + std::to_string(src_port);
    std::string serve = "tcp://127.0.0.1:" + std::to_string(out_port);
    execl(argv[1], argv[1], "--date", argv[3], "--screen", "--accepted", "/dev/null", "--status", "0", "--station",
          station.c_str(), "--serve", serve.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int client = connect_to(out_port), feed = accept(src, nullptr, nullptr);
  if (client < 0 || feed < 0) return 1;
  auto fr = std::make_unique<rtcm::framer>();
  std::vector<double> us;
  auto next = clock_type::now();
  for (size_t i = 0; i < want; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(pause_ms);
    if (write(feed, epochs[i].data(), epochs[i].size()) != static_cast<ssize_t>(epochs[i].size())) return 1;
    auto sent = clock_type::now();
    // the relayed stream until this epoch's last frame (the first epoch
    // waits for the second, which confirms its time)
    bool done = false;
    while (!done) {
      pollfd pf{client, POLLIN, 0};
      if (poll(&pf, 1, i == 0 ? 50 : 3000) <= 0) break;
      ssize_t k = read(client, b, sizeof b);
      if (k <= 0) return 1;
      size_t off = 0;
      while (off < static_cast<size_t>(k)) {
        off += rtcm::feed(*fr, reinterpret_cast<const uint8_t*>(b) + off, static_cast<size_t>(k) - off);
        const uint8_t* m;
        size_t len;
        while (rtcm::next_frame(*fr, m, len))
          if (ends_epoch(m, len)) done = true;
      }
    }
    if (done && i > 0) us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - sent).count());
  }
  close(feed);
  close(client);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::string said;
  lseek(err_fd, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(err_fd, b, sizeof b)) > 0) said.append(b, static_cast<size_t>(got));
  close(err_fd);
  unlink(err_path);
  if (us.empty()) return 1;
  std::sort(us.begin(), us.end());
  auto q = [&](double p) { return us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))]; };
  std::printf("epochs %zu  client-side p50 %.0f us  p99 %.0f us  max %.0f us\n", us.size(), q(0.5), q(0.99), us.back());
  size_t at = said.find("added delay per epoch");
  if (at != std::string::npos) std::printf("the relay's own count: %s", said.substr(at).c_str());
  return 0;
}
