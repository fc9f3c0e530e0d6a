// The signals a converter may choose: the record code carries the bands of
// the signals actually chosen, phases are converted with their own
// frequency, and a signal whose frequency vantry's band table does not give
// its band digit is refused, by both converters alike.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "options.h"
#include "rtcm_frames.h"
#include "support/harness.h"
#include "systems.h"

using namespace vantry::test;

namespace {

// the outcome of --codes for one system: the record code, or a refusal
// whose message names the signal and both frequencies
struct codes_case {
  const char* systems;
  const char* codes;
  const char* code;     // the record code, "" for a refusal
  const char* message;  // part of the refusal
};

const codes_case codes_cases[] = {
    {"G,E", "G=L1C,C1C,L2W,C2W", "G12", ""},
    {"G,E", "G=L1C,C1C,L5Q,C5Q", "G15", ""},
    {"G,E", "E=L1C,C1C,L5Q,C5Q", "E15", ""},
    {"G,E", "E=L1C,C1C,L7Q,C7Q", "E17", ""},  // E1 + E5b, as many low-cost receivers send
    {"G,E", "E=L1X,C1X,L8X,C8X", "E18", ""},
    {"G,E", "E=L1C,C1C,L6C,C6C", "E16", ""},
    {"G,J", "J=L1C,C1C,L5Q,C5Q", "J15", ""},
    {"G,C", "C=L1P,C1P,L7D,C7D", "C17", ""},
    {"G,C", "C=L1P,C1P,L5P,C5P", "C15", ""},
    {"G,C", "C=L2I,C2I,L6I,C6I", "",
     "L2I is BeiDou B1I at 1561.098 MHz, but vantry's band table gives band 2 1227.6 MHz"},
    {"G,C", "C=L1P,C1P,L6I,C6I", "",
     "L6I is BeiDou B3I at 1268.52 MHz, but vantry's band table gives band 6 1278.75 MHz"},
    {"G,E", "E=L1C,C1C,L5Q/L7Q,C5Q", "", "slot P2 mixes bands 5 and 7"},
    {"G,E", "E=L1C,C1C,L5Q,C7Q", "", "a phase and its code must be of one band"},
    {"G,E", "E=L1C,C1C,L1X,C1X", "", "the two phases must be of two bands"},
    {"G,E", "G=C1C,L1C,L2W,C2W", "", "slot P1 takes a phase"},
    {"G,E", "E=L1C,C1C,L2C,C2C", "", "L2C is not a signal of system E"},
};

}  // namespace

TEST(Signals, CodesGiveTheRecordCodeOrAreRefused) {
  for (const codes_case& c : codes_cases) {
    stage::shared_options o;
    std::string err;
    ASSERT_TRUE(stage::choose_systems(c.systems, o.systems, err)) << err;
    o.codes.push_back(c.codes);
    bool ok = stage::finish_options(o, err);
    if (*c.code) {
      ASSERT_TRUE(ok) << c.codes << ": " << err;
      EXPECT_EQ(o.systems[1].letter == c.codes[0] ? o.systems[1].code : o.systems[0].code, c.code) << c.codes;
    } else {
      EXPECT_FALSE(ok) << c.codes;
      EXPECT_NE(err.find(c.message), std::string::npos) << c.codes << ": " << err;
    }
  }
  // the defaults are all signals of the table's frequencies
  stage::shared_options all;
  std::string err;
  ASSERT_TRUE(stage::choose_systems("G,E,J,C", all.systems, err));
  ASSERT_TRUE(stage::finish_options(all, err)) << err;
  EXPECT_EQ(all.systems[0].code, "G12");
  EXPECT_EQ(all.systems[1].code, "E15");
  EXPECT_EQ(all.systems[2].code, "J12");
  EXPECT_EQ(all.systems[3].code, "C15");
}

