// vantry-rtcm on streams that misbehave the way real ones do: signal
// numbers of every system, lock-time indicators at their boundaries,
// several reference stations in one source, epochs dated ahead, and input
// that is not RTCM 3 at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "fake_server.h"
#include "gpstime.h"
#include "rtcm_frames.h"
#include "rtcm_run.h"

using namespace vantry::test;

// The MSM signal numbers of each system, entry by entry as the RTCM 3
// signal tables give them; every number not listed has no signal.
TEST(RtcmStream, SignalTablesOfEverySystem) {
  struct entry {
    int id;
    const char* code;
  };
  struct {
    char sys;
    std::vector<entry> assigned;
  } tables[] = {
      {'G',
       {{2, "1C"},
        {3, "1P"},
        {4, "1W"},
        {8, "2C"},
        {9, "2P"},
        {10, "2W"},
        {15, "2S"},
        {16, "2L"},
        {17, "2X"},
        {22, "5I"},
        {23, "5Q"},
        {24, "5X"},
        {30, "1S"},
        {31, "1L"},
        {32, "1X"}}},
      {'E',
       {{2, "1C"},
        {3, "1A"},
        {4, "1B"},
        {5, "1X"},
        {6, "1Z"},
        {8, "6C"},
        {9, "6A"},
        {10, "6B"},
        {11, "6X"},
        {12, "6Z"},
        {14, "7I"},
        {15, "7Q"},
        {16, "7X"},
        {18, "8I"},
        {19, "8Q"},
        {20, "8X"},
        {22, "5I"},
        {23, "5Q"},
        {24, "5X"}}},
      {'J',
       {{2, "1C"},
        {9, "6S"},
        {10, "6L"},
        {11, "6X"},
        {15, "2S"},
        {16, "2L"},
        {17, "2X"},
        {22, "5I"},
        {23, "5Q"},
        {24, "5X"},
        {30, "1S"},
        {31, "1L"},
        {32, "1X"}}},
      {'C',
       {{2, "2I"},
        {3, "2Q"},
        {4, "2X"},
        {8, "6I"},
        {9, "6Q"},
        {10, "6X"},
        {14, "7I"},
        {15, "7Q"},
        {16, "7X"},
        {22, "5D"},
        {23, "5P"},
        {24, "5X"},
        {25, "7D"},
        {30, "1D"},
        {31, "1P"},
        {32, "1X"}}},
  };
  for (auto& t : tables)
    for (int id = 1; id <= 32; ++id) {
      std::string want;
      for (const entry& e : t.assigned)
        if (e.id == id) want = e.code;
      EXPECT_EQ(rtcm::signal_code(t.sys, id), want) << t.sys << " signal " << id;
    }
}

