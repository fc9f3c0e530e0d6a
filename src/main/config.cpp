#include "main/config.h"

#include <cstdio>
#include <cstring>

#include "detect/intake.h"
#include "io/freeform.h"

namespace vantry {

const char usage_text[] =
    "usage: vantry INTERVAL < observations > accepted\n"
    "  INTERVAL  nominal epoch interval in seconds; only its first four\n"
    "            characters are read (below -10 selects the short window:\n"
    "            a straight line over 4 epochs)\n"
    "Screens dual-frequency observation records for cycle slips and outliers;\n"
    "events go to vantry.log in the working directory.\n"
    "Exit status: 0 end of input, 2 bad argument, 3 malformed input,\n"
    "4 input/output failure.\n";

// The short window (straight line over 4 epochs) is chosen by an interval
// below this value; the comparison is strict, and NaN keeps the parabola.
constexpr double short_mode_below = -10.0;  // s

bool interval_of_argument(const char* arg, double& interval) {
  char four[4] = {' ', ' ', ' ', ' '};
  if (arg) {
    size_t n = std::strlen(arg);
    std::memcpy(four, arg, n < 4 ? n : 4);
  }
  return read_first_real(four, 4, interval);
}

namespace {

// the window and the limits that the interval fixes
void fix_window(run_config& cfg, double interval) {
  cfg.interval = interval;
  cfg.ndeg = 2;
  cfg.nwin = cfg.ndeg + 6;
  if (cfg.interval < short_mode_below) {
    cfg.ndeg = 1;
    cfg.nwin = cfg.ndeg + 3;
  }
  std::memcpy(cfg.freq, band_table, sizeof band_table);
  cfg.dmax_xi_ordinary = ordinary_residual_limit(cfg.interval);
}

}  // namespace

// fix the run configuration from the command-line argument
bool read_config(const char* arg, run_config& cfg) {
  double v = 0;
  if (!interval_of_argument(arg, v)) return false;
  fix_window(cfg, v);
  return true;
}

void config_of_filter(const filter_config& given, run_config& cfg) {
  fix_window(cfg, given.interval);
  cfg.confirm_persistent = given.confirm == confirm_rule::persistent;
}

int environment_choice(const char* mode, const char* name, const char* usual, const char* other, const char* either) {
  if (!mode || !*mode || std::strcmp(mode, usual) == 0) return 0;
  if (std::strcmp(mode, other) == 0) return 1;
  std::fprintf(stderr, "vantry: %s must be %s, not '%s'\n", name, either, mode);
  return -1;
}

}  // namespace vantry