// Which observation types vantry screens with the right frequency, by the
// version of the RINEX file that names them (0: RTCM's numbering).
TEST(Signals, FrequenciesOfTheBands) {
  struct {
    char letter;
    const char* type;
    double version;
    bool matches;
    const char* why;  // a part of the reason, when refused
  } cases[] = {
      {'G', "L1C", 0, true, ""},
      {'G', "L2W", 0, true, ""},
      {'G', "L5Q", 0, true, ""},
      {'E', "L7Q", 0, true, ""},
      {'E', "L8Q", 0, true, ""},
      {'J', "L6L", 0, true, ""},
      {'C', "L1P", 3.04, true, ""},
      {'C', "L1X", 3.04, true, ""},  // B1C in 3.03 on
      {'C', "L2I", 3.04, false, "BeiDou B1I at 1561.098 MHz"},
      {'C', "L2I", 3.01, false, "BeiDou B1I at 1561.098 MHz"},
      {'C', "L6I", 3.04, false, "BeiDou B3I at 1268.52 MHz"},
      // RINEX 3.02 alone numbered B1I band 1; later writers still write C1I
      {'C', "L1I", 3.02, false, "band 1 in RINEX 3.02"},
      {'C', "L1X", 3.02, false, "band 1 in RINEX 3.02"},
      {'C', "L2I", 3.02, false, "not a signal of system C"},
      {'C', "L1I", 3.03, false, "band 1 in RINEX 3.02"},
      {'C', "L1Q", 3.04, false, "BeiDou B1I"},
      {'E', "L2X", 0, false, "not a signal of system E"},
      {'G', "L7X", 0, false, "not a signal of system G"},
  };
  for (auto& c : cases) {
    std::string why;
    EXPECT_EQ(stage::band_matches(c.letter, c.type, c.version, why), c.matches)
        << c.letter << " " << c.type << " " << c.version << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.letter << " " << c.type << " " << c.version << ": " << why;
  }
}

namespace {

std::string header_line(const std::string& text, const std::string& label) {
  std::string t = text;
  t.resize(60, ' ');
  return t + label + "\n";
}

std::string field(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%14.3f  ", v);
  return b;
}

// a RINEX file of one Galileo and one BeiDou satellite on every band, in
// a version
std::string all_bands(const char* version) {
  std::string h =
      header_line(std::string("     ") + version + "           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
      header_line("BAND", "MARKER NAME") +
      header_line("E    8 C1C L1C C5Q L5Q C7Q L7Q C8Q L8Q", "SYS / # / OBS TYPES") +
      header_line("C    8 C1P L1P C5P L5P C2I L2I C1I L1I", "SYS / # / OBS TYPES") + header_line("", "END OF HEADER");
  std::string e = "> 2026 12 18 00 00  0.0000000  0  2\nE11";
  for (int k = 0; k < 4; ++k) e += field(23000000.0 + k) + field(120000000.0 + 1000 * k);
  e += "\nC19";
  for (int k = 0; k < 4; ++k) e += field(24000000.0 + k) + field(125000000.0 + 1000 * k);
  return h + e + "\n";
}

}  // namespace

// vantry-rinex labels and converts with the signals it chose.
TEST(Signals, RinexConvertsWithTheChosenSignals) {
  std::string dir = temp_dir();
  std::string f = dir + "/bands.rnx";
  std::ofstream(f) << all_bands("3.04");
  constexpr double c = 299792458.0;
  struct {
    std::vector<std::string> args;
    int status;
    const char* code;
    double l2_cycles, l2_hz;
  } cases[] = {
      {{"--codes", "E=L1C,C1C,L7Q,C7Q"}, 0, "E17", 120002000, 1207140000},
      {{"--codes", "E=L1C,C1C,L8Q,C8Q"}, 0, "E18", 120003000, 1191795000},
      {{}, 0, "E15", 120001000, 1176450000},
      {{"--systems", "C", "--codes", "C=L1P,C1P,L5P,C5P"}, 0, "C15", 125001000, 1176450000},
      {{"--systems", "C", "--codes", "C=L2I,C2I,L5P,C5P"}, 2, "", 0, 0},
  };
  for (auto& k : cases) {
    std::vector<std::string> args = k.args;
    args.push_back(f);
    run_result r = run_program(VANTRY_RINEX_BIN, args, "", dir);
    ASSERT_EQ(r.status, k.status) << k.code << ": " << r.err;
    if (k.status != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("BeiDou B1I at 1561.098 MHz"), std::string::npos) << r.err;
      continue;
    }
    auto rec = record_fields(r.out);
    ASSERT_EQ(rec.size(), 1u) << r.out;
    EXPECT_EQ(rec[0][4], k.code);
    EXPECT_EQ(std::stod(rec[0][7]), k.l2_cycles * c / k.l2_hz) << k.code;
  }
  // RINEX 3.02 called B1I band 1: the default BeiDou choice (B1C) is not
  // taken for it, and --codes naming it is refused before any record, as
  // it is in a later file that still writes B1I as C1I
  std::ofstream(f) << all_bands("3.02");
  run_result r = run_program(VANTRY_RINEX_BIN, {"--systems", "G,C", f}, "", dir);
  EXPECT_EQ(r.status, 5) << r.err;  // no pair of the chosen systems remains
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("nothing to screen"), std::string::npos) << r.err;
  for (const char* version : {"3.02", "3.03", "3.04"}) {
    std::ofstream(f) << all_bands(version);
    r = run_program(VANTRY_RINEX_BIN, {"--systems", "C", "--codes", "C=L1I,C1I,L5P,C5P", f}, "", dir);
    EXPECT_EQ(r.status, 2) << version;
    EXPECT_EQ(r.out, "") << version;
    EXPECT_NE(r.err.find("L1I is BeiDou B1I (band 1 in RINEX 3.02, band 2 in 3.00, 3.01 and 3.03 on) at 1561.098 MHz"),
              std::string::npos)
        << version << ": " << r.err;
  }
}

