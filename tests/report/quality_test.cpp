// vantry-report as a station-quality report: elevations against an
// independent processor, code multipath against a direct computation,
// slip sizes against the simulator's ground truth, and the sky plot and
// signal views of the page in a real browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "model.h"
#include "orbit.h"
#include "records.h"
#include "report/page.h"
#include "support/harness.h"

using namespace vantry::test;

namespace {

constexpr double pi = 3.14159265358979323846;

// the value of a CSV row's column, by the header's names
struct csv_table {
  std::map<std::string, size_t> at;
  std::vector<std::vector<std::string>> rows;
  const std::string& get(size_t row, const std::string& name) const { return rows[row][at.at(name)]; }
};

csv_table read_csv(const std::string& path) {
  csv_table t;
  auto lines = lines_of(read_file(path));
  if (lines.empty()) return t;
  auto head = csv(lines[0]);
  for (size_t i = 0; i < head.size(); ++i) t.at[head[i]] = i;
  for (size_t i = 1; i < lines.size(); ++i) t.rows.push_back(csv(lines[i]));
  return t;
}

// GPS seconds of an ISO time of the report's tables (GPS time already)
double gps_seconds(const std::string& iso) {
  std::tm tm{};
  if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
  return static_cast<double>(timegm(&tm)) - 315964800.0;
}

// the azimuth and elevation rnx2rtkp saw each satellite at, by "G05" and GPS second
using angles = std::map<std::pair<std::string, long>, std::pair<double, double>>;
angles solution_status(const std::string& path) {
  angles a;
  for (std::string l : lines_of(read_file(path))) {
    if (l.rfind("$SAT,", 0) != 0) continue;
    for (char& c : l)
      if (c == ',') c = ' ';
    std::istringstream s(l.substr(5));
    int week, frq;
    double tow, az, el;
    std::string sat;
    s >> week >> tow >> sat >> frq >> az >> el;
    if (frq == 1) a[{sat, std::lround(week * 604800.0 + tow)}] = {az, el};
  }
  return a;
}

// the larger of the elevation's difference and the azimuth's across the sky, degrees
double angle_off(double az1, double el1, double az2, double el2) {
  double daz = std::fabs(az1 - az2);
  if (daz > 180) daz = 360 - daz;
  return std::max(std::fabs(el1 - el2), daz * std::cos(el2 * pi / 180));
}

}  // namespace

