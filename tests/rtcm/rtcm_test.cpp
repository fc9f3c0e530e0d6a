// vantry-rtcm: frames, messages and epochs from hand-made RTCM 3, the real
// recordings against an independent converter, and a real NTRIP caster.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include "caster.h"
#include "gpstime.h"
#include "records.h"
#include "rtcm_frames.h"
#include "rtcm_run.h"
#include "support/harness.h"

using namespace vantry::test;

namespace {

struct framed {
  std::vector<std::string> messages;
  long failures, skipped;
};

// the messages the framer finds in bytes fed in pieces of the given sizes
framed frames_in(const std::string& bytes, std::vector<size_t> pieces = {}) {
  auto f = std::make_unique<rtcm::framer>();
  framed r;
  size_t at = 0;
  pieces.push_back(bytes.size());
  for (size_t piece : pieces) {
    size_t end = std::min(bytes.size(), at + piece);
    while (at < end) {
      at += rtcm::feed(*f, reinterpret_cast<const uint8_t*>(bytes.data()) + at, end - at);
      const uint8_t* m;
      size_t len;
      while (rtcm::next_frame(*f, m, len, at == bytes.size())) r.messages.emplace_back(m, m + len);
    }
  }
  r.failures = f->crc_failures;
  r.skipped = f->skipped_bytes;
  return r;
}

std::vector<uint8_t> some_message(int type, size_t n) {
  bit_writer w;
  w.put(static_cast<uint64_t>(type), 12);
  for (size_t i = 0; i < n; ++i) w.put(i * 37 % 256, 8);
  return w.b;
}

}  // namespace

namespace {

// CRC-24Q bit by bit, as the polynomial division is written down
uint32_t crc_by_bits(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i)
    for (int b = 7; b >= 0; --b) {
      bool top = ((c >> 23) & 1) ^ ((p[i] >> b) & 1);
      c = (c << 1) & 0xFFFFFF;
      if (top) c ^= 0x864CFB;
    }
  return c;
}

}  // namespace

// Every length a frame can have, at every alignment, with the bytes of
// every value: the quick forms of the check against its definition.
TEST(Rtcm, Crc24qOfEveryLength) {
  EXPECT_EQ(rtcm::crc24q(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCDE703u);  // its check value
  std::vector<uint8_t> bytes(rtcm::max_frame + 16);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) x = x * 1103515245u + 12345u, b = static_cast<uint8_t>(x >> 16);
  for (size_t at = 0; at < 16; ++at)
    for (size_t n = 0; n + at <= bytes.size(); n += at == 0 ? 1 : 7)
      ASSERT_EQ(rtcm::crc24q(bytes.data() + at, n), crc_by_bits(bytes.data() + at, n)) << n << " bytes at " << at;
  std::vector<uint8_t> ones(300, 0xFF), zeros(300, 0);
  for (size_t n : {31u, 32u, 33u, 48u, 255u, 300u}) {
    EXPECT_EQ(rtcm::crc24q(ones.data(), n), crc_by_bits(ones.data(), n)) << n;
    EXPECT_EQ(rtcm::crc24q(zeros.data(), n), 0u) << n;
  }
}

