// Host names looked up off the loop: a name server that never answers must
// not stop the sources that are flowing.  Each lookup runs in a thread of
// its own and hands its addresses back through a pipe that the loop polls.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace rtcm {

// One address to connect to.
struct endpoint {
  int family = 0;
  socklen_t len = 0;
  sockaddr_storage addr{};
};

// The lookup function; getaddrinfo unless a test puts another in place.
using resolve_fn = int (*)(const char* host, const char* port, const addrinfo* hints, addrinfo** res);
void set_resolver(resolve_fn f);

// The addresses of a host that is written as an address ("192.0.2.1",
// "::1"), at once and without a lookup; false for a name.
bool numeric_host(const std::string& host, const std::string& port, std::vector<endpoint>& out);

// Start looking a name up; the read end of its pipe in fd (readable when
// the answer has come), false with the reason when no thread could start.
bool start_lookup(const std::string& host, const std::string& port, int& fd, std::string& err);

// Read the answer of a lookup whose pipe is readable: 1 with the addresses,
// 0 when more is to come, -1 when the name cannot be found (err).  The pipe
// is closed once the answer is whole.
int finish_lookup(int& fd, std::string& got, std::vector<endpoint>& out, std::string& err);

// A host as a URL writes it: an IPv6 address in brackets.
std::string url_host(const std::string& host);

}  // namespace rtcm