// Every azimuth and elevation rnx2rtkp (an independent processor) used on
// the 0759 hour and the NYA1 day, against the report's from the same
// navigation files; and the events' own angles in the report's table.
TEST(Quality, ElevationsAgreeWithAnIndependentProcessor) {
  std::string rinex = data_dir("rinex"), nav = data_dir("nav");
  if (rinex.empty() || nav.empty()) GTEST_SKIP() << "no real data";
  if (!have_program("rnx2rtkp")) GTEST_SKIP() << "no rnx2rtkp (tools/setup installs it)";
  struct {
    const char* obs;
    std::vector<const char*> navs;
    const char* interval;
    long at_least, events;
    std::string systems;
  } cases[] = {
      {"07590920.05o.gz", {"07590920.05n"}, "30", 800, 4, "G"},
      {"NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz",
       {"NYA100NOR_S_20241240000_01D_GN.rnx.gz", "NYA100NOR_S_20241240000_01D_EN.rnx.gz",
        "NYA100NOR_S_20241240000_01D_CN.rnx.gz"},
       "30",
       50000,
       1000,
       "GEC"},
  };
  for (auto& c : cases) {
    std::string dir = temp_dir(), obs = rinex + "/" + c.obs;
    // single point positions, every satellite down to the horizon, GPS, Galileo and BeiDou
    std::vector<std::string> args{
        "rnx2rtkp", "-p", "0", "-m", "0", "-sys", "G,E,C", "-y", "2", "-o", dir + "/sol.pos", plain_copy(obs, dir)};
    std::vector<std::string> report_args{"--nav"};
    report::ephemerides eph;
    for (const char* n : c.navs) {
      args.push_back(plain_copy(nav + "/" + n, dir));
      report_args.push_back(nav + "/" + n);  // the report reads them compressed
      std::string err;
      ASSERT_TRUE(report::read_navigation(nav + "/" + n, eph, err)) << err;
    }
    ASSERT_EQ(run_program("/usr/bin/env", args, "", dir).status, 0) << c.obs;
    angles theirs = solution_status(dir + "/sol.pos.stat");
    // the station where the observation file's header puts it
    report::run r;
    std::string err;
    ASSERT_TRUE(report::position_from_obs(r, obs, err)) << err;
    const std::vector<double>& sta = r.geo.positions.begin()->second;
    double worst = 0;
    long compared = 0, missing = 0;
    std::map<char, long> per_system;
    for (auto& [key, ae] : theirs) {
      double xyz[3], az, el;
      if (!report::satellite_position(eph, key.first[0], std::stoi(key.first.substr(1)), key.second, xyz)) {
        ++missing;
        continue;
      }
      report::azimuth_elevation(sta.data(), xyz, az, el);
      worst = std::max(worst, angle_off(az, el, ae.first, ae.second));
      ++compared, ++per_system[key.first[0]];
    }
    EXPECT_LT(worst, 0.1) << c.obs;
    EXPECT_GE(compared, c.at_least) << c.obs;
    EXPECT_EQ(missing, 0) << c.obs;
    for (char s : c.systems) EXPECT_GT(per_system[s], 100) << c.obs << " " << s;

    // the whole chain: the events' angles in the report's table
    run_result conv = run_program(VANTRY_RINEX_BIN, {obs}, "", dir);
    ASSERT_EQ(conv.status, 0) << conv.err;
    { std::ofstream(dir + "/in.obs") << conv.out; }
    run_result v = run_binary({c.interval}, conv.out, dir);
    ASSERT_EQ(v.status, 0);
    report_args.insert(report_args.end(), {"--obs", obs, "--log", dir + "/vantry.log", "--input", dir + "/in.obs",
                                           "--csv", dir + "/e.csv"});
    run_result rep = run_program(VANTRY_REPORT_BIN, report_args, "", dir);
    ASSERT_EQ(rep.status, 0) << rep.err;
    csv_table t = read_csv(dir + "/e.csv");
    long matched = 0;
    double worst_event = 0;
    for (size_t i = 0; i < t.rows.size(); ++i) {
      if (t.get(i, "elevation").empty()) continue;
      char sat[8];
      std::snprintf(sat, sizeof sat, "%s%02d", t.get(i, "system").c_str(), std::stoi(t.get(i, "satellite")));
      auto it = theirs.find({sat, std::lround(gps_seconds(t.get(i, "time")))});
      if (it == theirs.end()) continue;
      worst_event = std::max(worst_event, angle_off(std::stod(t.get(i, "azimuth")), std::stod(t.get(i, "elevation")),
                                                    it->second.first, it->second.second));
      ++matched;
    }
    EXPECT_LT(worst_event, 0.1) << c.obs;
    EXPECT_GE(matched, c.events) << c.obs;
  }
}