TEST(Rtcm, FramesAreCheckedAndFoundAgain) {
  std::string a = frame(some_message(1005, 17)), b = frame(some_message(1230, 40));
  std::string damaged = a;
  damaged[8] ^= 0x10;
  std::string stray = std::string("\xD3\x03\xFF", 3);  // a 0xD3 whose length reaches into b
  struct {
    const char* name;
    std::string bytes;
    size_t found;
    long failures;
    std::string last;  // the frame of the last message found
  } cases[] = {
      {"two frames", a + b, 2, 0, b},
      {"bytes before and between", "noise" + a + "\x01\x02" + b, 2, 0, b},
      {"a damaged frame", damaged + b, 1, 1, b},
      {"a stray 0xD3", stray + b, 1, 0, b},
      {"a stray 0xD3 at the end", b + stray, 1, 0, b},
      {"a frame cut at the end", a + b.substr(0, b.size() - 2), 1, 0, a},
      {"an empty message", a + frame({}), 2, 0, frame({})},
  };
  for (auto& c : cases) {
    framed r = frames_in(c.bytes);
    ASSERT_EQ(r.messages.size(), c.found) << c.name;
    EXPECT_EQ(r.failures, c.failures) << c.name;
    const std::string& m = r.messages.back();
    EXPECT_EQ(frame(std::vector<uint8_t>(m.begin(), m.end())), c.last) << c.name;
  }
  // the damaged frame's 0xD3 is passed by one byte, and b found after it
  EXPECT_EQ(frames_in(damaged + b).skipped, static_cast<long>(damaged.size()));
  // split across reads at every byte
  std::string two = a + b;
  for (size_t cut = 0; cut <= two.size(); ++cut) {
    framed r = frames_in(two, {cut, 1, 3});
    ASSERT_EQ(r.messages.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(frame(std::vector<uint8_t>(r.messages[1].begin(), r.messages[1].end())), b);
  }
}

namespace {

rtcm::decoded decode(const std::vector<uint8_t>& msg, rtcm::obs_message& m) {
  return rtcm::decode_message(msg.data(), msg.size(), m);
}

}  // namespace

// The three resolutions, each within half its own unit; invalid fields are
// told apart from values; 64 cells fit, 65 do not.
TEST(Rtcm, MultipleSignalMessages) {
  auto m = std::make_unique<rtcm::obs_message>();
  struct {
    int type;
    double pr_unit, cp_unit;  // m
  } kinds[] = {{1077, 0x1p-29 * ms_m, 0x1p-31 * ms_m},
               {1075, 0x1p-24 * ms_m, 0x1p-29 * ms_m},
               {1074, 0x1p-24 * ms_m, 0x1p-29 * ms_m}};
  for (auto& k : kinds) {
    std::vector<cell_in> in = gps_cells();
    ASSERT_EQ(decode(msm(k.type, 345678000, true, in, 17), *m), rtcm::decoded::observations) << k.type;
    EXPECT_EQ(m->sys, 'G');
    EXPECT_EQ(m->station, 17);
    EXPECT_EQ(m->epoch, 345678000u);
    EXPECT_TRUE(m->more);
    ASSERT_EQ(m->ncell, 6) << k.type;
    for (int i = 0; i < 6; ++i) {
      const rtcm::cell& c = m->cells[i];
      EXPECT_EQ(c.sat, in[i].sat);
      EXPECT_EQ(std::string(c.code), in[i].sig == 2 ? "1C" : "2W");
      EXPECT_TRUE(c.pr_ok && c.cp_ok);
      EXPECT_NEAR(c.pr, in[i].pr, k.pr_unit / 2 + 1e-7) << k.type;
      EXPECT_NEAR(c.cp, in[i].cp, k.cp_unit / 2 + 1e-7) << k.type;
    }
    EXPECT_EQ(m->cells[0].cnr, k.type == 1077 ? 700 / 16.0 : 700 % 64);
  }
  // invalid fields
  std::vector<cell_in> in = gps_cells();
  in[0].bad_pr = true;
  in[3].bad_cp = true;
  in[4].bad_rough = true;  // satellite 32, both its cells
  ASSERT_EQ(decode(msm(1077, 1000, false, in), *m), rtcm::decoded::observations);
  bool pr_ok[6], cp_ok[6];
  for (int i = 0; i < 6; ++i) pr_ok[i] = m->cells[i].pr_ok, cp_ok[i] = m->cells[i].cp_ok;
  EXPECT_FALSE(pr_ok[0]);
  EXPECT_TRUE(cp_ok[0]);
  EXPECT_TRUE(pr_ok[3]);
  EXPECT_FALSE(cp_ok[3]);
  EXPECT_FALSE(pr_ok[4] || cp_ok[4] || pr_ok[5] || cp_ok[5]);
  EXPECT_EQ(m->invalid_ranges, 1);
  // 32 satellites on two signals: 64 cells; 13 on five: 65
  std::vector<cell_in> full, over;
  for (int sat = 1; sat <= 32; ++sat)
    for (int sig : {2, 10}) full.push_back(cell_in{sat, sig, 2e7 + sat, 2e7 + sat + 1});
  for (int sat = 1; sat <= 13; ++sat)
    for (int sig : {2, 3, 4, 10, 24}) over.push_back(cell_in{sat, sig, 2e7 + sat, 2e7 + sat + 1});
  ASSERT_EQ(decode(msm(1077, 1000, false, full), *m), rtcm::decoded::observations);
  EXPECT_EQ(m->ncell, 64);
  EXPECT_EQ(m->cells[63].sat, 32);
  EXPECT_EQ(decode(msm(1077, 1000, false, over), *m), rtcm::decoded::malformed);
  // a message cut short
  std::vector<uint8_t> cut = msm(1077, 1000, false, in);
  cut.resize(cut.size() - 4);
  EXPECT_EQ(decode(cut, *m), rtcm::decoded::malformed);
}

namespace {}  // namespace

// When an epoch is complete, and which ones are left out.
TEST(Rtcm, EpochsFromTheirMessages) {
  const uint32_t t = 432000000;  // Friday 00:00:00 of a GPS week
  std::string s;
  s += frame(msm(1077, t, true, gps_cells())) + frame(msm(1097, t, false, gal_cells()));  // ends by its bit
  s += frame(msm(1074, t + 1000, true, gps_cells(1)));                                    // ended by the next epoch
  s += frame(msm(1077, t + 2000, true, gps_cells(2)));
  s += frame(msm(1097, t + 1000, false, gal_cells()));   // behind GPS, but Galileo's next epoch: taken
  s += frame(msm(1097, t, false, gal_cells()));          // late: Galileo's epoch 0 is written
  s += frame(msm(1127, 604800000 + 5, false, {}));       // an epoch time beyond the week
  s += frame(msm(1077, t + 2500, false, gps_cells(3)));  // off the whole second
  s += frame(msm(1077, t + 3000, false, gps_cells(4)));
  std::string dir = temp_dir();
  run_result r = rtcm_run({"--date", "2026-12-18", "--systems", "G,E,C", "-"}, s, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = record_fields(r.out);
  // epochs at 0 (3 G + 2 E), 1 and 2 (3 G each), 1 (2 E) and 3 s (3 G)
  ASSERT_EQ(rec.size(), 16u) << r.out;
  EXPECT_EQ(rec[0][1], "352");  // 2026-12-18 is a Friday: day 352
  EXPECT_EQ(rec[0][2], "0");
  EXPECT_EQ(rec[0][3], "stdi");
  EXPECT_EQ(rec[0][4], "G12");
  EXPECT_EQ(rec[3][3], "stdE");
  EXPECT_EQ(rec[3][4], "E15");
  EXPECT_EQ(rec[5][2], "1");
  EXPECT_EQ(rec[8][2], "2");
  EXPECT_EQ(rec[11][2], "1");
  EXPECT_EQ(rec[11][4], "E15");
  EXPECT_EQ(rec[13][2], "3");
  EXPECT_EQ(rec[13][13], "5");  // the source's fifth epoch written
  // an epoch is a time, once whatever systems it holds: 0, 1, 2 and 3 s
  for (const char* part : {"4 epochs, 16 records (12 G as stdi, 4 E as stdE, 0 C as stdC)",
                           "1 epochs off the whole second", "1 late messages", "1 invalid epoch times"})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  // decimation keeps the whole seconds that are multiples of 2
  r = rtcm_run({"--date", "2026-12-18", "--decimate", "2", "-"}, s, dir);
  auto kept = record_fields(r.out);
  std::set<std::string> seconds;
  for (auto& f : kept) seconds.insert(f[2]);
  EXPECT_EQ(seconds, (std::set<std::string>{"0", "2"}));
  EXPECT_NE(r.err.find("3 by --decimate"), std::string::npos) << r.err;
  // the date is needed for a file
  EXPECT_EQ(rtcm_run({"-"}, s, dir).status, 2);
}

// The calendar day of a GPS time: every day from 1900 to 2400 against a
// count of days kept by hand, at the first and the last millisecond of each.
TEST(Rtcm, CalendarDayOfEveryDay) {
  int year = 1900, doy = 1;
  const long first = stage::days_since_1980(1900, 1);
  for (long d = first; year < 2400; ++d) {
    for (int64_t ms : {int64_t{0}, rtcm::day_ms - 1}) {
      int y, n;
      double sod;
      rtcm::calendar_of(d * rtcm::day_ms + ms, y, n, sod);
      ASSERT_EQ(y, year) << "day " << d;
      ASSERT_EQ(n, doy) << "day " << d;
      ASSERT_EQ(sod, static_cast<double>(ms) / 1000.0);
    }
    if (++doy > (stage::leap_year(year) ? 366 : 365)) doy = 1, ++year;
  }
}

// Time of week on each system's own roll-over, BeiDou 14 s behind.
TEST(Rtcm, WeekRollOverPerSystem) {
  std::vector<cell_in> bds = {cell_in{7, 31, 25000000.0, 25000003.0}, cell_in{7, 24, 25000001.0, 25000004.0}};
  std::string s;
  s += frame(msm(1077, 604799000, true, gps_cells()));   // Saturday 23:59:59
  s += frame(msm(1127, 604799000 - 14000, false, bds));  // the same instant in BeiDou time
  s += frame(msm(1077, 0, true, gps_cells()));           // Sunday 00:00:00
  s += frame(msm(1127, 604800000 + 3, false, bds));      // beyond the week: invalid
  s += frame(msm(1127, 604800000 - 14000, false, bds));  // Saturday 23:59:46 BeiDou time: Sunday 0 s
  std::string dir = temp_dir();
  run_result r = rtcm_run({"--date", "2026-12-19", "--systems", "G,C", "-"}, s, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::set<std::string>> when;  // code -> "doy sod"
  for (auto& f : record_fields(r.out)) when[f[4]].insert(f[1] + " " + f[2]);
  EXPECT_EQ(when["G12"], (std::set<std::string>{"353 86399", "354 0"}));
  EXPECT_EQ(when["C15"], (std::set<std::string>{"353 86399", "354 0"}));
  EXPECT_NE(r.err.find("1 invalid epoch times"), std::string::npos) << r.err;
}

// --lock-tag: a phase's lock indicator going down, promising less than the
// time since the signal was last seen, or raising its half-cycle flag steps
// the satellite's tag; steady tracking never does.
TEST(Rtcm, LossOfLockStepsTheTag) {
  auto epoch = [](uint32_t t, uint32_t lock3, bool half17, bool with32, uint32_t lock32) {
    std::vector<cell_in> c = gps_cells();
    std::vector<cell_in> out;
    for (cell_in x : c) {
      x.lock = x.sat == 3 ? lock3 : x.sat == 32 ? lock32 : 12;
      x.half = x.sat == 17 && half17;
      if (x.sat != 32 || with32) out.push_back(x);
    }
    return frame(msm(1074, t, false, out));
  };
  std::string s = epoch(1000, 12, false, true, 12) + epoch(2000, 12, true, false, 12) + epoch(3000, 11, true, true, 5) +
                  epoch(4000, 11, true, true, 6);
  std::string dir = temp_dir();
  for (bool on : {false, true}) {
    std::vector<std::string> args{"--date", "2026-12-18", "-"};
    if (on) args.insert(args.begin(), "--lock-tag");
    run_result r = rtcm_run(args, s, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> tags;  // satellite -> tag per epoch
    for (auto& f : record_fields(r.out)) tags[f[5]].push_back(f[10]);
    if (!on) {
      for (auto& [sat, v] : tags) EXPECT_EQ(v, std::vector<std::string>(v.size(), "0")) << sat;
      continue;
    }
    EXPECT_EQ(tags["3"], (std::vector<std::string>{"0", "0", "1", "1"}));   // 65 s of lock, then 33
    EXPECT_EQ(tags["17"], (std::vector<std::string>{"0", "1", "1", "1"}));  // half-cycle raised once
    EXPECT_EQ(tags["32"], (std::vector<std::string>{"0", "1", "1"}));       // 512 ms after 2 s away
  }
}

namespace {

// records by signal code, satellite and second of the GPS week
std::map<std::string, std::vector<double>> by_time_of_week(const std::string& out) {
  std::map<std::string, std::vector<double>> m;
  for (auto& f : record_fields(out)) {
    int year = 2000 + std::stoi(f[0]), doy = std::stoi(f[1]);
    long days = doy - 6;
    for (int y = 1980; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    long tow = (days * 86400 + std::stol(f[2])) % 604800;
    m[f[4] + " " + f[5] + " " + std::to_string(tow)] = {std::stod(f[6]), std::stod(f[7]), std::stod(f[8]),
                                                        std::stod(f[9])};
  }
  return m;
}

// The epochs at which a link's tag steps in one stream ("code satellite
// time"), of the records the other stream has as well.
std::set<std::string> tag_steps(const std::string& out, const std::string& other) {
  std::set<std::string> there;
  for (auto& f : record_fields(other)) there.insert(f[4] + " " + f[5] + " " + f[1] + " " + f[2]);
  std::map<std::string, std::string> tag;
  std::set<std::string> steps;
  for (auto& f : record_fields(out)) {
    std::string link = f[4] + " " + f[5], at = link + " " + f[1] + " " + f[2];
    if (tag.count(link) && tag[link] != f[10] && there.count(at)) steps.insert(at);
    tag[link] = f[10];
  }
  return steps;
}

}  // namespace

// Every real recording decodes to the end; its records agree with those of
// an independent converter (rtklib's convbin, then vantry-rinex) within
// 1 mm wherever both have the record.  convbin's own week handling moves
// some epochs to other dates, so records are matched by time of week.
TEST(Rtcm, RealRecordingsAgreeWithAnIndependentConverter) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  bool convbin = std::system("command -v convbin > /dev/null 2>&1") == 0;
  long common = 0;
  for (const char* f : recordings) {
    std::string dir = temp_dir();
    run_result r = rtcm_run({"--date", "2018-07-14", data + "/" + f}, "", dir);
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    EXPECT_GT(lines_of(r.out).size(), 50u) << f;
    EXPECT_NE(r.err.find(" 0 malformed messages"), std::string::npos) << f << ": " << r.err;
    if (!convbin) continue;
    run_result c = run_program("/bin/sh",
                               {"-c", "convbin -r rtcm3 -tr 2018/07/14 12:00:00 -v 3.04 -o ref.rnx " + data + "/" + f +
                                          " > /dev/null 2>&1 && " + VANTRY_RINEX_BIN + " --quiet ref.rnx"},
                               "", dir);
    auto ours = by_time_of_week(r.out), theirs = by_time_of_week(c.out);
    double worst = 0;
    for (auto& [key, v] : ours) {
      auto it = theirs.find(key);
      if (it == theirs.end()) continue;
      ++common;
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(v[k] - it->second[k]));
    }
    EXPECT_LE(worst, 0.001) << f;
    // --lock-tag steps where convbin's loss-of-lock flags do, read by
    // vantry-rinex --lli-tag: compared on one signal per band, since a
    // change of the signal standing for a band steps our tag as well
    std::vector<std::string> codes{"--codes", "G=L1C,C1C,L2W,C2W", "--codes", "E=L1C,C1C,L5Q,C5Q"};
    std::vector<std::string> ours_args = codes;
    for (const char* a : {"--lock-tag", "--quiet", "--date", "2018-07-14"}) ours_args.push_back(a);
    ours_args.push_back(data + "/" + f);
    run_result lt = rtcm_run(ours_args, "", dir);
    run_result lli = run_program(VANTRY_RINEX_BIN,
                                 {"--lli-tag", "--quiet", codes[0], codes[1], codes[2], codes[3], "ref.rnx"}, "", dir);
    EXPECT_EQ(tag_steps(lt.out, lli.out), tag_steps(lli.out, lt.out)) << f;
  }
  if (!convbin) GTEST_SKIP() << "convbin (Debian rtklib) is not installed: values not compared";
  EXPECT_GT(common, 20000) << "too few records to compare";
}

// A slot's preferences pick the first code a satellite has, whatever else
// the list holds: codes it never sends, and codes that differ only in case
// from one it sends, before it, change no record.
TEST(Rtcm, PreferencesPickTheFirstCodePresent) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  std::string dir = temp_dir();
  auto records = [&](const char* codes) {
    run_result r = rtcm_run({"--quiet", "--date", "2018-07-14", "--codes", codes, data + "/msm7.rtcm"}, "", dir);
    EXPECT_EQ(r.status, 0) << codes << ": " << r.err;
    return r.out;
  };
  std::string plain = records("G=L1C,C1C,L2W,C2W");
  EXPECT_GT(lines_of(plain).size(), 300u);
  for (const char* codes : {"G=L1c/L1C,C1c/C1C,L2w/L2W,C2w/C2W", "G=L1Y/L1M/L1C,C1Y/C1C,L2Y/L2W/L2L,C2W/C2L",
                            "G=L1C/L1c,C1C/C1c,L2W/L2w,C2W/C2w"})
    EXPECT_TRUE(records(codes) == plain) << codes;  // (the records are too many to show)
}

// The same epoch as MSM7 and as MSM4 (the MSM7 of a real recording, and an
// MSM4 written from its values) gives the same records within MSM4's
// resolution; sent together, the finer one is taken.
TEST(Rtcm, Msm4AndMsm7OfOneEpochAgree) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  auto epochs = epochs_of(read_file(data + "/sept.rtcm"));
  ASSERT_GT(epochs.size(), 10u);
  std::string as7, as4, both;
  auto m = std::make_unique<rtcm::obs_message>();
  for (size_t e = 2; e < 8; ++e) {
    // the frames of the epoch, the GPS MSM7 among them
    framed f = frames_in(epochs[e]);
    for (const std::string& raw : f.messages) {
      std::vector<uint8_t> bytes(raw.begin(), raw.end());
      if (rtcm::decode_message(bytes.data(), bytes.size(), *m) != rtcm::decoded::observations || m->type != 1077)
        continue;
      std::vector<cell_in> cells;
      static const std::map<std::string, int> sig = {{"1C", 2},  {"1P", 3},  {"1W", 4},  {"2C", 8},  {"2P", 9},
                                                     {"2W", 10}, {"2S", 15}, {"2L", 16}, {"2X", 17}, {"5I", 22},
                                                     {"5Q", 23}, {"5X", 24}, {"1S", 30}, {"1L", 31}, {"1X", 32}};
      for (int i = 0; i < m->ncell; ++i)
        cells.push_back(cell_in{m->cells[i].sat, sig.at(m->cells[i].code), m->cells[i].pr, m->cells[i].cp, 10});
      as7 += frame(bytes);
      as4 += frame(msm(1074, m->epoch, false, cells));
      both += frame(msm(1074, m->epoch, true, cells)) + frame(bytes);
    }
  }
  std::string dir = temp_dir();
  std::vector<std::string> args{"--date", "2018-07-14", "--systems", "G", "-"};
  run_result r7 = rtcm_run(args, as7, dir), r4 = rtcm_run(args, as4, dir), rb = rtcm_run(args, both, dir);
  auto a = record_fields(r7.out), b = record_fields(r4.out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 40u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i][5], b[i][5]);
    for (int k = 6; k <= 7; ++k) EXPECT_NEAR(std::stod(a[i][k]), std::stod(b[i][k]), 0x1p-30 * ms_m + 1e-6) << i;
    for (int k = 8; k <= 9; ++k) EXPECT_NEAR(std::stod(a[i][k]), std::stod(b[i][k]), 0x1p-25 * ms_m + 1e-6) << i;
  }
  EXPECT_EQ(rb.out, r7.out);
}

