// The vantry a worker screens its partition with: a child process in its
// own working directory (where its vantry.log is), fed through a pipe, its
// accepted lines read back through another.
#pragma once

#include <sys/types.h>

#include <string>

namespace nats_stage {

struct child {
  pid_t pid = -1;
  int to = -1;    // the child's standard input (non-blocking)
  int from = -1;  // the child's standard output (non-blocking)
  std::string out;  // output read but not yet a whole line
};

// The vantry program: the one next to this program's own executable, else
// the one on PATH.
std::string vantry_program();

// Start `program interval` in dir; false with the reason.  The child gets
// SIGTERM when the worker dies, so it never outlives it unnoticed.
bool start_child(child& c, const std::string& program, const std::string& interval, const std::string& dir,
                 std::string& err);

// Read what the child wrote, without waiting; each whole line goes to
// on_line.  False at the end of its output.
template <class F>
bool read_child(child& c, F&& on_line);

// Close the child's input (it then finishes) and wait for it to end; the
// exit status as the shell gives it (128 + N for signal N).
int end_child(child& c);

// One read of the child's output: the bytes, 0 at its end, -1 for none now.
long read_some(child& c, char* buf, size_t cap);

template <class F>
bool read_child(child& c, F&& on_line) {
  char buf[1 << 16];
  for (;;) {
    long n = read_some(c, buf, sizeof buf);
    if (n < 0) return true;
    if (n == 0) return false;
    c.out.append(buf, size_t(n));
    size_t from = 0;
    for (size_t nl; (nl = c.out.find('\n', from)) != std::string::npos; from = nl + 1)
      on_line(c.out.data() + from, nl + 1 - from);
    c.out.erase(0, from);
  }
}

}  // namespace nats_stage
