// VANTRY_CONFIRM=persistent: a held geometry-free jump whose step the next
// epoch keeps is confirmed, so slips of equal cycles on both frequencies
// are caught; a true outlier is still refuted; the default is untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/harness.h"

using namespace vantry::test;

namespace {

struct held {
  int tobs;
  int prn;
};

struct screened {
  int status = -1;
  std::string out, log, err;
  std::set<std::pair<int, int>> pending, confirmed, refuted;  // (tobs, prn)
};

screened screen(const std::string& input, const std::string& interval, const char* rule,
                std::string* dir_out = nullptr) {
  std::string dir = temp_dir();
  if (dir_out) *dir_out = dir;
  run_result r = run_binary({interval}, input, dir, [rule] {
    if (rule)
      setenv("VANTRY_CONFIRM", rule, 1);
    else
      unsetenv("VANTRY_CONFIRM");
  });
  screened s;
  s.status = r.status;
  s.out = r.out;
  s.err = r.err;
  s.log = read_file(dir + "/vantry.log");
  for (const std::string& l : lines_of(s.log)) {
    std::istringstream in(l);
    double t;
    std::string sta;
    int prn;
    in >> t;
    if (l.size() != 468) in >> sta;
    in >> prn;
    auto key = std::make_pair(static_cast<int>(t), prn);
    if (l.size() == 468) s.pending.insert(key);
    if (l.size() == 489) s.confirmed.insert(key);
    if (l.size() == 485) s.refuted.insert(key);
  }
  return s;
}

// the simulated stream and the epochs and satellites of the planted events of a kind
std::string simulate(const std::vector<std::string>& args, const std::string& kind, std::vector<held>& events) {
  std::string dir = temp_dir();
  std::vector<std::string> a = args;
  a.push_back("--truth");
  a.push_back(dir + "/truth");
  run_result sim = run_program(VANTRY_SIM_BIN, a, "", dir);
  EXPECT_EQ(sim.status, 0) << sim.err;
  for (const std::string& l : lines_of(read_file(dir + "/truth"))) {
    std::istringstream in(l);
    int isod, doy, prn;
    std::string sta, k;
    if (!(in >> isod >> doy >> sta >> prn >> k) || k != kind) continue;
    events.push_back({isod, prn});
  }
  return sim.out;
}

}  // namespace

// Planted slips of one size: of those held as pending, the share that the
// persistent rule confirms at the next epoch (the confirmed line there),
// against what the default rule does with them.
TEST(Confirm, PersistentStepsOfPlantedSlips) {
  struct slip_case {
    const char* size;
    int interval;
    const char* hours;
    double caught_at_least;  // of the held slips, with the persistent rule
    double default_at_most;  // of the held slips, confirmed by the default rule
  };
  const slip_case cases[] = {
      {"10,10", 1, "1", 0.98, 0.02},                                 // a 54 cm step the wide lane does not see
      {"2,2", 1, "1", 0.98, 0.02},   {"1,1", 1, "1", 0.90, 0.02},    // 5.4 cm, just above the 1 s residual limit
      {"5,5", 30, "12", 0.95, 0.02}, {"1,0", 30, "12", 0.95, 0.60},  // the wide lane catches some of these
      {"2,1", 30, "12", 0.95, 0.60},
  };
  for (const slip_case& c : cases) {
    SCOPED_TRACE(std::string("slip ") + c.size + " at " + std::to_string(c.interval) + " s");
    std::vector<held> slips;
    std::string iv = std::to_string(c.interval);
    std::string in = simulate({"--clean", "--stations", "abcd", "--interval", iv, "--hours", c.hours, "--slip-rate",
                               c.interval == 1 ? "1e-3" : "2e-3", "--slip-size", c.size},
                              "slip", slips);
    ASSERT_GT(slips.size(), 20u);
    screened by_default = screen(in, iv, nullptr), persistent = screen(in, iv, "persistent");
    ASSERT_EQ(by_default.status, 0);
    ASSERT_EQ(persistent.status, 0);
    int held_n = 0, caught = 0, caught_by_default = 0;
    for (const held& s : slips) {
      if (!persistent.pending.count({s.tobs, s.prn})) continue;
      ++held_n;
      caught += persistent.confirmed.count({s.tobs + c.interval, s.prn}) > 0;
      caught_by_default += by_default.confirmed.count({s.tobs + c.interval, s.prn}) > 0;
    }
    ASSERT_GT(held_n, 20);
    EXPECT_GE(caught, c.caught_at_least * held_n) << caught << " of " << held_n << " held";
    EXPECT_LE(caught_by_default, c.default_at_most * held_n) << caught_by_default << " of " << held_n << " held";
  }
}