// The caster's answers, as NTRIP 1 and 2 casters send them, and chunked
// transfer cut at every byte.
TEST(Rtcm, CasterAnswers) {
  using rtcm::answer_kind;
  struct {
    std::string bytes;
    bool closed;
    answer_kind kind;
    size_t head;
  } cases[] = {
      {"ICY 200 OK\r\n\xD3\x00", false, answer_kind::stream, 12},
      {"ICY 200", false, answer_kind::incomplete, 0},
      {"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n\r\n\xD3", false, answer_kind::stream,
       70},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", false, answer_kind::chunked, 47},
      {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;A;\r\n", false, answer_kind::incomplete, 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n", false,
       answer_kind::sourcetable, 0},
      {"SOURCETABLE 200 OK\r\n\r\nSTR;TEST;\r\n", false, answer_kind::incomplete, 0},
      {"SOURCETABLE 200 OK\r\n\r\nSTR;TEST;\r\n", true, answer_kind::sourcetable, 0},
      {"HTTP/1.0 401 Unauthorized\r\n", false, answer_kind::unauthorized, 0},
      {"ERROR - Bad Password\r\n", false, answer_kind::unauthorized, 0},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false, answer_kind::refused, 0},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false, answer_kind::unavailable, 0},
      {"SSH-2.0-OpenSSH\r\n", false, answer_kind::unavailable, 0},
  };
  for (auto& c : cases) {
    rtcm::answer a = rtcm::read_answer(c.bytes, c.closed);
    EXPECT_EQ(a.kind, c.kind) << c.bytes;
    if (c.head) {
      EXPECT_EQ(a.head, c.head) << c.bytes;
    }
  }
  EXPECT_EQ(rtcm::mountpoints(
                "SOURCETABLE 200 OK\r\n\r\nCAS;x\r\nSTR;ABCD00XXX0;Town;RTCM 3.3\r\nSTR;EFGH0;\r\nENDSOURCETABLE\r\n"),
            (std::vector<std::string>{"ABCD00XXX0", "EFGH0"}));
  std::string req = rtcm::ntrip_request("caster.example", "2101", "ABCD0", "user", "p@ss:word", 2, "vantry-rtcm/1");
  EXPECT_NE(req.find("GET /ABCD0 HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(req.find("Ntrip-Version: Ntrip/2.0\r\n"), std::string::npos);
  EXPECT_NE(req.find("User-Agent: NTRIP vantry-rtcm/1\r\n"), std::string::npos);
  EXPECT_NE(req.find("Authorization: Basic " + rtcm::base64("user:p@ss:word") + "\r\n"), std::string::npos);
  EXPECT_EQ(rtcm::base64("user:p@ss:word"), "dXNlcjpwQHNzOndvcmQ=");
  EXPECT_EQ(rtcm::ntrip_request("h", "1", "M", "", "", 1, "a").find("Ntrip-Version"), std::string::npos);

  std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string chunked = "10\r\n" + body.substr(0, 16) + "\r\n5;name=x\r\n" + body.substr(16, 5) + "\r\nf\r\n" +
                        body.substr(21) + "\r\n0\r\n\r\n";
  for (size_t cut = 0; cut <= chunked.size(); ++cut) {
    rtcm::chunk_decoder d;
    rtcm::byte_buffer out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(chunked.data());
    ASSERT_TRUE(rtcm::dechunk(d, p, cut, out));
    ASSERT_TRUE(rtcm::dechunk(d, p + cut, chunked.size() - cut, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), body) << cut;
    EXPECT_EQ(d.phase, 3);
  }
  rtcm::chunk_decoder bad;
  rtcm::byte_buffer out;
  EXPECT_FALSE(rtcm::dechunk(bad, reinterpret_cast<const uint8_t*>("zz\r\n"), 4, out));
}

namespace {

// rtklib's str2str as an NTRIP caster: what the test writes to its standard
// input is served on mountpoint TEST to user u1 with password secret.
struct caster {
  std::unique_ptr<live_run> run;
  int port;
  caster(int port_, const std::string& dir) : port(port_) {
    std::string out = "ntripc://u1:secret@:" + std::to_string(port) + "/TEST";
    run = std::make_unique<live_run>(std::vector<std::string>{"-out", out}, dir, false, "str2str");
    for (int i = 0; i < 100 && !listening(port); ++i) usleep(20000);
  }
  void feed(const std::vector<std::string>& epochs, size_t from, size_t to) {
    for (size_t e = from; e < to; ++e) {
      run->send(epochs[e]);
      usleep(20000);  // one epoch after another, as a receiver sends them
    }
  }
  void kill_now() {
    kill(run->pid, SIGKILL);
    run->wait();
  }
};

// the lines of a live run until n have come or none came for a while
std::vector<std::string> collect(live_run& v, size_t n) {
  std::vector<std::string> lines;
  std::string l;
  while (lines.size() < n && v.read_line(5, l)) lines.push_back(l);
  return lines;
}

// records of one epoch range of a recording, converted from the file
std::map<std::string, std::vector<double>> expected(const std::vector<std::string>& epochs, size_t from, size_t to,
                                                    const std::string& dir) {
  std::string bytes;
  for (size_t e = from; e < to; ++e) bytes += epochs[e];
  return by_time_of_week(rtcm_run({"--quiet", "--date", "2018-07-14", "-"}, bytes, dir).out);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace

// A real NTRIP caster (rtklib's str2str): version 1 and 2 requests, a
// mountpoint it does not have, a wrong password, and the caster killed and
// started again in the middle of the stream.
TEST(Rtcm, NtripCaster) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  if (std::system("command -v str2str > /dev/null 2>&1") != 0) GTEST_SKIP() << "no str2str (Debian rtklib)";
  std::signal(SIGPIPE, SIG_IGN);
  // the recording moved to the last minute: a live source takes no epoch
  // from the future
  std::string recording = read_file(data + "/sept.rtcm");
  auto msg = std::make_unique<rtcm::obs_message>();
  int64_t first = -1;
  for (auto& m : messages_of(recording))
    if (first < 0 && type_of(m) == 1077 && decode(m, *msg) == rtcm::decoded::observations) first = msg->epoch;
  ASSERT_GE(first, 0);
  auto epochs = epochs_of(retimed(recording, rtcm::gps_now_ms() / 1000 * 1000 % rtcm::week_ms - 60000 - first));
  ASSERT_GT(epochs.size(), 40u);
  setenv("VANTRY_TEST_NTRIP_PASSWORD", "secret", 1);
  setenv("VANTRY_TEST_WRONG_PASSWORD", "not-the-password", 1);
  auto client = [](int port, const std::string& mount, const std::string& version, const char* env) {
    return std::vector<std::string>{
        "--station",       "test=ntrip://u1@127.0.0.1:" + std::to_string(port) + "/" + mount,
        "--ntrip-version", version,
        "--password-env",  env,
        "--quiet"};
  };

  for (const char* version : {"1", "2"}) {
    std::string dir = temp_dir(), vdir = temp_dir();
    caster c(free_port(), dir);
    live_run v(client(c.port, "TEST", version, "VANTRY_TEST_NTRIP_PASSWORD"), vdir, false, VANTRY_RTCM_BIN);
    usleep(500000);  // connected and waiting
    c.feed(epochs, 0, 20);
    auto want = expected(epochs, 0, 20, dir);
    ASSERT_GT(want.size(), 200u);
    auto got = collect(v, want.size());
    kill(v.pid, SIGTERM);
    EXPECT_EQ(v.wait(), 128 + SIGTERM);
    c.kill_now();
    EXPECT_EQ(by_time_of_week(joined(got)), want) << "version " << version;
  }

  {  // no such mountpoint: the caster's list is shown, and the run ends
    std::string dir = temp_dir(), vdir = temp_dir();
    caster c(free_port(), dir);
    live_run v(client(c.port, "NOPE", "2", "VANTRY_TEST_NTRIP_PASSWORD"), vdir, false, VANTRY_RTCM_BIN);
    EXPECT_EQ(v.wait(), 2);
    std::string err = read_file(v.err_path);
    EXPECT_NE(err.find("the caster has no mountpoint NOPE; it offers: TEST"), std::string::npos) << err;
    c.kill_now();
  }
  {  // a wrong password: said once, never retried, never shown
    std::string dir = temp_dir(), vdir = temp_dir();
    caster c(free_port(), dir);
    live_run v(client(c.port, "TEST", "2", "VANTRY_TEST_WRONG_PASSWORD"), vdir, false, VANTRY_RTCM_BIN);
    EXPECT_EQ(v.wait(), 2);
    std::string err = read_file(v.err_path);
    EXPECT_NE(err.find("refuses the user and password"), std::string::npos) << err;
    EXPECT_EQ(err.find("not-the-password"), std::string::npos);
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
    c.kill_now();
  }
  // epochs 0 to 14, the caster killed and started again, then epochs from
  // `resume` to 34: the lines of both parts, and what the converter said
  struct outage_run {
    std::vector<std::string> first, second;
    std::string said;
  };
  auto outage = [&](size_t resume) {
    outage_run o;
    std::string dir = temp_dir(), vdir = temp_dir();
    int port = free_port();
    auto c = std::make_unique<caster>(port, dir);
    live_run v(client(port, "TEST", "2", "VANTRY_TEST_NTRIP_PASSWORD"), vdir, false, VANTRY_RTCM_BIN);
    usleep(500000);
    c->feed(epochs, 0, 15);
    o.first = collect(v, expected(epochs, 0, 15, dir).size());
    c->kill_now();
    c = std::make_unique<caster>(port, dir);
    usleep(2500000);  // the first attempt comes 1 s after the loss
    c->feed(epochs, resume, 35);
    o.second = collect(v, expected(epochs, resume, 35, dir).size());
    kill(v.pid, SIGTERM);
    v.wait();
    c->kill_now();
    o.said = read_file(v.err_path);
    return o;
  };
  {  // the caster dies and comes back: one message, nothing lost outside the outage, nothing twice
    outage_run o = outage(15);
    std::string dir = temp_dir();
    std::vector<std::string> all = o.first;
    all.insert(all.end(), o.second.begin(), o.second.end());
    std::set<std::string> seen;
    for (const std::string& l : all) EXPECT_TRUE(seen.insert(l).second) << "twice: " << l;
    auto want = expected(epochs, 0, 15, dir);
    auto more = expected(epochs, 15, 35, dir);
    want.insert(more.begin(), more.end());
    ASSERT_GT(want.size(), 400u);
    EXPECT_EQ(by_time_of_week(joined(all)), want);
    // connected, the outage, and its end: one line each
    std::vector<std::string> said = lines_of(o.said);
    ASSERT_EQ(said.size(), 3u) << o.said;
    EXPECT_NE(said[0].find("connected, first epoch"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("the connection was closed; reconnecting"), std::string::npos) << said[1];
    EXPECT_NE(said[2].find(", 0 epochs missed"), std::string::npos) << said[2];
  }
  {  // a recording replayed as it was (days old): with --date its epochs are
     // dated as the file's, said as a replay; without, the clock rule says how
    std::vector<std::string> original = epochs_of(recording);
    // and one an hour ahead of this machine's clock, as a replay of another
    // day's recording looks to it
    std::vector<std::string> ahead =
        epochs_of(retimed(recording, (rtcm::gps_now_ms() / 1000 * 1000 + 3600000) % rtcm::week_ms - first));
    std::string bytes;
    for (size_t e = 0; e < 20; ++e) bytes += original[e];
    std::string want = rtcm_run({"--quiet", "--name", "test", "--date", "2018-07-14", "-"}, bytes, temp_dir()).out;
    ASSERT_GT(lines_of(want).size(), 200u);
    for (bool dated : {true, false}) {
      std::string dir = temp_dir(), vdir = temp_dir();
      caster c(free_port(), dir);
      std::vector<std::string> args = client(c.port, "TEST", "2", "VANTRY_TEST_NTRIP_PASSWORD");
      args.erase(std::find(args.begin(), args.end(), "--quiet"));
      if (dated) args.insert(args.end(), {"--date", "2018-07-14", "--status", "0.5"});
      live_run v(args, vdir, false, VANTRY_RTCM_BIN);
      usleep(500000);
      c.feed(dated ? original : ahead, 0, 20);
      auto got = collect(v, dated ? lines_of(want).size() : 1);
      usleep(600000);  // a status line
      kill(v.pid, SIGTERM);
      v.wait();
      c.kill_now();
      std::string err = read_file(v.err_path);
      if (dated) {
        EXPECT_EQ(joined(got), want) << err;
        EXPECT_NE(err.find("streaming (replay)"), std::string::npos) << err;
        EXPECT_EQ(err.find("ahead of this machine's clock"), std::string::npos) << err;
      } else {
        EXPECT_TRUE(got.empty());
        EXPECT_NE(err.find("a recording replayed through a caster takes --date YYYY-MM-DD"), std::string::npos) << err;
      }
    }
  }
  {  // an outage that cost epochs (15 to 24 never sent): counted on the data's step, not the outage's
    std::string said = outage(25).said;
    EXPECT_NE(said.find(", 10 epochs missed"), std::string::npos) << said;
  }
  {  // a replay screened in the process: the filter's lines for the recording, as it streams
    std::vector<std::string> original = epochs_of(recording);
    std::string bytes;
    for (size_t e = 0; e < 40; ++e) bytes += original[e];
    std::string want =
        rtcm_run({"--quiet", "--name", "test", "--date", "2018-07-14", "--screen", "-"}, bytes, temp_dir()).out;
    ASSERT_GT(lines_of(want).size(), 200u);
    std::string dir = temp_dir(), vdir = temp_dir();
    caster c(free_port(), dir);
    std::vector<std::string> args = client(c.port, "TEST", "2", "VANTRY_TEST_NTRIP_PASSWORD");
    args.insert(args.end(), {"--date", "2018-07-14", "--screen"});
    live_run v(args, vdir, false, VANTRY_RTCM_BIN);
    usleep(500000);
    c.feed(original, 0, 40);
    auto got = collect(v, lines_of(want).size());
    kill(v.pid, SIGTERM);
    v.wait();
    c.kill_now();
    EXPECT_EQ(joined(got), want) << read_file(v.err_path);
  }
}

// --screen: the filter in the process writes what the pipe to vantry
// writes, output lines and event log, on every bundled recording and with
// either rule; options of the screening alone, or an output that is a
// source, are refused.
TEST(Rtcm, ScreenInTheProcessIsThePipe) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no RTCM recordings (set VANTRY_DATA)";
  for (const char* f : recordings)
    for (const char* rule : {"persistent", "specified"}) {
      std::string dir = temp_dir(), in = data + "/" + f;
      run_result s = rtcm_run(
          {"--quiet", "--date", "2018-07-14", "--screen", "--confirm", rule, "--accepted", "acc", "--log", "log", in},
          "", dir);
      ASSERT_EQ(s.status, 0) << f << ": " << s.err;
      EXPECT_EQ(s.out, "") << f;
      std::string pipe = std::string(VANTRY_RTCM_BIN) + " --quiet --date 2018-07-14 " + in +
                         " | VANTRY_CONFIRM=" + rule + " " + VANTRY_BIN + " 1 > pipe.out";
      ASSERT_EQ(run_program("/bin/sh", {"-c", pipe}, "", dir).status, 0);
      EXPECT_TRUE(read_file(dir + "/acc") == read_file(dir + "/pipe.out")) << f << " " << rule;
      EXPECT_TRUE(read_file(dir + "/log") == read_file(dir + "/vantry.log")) << f << " " << rule;
    }
  std::string dir = temp_dir(), in = data + "/trimble.rtcm";
  // the lines on standard output when no --accepted is given
  run_result s = rtcm_run({"--quiet", "--date", "2018-07-14", "--screen", in}, "", dir);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_GT(lines_of(s.out).size(), 100u);
  for (const std::string& l : lines_of(s.out)) ASSERT_EQ(l.size(), 109u) << l;
  struct {
    std::vector<std::string> args;
    const char* said;
  } refused[] = {
      {{"--date", "2018-07-14", "--interval", "30", in}, "go with --screen"},
      {{"--date", "2018-07-14", "--screen", "--confirm", "always", in}, "--confirm persistent or"},
      {{"--date", "2018-07-14", "--screen", "--log", in, in}, "it would be overwritten"},
  };
  for (auto& r : refused) {
    run_result x = rtcm_run(r.args, "", dir);
    EXPECT_EQ(x.status, 2) << r.said << ": " << x.err;
    EXPECT_NE(x.err.find(r.said), std::string::npos) << x.err;
  }
  // a source that cannot be read: the run ends before it began, its outputs as they were
  std::ofstream(dir + "/kept") << "an earlier run's lines\n";
  run_result m =
      rtcm_run({"--date", "2018-07-14", "--screen", "--accepted", "kept", "--log", "kept.log", dir + "/nope"}, "", dir);
  EXPECT_EQ(m.status, 4) << m.err;
  EXPECT_EQ(read_file(dir + "/kept"), "an earlier run's lines\n");
  EXPECT_FALSE(std::ifstream(dir + "/kept.log").good());
}
