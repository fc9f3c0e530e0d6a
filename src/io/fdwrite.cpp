#include "io/fdwrite.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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

bool write_all(int fd, const char* p, size_t n, size_t* done, const volatile sig_atomic_t* stop) {
  size_t put = 0;
  bool ok = true, stopping = false;
  while (put < n) {
    ssize_t w = ::write(fd, p + put, n - put);
    if (w >= 0) put += static_cast<size_t>(w);
    bool waited = w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (w < 0 && errno != EINTR && !waited) {
      ok = false;
      break;
    }
    if (put == n) break;
    // cut short or interrupted: a stop signal waits for nothing more
    if (!stopping && stop && *stop) {
      stopping = true;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      continue;
    }
    if (stopping && waited) {
      errno = EINTR;
      ok = false;
      break;
    }
    if (waited && !wait_writable(fd)) {
      ok = false;
      break;
    }
  }
  if (done) *done = put;
  return ok;
}

}  // namespace vantry
