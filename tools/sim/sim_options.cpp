/*
 * Turns the simulator's command line into an options struct, or into a message and a status.
 * parse_options walks the arguments once, left to right, writing each value straight into o, so a
 * repeated option takes its last value and o may be half changed when the result is false. Checks
 * on a single value sit in the loop; those on whole lists, or on two options together, come after
 * it and so cover the defaults in o as well. Numbers go through number, lists through split.
 */
#include "sim_options.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Printed as it stands by --help. The defaults quoted here are plain text, so a changed default in
// options has to be changed here too.
const char help[] =
    "usage: vantry-sim [options] > observations\n"
    "Writes simulated dual-frequency observation records (one per line, fifteen\n"
    "values) in the input format of vantry, ordered by epoch, station, satellite.\n"
    "The pass-through fields carry each signal's carrier-to-noise density (dB-Hz,\n"
    "from the elevation), the epoch count and 0.\n"
    "\n"
    "  --seed N          random seed (default 1); the output is fixed by it\n"
    "  --stations LIST   comma-separated 4-character names (default abcd,wtzr,gpsm;\n"
    "                    gpsm and cham get vantry's relaxed limits)\n"
    "  --nstations N     N generated names s001, s002, ... instead\n"
    "  --systems LIST    signal codes, system letter and two band digits (default\n"
    "                    G12,E15); the systems share satellite numbers 1-40 so that\n"
    "                    no two satellites share a vantry link\n"
    "  --interval S      epoch interval in whole seconds (default 30)\n"
    "  --epochs N        number of epochs (default 120)\n"
    "  --hours H         number of hours instead of --epochs\n"
    "  --records N       stop after N records\n"
    "  --start SOD       second of day of the first epoch (default 0)\n"
    "  --doy D, --year Y day of year and two-digit year (default 209, 24)\n"
    "  --slip-rate P     cycle slips per link and epoch (default 2e-4)\n"
    "  --outlier-rate P  single-epoch phase or code outliers (default 2e-4)\n"
    "  --gap-rate P      data gaps of 2-20 epochs (default 1e-4)\n"
    "  --tag-rate P      upstream arc-tag changes (default 5e-5)\n"
    "  --repeat-rate P   repeated records (default 5e-5)\n"
    "  --badcode-rate P  code differences above 1000 m (default 5e-5)\n"
    "  --clean           all event rates 0\n"
    "  --slip-size N1,N2 every slip is N1 cycles on the first frequency and N2 on\n"
    "                    the second (default: 70 % small ones such as (1,1), (1,0),\n"
    "                    (0,1), the rest up to 1000 cycles)\n"
    "  --code-noise M    code noise in the zenith in metres (default 0.2; 2.5 times\n"
    "                    that at the horizon); phase noise is 2-3 mm\n"
    "  --iono-activity A travelling ionospheric disturbances: A times 10 % of the\n"
    "                    vertical delay, with a period of 12.6 minutes (default 0;\n"
    "                    1 to 3 is an active ionosphere)\n"
    "  --spacing N       epochs kept free of events after an arc start and after\n"
    "                    an event on the same link (default 12)\n"
    "  --truth FILE      write every injected event (and every rise of a\n"
    "                    satellite) to FILE: isod idoy station prn kind values\n";

template <class T>
bool number(const char* s, T& v) {
  // from_chars takes no leading blanks or plus sign, and reports a value too large for T as an
  // error. Testing for the end of the string refuses a tail: "30s" reads 30 but leaves p on the s,
  // so the result is false although v is already 30.
  auto [p, ec] = std::from_chars(s, s + std::strlen(s), v);
  return ec == std::errc() && *p == '\0';
}

// Empty pieces are dropped: "G12,,E15," gives two entries and "," gives none, which the list
// checks at the end of parse_options then refuse.
std::vector<std::string> split(const char* s) {
  std::vector<std::string> v;
  std::string cur;
  for (const char* p = s;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!cur.empty()) v.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return v;
}

// Every name here needs its branch in parse_options and the other way round: a branch without its
// name is never reached, and a name without its branch uses up a value and ends in the last else.
bool takes_value(const std::string& a) {
  static const char* const names[] = {"--seed",        "--stations",     "--nstations",    "--systems",   "--interval",
                                      "--epochs",      "--hours",        "--records",      "--start",     "--doy",
                                      "--year",        "--slip-rate",    "--outlier-rate", "--gap-rate",  "--tag-rate",
                                      "--repeat-rate", "--badcode-rate", "--code-noise",   "--slip-size", "--spacing",
                                      "--truth",       "--iono-activity"};
  for (const char* n : names)
    if (a == n) return true;
  return false;
}

}  // namespace

