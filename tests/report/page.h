// What the report tests share: a CSV line's fields, and a page rendered
// in headless Chromium with what it asked the network for.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace vantry::test {

// a CSV line's fields, quotes taken off
std::vector<std::string> csv(const std::string& l);

size_t count_of(const std::string& text, const std::string& what);

// headless Chromium on a page from a file, networking of its own off; the
// screenshot, the page as rendered, and the browser's network log
struct rendered {
  int status = -1;
  std::string dom, netlog;
  size_t png = 0;
};
rendered in_browser(const std::string& page, const std::string& dir);

// requests the page itself made: the browser's own carry no origin
size_t page_requests(const std::string& netlog);

// A simulated stream (vantry-sim with args) screened by vantry at the
// interval in dir: the stream in dir/in.obs, the accepted output in
// dir/acc, the log in dir/vantry.log; the simulator's and vantry's runs.
struct simulated {
  run_result sim, screened;
  bool ok() const { return sim.status == 0 && screened.status == 0; }
};
simulated simulate_and_screen(const std::vector<std::string>& args, const std::string& interval,
                              const std::string& dir);

}  // namespace vantry::test