namespace {

// the per-satellite quality table of the summary: "abcd G07" -> MP1, MP2
std::map<std::string, std::pair<double, double>> multipath_table(const std::string& summary) {
  std::map<std::string, std::pair<double, double>> t;
  bool in = false;
  for (const std::string& l : lines_of(summary)) {
    if (l.rfind("sta sprn  compl%", 0) == 0) {  // the rows follow the header (after the legend)
      in = true;
      continue;
    }
    if (!in) continue;
    if (l.empty()) break;
    std::istringstream s(l);
    std::string sta, sat, compl_, mp1, mp2;
    s >> sta >> sat >> compl_ >> mp1 >> mp2;
    if (mp1 != "-") t[sta + " " + sat] = {std::stod(mp1), std::stod(mp2)};
  }
  return t;
}

struct truth_event {
  std::string kind;
  double v1 = 0, v2 = 0;
};

// the simulator's ground truth by station, satellite and second of day
std::map<std::tuple<std::string, int, long>, truth_event> read_truth(const std::string& path) {
  std::map<std::tuple<std::string, int, long>, truth_event> t;
  for (const std::string& l : lines_of(read_file(path))) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream s(l);
    long sod;
    int doy, prn;
    std::string sta;
    truth_event e;
    s >> sod >> doy >> sta >> prn >> e.kind >> e.v1 >> e.v2;
    t[{sta, prn, sod}] = e;
  }
  return t;
}

}  // namespace

