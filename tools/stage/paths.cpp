/*
 * Compares device and inode numbers because links and differing spellings defeat name comparison;
 * a failed stat yields false.
 */
#include "paths.h"

#include <sys/stat.h>

namespace stage {

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == "-" || b == "-") return false;
  if (a == b) return true;
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace stage
