/*
 * Resolves host names in detached threads, so that a slow name server holds up only its own
 * thread. A lookup begins by opening a pipe whose write end goes to the thread; the thread writes
 * one binary answer and closes it. The caller polls the read end and calls finish_lookup, with the
 * same fd and buffer, until it returns nonzero. Both ends run in one process, so raw structs can
 * cross the pipe.
 */
#include "resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace rtcm {

namespace {

// Each lookup thread reads this without a lock, so it must be set before lookups start.
resolve_fn resolver = ::getaddrinfo;

constexpr int max_endpoints = 16;  // addresses tried of one name

// The answer as it travels through the pipe: the status, then the addresses.
struct wire {
  int32_t rc = 0;
  int32_t n = 0;
  endpoint e[max_endpoints];
};

// Appends to out and stops once it holds max_endpoints, which keeps the copy into the fixed array
// of wire in bounds.
void to_endpoints(const addrinfo* res, std::vector<endpoint>& out) {
  for (const addrinfo* a = res; a && out.size() < max_endpoints; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    endpoint e;
    e.family = a->ai_family;
    e.len = a->ai_addrlen;
    std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
    out.push_back(e);
  }
}

addrinfo stream_hints(int flags) {
  addrinfo h{};
  h.ai_family = AF_UNSPEC;
  h.ai_socktype = SOCK_STREAM;
  h.ai_flags = flags;
  return h;
}

}  // namespace

void set_resolver(resolve_fn f) { resolver = f ? f : ::getaddrinfo; }

bool numeric_host(const std::string& host, const std::string& port, std::vector<endpoint>& out) {
  // With these flags getaddrinfo only parses the text and fails on a name, so it never waits on a
  // name server.
  addrinfo hints = stream_hints(AI_NUMERICHOST | AI_NUMERICSERV), *res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return false;
  out.clear();
  to_endpoints(res, out);
  freeaddrinfo(res);
  return !out.empty();
}

bool start_lookup(const std::string& host, const std::string& port, int& fd, std::string& err) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return err = std::string("cannot look names up: ") + std::strerror(errno), false;
  ::fcntl(p[0], F_SETFL, O_NONBLOCK);
  try {
    // the thread owns the write end; when the loop has given up on the
    // lookup, its answer goes to a closed pipe and is lost (SIGPIPE is ignored)
    std::thread([host, port, w = p[1]] {
      wire ans;
      addrinfo hints = stream_hints(AI_ADDRCONFIG), *res = nullptr;
      ans.rc = resolver(host.c_str(), port.c_str(), &hints, &res);
      std::vector<endpoint> v;
      if (ans.rc == 0) {
        to_endpoints(res, v);
        freeaddrinfo(res);
      }
      ans.n = static_cast<int32_t>(v.size());
      for (size_t i = 0; i < v.size(); ++i) ans.e[i] = v[i];
      // Only the filled part is sent: with 136-byte endpoints after an 8-byte header, two
      // addresses make 280 bytes, a failed lookup 8.
      size_t len = offsetof(wire, e) + v.size() * sizeof(endpoint), off = 0;
      const char* b = reinterpret_cast<const char*>(&ans);
      while (off < len) {
        ssize_t k = ::write(w, b + off, len - off);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        off += static_cast<size_t>(k);
      }
      ::close(w);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(p[0]);
    ::close(p[1]);
    return err = std::string("cannot look names up: ") + e.what(), false;
  }
  fd = p[0];
  return true;
}

// got keeps the bytes between calls and must be empty before the first; the end of the pipe, not a
// byte count, marks the answer as whole.
int finish_lookup(int& fd, std::string& got, std::vector<endpoint>& out, std::string& err) {
  char b[sizeof(wire)];
  for (;;) {
    ssize_t k = ::read(fd, b, sizeof b);
    if (k > 0) {
      got.append(b, static_cast<size_t>(k));
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    break;  // the thread has written all and closed its end
  }
  ::close(fd);
  fd = -1;
  wire ans;
  size_t have = got.size() < sizeof ans ? got.size() : sizeof ans;
  std::memcpy(&ans, got.data(), have);
  got.clear();
  if (have < offsetof(wire, e)) return err = "the name lookup ended without an answer", -1;
  if (ans.rc != 0) return err = gai_strerror(ans.rc), -1;
  out.clear();
  // Takes only addresses that arrived complete: with 280 bytes, the second needs 8 + 2 * 136 = 280
  // and is kept.
  for (int i = 0; i < ans.n && i < max_endpoints && offsetof(wire, e) + (i + 1) * sizeof(endpoint) <= have; ++i)
    out.push_back(ans.e[i]);
  if (out.empty()) return err = "the name has no address", -1;
  return 1;
}

// A colon marks an IPv6 address, so the host must come without brackets or a port.
std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace rtcm