bool parse_options(int argc, char** argv, options& o, int& status) {
  double hours = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      // False with status 0 tells the caller to stop although nothing failed; errors give 2.
      status = 0;
      return false;
    }
    if (a == "--version") {
      std::printf("vantry-sim %s\n", VANTRY_VERSION);
      status = 0;
      return false;
    }
    if (a == "--clean") {
      // Zeroes the rates set so far, so order counts: --clean --slip-rate 0.01 leaves slips only,
      // the reverse leaves no events.
      o.rates = event_rates{0, 0, 0, 0, 0, 0};
      continue;
    }
    if (!takes_value(a)) {
      std::fprintf(stderr, "vantry-sim: unknown option %s (see --help)\n", a.c_str());
      status = 2;
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vantry-sim: option %s needs a value (see --help)\n", a.c_str());
      status = 2;
      return false;
    }
    // The next argument is taken as the value whatever it looks like, so --start -5 gets as far as
    // the range check and is refused there, not read as an option.
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--seed")
      ok = number(v, o.seed);
    else if (a == "--stations")
      o.stations = split(v);
    else if (a == "--nstations") {
      int n = 0;
      // The upper limit keeps the names at four characters: s999 is the last that fits. When n is
      // refused, ok stops the loop below before its first turn.
      ok = number(v, n) && n >= 1 && n <= 999;
      o.stations.clear();
      for (int k = 1; ok && k <= n; ++k) {
        char b[16];
        std::snprintf(b, sizeof b, "s%03d", k);
        o.stations.push_back(b);
      }
    } else if (a == "--systems")
      o.systems = split(v);
    else if (a == "--interval")
      ok = number(v, o.interval) && o.interval >= 1;
    else if (a == "--epochs")
      ok = number(v, o.epochs) && o.epochs >= 0;
    else if (a == "--hours")
      ok = number(v, hours) && hours >= 0;
    else if (a == "--records")
      ok = number(v, o.records) && o.records >= 0;
    else if (a == "--start")
      ok = number(v, o.start_sod) && o.start_sod >= 0 && o.start_sod < 86400;
    else if (a == "--doy")
      ok = number(v, o.doy);
    else if (a == "--year")
      ok = number(v, o.year);
    else if (a == "--slip-rate")
      ok = number(v, o.rates.slip);
    else if (a == "--outlier-rate")
      ok = number(v, o.rates.outlier);
    else if (a == "--gap-rate")
      ok = number(v, o.rates.gap);
    else if (a == "--tag-rate")
      ok = number(v, o.rates.tag);
    else if (a == "--repeat-rate")
      ok = number(v, o.rates.repeat);
    else if (a == "--badcode-rate")
      ok = number(v, o.rates.badcode);
    else if (a == "--code-noise")
      ok = number(v, o.code_noise) && o.code_noise >= 0;
    else if (a == "--iono-activity")
      ok = number(v, o.iono_activity) && o.iono_activity >= 0;
    else if (a == "--slip-size") {
      // 0,0 is refused because two zeros are how options says that no fixed size was asked for;
      // 1,0 passes and slips the first frequency alone.
      auto parts = split(v);
      ok = parts.size() == 2 && number(parts[0].c_str(), o.slip1) && number(parts[1].c_str(), o.slip2) &&
           (o.slip1 != 0 || o.slip2 != 0);
    } else if (a == "--spacing")
      ok = number(v, o.spacing) && o.spacing >= 0;
    else if (a == "--truth")
      o.truth = v;
    else {
      std::fprintf(stderr, "vantry-sim: unknown option %s (see --help)\n", a.c_str());
      status = 2;
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "vantry-sim: bad value '%s' for %s\n", v, a.c_str());
      status = 2;
      return false;
    }
  }
  // Done after the loop so that --interval counts wherever it stands, and --hours wins over
  // --epochs in either order. The loop accepts no interval below 1, so the division holds. A part
  // of an epoch is cut off: 0.02 h at 30 s is 72 / 30 = 2.4, so 2 epochs.
  if (hours >= 0) o.epochs = static_cast<int64_t>(hours * 3600 / o.interval);
  for (auto& s : o.stations) {
    if (s.size() > 4) {
      std::fprintf(stderr, "vantry-sim: station name '%s' is longer than 4 characters\n", s.c_str());
      status = 2;
      return false;
    }
    // Shorter names are filled up with blanks, so each station is four characters wide from here
    // on: "ab" gets two blanks.
    s.resize(4, ' ');
  }
  if (o.systems.empty() || o.systems.size() > 4) {
    std::fprintf(stderr, "vantry-sim: give 1 to 4 signal codes\n");
    status = 2;
    return false;
  }
  for (auto& c : o.systems) {
    // The length is tested first, so that the band digits can be read. G15 passes; G11 fails for
    // its repeated band and G13 for band 3.
    bool good = c.size() == 3 && c[1] >= '1' && c[1] <= '8' && c[2] >= '1' && c[2] <= '8' && c[1] != c[2] &&
                c[1] != '3' && c[1] != '4' && c[2] != '3' && c[2] != '4';
    if (!good) {
      std::fprintf(stderr,
                   "vantry-sim: signal code '%s' needs a letter and two different band digits "
                   "with a frequency (1, 2, 5, 6, 7, 8)\n",
                   c.c_str());
      status = 2;
      return false;
    }
  }
  if (o.stations.empty() || o.stations.size() > 999) {
    std::fprintf(stderr, "vantry-sim: give 1 to 999 stations\n");
    status = 2;
    return false;
  }
  return true;
}

}  // namespace sim
