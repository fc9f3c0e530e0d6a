// Help texts folded to a terminal's width: nothing lost, nothing reordered,
// the rest of an option's text at its description column.
#include "helptext.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> words(const std::string& t) {
  std::istringstream in(t);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

}  // namespace

TEST(HelpText, FoldsWithinTheWidthKeepingEveryWord) {
  const std::string text =
      "usage: tool [options]\n"
      "A first paragraph whose one line runs well past the eighty columns of a terminal window.\n"
      "\n"
      "  --server URL      the server to ask, nats://HOST:PORT or tls://HOST:PORT; several\n"
      "                    separated by commas (default nats://127.0.0.1:4222). A user\n"
      "  --quiet           no summary\n"
      "  G -> G12: L1C/L1W/L1P/L1X/L1S/L1L/L1,C1W/C1C/C1P/C1X/C1S/C1L/P1/C1,L2W/L2P/L2C/L2L/L2S/L2X\n"
      "  E -> E15: short\n";
  std::string folded = stage::fold_help(text, 80);
  std::istringstream in(folded);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (const std::string& l : lines) EXPECT_LE(l.size(), 80u) << l;
  // the words as they were (a list cut after its '/' joins back whole)
  std::string joined;
  bool within_list = false;
  for (const std::string& l : lines) {
    joined += within_list ? l.substr(l.find_first_not_of(' ')) : l;
    within_list = !l.empty() && l.back() == '/';
    if (!within_list) joined += "\n";
  }
  EXPECT_EQ(words(joined), words(text));
  // the server's text goes on at its column, and into the next line of it
  EXPECT_NE(folded.find("\n                    several separated by commas"), std::string::npos) << folded;
  EXPECT_NE(folded.find("  --quiet           no summary\n"), std::string::npos) << folded;
  // a list item goes on indented under itself, the next item untouched
  EXPECT_NE(folded.find("  G -> G12: L1C/"), std::string::npos) << folded;
  EXPECT_NE(folded.find("\n      L2"), std::string::npos) << folded;
  EXPECT_NE(folded.find("\n  E -> E15: short\n"), std::string::npos) << folded;
  // lines that fit stay byte for byte
  EXPECT_EQ(stage::fold_help("a\n  --x  y\n\nz\n"), "a\n  --x  y\n\nz\n");
}