// The confirmed line of the persistent rule has the layout of every
// confirmed line; vantry-report tells these confirmations from the line's
// values (none of the four tests held) and counts them.
TEST(Confirm, TheReportCountsPersistentConfirmations) {
  std::vector<held> slips;
  std::string in = simulate({"--clean", "--stations", "abcd", "--interval", "1", "--hours", "1", "--slip-rate", "1e-3",
                             "--slip-size", "10,10"},
                            "slip", slips);
  std::string dir_s, dir_p;
  screened by_default = screen(in, "1", nullptr, &dir_s), persistent = screen(in, "1", "persistent", &dir_p);
  // the default rule confirms these slips a few epochs late, when the
  // window holds the step; the persistent rule at the epoch after the slip
  long added = 0;
  for (const auto& c : persistent.confirmed) added += by_default.confirmed.count(c) == 0;
  ASSERT_GT(added, 20);
  for (const std::string& l : lines_of(persistent.log))
    EXPECT_TRUE(l.size() == 97 || l.size() == 160 || l.size() == 468 || l.size() == 485 || l.size() == 489) << l;
  auto note = [](const std::string& dir) {
    run_result r = run_program(VANTRY_REPORT_BIN, {"--log", dir + "/vantry.log", "--wide"}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find(" confirmed jumps were confirmed by the step persisting");
    if (at == std::string::npos) return 0L;
    size_t from = r.out.rfind("note: ", at) + 6;
    return std::stol(r.out.substr(from, at - from));
  };
  EXPECT_EQ(note(dir_p), added);
  EXPECT_EQ(note(dir_s), 0);
}

// Phase outliers: the epoch after is back at the old level, so a held
// outlier is refuted under both rules alike, and the persistent rule
// confirms nothing that the default rule does not.
TEST(Confirm, OutliersAreStillRefuted) {
  for (const char* iv : {"1", "30"}) {
    SCOPED_TRACE(std::string("at ") + iv + " s");
    std::vector<held> outliers;
    std::string in = simulate({"--clean", "--stations", "abcd,wtzr", "--interval", iv, "--hours",
                               std::string(iv) == "1" ? "1" : "12", "--outlier-rate", "2e-3"},
                              "outlier-phase", outliers);
    ASSERT_GT(outliers.size(), 20u);
    screened by_default = screen(in, iv, nullptr), persistent = screen(in, iv, "persistent");
    int held_n = 0, refuted = 0;
    for (const held& o : outliers) {
      if (!persistent.pending.count({o.tobs, o.prn})) continue;
      ++held_n;
      refuted += persistent.refuted.count({o.tobs + std::stoi(iv), o.prn}) > 0;
    }
    ASSERT_GT(held_n, 10);
    // the few others are settled otherwise at the next epoch, under either rule alike
    EXPECT_GE(refuted, 0.95 * held_n) << refuted << " of " << held_n << " held";
    EXPECT_EQ(persistent.refuted, by_default.refuted);
    EXPECT_EQ(persistent.confirmed, by_default.confirmed);
    EXPECT_EQ(persistent.out, by_default.out);
  }
}

// Unset, empty and "specified" are the default rule, byte for byte; any
// other value is refused before anything is read.
TEST(Confirm, TheVariable) {
  std::vector<held> slips;
  std::string in = simulate({"--clean", "--stations", "abcd", "--interval", "1", "--epochs", "600", "--slip-rate",
                             "1e-3", "--slip-size", "10,10"},
                            "slip", slips);
  screened unset = screen(in, "1", nullptr);
  for (const char* v : {"", "specified"}) {
    screened s = screen(in, "1", v);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, unset.out) << "VANTRY_CONFIRM='" << v << "'";
    EXPECT_EQ(s.log, unset.log) << "VANTRY_CONFIRM='" << v << "'";
  }
  screened bad = screen(in, "1", "Persistent");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("VANTRY_CONFIRM must be specified or persistent, not 'Persistent'"), std::string::npos)
      << bad.err;
  EXPECT_TRUE(bad.out.empty());
}
