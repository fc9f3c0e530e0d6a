// Screened RINEX written from a stream: the file of a real recording is
// what vantry-rinex --screen makes of convbin's RINEX of the same
// stream; files per period under the IGS names, gzipped, readable; a file
// a kill left is closed at the next start; a write that fails is said once
// and the stream goes on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include "planted.h"
#include "rinex3.h"
#include "rtcm_run.h"
#include "support/harness.h"

using namespace vantry::test;

namespace {

std::vector<std::string> files_in(const std::string& dir, bool hidden = false) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || (n[0] == '.') != hidden) continue;
      v.push_back(n);
    }
    closedir(d);
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// The planted Septentrio recording's file against vantry-rinex --screen of convbin's
// RINEX of it: the same values, the same removals and the same
// loss-of-lock flags wherever both have the epoch (convbin flags every
// signal's first epoch and leaves the last out); every signal of G, E, J
// and C, the receiver, antenna and position from the stream.
TEST(RinexFromStream, IsTheScreenedFileOfItsStream) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  if (!have_program("convbin")) GTEST_SKIP() << "no convbin (Debian rtklib)";
  std::string dir = temp_dir();
  mkdir((dir + "/out").c_str(), 0755);
  {  // the Septentrio recording with slips planted (as the relay's tests plant them)
    std::ofstream f(dir + "/planted.rtcm", std::ios::binary);
    f << plant(read_file(data + "/sept.rtcm"), 30);
  }
  run_result r = rtcm_run({"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null", "--rinex", "out",
                           "--country", "nor", "--station", "SEPT=planted.rtcm"},
                          "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = files_in(dir + "/out");
  ASSERT_EQ(files, std::vector<std::string>{"SEPT00NOR_S_20181981900_01H_01S_MO.rnx"});
  EXPECT_TRUE(files_in(dir + "/out", true).empty());
  std::string text = read_file(dir + "/out/" + files[0]);
  EXPECT_NE(text.find("SEPT POLARX5"), std::string::npos);
  EXPECT_NE(text.find("APPROX POSITION XYZ"), std::string::npos);
  std::map<char, std::vector<std::string>> types;
  rinex_map ours = read_rinex3(text, &types);
  for (char sys : {'G', 'E', 'J', 'C'}) EXPECT_FALSE(types[sys].empty()) << sys;
  EXPECT_GE(types['G'].size(), 12u);  // L1C L2W L2L L5Q with their codes and strengths

  run_result c = run_program(
      "/bin/sh",
      {"-c",
       std::string("convbin -r rtcm3 -tr 2018/07/14 12:00:00 -v 3.04 -o raw.obs planted.rtcm > /dev/null 2>&1 && ") +
           VANTRY_RINEX_BIN + " --screen --quiet --interval 1 -o screened.obs raw.obs"},
      "", dir);
  ASSERT_EQ(c.status, 0) << c.err;
  rinex_map screened = read_rinex3(read_file(dir + "/screened.obs"));
  std::string first = std::get<0>(screened.begin()->first), last = std::get<0>(screened.rbegin()->first);
  long same = 0;
  std::set<std::pair<std::string, std::string>> seen;  // convbin flags each signal's first epoch
  for (auto& [k, v] : screened) {
    const std::string& sat = std::get<1>(k);
    if (sat[0] == 'R' || sat[0] == 'S') continue;  // (no GLONASS, SBAS here)
    if (seen.insert({sat, std::get<2>(k)}).second) continue;
    auto it = ours.find(k);
    ASSERT_NE(it, ours.end()) << std::get<0>(k) << " " << sat << " " << std::get<2>(k);
    EXPECT_NEAR(it->second.first, v.first, 0.0015) << std::get<0>(k) << " " << sat << " " << std::get<2>(k);
    EXPECT_EQ(it->second.second & 1, v.second & 1) << std::get<0>(k) << " " << sat << " " << std::get<2>(k);
    ++same;
  }
  for (auto& [k, v] : ours) {  // nothing the screened file took out is in ours
    char kind = std::get<2>(k)[0];
    if (std::get<0>(k) != first && std::get<0>(k) < last && (kind == 'C' || kind == 'L')) {
      EXPECT_TRUE(screened.count(k)) << std::get<0>(k) << " " << std::get<1>(k) << " " << std::get<2>(k);
    }
  }
  EXPECT_GT(same, 8000);
  // the planted slips flagged where the file flags them
  long flagged = 0;
  for (const planted& p : slips())
    for (auto& [k, v] : ours) flagged += std::get<1>(k) == p.sat && (v.second & 1);
  EXPECT_GE(flagged, 8);
}

