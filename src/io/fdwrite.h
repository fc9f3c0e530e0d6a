// Writing a whole buffer to a file descriptor.
#pragma once

#include <csignal>
#include <cstddef>

namespace vantry {

// Write all n bytes, going on after short writes and interruptions, and
// waiting for room when the descriptor is non-blocking (a pipe whose other
// end set O_NONBLOCK on the shared file); false with errno set when the
// descriptor refuses them.  *done, when given, receives the bytes written.
// stop, when given, is set by a stop signal's handler: once it is, the
// bytes the descriptor takes without waiting are written and the rest given
// up (false, errno EINTR), so that a stop signal ends a run whose next
// stage no longer reads.
bool write_all(int fd, const char* p, size_t n, size_t* done = nullptr, const volatile sig_atomic_t* stop = nullptr);

}  // namespace vantry