// MP1 and MP2 of every satellite, and of each station and system, of a
// simulated day, computed here from the records about a moving average
// within the arcs the simulator's truth gives (a new pass, a slip), against
// the report's: within a millimetre (and the half millimetre of its
// printed figure).
TEST(Quality, MultipathAgainstADirectComputation) {
  std::string dir = temp_dir();
  simulated run = simulate_and_screen({"--seed", "4", "--hours", "8", "--stations", "abcd", "--outlier-rate", "0",
                                       "--tag-rate", "0", "--slip-rate", "5e-4", "--truth", dir + "/truth"},
                                      "30", dir);
  ASSERT_TRUE(run.ok());
  const run_result& sim = run.sim;
  run_result rep = run_program(VANTRY_REPORT_BIN, {"--log", dir + "/vantry.log", "--input", dir + "/in.obs"}, "", dir);
  ASSERT_EQ(rep.status, 0) << rep.err;
  auto reported = multipath_table(rep.out);
  auto truth = read_truth(dir + "/truth");

  // the direct computation: per satellite, arcs from the truth, each arc's mean removed
  struct arc {
    std::vector<double> mp1, mp2;
  };
  std::map<std::string, std::vector<arc>> arcs;  // "abcd G07" -> its arcs
  std::map<std::string, long> last_sod;
  long slips = 0;
  for (const auto& f : record_fields(sim.out)) {
    long sod = std::stol(f[2]);
    int prn = std::stoi(f[5]);
    double l1 = std::stod(f[6]), l2 = std::stod(f[7]), p1 = std::stod(f[8]), p2 = std::stod(f[9]);
    char label[16];
    std::snprintf(label, sizeof label, "%s %c%02d", f[3].c_str(), f[4][0], prn);
    auto last = last_sod.find(label);
    if (last != last_sod.end() && last->second == sod) continue;  // a repeated record: the epoch once
    if ((p2 - p1) * (p2 - p1) > 1e6) continue;                    // a code vantry's check drops
    last_sod[label] = sod;
    auto ev = truth.find({f[3], prn, sod});
    bool new_arc =
        arcs[label].empty() || (ev != truth.end() && (ev->second.kind == "rise" || ev->second.kind == "slip"));
    if (ev != truth.end() && ev->second.kind == "slip") ++slips;
    if (new_arc) arcs[label].emplace_back();
    double f1 = 1575.42e6, f2 = f[4][0] == 'E' ? 1176.45e6 : 1227.60e6, a = (f1 / f2) * (f1 / f2);
    arcs[label].back().mp1.push_back(p1 - (1 + 2 / (a - 1)) * l1 + (2 / (a - 1)) * l2);
    arcs[label].back().mp2.push_back(p2 - (2 * a / (a - 1)) * l1 + (2 * a / (a - 1) - 1) * l2);
  }
  EXPECT_GT(slips, 10);
  // about a moving average of 51 epochs of each arc (cut short at its
  // ends; a window of fewer than 10 epochs not counted): per satellite, and
  // per station and system
  std::map<std::string, std::array<double, 3>> moving;  // "abcd G07", "abcd G" -> n, squares of MP1, MP2
  for (auto& [label, list] : arcs) {
    std::array<double, 3>& m = moving[label];
    for (const arc& x : list) {
      long n = static_cast<long>(x.mp1.size());
      for (long i = 0; i < n; ++i) {
        long lo = std::max(0L, i - 25), hi = std::min(n - 1, i + 25);
        if (hi - lo + 1 < 10) continue;
        double a1 = 0, a2 = 0;
        for (long k = lo; k <= hi; ++k) a1 += x.mp1[static_cast<size_t>(k)], a2 += x.mp2[static_cast<size_t>(k)];
        double w = static_cast<double>(hi - lo + 1);
        double d1 = x.mp1[static_cast<size_t>(i)] - a1 / w, d2 = x.mp2[static_cast<size_t>(i)] - a2 / w;
        m[0] += 1, m[1] += d1 * d1, m[2] += d2 * d2;
      }
    }
    std::array<double, 3>& all = moving[label.substr(0, 6)];
    for (int k = 0; k < 3; ++k) all[static_cast<size_t>(k)] += m[static_cast<size_t>(k)];
  }
  long satellites = 0;
  for (auto& [label, m] : moving) {
    if (label.size() == 6 || m[0] == 0) continue;
    ASSERT_TRUE(reported.count(label)) << label << "\n" << rep.out;
    EXPECT_NEAR(reported[label].first, std::sqrt(m[1] / m[0]), 0.0015) << label;
    EXPECT_NEAR(reported[label].second, std::sqrt(m[2] / m[0]), 0.0015) << label;
    ++satellites;
  }
  EXPECT_GT(satellites, 20);
  long systems = 0;
  bool in_table = false;
  for (const std::string& l : lines_of(rep.out)) {
    if (l.rfind("sta  sys      MP1", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (l.empty()) break;
    std::istringstream in(l);
    std::string sta, sys;
    double mp1, mp2;
    in >> sta >> sys >> mp1 >> mp2;
    const std::array<double, 3>& m = moving[sta + " " + sys];
    ASSERT_GT(m[0], 0) << l;
    EXPECT_NEAR(mp1, std::sqrt(m[1] / m[0]), 0.0015) << l;
    EXPECT_NEAR(mp2, std::sqrt(m[2] / m[0]), 0.0015) << l;
    ++systems;
  }
  EXPECT_EQ(systems, 2) << rep.out;
}

// Simulated slips of known size at 1 s and at 30 s: every size the report
// gives at a jump (confirmed, or refuted by vantry while the records show a
// slip) is the planted (N1, N2) of its window, nearly always at its epoch
// (or the next to it); a confirmed jump sized (0, 0)
// has no planted slip near it that no event sized; uncertain sizes are
// said so, and few.
TEST(Quality, SlipSizesOfSimulatedSlips) {
  struct {
    const char* interval;
    const char* epochs;
  } cases[] = {{"30", "2880"}, {"1", "7200"}};
  for (auto& c : cases) {
    std::string dir = temp_dir();
    ASSERT_TRUE(simulate_and_screen({"--seed", "5", "--interval", c.interval, "--epochs", c.epochs, "--slip-rate",
                                     "2e-3", "--truth", dir + "/truth"},
                                    c.interval, dir)
                    .ok());
    run_result rep =
        run_program(VANTRY_REPORT_BIN,
                    {"--log", dir + "/vantry.log", "--input", dir + "/in.obs", "--csv", dir + "/e.csv"}, "", dir);
    ASSERT_EQ(rep.status, 0) << rep.err;
    auto truth = read_truth(dir + "/truth");
    long step = std::stol(c.interval);
    csv_table t = read_csv(dir + "/e.csv");
    long confirmed = 0, uncertain = 0, sized = 0, refuted_sized = 0, on_time = 0;
    std::set<std::tuple<std::string, int, long>> sized_at;
    std::vector<std::tuple<std::string, int, long>> zeros;  // confirmed jumps without a slip in the records
    for (size_t i = 0; i < t.rows.size(); ++i) {
      std::string kind = t.get(i, "kind");
      if (kind != "confirmed" && kind != "refuted") continue;
      std::string sta = t.get(i, "station");
      int prn = std::stoi(t.get(i, "satellite"));
      long tobs = std::lround(std::stod(t.get(i, "tobs")));
      if (kind == "confirmed") {
        ++confirmed;
        ASSERT_FALSE(t.get(i, "slip_n1").empty()) << sta << " " << prn << " " << tobs;
      } else if (t.get(i, "slip_n1").empty()) {
        continue;  // an outlier, as vantry said
      }
      if (t.get(i, "slip_uncertain") == "true") {
        ++uncertain;
        continue;
      }
      long n1 = std::stol(t.get(i, "slip_n1")), n2 = std::stol(t.get(i, "slip_n2"));
      long at = std::lround(std::stod(t.get(i, "slip_tobs")));
      if (n1 == 0 && n2 == 0) {
        zeros.emplace_back(sta, prn, tobs);
        continue;
      }
      // the planted slip nearest the estimate's epoch, among those the
      // jump's window could hold (vantry may see a slip late, on the wide lane alone)
      auto e = truth.end();
      for (long s = tobs - 13 * step; s <= tobs + 2 * step; s += step) {
        auto x = truth.find({sta, prn, s});
        if (x != truth.end() && x->second.kind == "slip" &&
            (e == truth.end() || std::labs(s - at) < std::labs(std::get<2>(e->first) - at)))
          e = x;
      }
      ASSERT_TRUE(e != truth.end()) << sta << " " << prn << " nothing planted near " << at;
      EXPECT_EQ(n1, std::lround(e->second.v1)) << sta << " " << prn << " at " << at;
      EXPECT_EQ(n2, std::lround(e->second.v2)) << sta << " " << prn << " at " << at;
      on_time += std::labs(std::get<2>(e->first) - at) <= step;
      sized_at.insert(e->first);
      ++sized;
      refuted_sized += kind == "refuted";
    }
    for (auto& [sta, prn, tobs] : zeros)
      for (long s = tobs - 5 * step; s <= tobs; s += step) {
        auto e = truth.find({sta, prn, s});
        EXPECT_FALSE(e != truth.end() && e->second.kind == "slip" && !sized_at.count({sta, prn, s}))
            << sta << " " << prn << " sized (0, 0) at " << tobs << ", a slip planted at " << s;
      }
    EXPECT_GT(sized, 80) << c.interval;
    EXPECT_GE(on_time * 10, sized * 9) << c.interval;  // the slip's epoch, or the next to it
    EXPECT_GT(refuted_sized, 0) << c.interval;
    EXPECT_LT(uncertain * 8, confirmed) << c.interval;  // under one in eight
  }
}

namespace {

// Broadcast ephemerides of a made-up GPS constellation (six planes at 55
// degrees, 40 satellites), every two hours of a day, as RINEX 3: enough
// for real tracks on the sky over a simulated day.
void write_navigation(const std::string& path, int year, int doy) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "%-60s%s\n", "     3.04           N: GNSS NAV DATA    G: GPS", "RINEX VERSION / TYPE");
  std::fprintf(f, "%-60s%s\n", "", "END OF HEADER");
  const double mu = 3.986005e14, we = 7.2921151467e-5, sqrt_a = 5153.6;
  const double n = std::sqrt(mu) / (sqrt_a * sqrt_a * sqrt_a);
  long day0 = stage::days_since_1980(year, doy) * 86400;
  long week0 = day0 / 604800;
  for (int prn = 1; prn <= 40; ++prn) {
    int plane = (prn - 1) % 6, slot = (prn - 1) / 6;
    for (int k = 0; k <= 12; ++k) {
      long toe_abs = day0 + k * 7200;
      long week = toe_abs / 604800;
      double toe = static_cast<double>(toe_abs - week * 604800);
      double m0 = std::remainder(slot * 2 * pi / 7 + plane * 0.4 + n * k * 7200.0, 2 * pi);
      double omega0 = std::remainder(plane * pi / 3 + we * 604800.0 * static_cast<double>(week - week0), 2 * pi);
      double v[7][4] = {{1, 0, 0, m0},
                        {0, 0.005, 0, sqrt_a},
                        {toe, 0, omega0, 0},
                        {0.96, 0, 0.5, 0},
                        {0, 1, static_cast<double>(week), 0},
                        {2, 0, 0, 1},
                        {toe, 4, 0, 0}};
      int hh = k * 2 % 24, dd = k * 2 / 24;
      std::fprintf(f, "G%02d %04d %02d %02d %02d 00 00%19.12E%19.12E%19.12E\n", prn, year, 7, 27 + dd, hh, 0.0, 0.0,
                   0.0);
      for (auto& line : v) std::fprintf(f, "    %19.12E%19.12E%19.12E%19.12E\n", line[0], line[1], line[2], line[3]);
    }
  }
  std::fclose(f);
}

}  // namespace

