// Simulated streams with known events, screened by vantry, checked against
// the simulator's ground truth rather than against vantry's own output.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "support/harness.h"

using namespace vantry::test;

namespace {

using link_key = std::pair<std::string, int>;  // station, satellite

struct truth_event {
  int isod;
  std::string sta;
  int prn;
  std::string kind;
  double a, b;
};

struct log_event {
  size_t len;  // the line kind: 97 frequency, 160 break, 468 pending, 489 confirmed, 485 refuted
  int tobs;
  std::string sta;  // empty on a pending line, which carries no station
  int prn;
};

struct scenario {
  std::map<link_key, std::vector<int>> epochs;  // input epochs of each link, in order
  std::vector<truth_event> truth;
  std::vector<log_event> log;
  std::map<link_key, std::map<int, int>> out;  // written epochs of each link: isod -> arc
  int status = -1;

  explicit scenario(std::vector<std::string> sim_args) {
    std::string dir = temp_dir();
    sim_args.push_back("--truth");
    sim_args.push_back(dir + "/truth.txt");
    run_result sim = run_program(VANTRY_SIM_BIN, sim_args, "", dir);
    EXPECT_EQ(sim.status, 0) << sim.err;
    for (auto& l : lines_of(sim.out)) {
      std::istringstream in(l);
      int yy, doy, isod, prn;
      std::string sta, code;
      in >> yy >> doy >> isod >> sta >> code >> prn;
      auto& v = epochs[{sta, prn}];
      if (v.empty() || v.back() != isod) v.push_back(isod);
    }
    for (auto& l : lines_of(read_file(dir + "/truth.txt"))) {
      if (l[0] == '#') continue;
      std::istringstream in(l);
      truth_event e;
      int doy;
      in >> e.isod >> doy >> e.sta >> e.prn >> e.kind >> e.a >> e.b;
      truth.push_back(e);
    }
    run_result r = run_binary({"30"}, sim.out, dir);
    status = r.status;
    for (auto& l : lines_of(r.out)) {
      std::istringstream in(l.substr(6));
      int isod, prn;
      std::string sta, code;
      in >> isod >> sta >> code >> prn;
      out[{sta, prn}][isod] = std::stoi(l.substr(86, 4));
    }
    for (auto& l : lines_of(read_file(dir + "/vantry.log"))) {
      std::istringstream in(l);
      log_event e{l.size(), 0, "", 0};
      double t;
      if (e.len == 97) continue;
      in >> t;
      e.tobs = static_cast<int>(t);
      if (e.len != 468) in >> e.sta;
      in >> e.prn;
      log.push_back(e);
    }
  }

  bool logged(size_t len, const std::string& sta, int prn, int tobs) const {
    for (auto& e : log)
      if (e.len == len && e.prn == prn && e.tobs == tobs && (len == 468 || e.sta == sta)) return true;
    return false;
  }
  bool written(const link_key& k, int isod) const {
    auto it = out.find(k);
    return it != out.end() && it->second.count(isod);
  }
  // the link's input epoch after isod, or -1
  int next_epoch(const link_key& k, int isod) const {
    auto& v = epochs.at(k);
    for (int t : v)
      if (t > isod) return t;
    return -1;
  }
  // arc number of the link's first output after isod, and of its last one before
  std::pair<int, int> arcs_around(const link_key& k, int isod) const {
    auto it = out.find(k);
    if (it == out.end()) return {0, 0};
    int before = 0, after = 0;
    for (auto [t, arc] : it->second) {
      if (t < isod)
        before = arc;
      else if (after == 0 && t > isod)
        after = arc;
    }
    return {before, after};
  }
};

constexpr double c = 299792458.0;
constexpr double f1 = 1575420000.0;
double f2_of(int prn) { return prn <= 20 ? 1227600000.0 : 1176450000.0; }  // G12, then E15

}  // namespace

