// Whether two paths a command was given name one file: an output that is
// one of the inputs would destroy what it is made from.
#pragma once

#include <string>

namespace stage {

// True when a and b are the same name, or name the same existing file (one
// device and inode, through links and other spellings of the path); "-"
// (standard input or output) and empty paths are no file.
bool same_file(const std::string& a, const std::string& b);

}  // namespace stage
