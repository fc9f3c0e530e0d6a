#include "main/config.h"

#include <cstdio>
#include <cstdlib>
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

// Carrier frequencies by band digit; digits 3 and 4 carry no frequency.
constexpr double band_table[9] = {0,          1575420000, 1227600000, 0,         0,
                                  1176450000, 1278750000, 1207140000, 1191795000};

// The short window (straight line over 4 epochs) is chosen by an interval
// below this value; the comparison is strict, and NaN keeps the parabola.
constexpr double short_mode_below = -10.0;  // s

// fix the run configuration from the command-line argument
bool read_config(const char* arg, run_config& cfg) {
  char four[4] = {' ', ' ', ' ', ' '};
  if (arg) {
    size_t n = std::strlen(arg);
    std::memcpy(four, arg, n < 4 ? n : 4);
  }
  double v = 0;
  if (!read_first_real(four, 4, v)) return false;
  cfg.interval = v;
  cfg.ndeg = 2;
  cfg.nwin = cfg.ndeg + 6;
  if (cfg.interval < short_mode_below) {
    cfg.ndeg = 1;
    cfg.nwin = cfg.ndeg + 3;
  }
  std::memcpy(cfg.freq, band_table, sizeof band_table);
  cfg.dmax_xi_ordinary = ordinary_residual_limit(cfg.interval);
  return true;
}

// VANTRY_CONFIRM=persistent adds a confirmation rule for steps that the
// constant term of the fit takes up (slips of equal cycles on both
// frequencies, which the wide lane does not see); unset or "specified"
// keeps the default rule alone.
bool confirm_mode(run_config& cfg) {
  int choice = environment_choice("VANTRY_CONFIRM", "specified", "persistent", "specified or persistent");
  cfg.confirm_persistent = choice == 1;
  return choice >= 0;
}

int environment_choice(const char* name, const char* usual, const char* other, const char* either) {
  const char* mode = std::getenv(name);
  if (!mode || !*mode || std::strcmp(mode, usual) == 0) return 0;
  if (std::strcmp(mode, other) == 0) return 1;
  std::fprintf(stderr, "vantry: %s must be %s, not '%s'\n", name, either, mode);
  return -1;
}

}  // namespace vantry
