// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

namespace vantry {

// Write all n bytes, going on after short writes and interruptions; false
// with errno set when the descriptor refuses them.
bool write_all(int fd, const char* p, size_t n);

}  // namespace vantry