// vantry-rtcm labels with the bands chosen (its phases come in metres) and
// refuses the same signals.
TEST(Signals, RtcmLabelsWithTheChosenSignals) {
  std::vector<cell_in> gal = {cell_in{3, 2, 24000000.0, 24000003.0}, cell_in{3, 15, 24000001.0, 24000004.0},
                              cell_in{3, 23, 24000001.5, 24000004.5}};
  std::string s = frame(msm(1097, 432000000, false, gal));
  std::string dir = temp_dir();
  struct {
    const char* codes;
    int status;
    const char* code;
    double l2;  // m: the phase of the band chosen
  } cases[] = {
      {"E=L1C,C1C,L7Q,C7Q", 0, "E17", 24000004.0},
      {"E=L1C,C1C,L5Q,C5Q", 0, "E15", 24000004.5},
      {"C=L2I,C2I,L6I,C6I", 2, "", 0},
  };
  for (auto& k : cases) {
    run_result r =
        run_program(VANTRY_RTCM_BIN, {"--date", "2026-12-18", "--systems", "G,E,C", "--codes", k.codes, "-"}, s, dir);
    ASSERT_EQ(r.status, k.status) << k.codes << ": " << r.err;
    if (k.status != 0) {
      EXPECT_NE(r.err.find("L2I is BeiDou B1I at 1561.098 MHz"), std::string::npos) << r.err;
      continue;
    }
    auto rec = record_fields(r.out);
    ASSERT_EQ(rec.size(), 1u) << r.out;
    EXPECT_EQ(rec[0][4], k.code);
    EXPECT_NEAR(std::stod(rec[0][7]), k.l2, 1e-3);
  }
}

// A stream whose Galileo satellites send no E5a: the summary says what the
// preferences lacked, what the stream sends, and the --codes that would
// take it.
TEST(Signals, RtcmSaysWhyASystemGaveNoRecord) {
  std::vector<cell_in> gal = {cell_in{3, 2, 24000000.0, 24000003.0}, cell_in{3, 15, 24000001.0, 24000004.0}};
  std::string s = frame(msm(1097, 432000000, false, gal));
  std::string dir = temp_dir();
  run_result r = run_program(VANTRY_RTCM_BIN, {"--date", "2026-12-18", "--name", "gal1", "-"}, s, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vantry-rtcm: gal1: no record of E: 1 satellite-epochs, 1 without phase 2, 1 without code 2 "
                       "of the preferences L1C/L1X/L1B/L1A/L1Z/L1,C1C/C1X/C1B/C1A/C1Z/C1,L5Q/L5X/L5I/L5,"
                       "C5Q/C5X/C5I/C5; the stream sends 1C 7Q: --codes E=L1C,C1C,L7Q,C7Q would use them"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("no record of G"), std::string::npos) << "no GPS satellite was sent: " << r.err;
}

// Two bases that send one station ID in one stream: the second's epochs
// come late against the first's, and the summary's count alone would hide
// it; it is said once.
TEST(Signals, RtcmSaysWhenTwoBasesShareAStationId) {
  std::vector<cell_in> gps = {cell_in{5, 2, 21000000.0, 21000003.0}, cell_in{5, 15, 21000001.0, 21000004.0}};
  std::string s;
  for (uint32_t k = 1; k <= 20; ++k) {
    s += frame(msm(1077, 432000000 + 1000 * k, false, gps));
    s += frame(msm(1077, 432000000 + 1000 * k - 500, false, gps));  // the other base, half a second behind
  }
  std::string dir = temp_dir();
  run_result r = run_program(VANTRY_RTCM_BIN, {"--date", "2026-12-18", "--name", "two0", "-"}, s, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const char* said = "observation messages came for epochs already written: two bases may send station ID 0";
  size_t at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
}