// Every value of the three lock-time indicators against the rows of their
// tables: least = factor * i - offset, up to the next value's least.
TEST(RtcmStream, LockTimeIndicatorsAtEveryBoundary) {
  struct row {
    uint32_t first, factor, offset;
  };
  // MSM7 (DF407, ms)
  const row msm7[] = {{0, 1, 0},
                      {64, 2, 64},
                      {96, 4, 256},
                      {128, 8, 768},
                      {160, 16, 2048},
                      {192, 32, 5120},
                      {224, 64, 12288},
                      {256, 128, 28672},
                      {288, 256, 65536},
                      {320, 512, 147456},
                      {352, 1024, 327680},
                      {384, 2048, 720896},
                      {416, 4096, 1572864},
                      {448, 8192, 3407872},
                      {480, 16384, 7340032},
                      {512, 32768, 15728640},
                      {544, 65536, 33554432},
                      {576, 131072, 71303168},
                      {608, 262144, 150994944},
                      {640, 524288, 318767104},
                      {672, 1048576, 671088640}};
  // legacy (DF013, s)
  const row legacy[] = {{0, 1, 0}, {24, 2, 24}, {48, 4, 120}, {72, 8, 408}, {96, 16, 1176}, {120, 32, 3096}};
  for (uint32_t i = 0; i < 704; ++i) {
    const row* r = msm7;
    for (const row& x : msm7) r = i >= x.first ? &x : r;
    rtcm::lock_range got = rtcm::lock_time_msm7(i);
    EXPECT_EQ(got.least, r->factor * i - r->offset) << "MSM7 " << i;
    EXPECT_EQ(got.below, i + 1 < 704 ? rtcm::lock_time_msm7(i + 1).least : 67108864u) << "MSM7 " << i;
  }
  EXPECT_EQ(rtcm::lock_time_msm7(704).least, 67108864u);
  EXPECT_EQ(rtcm::lock_time_msm7(704).below, rtcm::lock_unbounded);
  for (uint32_t i = 0; i < 127; ++i) {
    const row* r = legacy;
    for (const row& x : legacy) r = i >= x.first ? &x : r;
    rtcm::lock_range got = rtcm::lock_time_legacy(i);
    EXPECT_EQ(got.least, (r->factor * i - r->offset) * 1000) << "legacy " << i;
    EXPECT_EQ(got.below, i + 1 < 127 ? rtcm::lock_time_legacy(i + 1).least : 937000u) << "legacy " << i;
  }
  EXPECT_EQ(rtcm::lock_time_legacy(127).below, rtcm::lock_unbounded);
  // MSM4/5 (DF402): below 32 ms, then doubling ranges, 524 288 ms and more
  EXPECT_EQ(rtcm::lock_time_msm(0).least, 0u);
  for (uint32_t i = 1; i < 15; ++i) {
    EXPECT_EQ(rtcm::lock_time_msm(i).least, 32u << (i - 1)) << i;
    EXPECT_EQ(rtcm::lock_time_msm(i - 1).below, rtcm::lock_time_msm(i).least) << i;
  }
  EXPECT_EQ(rtcm::lock_time_msm(15).below, rtcm::lock_unbounded);
}