// Files per hour across midnight, gzipped, read back by vantry-rinex; the
// file of a killed run is closed at the next start with its whole epochs;
// a file that cannot be written (here a file-size limit) is said once, the
// stream goes on, and what was written is closed at the next start.
TEST(RinexFromStream, PeriodsKillsAndFailedWrites) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  std::string dir = temp_dir();
  std::string str17 = data + "/week-rollover-STR17.rtcm3";
  mkdir((dir + "/day").c_str(), 0755);
  run_result r = rtcm_run({"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null", "--rinex", "day",
                           "--rinex-gzip", "--station", "STRX=" + str17},
                          "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir + "/day"), (std::vector<std::string>{"STRX00XXX_S_20181952300_01H_01S_MO.rnx.gz",
                                                              "STRX00XXX_S_20181960000_01H_01S_MO.rnx.gz"}));
  long records = 0;
  for (const std::string& f : files_in(dir + "/day")) {
    run_result v = run_program(VANTRY_RINEX_BIN, {"--quiet", "day/" + f}, "", dir);
    EXPECT_EQ(v.status, 0) << v.err;
    records += static_cast<long>(lines_of(v.out).size());
  }
  EXPECT_GT(records, 15000);

  // killed in the middle: the body waits beside its name; the next start closes it
  mkdir((dir + "/kill").c_str(), 0755);
  std::string hidden;
  {
    live_run k({"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null", "--rinex", "kill",
                "--station", "STRX=-"},
               dir, false, VANTRY_RTCM_BIN);
    k.send(read_file(str17));
    for (int i = 0; i < 200 && hidden.empty(); ++i) {
      for (const std::string& f : files_in(dir + "/kill", true))
        if (f.find("_20181960000_") != std::string::npos && f.find(".body") != std::string::npos) hidden = f;
      usleep(50000);
    }
    usleep(500000);
    kill(k.pid, SIGKILL);
    k.wait();
  }
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(files_in(dir + "/kill").size(), 1u);  // the first hour, closed at its end
  run_result again = rtcm_run({"--date", "2018-07-14", "--screen", "--accepted", "/dev/null", "--rinex", "kill",
                               "--station", "STRX=" + data + "/javad.rtcm"},
                              "", dir);
  EXPECT_NE(again.err.find("closed kill/STRX00XXX_S_20181960000_01H_01S_MO.rnx, left open by the last run"),
            std::string::npos)
      << again.err;
  EXPECT_TRUE(files_in(dir + "/kill", true).empty());
  rinex_map whole = read_rinex3(read_file(dir + "/kill/STRX00XXX_S_20181960000_01H_01S_MO.rnx"));
  EXPECT_GT(whole.size(), 1000u);
  run_result v = run_program(VANTRY_RINEX_BIN, {"--quiet", "kill/STRX00XXX_S_20181960000_01H_01S_MO.rnx"}, "", dir);
  EXPECT_EQ(v.status, 0) << v.err;

  // a file-size limit of 200 KiB: said once, the run goes on to its end
  mkdir((dir + "/full").c_str(), 0755);
  run_result full = run_program("/bin/bash",
                                {"-c", "ulimit -f 200; exec " + std::string(VANTRY_RTCM_BIN) +
                                           " --date 2018-07-14 --screen --accepted /dev/null --rinex full --station "
                                           "STRX=" +
                                           str17},
                                "", dir);
  EXPECT_EQ(full.status, 0) << full.err;
  size_t said = full.err.find("cannot write");
  ASSERT_NE(said, std::string::npos) << full.err;
  EXPECT_NE(full.err.find("the stream goes on"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("relayed"), std::string::npos) << full.err;  // the run's summary: it went on
  run_result after = rtcm_run({"--date", "2018-07-14", "--screen", "--accepted", "/dev/null", "--rinex", "full",
                               "--station", "STRX=" + data + "/javad.rtcm"},
                              "", dir);
  EXPECT_TRUE(files_in(dir + "/full", true).empty()) << after.err;
  for (const std::string& f : files_in(dir + "/full")) {
    run_result rv = run_program(VANTRY_RINEX_BIN, {"--quiet", "full/" + f}, "", dir);
    EXPECT_EQ(rv.status, 0) << f << ": " << rv.err;
  }
}