// The page of a simulated day with ephemerides and positions, offline in
// headless Chromium: a sky plot per station with as many marks of each
// kind as the summary counts, the signal-strength views and tables; one
// page per station with an index (--html-dir); no request made.
TEST(Quality, SkyPlotAndSignalInABrowser) {
  if (!have_program("chromium")) GTEST_SKIP() << "no chromium";
  std::string dir = temp_dir();
  ASSERT_TRUE(simulate_and_screen({"--seed", "6", "--hours", "8", "--stations", "abcd,wtzr", "--systems", "G12",
                                   "--slip-rate", "5e-4", "--truth", dir + "/truth"},
                                  "30", dir)
                  .ok());
  write_navigation(dir + "/nav.rnx", 2024, 209);
  run_result rep = run_program(
      VANTRY_REPORT_BIN,
      {"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", dir + "/in.obs", "--nav", dir + "/nav.rnx",
       "--position", "abcd=4075580.3,931854.0,4801568.2", "--position", "wtzr=4075579.0,931853.0,4801569.0", "--html",
       dir + "/page.html", "--html-dir", dir + "/pages", "--wide"},
      "", dir);
  ASSERT_EQ(rep.status, 0) << rep.err;
  // the summary's totals of every kind of mark
  long breaks = -1, jumps = -1, refuted = -1;
  for (const std::string& l : lines_of(rep.out))
    if (l.rfind("total ", 0) == 0 && breaks < 0) {
      std::istringstream s(l);
      std::string label, x[13];
      s >> label;
      for (auto& y : x) s >> y;
      breaks = std::stol(x[6]) + std::stol(x[7]) + std::stol(x[8]) + std::stol(x[9]);
      jumps = std::stol(x[10]);
      refuted = std::stol(x[11]);
    }
  ASSERT_GT(jumps, 3) << rep.out;
  EXPECT_NE(rep.out.find("compl%"), std::string::npos);

  rendered page = in_browser(dir + "/page.html", dir + "/b1");
  ASSERT_EQ(page.status, 0);
  EXPECT_EQ(count_of(page.dom, "<svg class=\"sky\""), 2u);
  EXPECT_GT(count_of(page.dom, "class=\"track\""), 20u);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"sky-mark break\"")), breaks);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"sky-mark confirmed\"")), jumps);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"sky-mark refuted\"")), refuted);
  EXPECT_EQ(count_of(page.dom, "<svg class=\"snr\""), 2u);
  EXPECT_EQ(count_of(page.dom, "<svg class=\"snr-time\""), 2u);
  // the multipath beside the signal, every chart with its axes in units and a
  // legend line for each frequency (or combination) it draws
  EXPECT_EQ(count_of(page.dom, "<svg class=\"mp\""), 2u);
  EXPECT_EQ(count_of(page.dom, "<svg class=\"mp-time\""), 2u);
  EXPECT_EQ(count_of(page.dom, ">elevation (degrees)</text>"), 4u);
  EXPECT_EQ(count_of(page.dom, ">signal strength (dB-Hz)</text>"), 4u);
  EXPECT_EQ(count_of(page.dom, ">code multipath RMS (m)</text>"), 4u);
  EXPECT_EQ(count_of(page.dom, "class=\"legend-line\""), 16u);
  EXPECT_EQ(count_of(page.dom, ">MP2 (L2)</text>"), 4u);
  EXPECT_NE(page.dom.find(">03:00</text>"), std::string::npos);  // ticks on round hours
  // the words of the field, no private ones
  for (const char* word : {">cycle slips</th>", ">outliers</th>", ">loss of lock</th>", ">Quality control</h3>"})
    EXPECT_NE(page.dom.find(word), std::string::npos) << word;
  for (const char* word : {"(unsettled)", "warm-up", ">refuted<", "confirmed jumps"})
    EXPECT_EQ(page.dom.find(word), std::string::npos) << word;
  EXPECT_EQ(count_of(page.dom, "<table class=\"satellites\""), 2u);
  EXPECT_NE(page.dom.find("slip (N1, N2) = ("), std::string::npos);
  EXPECT_NE(page.dom.find(" of 4 jump tests held"), std::string::npos);
  EXPECT_EQ(page_requests(page.netlog), 0u);

  // one page per station, reached from the index
  rendered index = in_browser(dir + "/pages/index.html", dir + "/b2");
  ASSERT_EQ(index.status, 0);
  for (const char* sta : {"abcd", "wtzr"}) {
    std::string name = std::string("station-") + sta + ".html";
    EXPECT_NE(index.dom.find("href=\"" + name + "\""), std::string::npos) << sta;
    rendered one = in_browser(dir + "/pages/" + name, dir + "/b-" + sta);
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(count_of(one.dom, "<svg class=\"sky\""), 1u) << sta;
    EXPECT_EQ(page_requests(one.netlog), 0u) << sta;
  }
  EXPECT_EQ(page_requests(index.netlog), 0u);
}

