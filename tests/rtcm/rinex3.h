// RINEX 3 observation files taken apart for the tests: each value with its
// loss-of-lock indicator, by epoch, satellite and type.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/harness.h"

namespace vantry::test {

// (epoch as "YYYY MM DD HH MM SS.sss", satellite, type) to value and LLI
using rinex_map = std::map<std::tuple<std::string, std::string, std::string>, std::pair<double, int>>;

// The header pass must finish first: its order of types per system is what gives each column of
// the later satellite lines its meaning.
inline rinex_map read_rinex3(const std::string& text, std::map<char, std::vector<std::string>>* types_out = nullptr) {
  rinex_map out;
  std::map<char, std::vector<std::string>> types;
  std::vector<std::string> lines = lines_of(text);
  size_t i = 0;
  char sys = 0;
  for (; i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos; ++i) {
    const std::string& l = lines[i];
    if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
    // A continuation line starts with a blank and adds to the system named before it.
    if (l[0] != ' ') sys = l[0];
    // Thirteen types fit on a line, at columns 7, 11 and so on to 55.
    for (size_t k = 7; k + 3 <= 58 && k + 3 <= l.size(); k += 4)
      if (l[k] != ' ') types[sys].push_back(l.substr(k, 3));
  }
  std::string epoch;
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) continue;
    if (l[0] == '>') {
      int y, mo, d, h, mi;
      double s;
      std::sscanf(l.c_str() + 2, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
      char b[64];
      // Fixed widths make equal epochs equal keys however the file pads them, and make the map's
      // text order the time order.
      std::snprintf(b, sizeof b, "%04d %02d %02d %02d %02d %06.3f", y, mo, d, h, mi, s);
      epoch = b;
      continue;
    }
    const auto& ts = types[l[0]];
    for (size_t k = 0; k < ts.size(); ++k) {
      // The second type (k = 1) has its value in columns 19 to 32 and its indicator in 33; column
      // 34 is not read.
      size_t at = 3 + 16 * k;
      if (at + 14 > l.size()) break;
      std::string v = l.substr(at, 14);
      // A blank value leaves no entry, so a missing observation differs from a zero.
      if (v.find_first_not_of(' ') == std::string::npos) continue;
      int lli = at + 14 < l.size() && l[at + 14] != ' ' ? l[at + 14] - '0' : 0;
      out[{epoch, l.substr(0, 3), ts[k]}] = {std::stod(v), lli};
    }
  }
  if (types_out) *types_out = types;
  return out;
}

}  // namespace vantry::test
