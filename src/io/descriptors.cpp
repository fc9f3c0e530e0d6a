/*
 * Probes descriptors 0 to 2 with fcntl and plugs those reported EBADF from /dev/null.
 */
#include "io/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantry {

void keep_standard_descriptors() {
  constexpr int refusing[3] = {O_WRONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", refusing[fd]);
    // open returns the lowest free number, normally fd itself because lower ones were filled
    // first.
    if (got != fd && got >= 0) {
      dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace vantry
