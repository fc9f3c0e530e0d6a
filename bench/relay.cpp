// The floor of a filter that flushes every record: read standard input with
// read(2) and write each line back with one write(2).
#include <unistd.h>

#include <cstring>

int main() {
  static char buf[1 << 16];
  static char line[1 << 16];
  size_t n = 0;
  for (;;) {
    ssize_t r = read(0, buf, sizeof buf);
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (n < sizeof line) line[n++] = buf[i];
      if (buf[i] == '\n') {
        if (write(1, line, n) != static_cast<ssize_t>(n)) return 1;
        n = 0;
      }
    }
  }
  if (n > 0 && write(1, line, n) != static_cast<ssize_t>(n)) return 1;
  return 0;
}
