/*
 * Helpers for the report tests: splitting CSV lines, rendering a page in headless Chromium, and
 * running the simulator's stream through the screener. Files in the caller's directory carry
 * results between steps, so two uses sharing a directory overwrite each other's. Child exit
 * statuses are handed back in the result structs, for the test to check.
 */
#include "report/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/harness.h"

namespace vantry::test {

std::vector<std::string> csv(const std::string& l) {
  // Starts with one empty field, so an empty line gives one field, not none. The line a,"b,""c"""
  // gives two: a and b,"c".
  std::vector<std::string> f(1);
  bool quoted = false;
  for (size_t i = 0; i < l.size(); ++i) {
    char c = l[i];
    if (quoted && c == '"' && i + 1 < l.size() && l[i + 1] == '"')
      f.back() += '"', ++i;
    else if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      f.emplace_back();
    else
      f.back() += c;
  }
  return f;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

rendered in_browser(const std::string& page, const std::string& dir) {
  rendered r;
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> flags{"--headless",
                                 "--disable-gpu",
                                 "--disable-quic",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--user-data-dir=" + dir + "/profile",
                                 "--window-size=1200,800",
                                 "--log-net-log=" + dir + "/net.json"};
  if (geteuid() == 0) flags.push_back("--no-sandbox");  // Chromium refuses to start as root without it
  std::vector<std::string> shot = flags, dom = flags;
  shot.push_back("--screenshot=" + dir + "/page.png");
  shot.push_back("file://" + page);
  dom.push_back("--dump-dom");
  dom.push_back("file://" + page);
  // The two runs share one profile and one net.json, so they go one after the other.
  run_result a = run_program(
      "/usr/bin/env",
      [&] {
        std::vector<std::string> v{"chromium"};
        v.insert(v.end(), shot.begin(), shot.end());
        return v;
      }(),
      "", dir);
  run_result b = run_program(
      "/usr/bin/env",
      [&] {
        std::vector<std::string> v{"chromium"};
        v.insert(v.end(), dom.begin(), dom.end());
        return v;
      }(),
      "", dir);
  // The first failure wins; 0 means both runs succeeded.
  r.status = a.status != 0 ? a.status : b.status;
  r.dom = b.out;
  r.netlog = read_file(dir + "/net.json");
  r.png = read_file(dir + "/page.png").size();
  return r;
}

size_t page_requests(const std::string& netlog) {
  return count_of(netlog, "\"initiator\":\"null\"") + count_of(netlog, "\"initiator\":\"file://");
}

simulated simulate_and_screen(const std::vector<std::string>& args, const std::string& interval,
                              const std::string& dir) {
  simulated r;
  r.sim = run_program(VANTRY_SIM_BIN, args, "", dir);
  { std::ofstream(dir + "/in.obs") << r.sim.out; }
  // When the simulator fails, the status of -1 keeps ok() false and acc is written empty.
  r.screened = r.sim.status == 0 ? run_binary({interval}, r.sim.out, dir) : run_result{-1, "", ""};
  { std::ofstream(dir + "/acc") << r.screened.out; }
  return r;
}

}  // namespace vantry::test
