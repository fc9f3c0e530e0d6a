// Help texts kept within a terminal's 80 columns, whatever the lists
// written into them at run time (the signal codes of every system, say).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace stage {

// The text with every line longer than width folded: at the last blank
// that fits (else after the last '/' or ','), the rest going on at the
// line's description column (an option's text, or the line's own indent
// and four more) or into the next line when that one goes on the same
// sentence (it begins in lower case at that column).  Lines that fit stay
// as they are.
std::string fold_help(std::string_view text, size_t width = 80);

// fputs of the folded text.
void put_help(std::string_view text, std::FILE* to);

}  // namespace stage
