// Command-line options of the observation simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct event_rates {  // probability per link and epoch
  double slip = 2e-4;
  double outlier = 2e-4;
  double gap = 1e-4;
  double tag = 5e-5;
  double repeat = 5e-5;
  double badcode = 5e-5;
};

struct options {
  uint64_t seed = 1;
  std::vector<std::string> stations{"abcd", "wtzr", "gpsm"};
  std::vector<std::string> systems{"G12", "E15"};
  int interval = 30;     // s
  int64_t epochs = 120;  // epochs to simulate
  int64_t records = -1;  // stop after this many records (-1: no limit)
  int year = 24, doy = 209, start_sod = 0;
  event_rates rates;
  double code_noise = 0.2;   // m: code noise in the zenith, 2.5 times that at the horizon
  double iono_activity = 0;  // travelling disturbances, in tenths of the vertical delay
  int slip1 = 0, slip2 = 0;  // cycles: every slip this size when not both 0
  int spacing = 12;          // epochs between events on a link, and after an arc starts
  std::string truth;         // ground-truth file, empty for none
};

// Parse the command line; on --help or an error prints to stderr and
// returns false with status set.
bool parse_options(int argc, char** argv, options& o, int& status);

}  // namespace sim
