// Servers that misbehave on purpose, for vantry-rtcm's live sources: a TCP
// port whose every connection is handed to a function of the test, in a
// thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gpstime.h"
#include "rtcm_frames.h"

namespace vantry::test {

struct fake_server {
  int listener = -1, port = 0;
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::function<void(int fd, int nth)> handler;  // nth: 0 for the first connection
  std::thread acceptor;
  std::vector<std::thread> conns;

  // family AF_INET listens on 127.0.0.1, AF_INET6 on ::1
  explicit fake_server(std::function<void(int, int)> h, int family = AF_INET) : handler(std::move(h)) {
    listener = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      socklen_t len = sizeof a;
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      socklen_t len = sizeof a;
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
    ::listen(listener, 8);
    acceptor = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0 || done) {
          if (fd >= 0) ::close(fd);
          return;
        }
        int nth = accepted++;
        conns.emplace_back([this, fd, nth] {
          handler(fd, nth);
          ::close(fd);
        });
      }
    });
  }
  ~fake_server() {
    done = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    if (acceptor.joinable()) acceptor.join();
    for (std::thread& t : conns) t.join();
  }
};

// Send all of s; false once the peer has gone.
inline bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t k = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (k <= 0) return false;
    off += static_cast<size_t>(k);
  }
  return true;
}

inline void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// An MSM7 epoch of the three GPS satellites at a GPS time (ms), a whole
// message with the multiple-message bit 0: live, it is written at once.
inline std::string live_epoch(int64_t gps_ms) {
  return frame(
      msm(1077, static_cast<uint32_t>(gps_ms % rtcm::week_ms), false, gps_cells(static_cast<double>(gps_ms % 100000))));
}

// The GPS time of the whole second now.
inline int64_t whole_second_now() { return rtcm::gps_now_ms() / 1000 * 1000; }

}  // namespace vantry::test
