// vantry-report's quality control of a real station day: the header
// echoed, the counts per system, the single point of the day against an
// independent processor in the same model, and a receiver clock jump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

using namespace vantry::test;

namespace {

const char nya1_obs[] = "NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz";
const char nya1_gps_nav[] = "NYA100NOR_S_20241240000_01D_GN.rnx.gz";

// The text after "key": in the part of a JSON document that begins at
// from (the first match), up to the next comma, bracket or brace; "" when absent.
std::string json_value(const std::string& doc, const std::string& key, size_t from = 0) {
  size_t k = doc.find("\"" + key + "\":", from);
  if (k == std::string::npos) return "";
  size_t v = k + key.size() + 3;
  if (doc[v] == '[') return doc.substr(v, doc.find(']', v) - v + 1);
  size_t e = doc.find_first_of(",}]", v);
  return doc.substr(v, e - v);
}

std::vector<double> numbers(const std::string& list) {
  std::vector<double> v;
  std::string s = list;
  for (char& c : s)
    if (c == '[' || c == ']' || c == ',') c = ' ';
  std::istringstream in(s);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// The NYA1 day through vantry-rinex and vantry, then the report with its
// header, GPS orbits and --qc-json; the input kept for changing.
struct nya1_day {
  std::string dir, rinex, nav;
  bool ok = false;
};

nya1_day screen_nya1() {
  nya1_day d;
  d.rinex = data_dir("rinex"), d.nav = data_dir("nav");
  if (d.rinex.empty() || d.nav.empty()) return d;
  d.dir = temp_dir();
  run_result conv = run_program(VANTRY_RINEX_BIN, {d.rinex + "/" + nya1_obs}, "", d.dir);
  if (conv.status != 0) return d;
  { std::ofstream(d.dir + "/in.obs") << conv.out; }
  run_result v = run_binary({"30"}, conv.out, d.dir);
  { std::ofstream(d.dir + "/acc") << v.out; }
  d.ok = v.status == 0;
  return d;
}

run_result qc_report(const nya1_day& d, const std::string& input, const std::string& json) {
  return run_program(VANTRY_REPORT_BIN,
                     {"--interval", "30", "--log", d.dir + "/vantry.log", "--accepted", d.dir + "/acc", "--input",
                      input, "--obs", d.rinex + "/" + nya1_obs, "--nav", d.nav + "/" + nya1_gps_nav,
                      d.nav + "/NYA100NOR_S_20241240000_01D_EN.rnx.gz", "--qc-json", json},
                     "", d.dir);
}

}  // namespace

// The report's single point of the NYA1 day against rnx2rtkp's in the same
// model (GPS, ionosphere-free codes, broadcast orbits, Saastamoinen, 10
// degrees): the daily means within a metre, both within 2 m of the header's
// position; the header and counts as the file has them in the JSON document.
TEST(QualityControl, SinglePointAgreesWithAnIndependentProcessor) {
  nya1_day d = screen_nya1();
  if (d.dir.empty()) GTEST_SKIP() << "no real data";
  if (!have_program("rnx2rtkp")) GTEST_SKIP() << "no rnx2rtkp (tools/setup installs it)";
  ASSERT_TRUE(d.ok);
  run_result rep = qc_report(d, d.dir + "/in.obs", d.dir + "/qc.json");
  ASSERT_EQ(rep.status, 0) << rep.err;
  std::string doc = read_file(d.dir + "/qc.json");

  {
    std::ofstream(d.dir + "/spp.conf") << "pos1-posmode=single\npos1-frequency=l1+l2\npos1-elmask=10\n"
                                          "pos1-ionoopt=dual-freq\npos1-tropopt=saas\npos1-navsys=1\n"
                                          "out-solformat=xyz\n";
  }
  ASSERT_EQ(run_program("/usr/bin/env",
                        {"rnx2rtkp", "-k", d.dir + "/spp.conf", "-o", d.dir + "/spp.pos",
                         plain_copy(d.rinex + "/" + nya1_obs, d.dir), plain_copy(d.nav + "/" + nya1_gps_nav, d.dir)},
                        "", d.dir)
                .status,
            0);
  double theirs[3] = {0, 0, 0};
  long n = 0;
  for (const std::string& l : lines_of(read_file(d.dir + "/spp.pos"))) {
    if (l.empty() || l[0] == '%') continue;
    std::istringstream s(l);
    std::string date, time;
    double x, y, z;
    s >> date >> time >> x >> y >> z;
    theirs[0] += x, theirs[1] += y, theirs[2] += z, ++n;
  }
  ASSERT_GT(n, 2800);
  for (double& v : theirs) v /= static_cast<double>(n);

  std::vector<double> ours = numbers(json_value(doc, "mean_xyz_m"));
  ASSERT_EQ(ours.size(), 3u) << doc.substr(0, 2000);
  double apart =
      std::sqrt((ours[0] - theirs[0]) * (ours[0] - theirs[0]) + (ours[1] - theirs[1]) * (ours[1] - theirs[1]) +
                (ours[2] - theirs[2]) * (ours[2] - theirs[2]));
  EXPECT_LT(apart, 1.0) << "ours " << ours[0] << " " << ours[1] << " " << ours[2];
  EXPECT_LT(std::stod(json_value(doc, "offset_3d_m")), 2.0);
  EXPECT_GT(std::stol(json_value(doc, "epochs", doc.find("\"single_point\""))), 2800);
  EXPECT_EQ(json_value(doc, "clock_jumps"), "0");

  // the header as the file has it
  EXPECT_EQ(json_value(doc, "marker"), "\"NYA1\"");
  EXPECT_EQ(json_value(doc, "type"), "\"TRIMBLE NETR9\"");
  EXPECT_EQ(json_value(doc, "firmware"), "\"5.52\"");
  EXPECT_EQ(json_value(doc, "radome"), "\"SNOW\"");
  EXPECT_EQ(json_value(doc, "epochs"), "2880");
  // per system: what is there holds what is complete, and what is complete
  // is at most what the ephemerides expect; Galileo's E5a written as 0.000
  // is no observation, so it is far from complete
  for (auto [sys, least, most] : {std::tuple{"G", 99.0, 100.5}, std::tuple{"E", 75.0, 90.0}}) {
    size_t at = doc.find(std::string("\"system\":\"") + sys + "\"");
    ASSERT_NE(at, std::string::npos) << sys;
    long possible = std::stol(json_value(doc, "possible", at)), there = std::stol(json_value(doc, "there", at)),
         complete = std::stol(json_value(doc, "complete", at)), deleted = std::stol(json_value(doc, "deleted", at));
    EXPECT_GE(there, complete) << sys;
    EXPECT_GT(complete, 10000) << sys;
    double pct = std::stod(json_value(doc, "complete_pct", at));
    EXPECT_GE(pct, least) << sys;
    EXPECT_LE(pct, most) << sys;
    EXPECT_NEAR(pct, 100.0 * complete / possible, 0.01) << sys;
    EXPECT_GT(deleted, 0) << sys;
    long total = std::stol(json_value(doc, "total", at));
    EXPECT_EQ(total, std::stol(json_value(doc, "ionosphere", at)) + std::stol(json_value(doc, "wide_lane", at)) +
                         std::stol(json_value(doc, "loss_of_lock", at)) +
                         std::stol(json_value(doc, "persistent_step", at)))
        << sys;
    EXPECT_GT(total, 0) << sys;
    double mp1 = std::stod(json_value(doc, "mp1_m", at)), snr2 = std::stod(json_value(doc, "snr2", at));
    EXPECT_GT(mp1, 0.05) << sys;
    EXPECT_LT(mp1, 1.0) << sys;
    EXPECT_GT(snr2, 20) << sys;  // dB-Hz from the file's S observable of the second signal
  }
  // the summary says the same in its words
  for (const char* said : {"receiver  TRIMBLE NETR9 (serial 5207K82137), firmware 5.52", "radome SNOW",
                           "mean less the given position", "receiver clock jumps: none", "obs/slip", "compl%"})
    EXPECT_NE(rep.out.find(said), std::string::npos) << said << "\n" << rep.out;
  if (have_program("python3")) {  // a JSON parser of its own reads the document whole
    EXPECT_EQ(run_program("/usr/bin/env", {"python3", "-m", "json.tool", d.dir + "/qc.json"}, "", d.dir).status, 0);
  }
}

// A receiver clock that jumps ahead by a millisecond at noon: from there
// on every GPS code is a millisecond of range longer, less what the range
// itself changes in that millisecond (the signal is received that much
// earlier than the epoch says); one jump of 1 ms, and the single point is
// none the worse.
TEST(QualityControl, ReceiverClockJump) {
  nya1_day d = screen_nya1();
  if (d.dir.empty()) GTEST_SKIP() << "no real data";
  ASSERT_TRUE(d.ok);
  std::string jumped;
  long moved = 0;
  std::map<std::string, std::pair<long, double>> last;  // satellite -> its last epoch and code
  for (const std::string& l : lines_of(read_file(d.dir + "/in.obs"))) {
    std::vector<std::string> f;
    std::istringstream s(l);
    for (std::string x; s >> x;) f.push_back(x);
    if (f.size() < 10 || f[4][0] != 'G') {
      jumped += l + "\n";
      continue;
    }
    long t = std::stol(f[2]);
    double p1 = std::stod(f[8]), rate = 0;
    auto before = last.find(f[5]);
    if (before != last.end() && t - before->second.first <= 60)
      rate = (p1 - before->second.second) / static_cast<double>(t - before->second.first);
    last[f[5]] = {t, p1};
    if (t >= 43200) {
      char b[64];
      for (int k : {8, 9}) {
        std::snprintf(b, sizeof b, "%.3f", std::stod(f[static_cast<size_t>(k)]) + 299792.458 - rate * 1e-3);
        f[static_cast<size_t>(k)] = b;
      }
      std::string line;
      for (const std::string& x : f) line += (line.empty() ? "" : " ") + x;
      jumped += line + "\n";
      ++moved;
      continue;
    }
    jumped += l + "\n";
  }
  ASSERT_GT(moved, 10000);
  { std::ofstream(d.dir + "/jumped.obs") << jumped; }
  run_result plain = qc_report(d, d.dir + "/in.obs", d.dir + "/plain.json");
  run_result rep = qc_report(d, d.dir + "/jumped.obs", d.dir + "/jumped.json");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(rep.status, 0) << rep.err;
  std::string doc = read_file(d.dir + "/jumped.json");
  EXPECT_EQ(json_value(doc, "clock_jumps"), "1") << doc.substr(0, 3000);
  EXPECT_NEAR(std::stod(json_value(doc, "largest_clock_jump_ms")), 1.0, 1e-4);
  EXPECT_NE(rep.out.find("receiver clock jumps: 1, the largest 1.000"), std::string::npos) << rep.out;
  std::vector<double> a = numbers(json_value(read_file(d.dir + "/plain.json"), "mean_xyz_m")),
                      b = numbers(json_value(doc, "mean_xyz_m"));
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)], 0.01);
}
