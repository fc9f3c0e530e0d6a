// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

namespace vantry {

// Write all n bytes, going on after short writes and interruptions, and
// waiting for room when the descriptor is non-blocking (a pipe whose other
// end set O_NONBLOCK on the shared file); false with errno set when the
// descriptor refuses them.  *done, when given, receives the bytes written.
bool write_all(int fd, const char* p, size_t n, size_t* done = nullptr);

}  // namespace vantry