// Ephemerides with values no broadcast orbit has (NaN or absurd elements,
// rates, times) are passed over and counted by kind in a note; the report
// of a run with them ends normally, the good ephemerides used as before.
TEST(Quality, EphemeridesNoOrbitHasArePassedOver) {
  std::string dir = temp_dir();
  write_navigation(dir + "/good.rnx", 2024, 209);
  std::ifstream in(dir + "/good.rnx");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("G01 ");
  std::string block = text.substr(at, text.find("G01 ", at + 1) - at);  // G01's first ephemeris, eight lines
  // a value of an orbit line (1 to 7) and place (0 to 3) replaced
  auto with = [&](int line, int k, const char* value) {
    std::string b = block;
    size_t p = 0;
    for (int i = 0; i < line; ++i) p = b.find('\n', p) + 1;
    char f[32];
    std::snprintf(f, sizeof f, "%19s", value);
    b.replace(p + 4 + 19 * static_cast<size_t>(k), 19, f);
    return b;
  };
  struct {
    int line, k;
    const char* value;
    report::rejection why;
  } cases[] = {
      {2, 1, "NaN", report::rejection::orbit},
      {2, 1, "1.5", report::rejection::orbit},
      {2, 1, "-0.5", report::rejection::orbit},
      {2, 3, "1.0E+300", report::rejection::orbit},
      {1, 2, "1.0E+200", report::rejection::rates},
      {5, 0, "NaN", report::rejection::rates},
      {3, 0, "NaN", report::rejection::time},
      {5, 2, "1.5E+14", report::rejection::time},
      {4, 1, "1.0E+09", report::rejection::corrections},
  };
  std::string bad = text;
  long want[static_cast<int>(report::rejection::count)] = {};
  for (auto& c : cases) {
    bad += with(c.line, c.k, c.value);
    ++want[static_cast<int>(c.why)];
  }
  std::ofstream(dir + "/bad.rnx") << bad;
  report::ephemerides good, eph;
  std::string err;
  ASSERT_TRUE(report::read_navigation(dir + "/good.rnx", good, err)) << err;
  ASSERT_TRUE(report::read_navigation(dir + "/bad.rnx", eph, err)) << err;
  EXPECT_EQ(eph.records, good.records);
  for (int k = 0; k < static_cast<int>(report::rejection::count); ++k)
    EXPECT_EQ(eph.rejected[k], want[k]) << report::rejection_words[k];
  double xyz[3];
  ASSERT_TRUE(report::satellite_position(eph, 'G', 1, (stage::days_since_1980(2024, 209) * 86400.0) + 3600, xyz));
  for (double x : xyz) EXPECT_TRUE(std::isfinite(x));

  ASSERT_TRUE(
      simulate_and_screen({"--seed", "6", "--hours", "2", "--stations", "abcd", "--systems", "G12"}, "30", dir).ok());
  run_result rep =
      run_program(VANTRY_REPORT_BIN,
                  {"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", dir + "/in.obs", "--interval",
                   "30", "--nav", dir + "/bad.rnx", "--position", "abcd=4075580.3,931854.0,4801568.2"},
                  "", dir);
  ASSERT_EQ(rep.status, 0) << rep.err;
  EXPECT_NE(rep.out.find("4 ephemerides of the navigation files have a semi-major axis"), std::string::npos) << rep.out;
  EXPECT_NE(rep.out.find("2 ephemerides of the navigation files have a week"), std::string::npos) << rep.out;

  // a GLONASS navigation file among them is passed over with a note
  std::ofstream(dir + "/glo.rnx")
      << "     3.04           N: GNSS NAV DATA    R: GLONASS              RINEX VERSION / TYPE\n"
         "                                                            END OF HEADER\n"
         "R01 2024 07 27 00 15 00 1.0E-05 0.0 0.0\n"
         "    1.0E+04 0.0 0.0 0.0\n    1.0E+04 0.0 0.0 0.0\n    1.0E+04 0.0 0.0 0.0\n";
  rep = run_program(VANTRY_REPORT_BIN,
                    {"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--interval", "30", "--nav",
                     dir + "/glo.rnx", dir + "/good.rnx", "--position", "abcd=4075580.3,931854.0,4801568.2"},
                    "", dir);
  EXPECT_EQ(rep.status, 0) << rep.err;
  EXPECT_NE(rep.out.find("glo.rnx holds no GPS"), std::string::npos) << rep.out;

  // no output over an input, nor two outputs on one file; no interval a run cannot have
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--html", dir + "/bad.rnx"}, std::vector<std::string>{"--csv", dir + "/in.obs"},
        std::vector<std::string>{"--summary", dir + "/acc"},
        std::vector<std::string>{"--csv", dir + "/x", "--summary", dir + "/x"},
        std::vector<std::string>{"--interval", "nan"}, std::vector<std::string>{"--interval", "1e308"},
        std::vector<std::string>{"--interval", "99999"}}) {
    std::vector<std::string> args{"--log",   dir + "/vantry.log", "--accepted", dir + "/acc",
                                  "--input", dir + "/in.obs",     "--nav",      dir + "/bad.rnx"};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = run_program(VANTRY_REPORT_BIN, args, "", dir);
    EXPECT_EQ(r.status, 2) << extra[0] << " " << extra[1] << ": " << r.err;
  }
  std::ifstream back(dir + "/bad.rnx");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), bad);
}