// Without events every arc is written from its 8th epoch on. Criterion (d)
// compares the wide lane with the arc's own scatter, estimated from few
// epochs early in an arc, so pure noise may now and then raise a pending
// jump; it is always refuted at the next epoch and costs that one epoch.
TEST(Scenario, CleanArcs) {
  scenario s({"--clean", "--hours", "8", "--stations", "abcd,wtzr", "--code-noise", "0.1", "--seed", "7"});
  ASSERT_EQ(s.status, 0);
  size_t expected = 0, pending = 0;
  for (auto& [k, v] : s.epochs) {
    size_t run = 1;
    for (size_t i = 1; i <= v.size(); ++i) {
      if (i == v.size() || v[i] - v[i - 1] != 30) {
        if (run >= 8) expected += run - 7;
        run = 1;
      } else {
        ++run;
      }
    }
  }
  std::set<std::tuple<std::string, int, int>> rises, breaks;
  std::set<link_key> seen;
  for (auto& e : s.truth)
    if (e.kind == "rise" && !seen.insert({e.sta, e.prn}).second) rises.insert({e.sta, e.prn, e.isod});
  for (auto& e : s.log) {
    EXPECT_NE(e.len, 489u) << "confirmed jump at " << e.tobs;
    if (e.len == 160) breaks.insert({e.sta, e.prn, e.tobs});
    if (e.len != 468) continue;
    ++pending;
    bool refuted = false;
    for (auto& f : s.log) refuted |= f.len == 485 && f.prn == e.prn && f.tobs == e.tobs + 30;
    EXPECT_TRUE(refuted) << "pending at " << e.tobs << " sat " << e.prn;
  }
  EXPECT_EQ(breaks, rises);  // every later pass of a satellite breaks its arc, nothing else does
  size_t written = 0;
  for (auto& [k, m] : s.out) written += m.size();
  EXPECT_EQ(written, expected - pending);
  EXPECT_LT(pending, 5u);
}

TEST(Scenario, InjectedEventsAreFound) {
  scenario s({"--hours",    "24",          "--stations",     "abcd",           "--code-noise",  "0.1",        "--seed",
              "3",          "--slip-rate", "2e-3",           "--outlier-rate", "1e-3",          "--gap-rate", "5e-4",
              "--tag-rate", "5e-4",        "--badcode-rate", "5e-4",           "--repeat-rate", "5e-4"});
  ASSERT_EQ(s.status, 0);
  std::map<std::string, int> checked;
  for (auto& e : s.truth) {
    link_key k{e.sta, e.prn};
    int next = s.next_epoch(k, e.isod);
    if (e.kind == "slip") {
      double gf = e.a * c / f1 - e.b * c / f2_of(e.prn);
      double mw = c * (e.a - e.b) / (f1 - f2_of(e.prn));
      auto [before, after] = s.arcs_around(k, e.isod + 30);
      if (std::fabs(gf) > 1.05) {
        EXPECT_TRUE(s.logged(160, e.sta, e.prn, e.isod)) << "slip " << e.a << "," << e.b << " at " << e.isod;
      } else if (std::fabs(mw) > 4.5 && next == e.isod + 30) {
        EXPECT_TRUE(s.logged(468, e.sta, e.prn, e.isod)) << "slip at " << e.isod;
        EXPECT_TRUE(s.logged(489, e.sta, e.prn, next)) << "slip at " << e.isod;
      } else {
        continue;  // too small for the thresholds: see the detection table
      }
      if (after != 0) {
        EXPECT_GT(after, before) << "slip at " << e.isod;
      }
      EXPECT_FALSE(s.written(k, e.isod));
      ++checked["slip"];
    } else if (e.kind == "outlier-phase" && next == e.isod + 30) {
      EXPECT_TRUE(s.logged(468, e.sta, e.prn, e.isod)) << "outlier at " << e.isod;
      EXPECT_TRUE(s.logged(485, e.sta, e.prn, next)) << "outlier at " << e.isod;
      EXPECT_FALSE(s.written(k, e.isod));
      EXPECT_TRUE(s.written(k, next));
      ++checked["outlier"];
    } else if ((e.kind == "gap" || e.kind == "badcode") && next > 0) {
      EXPECT_TRUE(s.logged(160, e.sta, e.prn, next)) << e.kind << " at " << e.isod;
      EXPECT_FALSE(s.written(k, e.isod));
      ++checked[e.kind];
    } else if (e.kind == "tag") {
      EXPECT_TRUE(s.logged(160, e.sta, e.prn, e.isod)) << "tag at " << e.isod;
      ++checked["tag"];
    }
  }
  // the run must have exercised every kind of event
  for (const char* kind : {"slip", "outlier", "gap", "badcode", "tag"}) EXPECT_GE(checked[kind], 3) << kind;
}
