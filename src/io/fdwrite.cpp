#include "io/fdwrite.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vantry {

namespace {

// wait until a non-blocking descriptor takes bytes again; false with errno
// set when it cannot be waited on
bool wait_writable(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool write_all(int fd, const char* p, size_t n, size_t* done) {
  size_t put = 0;
  bool ok = true;
  while (put < n) {
    ssize_t w = ::write(fd, p + put, n - put);
    if (w >= 0) {
      put += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
    ok = false;
    break;
  }
  if (done) *done = put;
  return ok;
}

}  // namespace vantry