// --lock-tag after a reset: one second later the indicator says "about a
// second", which is no new loss of lock; a real loss steps the tag.
TEST(RtcmStream, LockTagOneSecondAfterAReset) {
  struct {
    int type;
    std::vector<uint32_t> indicators;  // at 1 s steps
    std::vector<std::string> tags;
  } cases[] = {
      // long lock, reset, 512-1024 ms, 1024-2048 twice, 2048-4096, then lost: 512-1024
      {1074, {12, 0, 5, 6, 6, 7, 5}, {"0", "1", "1", "1", "1", "1", "2"}},
      {1075, {12, 0, 5, 6, 6, 7, 5}, {"0", "1", "1", "1", "1", "1", "2"}},
      // MSM7: 992-1008 ms at 1 s, 1984-2016 at 2 s, 2944-3008 at 3 s, then lost
      {1077, {600, 0, 190, 222, 238, 190}, {"0", "1", "1", "1", "1", "2"}},
  };
  std::string dir = temp_dir();
  for (auto& c : cases) {
    std::string s;
    for (size_t k = 0; k < c.indicators.size(); ++k) {
      std::vector<cell_in> cells = gps_cells(static_cast<double>(k));
      for (cell_in& x : cells) x.lock = c.indicators[k];
      s += frame(msm(c.type, 432000000 + 1000 * static_cast<uint32_t>(k), false, cells));
    }
    run_result r = rtcm_run({"--lock-tag", "--date", "2026-12-18", "-"}, s, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> tags;
    for (auto& f : record_fields(r.out)) tags[f[5]].push_back(f[10]);
    for (auto& [sat, v] : tags) EXPECT_EQ(v, c.tags) << c.type << " satellite " << sat;
  }
}

// A source that carries the messages of several reference station IDs
// follows one: the first it sees, or --station-id.  Made from a real
// recording whose Galileo messages are given another ID.
TEST(RtcmStream, OneReferenceStationPerSource) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  std::string original = read_file(data + "/javad.rtcm"), mixed;
  long moved = 0;
  for (auto& m : messages_of(original)) {
    bool galileo = type_of(m) == 1097;
    moved += galileo;
    mixed += frame(galileo ? with_station(m, 59) : m);
  }
  ASSERT_GT(moved, 10);
  std::string dir = temp_dir();
  std::vector<std::string> args{"--date", "2018-07-14", "-"};
  run_result whole = rtcm_run(args, original, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::map<std::string, std::vector<std::string>> by_system;  // the records without the epoch count
  for (auto& f : record_fields(whole.out)) {
    f[13] = "";
    std::string line;
    for (auto& v : f) line += v + " ";
    by_system[f[4]].push_back(line);
  }
  struct {
    std::vector<std::string> extra;
    const char* kept;
    int followed, skipped_id;
    long skipped;
  } cases[] = {
      {{}, "G12", 0, 59, moved},
      {{"--station-id", "59"}, "E15", 59, 0, -1},
  };
  for (auto& c : cases) {
    std::vector<std::string> a = c.extra;
    a.insert(a.end(), args.begin(), args.end());
    run_result r = rtcm_run(a, mixed, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (auto& f : record_fields(r.out)) {
      f[13] = "";
      std::string line;
      for (auto& v : f) line += v + " ";
      got.push_back(line);
    }
    EXPECT_EQ(got, by_system[c.kept]) << c.kept;
    std::string notice = "messages of reference station ID " + std::to_string(c.skipped_id) +
                         " as well: following ID " + std::to_string(c.followed);
    size_t at = r.err.find(notice);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << "announced once";
    std::string counted = "station ID " + std::to_string(c.followed) +
                          " (messages of other IDs skipped: " + std::to_string(c.skipped_id) + " x";
    if (c.skipped > 0) counted += std::to_string(c.skipped) + ")";
    EXPECT_NE(r.err.find(counted), std::string::npos) << r.err;
  }
  EXPECT_EQ(rtcm_run({"--station-id", "4096", "-"}, "", dir).status, 2);
}

namespace {

// the records of a run as "system second-of-day" per line
std::vector<std::string> stamps(const std::string& out) {
  std::vector<std::string> v;
  for (auto& f : record_fields(out)) v.push_back(f[4] + " " + f[2]);
  return v;
}

}  // namespace

// One wrongly dated epoch must not become the stream's time, nor one
// system's offset starve the others; a real gap in a file is no such epoch.
TEST(RtcmStream, EpochsDatedAheadInAFile) {
  const uint32_t t = 432000000;  // Friday 00:00:00
  auto epoch = [&](uint32_t at) {
    return frame(msm(1077, at, true, gps_cells())) + frame(msm(1097, at, false, gal_cells()));
  };
  std::string clean, rogue;
  for (uint32_t k = 0; k < 10; ++k) {
    clean += epoch(t + 1000 * k);
    rogue += epoch(t + 1000 * k);
    if (k == 4) rogue += frame(msm(1077, t + 1000 * k + 2 * 86400000, false, gps_cells()));  // two days ahead
  }
  std::string dir = temp_dir();
  std::vector<std::string> args{"--date", "2026-12-18", "-"};
  run_result a = rtcm_run(args, clean, dir), b = rtcm_run(args, rogue, dir);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(record_fields(b.out).size(), 50u);
  EXPECT_NE(b.err.find("0 late messages, 1 invalid epoch times"), std::string::npos) << b.err;

  // BeiDou tagged in GPS time: 14 s ahead once its offset is added
  std::vector<cell_in> qzs = {cell_in{2, 2, 37000000.0, 37000001.0}, cell_in{2, 16, 37000002.0, 37000003.0}};
  std::vector<cell_in> bds = {cell_in{7, 31, 25000000.0, 25000003.0}, cell_in{7, 24, 25000001.0, 25000004.0}};
  std::string mixed;
  for (uint32_t k = 0; k < 10; ++k)
    mixed += frame(msm(1077, t + 1000 * k, true, gps_cells())) + frame(msm(1117, t + 1000 * k, true, qzs)) +
             frame(msm(1127, t + 1000 * k, false, bds));
  run_result m = rtcm_run({"--date", "2026-12-18", "--systems", "G,J,C", "-"}, mixed, dir);
  ASSERT_EQ(m.status, 0) << m.err;
  std::map<std::string, int> per_code;
  for (auto& f : record_fields(m.out)) ++per_code[f[4]];
  EXPECT_EQ(per_code["G12"], 30);
  EXPECT_EQ(per_code["J12"], 10);  // QZSS L1C + L2L
  EXPECT_EQ(per_code["C15"], 0);
  EXPECT_NE(m.err.find("10 invalid epoch times"), std::string::npos) << m.err;

  // a gap of ten minutes, and a recording at 30 s: every epoch is kept
  for (uint32_t step : {600000u, 30000u}) {
    std::string gap;
    std::vector<std::string> want;
    for (uint32_t k = 0; k < 6; ++k) {
      uint32_t at = t + (k < 3 ? 1000 * k : step + 1000 * k);
      gap += epoch(at);
      for (int n = 0; n < 3; ++n) want.push_back("G12 " + std::to_string(at / 1000 % 86400));
      for (int n = 0; n < 2; ++n) want.push_back("E15 " + std::to_string(at / 1000 % 86400));
    }
    run_result g = rtcm_run(args, gap, dir);
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(stamps(g.out), want) << step;
  }
}

// Live, the clock tells: an epoch an hour ahead of it is left out, and the
// stream goes on.
TEST(RtcmStream, EpochsAheadOfTheClockLive) {
  int64_t now = whole_second_now();
  fake_server src([&](int fd, int nth) {
    if (nth > 0) return;
    auto tow = [](int64_t gps) { return static_cast<uint32_t>(gps % rtcm::week_ms); };
    send_all(fd, frame(msm(1077, tow(now - 3000), false, gps_cells())) +
                     frame(msm(1077, tow(now + 3600000), false, gps_cells())) +  // an hour ahead
                     frame(msm(1077, tow(now - 2000), false, gps_cells())) +
                     frame(msm(1077, tow(now - 1000), false, gps_cells())));
    sleep_s(3);
  });
  std::string dir = temp_dir();
  live_run run({"--quiet", "tcp://127.0.0.1:" + std::to_string(src.port)}, dir, false, VANTRY_RTCM_BIN);
  std::vector<std::string> got;
  std::string line;
  while (got.size() < 9 && run.read_line(10, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 9u);
  int64_t sod = now / 1000 % 86400;
  for (size_t k = 0; k < got.size(); ++k) {
    auto f = record_fields(got[k] + "\n")[0];
    EXPECT_EQ(std::stol(f[2]), (sod - 3 + static_cast<long>(k / 3) + 86400) % 86400) << got[k];
  }
  ::kill(run.pid, SIGTERM);
  run.wait();
  EXPECT_NE(read_file(run.err_path).find(" s ahead of this machine's clock is left out"), std::string::npos)
      << read_file(run.err_path);
}

// Input that is not RTCM 3 ends with exit 3; a receiver log with other
// protocols between the frames gives the frames' records, and the bytes
// between them are counted apart from damaged frames.
TEST(RtcmStream, InputThatIsNotRtcm) {
  std::string dir = temp_dir();
  std::string text;
  for (int k = 0; k < 50; ++k)
    text += "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n";
  text += std::string("\xD3\x00\x05junk?", 8);
  run_result r = rtcm_run({"--date", "2026-12-18", "-"}, text, dir);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no RTCM 3 frame in its"), std::string::npos) << r.err;
  EXPECT_EQ(rtcm_run({"--date", "2026-12-18", "-"}, "", dir).status, 3);

  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  std::string original = read_file(data + "/javad.rtcm"), clean, noisy;
  std::mt19937 rng(7);
  long junk = 0;
  for (auto& m : messages_of(original)) {
    clean += frame(m);
    noisy += frame(m);
    std::string between = "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    for (int k = 0; k < 64; ++k) between += static_cast<char>(k % 9 == 0 ? 0xD3 : rng() & 0xFF);  // binary, 0xD3 often
    noisy += between;
    junk += static_cast<long>(between.size());
  }
  run_result a = rtcm_run({"--date", "2018-07-14", "-"}, clean, dir);
  run_result b = rtcm_run({"--date", "2018-07-14", "-"}, noisy, dir);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  // of the 1 360 bytes 0xD3 between the frames, only the rare one that looks
  // like a frame (reserved bits 0, a message number of RTCM 3) counts as a
  // damaged frame; every byte between the frames is counted as outside them
  size_t at = b.err.find(" failing their CRC, " + std::to_string(junk) + " bytes outside frames");
  ASSERT_NE(at, std::string::npos) << b.err;
  long failing = std::stol(b.err.substr(b.err.rfind(", ", at) + 2));
  EXPECT_LT(failing, 14) << b.err;
}
