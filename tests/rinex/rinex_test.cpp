// vantry-rinex on small hand-made files, on Compact RINEX against its
// expanded form, and on the real files of the shared data folder.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "support/harness.h"

using namespace vantry::test;

namespace {

std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
  std::string p = dir + "/" + name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

run_result rinex(const std::vector<std::string>& args, const std::string& dir) {
  return run_program(VANTRY_RINEX_BIN, args, "", dir);
}

// a header line: the text in columns 1-60, the label from column 61
std::string hl(const std::string& text, const std::string& label) {
  std::string t = text;
  t.resize(60, ' ');
  return t + label + "\n";
}

// one observation field: F14.3, loss-of-lock indicator, signal strength
std::string ob(const char* value, char lli = ' ', char ssi = ' ') {
  char b[32];
  std::snprintf(b, sizeof b, "%14s%c%c", value, lli, ssi);
  return b;
}

// A RINEX 3.04 file: GPS C1C L1C C2W L2W, Galileo C1C L1C C5Q L5Q, BeiDou.
std::string rinex3() {
  return hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + hl("Test Site", "MARKER NAME") +
         hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + hl("E    4 C1C L1C C5Q L5Q", "SYS / # / OBS TYPES") +
         hl("C    4 C1P L1P C5P L5P", "SYS / # / OBS TYPES") + hl("", "END OF HEADER") +
         "> 2026 12 18 00 00  0.0000000  0  4\n"
         "G05" +
         ob("20000000.123") + ob("105100000.456", ' ', '7') + ob("20000002.789") + ob("81900000.012", ' ', '6') +
         "\n"
         "G12" +
         ob("21000000.000") + ob("110355000.000", '1', '5') + ob("") + ob("85990000.000") +
         "\n"
         "E11" +
         ob("23000000.000") + ob("120867000.000") + ob("23000001.000") + ob("90259000.000") +
         "\n"
         "C45" +
         ob("24000000.000") + ob("126120000.000") + ob("24000001.000") + ob("94180000.000") +
         "\n"
         "> 2026 12 18 00 00 15.0000000  4  1\n"
         "                                                            COMMENT\n"
         "> 2026 12 18 00 00 29.9970000  0  2\n"
         "G05" +
         ob("20000001.123") + ob("105100005.711", '4') + ob("20000003.789") + ob("81900004.107") +
         "\n"
         "G12" +
         ob("21000000.500") + ob("110355002.000", '1') + ob("21000001.600") + ob("85990002.000") + "\n";
}

// The same observations as RINEX 2.11 (GPS only: L1 L2 C1 P2 P1).
std::string rinex2() {
  return hl("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") + hl("TEST", "MARKER NAME") +
         hl("     5    L1    L2    C1    P2    P1", "# / TYPES OF OBSERV") + hl("", "END OF HEADER") +
         " 26 12 18  0  0  0.0000000  0 13G05G12G13G14G15G16G17G18G19G20G21G22\n"
         "                                G23\n" +
         ob("105100000.456", ' ', '7') + ob("81900000.012", ' ', '6') + ob("20000000.100") + ob("20000002.789") +
         ob("20000000.123") + "\n" + ob("110355000.000", '1', '5') + ob("85990000.000") + ob("21000000.000") + ob("") +
         ob("21000000.000") + "\n" +
         [] {
           std::string s;
           for (int i = 0; i < 11; ++i)
             s += ob("120000000.000") + ob("93000000.000") + ob("22000000.000") + ob("22000001.000") +
                  ob("22000000.000") + "\n";
           return s;
         }() +
         " 26 12 18  0  0 15.0000000  2  1\n"
         "                                                            COMMENT\n"
         " 26 12 18  0  0 30.0000000  0  1G05\n" +
         ob("105100005.711") + ob("81900004.107") + ob("20000001.100") + ob("20000003.789") + ob("20000001.123") + "\n";
}

constexpr double c = 299792458.0;

}  // namespace

// The signal strength of each phase's signal passed in dB-Hz where the file
// has its S observable (RINEX 3 S1C for L1C, RINEX 2 S1 for L1), 0 where
// that is blank; the RINEX digit where the file has none (above).
TEST(Rinex, SignalStrengthInDbHzFromTheFile) {
  std::string dir = temp_dir();
  std::string v3 = hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + hl("S", "MARKER NAME") +
                   hl("G    6 C1C L1C S1C C2W L2W S2W", "SYS / # / OBS TYPES") + hl("", "END OF HEADER") +
                   "> 2026 12 18 00 00  0.0000000  0  2\n"
                   "G05" +
                   ob("20000000.123") + ob("105100000.456", ' ', '7') + ob("45.900") + ob("20000002.789") +
                   ob("81900000.012", ' ', '6') + ob("38.400") + "\n" + "G12" + ob("21000000.000") +
                   ob("110355000.000", ' ', '5') + ob("44.500") + ob("21000003.000") + ob("85990000.000", ' ', '4') +
                   ob("") + "\n";
  std::string v2 = hl("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                   hl("S", "MARKER NAME") + hl("     6    L1    L2    C1    P2    S1    S2", "# / TYPES OF OBSERV") +
                   hl("", "END OF HEADER") + " 26 12 18  0  0  0.0000000  0  1G05\n" + ob("105100000.456", ' ', '7') +
                   ob("81900000.012", ' ', '6') + ob("20000000.100") + ob("20000002.789") + ob("47.250") + "\n" +
                   ob("31.750") + "\n";
  struct {
    std::string name, text;
    std::vector<std::vector<std::string>> pass;  // per record: ipass1, ipass2
  } cases[] = {{"v3.rnx", v3, {{"46", "38"}, {"45", "0"}}}, {"v2.o", v2, {{"47", "32"}}}};
  for (auto& c : cases) {
    run_result r = rinex({"--systems", "G", write_file(dir, c.name, c.text)}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = record_fields(r.out);
    ASSERT_EQ(rec.size(), c.pass.size()) << c.name << "\n" << r.out;
    for (size_t i = 0; i < rec.size(); ++i) {
      EXPECT_EQ(rec[i][11], c.pass[i][0]) << c.name << " " << i;
      EXPECT_EQ(rec[i][12], c.pass[i][1]) << c.name << " " << i;
    }
  }
}

TEST(Rinex, Version3Conversion) {
  std::string dir = temp_dir();
  std::string f = write_file(dir, "test.rnx", rinex3());
  run_result r = rinex({"--systems", "G,E,C", f}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = record_fields(r.out);
  ASSERT_EQ(rec.size(), 4u) << r.out;
  // G05 at 0 s: phases from cycles to metres, codes as they are
  EXPECT_EQ(rec[0][0], "26");
  EXPECT_EQ(rec[0][1], "352");
  EXPECT_EQ(rec[0][2], "0");
  EXPECT_EQ(rec[0][3], "test");
  EXPECT_EQ(rec[0][4], "G12");
  EXPECT_EQ(rec[0][5], "5");
  EXPECT_NEAR(std::stod(rec[0][6]), 19999865.0979, 1e-4);  // 105100000.456 cycles * 0.190293673 m
  EXPECT_EQ(std::stod(rec[0][6]), 105100000.456 * c / 1575420000.0);
  EXPECT_EQ(std::stod(rec[0][7]), 81900000.012 * c / 1227600000.0);
  EXPECT_EQ(rec[0][8], "20000000.123");
  EXPECT_EQ(rec[0][9], "20000002.789");
  EXPECT_EQ(rec[0][11], "7");  // signal strengths of the two phases
  EXPECT_EQ(rec[0][12], "6");
  // G12 lacks C2W at 0 s: skipped.  E11 is an E15 record; C45 cannot be screened.
  EXPECT_EQ(rec[1][4], "E15");
  EXPECT_EQ(rec[1][5], "11");
  EXPECT_EQ(std::stod(rec[1][7]), 90259000.0 * c / 1176450000.0);
  // the event epoch is skipped; 29.997 s goes to 30 s
  EXPECT_EQ(rec[2][2], "30");
  EXPECT_EQ(rec[2][5], "5");
  EXPECT_EQ(rec[3][5], "12");
  EXPECT_EQ(rec[3][10], "0");  // no --lli-tag: tag 0
  EXPECT_NE(r.err.find("2 epochs, 4 records (3 G as test, 1 E as tesE, 0 C as tesC); skipped: 1 "
                       "satellite-epochs numbered above 40 (C 1), 1 without the whole pair, 0 of "
                       "other systems, 1 event records"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("interval not in the header, 29.997 s between epochs (most common step); 1 epochs "
                       "off the whole second moved to the nearest one (by up to 0.003 s); screen with: vantry 30"),
            std::string::npos)
      << r.err;
}

TEST(Rinex, LossOfLockStepsTheTag) {
  std::string dir = temp_dir();
  std::string f = write_file(dir, "test.rnx", rinex3());
  run_result r = rinex({"--lli-tag", "--quiet", "--galileo-station", "tstE", f}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto rec = record_fields(r.out);
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0][10], "0");  // G05: no loss of lock
  EXPECT_EQ(rec[1][3], "tstE");
  EXPECT_EQ(rec[2][10], "0");  // G05 at 30 s: LLI 4 is no slip
  EXPECT_EQ(rec[3][10], "1");  // G12: LLI 1 at 0 s (its first observation: no step) and at 30 s
}

TEST(Rinex, Version2Conversion) {
  std::string dir = temp_dir();
  std::string f = write_file(dir, "abcd3520.26o", rinex2());
  run_result r = rinex({f}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = record_fields(r.out);
  ASSERT_EQ(rec.size(), 13u);  // 13 satellites, G12 without P2; then G05 at 30 s
  EXPECT_EQ(rec[0][5], "5");
  EXPECT_EQ(rec[0][8], "20000000.123");  // P1 preferred to C1
  EXPECT_EQ(rec[0][9], "20000002.789");
  EXPECT_EQ(std::stod(rec[0][6]), 105100000.456 * c / 1575420000.0);
  EXPECT_EQ(rec[11][5], "23");  // from the continuation line of satellites
  EXPECT_EQ(rec[12][2], "30");
  EXPECT_EQ(rec[12][5], "5");
}

// Compact RINEX of my own: the same epochs as the expanded files below, with
// arcs of order 3 ramping up, an observation missing and re-initialised,
// and flags changing.
namespace {

// the two lines that open a Compact RINEX file of a version
std::string crinex_head(const std::string& version) {
  return hl(version + "                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
         hl("vantry test", "CRINEX PROG / DATE");
}

// G05 and G12 opening arcs of order 3, with their flags
const std::string first_epoch_data =
    "3&20000000123 3&105100000456 3&20000002789 3&81900000012    7   6\n"
    "3&21000000000 3&110355000000 3&21000001000 3&85990000000   15\n";

}  // namespace

TEST(Rinex, CompactRinexDecodesToItsExpandedForm) {
  std::string dir = temp_dir();
  std::string hdr3 = hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                     hl("TEST", "MARKER NAME") + hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") +
                     hl("", "END OF HEADER");
  std::string crx3 = crinex_head("3.0") + hdr3 + "> 2026 12 18 00 00  0.0000000  0  2      G05G12\n\n" +
                     first_epoch_data +
                     "                   3\n\n"
                     "1000 5255 1000 4095\n"
                     "500  600 2000   &\n"
                     "                   6\n\n"
                     "0 34 0 98\n"
                     "0 3&110355010000 0 100\n";
  std::string rnx3 =
      hdr3 +
      "> 2026 12 18 00 00  0.0000000  0  2\n"
      "G05" +
      ob("20000000.123") + ob("105100000.456", ' ', '7') + ob("20000002.789") + ob("81900000.012", ' ', '6') +
      "\n"
      "G12" +
      ob("21000000.000") + ob("110355000.000", '1', '5') + ob("21000001.000") + ob("85990000.000") +
      "\n"
      "> 2026 12 18 00 00 30.0000000  0  2\n"
      "G05" +
      ob("20000001.123") + ob("105100005.711", ' ', '7') + ob("20000003.789") + ob("81900004.107", ' ', '6') +
      "\n"
      "G12" +
      ob("21000000.500") + ob("") + ob("21000001.600") + ob("85990002.000") +
      "\n"
      "> 2026 12 18 00 01  0.0000000  0  2\n"
      "G05" +
      ob("20000002.123") + ob("105100011.000", ' ', '7') + ob("20000004.789") + ob("81900008.300", ' ', '6') +
      "\n"
      "G12" +
      ob("21000001.000") + ob("110355010.000", ' ', '5') + ob("21000002.200") + ob("85990004.100") + "\n";
  // the minute changes too at 60 s: the diff of the epoch line says so
  crx3.replace(crx3.find("                   6\n"), 21, "                 1 0\n");
  std::string a = write_file(dir, "t.crx", crx3), b = write_file(dir, "t.rnx", rnx3);
  run_result rc = rinex({"--lli-tag", a}, dir), rr = rinex({"--lli-tag", b}, dir);
  ASSERT_EQ(rc.status, 0) << rc.err;
  ASSERT_EQ(rr.status, 0) << rr.err;
  EXPECT_EQ(rc.out, rr.out);
  auto rec = record_fields(rc.out);
  ASSERT_EQ(rec.size(), 5u) << rc.out;  // G12 at 30 s has no L1C
  EXPECT_EQ(rec[3][2], "60");
  EXPECT_EQ(std::stod(rec[3][6]), 105100011.0 * c / 1575420000.0);  // second differences
  EXPECT_EQ(rec[4][9], "21000002.2");
  EXPECT_EQ(std::stod(rec[4][6]), 110355010.0 * c / 1575420000.0);  // the re-initialised arc
  EXPECT_EQ(rec[1][10], "0");  // G12's loss of lock at 0 s is its first observation: no step

  std::string hdr2 = hl("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                     hl("TEST", "MARKER NAME") + hl("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV") +
                     hl("", "END OF HEADER");
  std::string crx1 = crinex_head("1.0") + hdr2 + "&26 12 18  0  0  0.0000000  0  2G05G12\n\n" + first_epoch_data +
                     "                3\n\n"
                     "1000 5255 1000 4095\n"
                     "500 5000 600 2000\n";
  std::string rnx2 =
      hdr2 + " 26 12 18  0  0  0.0000000  0  2G05G12\n" + ob("20000000.123") + ob("105100000.456", ' ', '7') +
      ob("20000002.789") + ob("81900000.012", ' ', '6') + "\n" + ob("21000000.000") + ob("110355000.000", '1', '5') +
      ob("21000001.000") + ob("85990000.000") + "\n" + " 26 12 18  0  0 30.0000000  0  2G05G12\n" + ob("20000001.123") +
      ob("105100005.711", ' ', '7') + ob("20000003.789") + ob("81900004.107", ' ', '6') + "\n" + ob("21000000.500") +
      ob("110355005.000", '1', '5') + ob("21000001.600") + ob("85990002.000") + "\n";
  a = write_file(dir, "t.26d", crx1);
  b = write_file(dir, "t.26o", rnx2);
  rc = rinex({a}, dir);
  rr = rinex({b}, dir);
  ASSERT_EQ(rc.status, 0) << rc.err;
  ASSERT_EQ(rr.status, 0) << rr.err;
  EXPECT_EQ(rc.out, rr.out);
  EXPECT_EQ(record_fields(rc.out).size(), 4u);
}

// Unix compress (.Z), as network archives deliver Compact RINEX: expanded by
// the tool itself to exactly the records of the plain file.
TEST(Rinex, UnixCompressedFiles) {
  std::string dir = temp_dir();
  std::string plain = write_file(dir, "t.rnx", rinex3());
  std::string big;  // long enough for the code width to grow and the table to clear
  // several MB expanded: the decoder hands its output on across many buffers
  for (int i = 0; i < 12000; ++i) big += rinex3().substr(rinex3().find("> 2026"));
  std::string many = write_file(dir, "m.rnx", rinex3() + big);
  for (const std::string& f : {plain, many}) {
    for (const char* bits : {"-b16", "-b12"}) {
      std::string cmd = "compress -c " + std::string(bits) + " " + f + " > " + f + ".Z 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no compress(1) here";
      run_result z = rinex({"--quiet", f + ".Z"}, dir), p = rinex({"--quiet", f}, dir);
      ASSERT_EQ(z.status, 0) << z.err;
      EXPECT_EQ(z.out, p.out) << f << " " << bits;
    }
  }
  // a Unix-compressed empty file: the header and no code at all
  std::string empty = write_file(dir, "empty", "");
  if (std::system(("compress -c " + empty + " > " + empty + ".Z 2>/dev/null").c_str()) == 0) {
    run_result e = rinex({empty + ".Z"}, dir);
    EXPECT_EQ(e.status, 3);
    EXPECT_NE(e.err.find("the file ends where the RINEX VERSION / TYPE line was expected"), std::string::npos) << e.err;
  }
  std::string z = read_file(many + ".Z");
  std::string cut = write_file(dir, "cut.rnx.Z", z.substr(0, z.size() / 2));
  // compress keeps no check sum: a cut file reads up to the cut, and ends
  // normally or as a truncated epoch, never worse
  run_result r = rinex({"--quiet", cut}, dir);
  EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << " " << r.err;
  EXPECT_GT(lines_of(r.out).size(), 100u);
}

TEST(Rinex, MalformedFilesNameTheLine) {
  std::string good = rinex3();
  struct {
    const char* name;
    std::string text;
    const char* message;
    size_t records;  // written before the stop
  } cases[] = {
      {"truncated epoch", good.substr(0, good.rfind("G12")),
       "the file ends where a satellite's observations was expected", 2},
      {"bad number",
       [&] {
         std::string s = good;
         s.replace(s.rfind("20000001.123"), 12, "2000x001.123");
         return s;
       }(),
       "line 15: an observation in F14.3 expected, not '2000x001.123'", 2},
      {"unknown version", hl("     5.00           OBSERVATION DATA    M", "RINEX VERSION / TYPE"),
       "line 1: RINEX version 2.10, 2.11, 3.00-3.05 or 4.00-4.02 expected", 0},
      {"no observation types",
       hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + hl("", "END OF HEADER"),
       "a header with the observation types", 0},
      {"navigation file", hl("     3.04           NAVIGATION DATA     M", "RINEX VERSION / TYPE"),
       "an observation file (type O) expected", 0},
      {"over-long line", good + std::string(70000, '\0'), "line 17: a line longer than 65536 characters", 4},
  };
  for (auto& c : cases) {
    std::string dir = temp_dir();
    std::string f = write_file(dir, "bad.rnx", c.text);
    run_result r = rinex({f}, dir);
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_NE(r.err.find(f + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(record_fields(r.out).size(), c.records) << c.name;
  }
  run_result r = rinex({"/nonexistent/file.rnx"}, temp_dir());
  EXPECT_EQ(r.status, 4);
}

namespace {

std::string gzip_bytes(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2_bytes(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  unsigned n = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 1, 0,
                           0);  // blocks of 100 kB
  out.resize(n);
  return out;
}

// a RINEX 3 file of a little over 200 kB, so that a cut falls among its epochs
std::string long_rinex3() {
  std::string body = rinex3().substr(rinex3().find("> 2026"));
  std::string s = rinex3();
  for (int i = 0; i < 400; ++i) s += body;
  return s;
}

}  // namespace

// Compressed files are read to their very end, or the fault is named: a cut
// or damaged file is never taken for a complete one.  Packings that are not
// expanded here are recognised and refused with the command that expands
// them.
TEST(Rinex, CompressedFilesReadToTheirEndOrRefused) {
  std::string plain = long_rinex3();
  std::string gz = gzip_bytes(plain), bz = bzip2_bytes(plain);
  size_t half = plain.size() / 2;
  std::string gz_two = gzip_bytes(plain.substr(0, half)) + gzip_bytes(plain.substr(half));
  std::string bz_two = bzip2_bytes(plain.substr(0, half)) + bzip2_bytes(plain.substr(half));
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  struct {
    const char* name;
    std::string bytes;
    int status;
    const char* message;  // "" when the records must equal the plain file's
  } cases[] = {
      {"gzip", gz, 0, ""},
      {"gzip, two members", gz_two, 0, ""},
      {"gzip cut in the middle", gz.substr(0, gz.size() / 2), 3, "compressed data ends early"},
      {"gzip without its trailer", gz.substr(0, gz.size() - 8), 3, "compressed data ends early"},
      {"gzip failing its check sum", bad_crc, 3, "compressed data fails its check (incorrect data check)"},
      {"gzip with trailing bytes", gz + "trailing text\n", 3, "bytes after the last gzip member are not gzip data"},
      {"bzip2", bz, 0, ""},
      {"bzip2, two streams", bz_two, 0, ""},
      {"bzip2 cut in the middle", bz.substr(0, bz.size() / 2), 3, "compressed data ends early"},
      {"zip", std::string("PK\x03\x04\x14\0\0\0", 8) + "rest", 3,
       "a zip archive file, which vantry-rinex does not expand: unzip"},
      {"xz",
       std::string("\xfd"
                   "7zXZ\0\0\x04",
                   8),
       3, "xz-compressed file, which vantry-rinex does not expand: xz -d"},
      {"zstd", std::string("\x28\xb5\x2f\xfd\x24\x04", 6), 3,
       "zstd-compressed file, which vantry-rinex does not expand: zstd -d"},
  };
  std::string dir = temp_dir();
  run_result want = rinex({"--quiet", write_file(dir, "plain.rnx", plain)}, dir);
  ASSERT_EQ(want.status, 0) << want.err;
  size_t all = lines_of(want.out).size();
  for (auto& c : cases) {
    std::string f = write_file(dir, "file", c.bytes);
    run_result r = rinex({"--quiet", f}, dir);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (*c.message == '\0') {
      EXPECT_EQ(r.out, want.out) << c.name;
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    EXPECT_NE(r.err.find(f + ": "), std::string::npos) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    size_t got = lines_of(r.out).size();
    EXPECT_LE(got, all) << c.name;
    // the records decoded before the fault are written, and are the file's own
    EXPECT_EQ(r.out, want.out.substr(0, r.out.size())) << c.name;
    if (std::string(c.name).find("cut") != std::string::npos) {
      EXPECT_GT(got, 100u) << c.name;
    }
  }
}

// A pipe, a FIFO or standard input is read once, from its first byte.
TEST(Rinex, PipesFifosAndStandardInput) {
  std::string dir = temp_dir();
  std::string plain = long_rinex3();
  std::string p = write_file(dir, "plain.rnx", plain), g = write_file(dir, "f.rnx.gz", gzip_bytes(plain));
  run_result want = rinex({"--quiet", p}, dir);
  ASSERT_EQ(want.status, 0);
  std::string bin = VANTRY_RINEX_BIN;
  const std::string cmds[] = {
      "cat " + g + " | " + bin + " --quiet -",
      "cat " + g + " | " + bin + " --quiet /dev/stdin",
      "cat " + p + " | " + bin + " --quiet -",
      "mkfifo fifo && (cat " + g + " > fifo &) && " + bin + " --quiet fifo",
      bin + " --quiet - < " + g,
  };
  for (const std::string& cmd : cmds) {
    run_result r = run_program("/bin/sh", {"-c", cmd}, "", dir);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    EXPECT_EQ(r.out, want.out) << cmd;
    unlink((dir + "/fifo").c_str());
  }
}

// Every system a station name of its own by default; names that would let
// vantry mix two streams are refused before any record is written.
TEST(Rinex, StationNamesThatWouldClash) {
  std::string dir = temp_dir();
  std::string a = write_file(dir, "a.rnx", rinex3());
  std::string other = rinex3();
  other.replace(other.find("Test Site"), 9, "Test Farm");
  std::string b = write_file(dir, "b.rnx", other);
  struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"one file", {a}, 0, "(3 G as test, 1 E as tesE)"},
      {"the same marker twice", {a, a}, 0, "(3 G as test, 1 E as tesE)"},
      {"Galileo named as GPS", {"--system-station", "E=test", a}, 2, "systems G and E would both be station 'test'"},
      {"two markers, one name",
       {a, b},
       2,
       "station name 'test' of marker 'Test Farm' is already that of marker 'Test Site'"},
      {"two markers, shared on purpose", {"--shared-station", a, b}, 0, "(3 G as test, 1 E as test)"},
      {"two markers, named apart", {"--station", "farm", b}, 0, "(3 G as farm, 1 E as farE)"},
      {"a name for a system not converted",
       {"--system-station", "C=bdou", a},
       2,
       "a station name for system C, which is not converted"},
      {"a name with a comma", {"--system-station", "E=a,b", a}, 2, "without blanks, commas"},
  };
  for (auto& c : cases) {
    run_result r = rinex(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

// RINEX 4.00-4.02: the observation records of 3.05; the new header records
// are passed over.
TEST(Rinex, Version4Files) {
  std::string dir = temp_dir();
  std::string v3 = rinex3();
  std::string v4 = v3;
  v4.replace(v4.find("3.04"), 4, "4.01");
  v4.insert(v4.find(hl("", "END OF HEADER")), hl("10.1234/example.doi", "DOI") + hl("CC BY 4.0", "LICENSE OF USE") +
                                                  hl("https://example.org/stations/TEST", "STATION INFORMATION"));
  run_result r3 = rinex({"--quiet", write_file(dir, "v3.rnx", v3)}, dir);
  run_result r4 = rinex({"--quiet", write_file(dir, "v4.rnx", v4)}, dir);
  ASSERT_EQ(r4.status, 0) << r4.err;
  EXPECT_EQ(r4.out, r3.out);
  EXPECT_EQ(lines_of(r4.out).size(), 4u);

  // a real file made version 4 by its first line, all the format asks for
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  std::string real = data + "/AJAC00FRA_R_20242090000_01D_30S_MO.rnx.gz";
  run_result cmd =
      run_program("/bin/sh", {"-c", "zcat " + real + " | sed '1s/     3.04/     4.00/' > v4real.rnx"}, "", dir);
  ASSERT_EQ(cmd.status, 0);
  ASSERT_EQ(read_file(dir + "/v4real.rnx").substr(0, 9), "     4.00");
  run_result a = rinex({"--quiet", real}, dir), b = rinex({"--quiet", dir + "/v4real.rnx"}, dir);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
}

namespace {

// a RINEX 3 file of GPS only with epochs every `step` seconds
std::string rinex3_every(double step, int n) {
  std::string s = hl("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") + hl("STEP", "MARKER NAME") +
                  hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + hl("     1.000", "INTERVAL") +
                  hl("", "END OF HEADER");
  for (int i = 0; i < n; ++i) {
    double t = i * step;
    char b[64];
    std::snprintf(b, sizeof b, "> 2026 12 18 %02d %02d %10.7f  0  1\n", int(t / 3600), int(t / 60) % 60,
                  std::fmod(t, 60.0));
    s += b + std::string("G05") + ob("20000000.123") + ob("105100000.456") + ob("20000002.789") + ob("81900000.012") +
         "\n";
  }
  return s;
}

}  // namespace

TEST(Rinex, DecimationAndTheInterval) {
  std::string dir = temp_dir();
  std::string one = write_file(dir, "one.rnx", rinex3_every(1, 91));
  std::string half = write_file(dir, "half.rnx", rinex3_every(0.5, 121));
  std::string onehalf = write_file(dir, "onehalf.rnx", rinex3_every(1.5, 61));
  struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<long> seconds;  // of the records written, when few
    const char* summary;
  } cases[] = {
      {"1 s, all",
       {one},
       {},
       "interval 1 s in the header, 1 s between epochs (most common step); screen with: vantry 1"},
      {"1 s, every 30 s",
       {"--decimate", "30", one},
       {0, 30, 60, 90},
       "1 s between epochs (most common step); 87 epochs left out by --decimate 30; screen with: vantry 30"},
      {"0.5 s",
       {half},
       {},
       "0.5 s between epochs (most common step); 60 epochs off the whole second moved to the nearest one (by up to 0.5 "
       "s); epochs less than 1 s apart go to the same whole second: use --decimate 1"},
      // whole seconds make steps of 1 and 2 s of 1.5 s: vantry needs 2
      {"1.5 s",
       {onehalf},
       {},
       "1.5 s between epochs (most common step); 30 epochs off the whole second moved to the nearest one (by up to 0.5 "
       "s); screen with: vantry 2"},
      {"0.5 s, whole seconds",
       {"--decimate", "1", half},
       {},
       "60 epochs left out by --decimate 1; screen with: vantry 1"},
      {"0.5 s, every 20 s", {"--decimate", "20", half}, {0, 20, 40, 60}, "screen with: vantry 20"},
  };
  for (auto& c : cases) {
    run_result r = rinex(c.args, dir);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << c.name << ": " << r.err;
    auto rec = record_fields(r.out);
    if (c.seconds.empty()) continue;
    ASSERT_EQ(rec.size(), c.seconds.size()) << c.name;
    for (size_t i = 0; i < rec.size(); ++i) EXPECT_EQ(std::stol(rec[i][2]), c.seconds[i]) << c.name;
  }
  // the advice holds: vantry 2 keeps the 1.5 s file's arc, vantry 1 breaks it at every step of 2 s
  std::string recs = rinex({"--quiet", onehalf}, dir).out;
  EXPECT_GT(lines_of(run_binary({"2"}, recs, dir).out).size(), 40u);
  EXPECT_EQ(run_binary({"1"}, recs, dir).out, "");
  EXPECT_EQ(rinex({"--decimate", "0", one}, dir).status, 2);
  EXPECT_EQ(rinex({"--decimate", "x", one}, dir).status, 2);
}

// --codes that name signals the file does not have: said, with what the
// header does list, and that system is not converted.
TEST(Rinex, CodesTheFileDoesNotHave) {
  std::string dir = temp_dir();
  std::string f = write_file(dir, "t.rnx", rinex3());
  run_result r = rinex({"--quiet", "--codes", "G=L1C,C1C,L2X/L2L,C2W", f}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: --codes G: slot P2: L2X/L2L not in the header, which lists for G: C1C L1C C2W L2W"),
            std::string::npos)
      << r.err;
  for (auto& rec : record_fields(r.out)) EXPECT_EQ(rec[4], "E15");
  run_result none = rinex({"--quiet", "--systems", "G", "--codes", "G=L1X,C1X,L2X,C2X", f}, dir);
  EXPECT_EQ(none.status, 5);
  EXPECT_NE(none.err.find("nothing to screen: the header lists no phase and code pair on two bands of the "
                          "systems to convert; G: no type of slot P1 (L1X), C1 (C1X), P2 (L2X), C2 (C2X) among "
                          "C1C L1C C2W L2W"),
            std::string::npos)
      << none.err;
}

// A RINEX value of 0.000 is an observation the receiver did not make, as a
// blank is: the satellite-epoch lacks its pair and is skipped.
TEST(Rinex, ZeroValuesAreObservationsNotMade) {
  std::string text = rinex3();
  // G05 at 0 s: its L1C written as 0.000; E11: C5Q and L5Q written as 0.000
  text.replace(text.find(ob("105100000.456", ' ', '7')), 16, ob("0.000"));
  text.replace(text.find(ob("23000001.000") + ob("90259000.000")), 32, ob("0.000") + ob("0.000"));
  std::string dir = temp_dir();
  run_result r = rinex({write_file(dir, "zero.rnx", text)}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = record_fields(r.out);
  ASSERT_EQ(rec.size(), 2u) << r.out;  // only the two records of 30 s
  for (auto& f : rec) {
    EXPECT_EQ(f[2], "30");
    for (int k = 6; k <= 9; ++k) EXPECT_NE(std::stod(f[k]), 0.0);
  }
  EXPECT_NE(r.err.find("3 without the whole pair"), std::string::npos) << r.err;
}

// From a pipe, a FIFO or a terminal every epoch reaches the next stage the
// moment it has been read, while the input is still coming.
TEST(Rinex, PipedInputReachesTheNextStageEpochByEpoch) {
  std::string dir = temp_dir();
  live_run run({"--quiet", "-"}, dir, false, VANTRY_RINEX_BIN);
  std::string text = rinex3();
  // the header and the first epoch, and the next epoch's first line
  run.send(text.substr(0, text.find("> 2026 12 18 00 00 15")));
  std::string line;
  ASSERT_TRUE(run.read_line(10, line)) << "no record while the input was paused";
  EXPECT_EQ(record_fields(line + "\n")[0][5], "5");
  ASSERT_TRUE(run.read_line(10, line));
  EXPECT_EQ(record_fields(line + "\n")[0][5], "11");
  run.send(text.substr(text.find("> 2026 12 18 00 00 15")));
  ::close(run.in);
  run.in = -1;
  ASSERT_TRUE(run.read_line(10, line));
  EXPECT_EQ(record_fields(line + "\n")[0][2], "30");
  EXPECT_EQ(run.wait(), 0);
}

// The real files of the shared data folder (skipped when it is absent):
// every one converts and screens to the end, and each Compact RINEX file
// gives exactly the records of its expanded form.
TEST(Rinex, RealFiles) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  const char* files[] = {"07590920.05o.gz",
                         "30400920.05o.gz",
                         "AJAC00FRA_R_20242090000_01D_30S_MO.rnx.gz",
                         "NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz",
                         "OB712480.23O.gz",
                         "ccj22100.21o.gz",
                         "delf0010.21o.gz",
                         "sept1760_base_1s.obs.gz",
                         "crx/delf0010.21d",
                         "crx/ACOR00ESP_R_20213550000_01D_30S_MO.crx"};
  for (const char* f : files) {
    std::string dir = temp_dir();
    run_result r = rinex({"--quiet", data + "/" + f}, dir);
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    EXPECT_GT(lines_of(r.out).size(), 100u) << f;
    run_result v = run_binary({"30"}, r.out, dir);
    EXPECT_EQ(v.status, 0) << f << ": " << v.err;
    EXPECT_GT(lines_of(v.out).size(), 100u) << f;
    // by default no record reaches vantry as a repeat of another system's
    std::set<std::string> keys;
    size_t repeats = 0;
    size_t zeros = 0;  // a 0.000 in the file is no observation
    for (auto& rec : record_fields(r.out)) {
      repeats += !keys.insert(rec[3] + " " + rec[5] + " " + rec[1] + " " + rec[2]).second;
      for (int k = 6; k <= 9; ++k) zeros += std::stod(rec[k]) == 0;
    }
    EXPECT_EQ(repeats, 0u) << f;
    EXPECT_EQ(zeros, 0u) << f;
  }
  std::string dir = temp_dir();
  EXPECT_EQ(rinex({"--quiet", data + "/crx/delf0010.21d"}, dir).out,
            rinex({"--quiet", data + "/delf0010.21o.gz"}, dir).out);
  EXPECT_EQ(rinex({"--quiet", data + "/crx/ACOR00ESP_R_20213550000_01D_30S_MO.crx"}, dir).out,
            rinex({"--quiet", data + "/crx/ACOR00ESP_R_20213550000_01D_30S_MO.rnx.gz"}, dir).out);
}

namespace {

// A RINEX 3 file whose header lists two signals of GPS L2: G05 sends only
// L2W, G12 only L2X; G07 both, but L2W not at 30 s; Galileo only E1 and E5b.
std::string two_l2_signals() {
  std::string s = hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + hl("TWOS", "MARKER NAME") +
                  hl("G    6 C1C L1C C2W L2W C2X L2X", "SYS / # / OBS TYPES") +
                  hl("E    4 C1C L1C C7Q L7Q", "SYS / # / OBS TYPES") + hl("", "END OF HEADER");
  const char* times[] = {"> 2026 12 18 00 00  0.0000000  0  4\n", "> 2026 12 18 00 00 30.0000000  0  4\n"};
  for (int i = 0; i < 2; ++i) {
    s += times[i];
    s += "G05" + ob("20000000.123") + ob("105100000.456") + ob("20000002.789") + ob("81900000.012") + "\n";
    s += "G07" + ob("22000000.000") + ob("115600000.000") +
         (i == 0 ? ob("22000002.000") + ob("90100000.000") : ob("") + ob("")) + ob("22000002.250") +
         ob("90100000.250") + "\n";
    s += "G12" + ob("21000000.000") + ob("110355000.000") + ob("") + ob("") + ob("21000001.000") + ob("85990000.000") +
         "\n";
    s += "E11" + ob("23000000.000") + ob("120867000.000") + ob("23000001.000") + ob("90259000.000") + "\n";
  }
  return s;
}

}  // namespace

// Each satellite takes, per slot, the first preferred type that has a value
// for it in the file (from a pipe: so far, and a satellite that takes
// another type starts a new arc by the tag); where its type is blank and
// another of the slot's has the value, the summary gives the --codes that
// would use it; a system of the file that gives no record is explained.
TEST(Rinex, EachSatelliteTakesTheTypesThatCarryItsValues) {
  std::string dir = temp_dir();
  std::string f = write_file(dir, "twos.rnx", two_l2_signals());
  run_result r = rinex({f}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = record_fields(r.out);
  std::vector<std::string> got;
  for (auto& x : rec) got.push_back(x[2] + " " + x[5] + " " + x[9] + " " + x[10]);
  // G07 lacks L2W at 30 s; G12 takes L2X and C2X
  EXPECT_EQ(got, (std::vector<std::string>{"0 5 20000002.789 0", "0 7 22000002 0", "0 12 21000001 0",
                                           "30 5 20000002.789 0", "30 12 21000001 0"}));
  EXPECT_EQ(std::stod(rec[2][7]), 85990000.0 * c / 1227600000.0);
  EXPECT_NE(r.err.find("1 G satellite-epochs lack phase 2 L2W where L2X has a value: --codes G=L1C,C1C,L2X,C2W "
                       "would use it"),
            std::string::npos)
      << r.err;
  // Galileo E1 and E5b only: said even with --quiet
  const char* no_e =
      "no record of E: 2 satellite-epochs, 0 with phases on both bands (E1 and E5); 2 lack phase 2 "
      "(the file lists no phase of band 5); 2 lack code 2 (the file lists no code of band 5)";
  EXPECT_NE(r.err.find(no_e), std::string::npos) << r.err;
  run_result q = rinex({"--quiet", f}, dir);
  EXPECT_NE(q.err.find(no_e), std::string::npos) << q.err;
  EXPECT_EQ(q.err.find("screen with"), std::string::npos) << q.err;

  // a receiver that leaves its first-listed code blank: RINEX 2 with P1
  // listed before C1 and never filled
  std::string v2 = rinex2();
  for (size_t at = v2.find(ob("20000000.123")); at != std::string::npos; at = v2.find(ob("20000000.123"), at))
    v2.replace(at, 16, ob(""));
  for (size_t at = v2.find(ob("22000000.000") + "\n"); at != std::string::npos;
       at = v2.find(ob("22000000.000") + "\n", at))
    v2.replace(at, 16, ob(""));
  v2.replace(v2.find(ob("20000001.123")), 16, ob(""));
  v2.replace(v2.find(ob("21000000.000") + "\n"), 16, ob(""));
  std::string f2 = write_file(dir, "york3520.26o", v2);
  run_result r2 = rinex({"--quiet", f2}, dir);
  ASSERT_EQ(r2.status, 0) << r2.err;
  auto rec2 = record_fields(r2.out);
  ASSERT_EQ(rec2.size(), 13u) << r2.err;
  EXPECT_EQ(rec2[0][8], "20000000.1");  // C1
  EXPECT_EQ(rec2[12][8], "20000001.1");

  // from a pipe: G12's first epoch takes L2X; L2W coming later is taken
  // from there on, and its tag steps
  std::string text = two_l2_signals();
  text.replace(text.rfind("G12" + ob("21000000.000") + ob("110355000.000") + ob("") + ob("")), 67,
               "G12" + ob("21000000.000") + ob("110355000.000") + ob("21000001.500") + ob("85990000.500"));
  live_run run({"--quiet", "-"}, dir, false, VANTRY_RINEX_BIN);
  run.send(text);
  ::close(run.in);
  run.in = -1;
  std::string line, piped;
  while (run.read_line(10, line)) piped += line + "\n";
  EXPECT_EQ(run.wait(), 0);
  std::vector<std::string> g12;
  for (auto& x : record_fields(piped))
    if (x[5] == "12") g12.push_back(x[2] + " " + x[9] + " " + x[10]);
  EXPECT_EQ(g12, (std::vector<std::string>{"0 21000001 0", "30 21000001.5 1"}));
  // the same file from disk takes L2W for G12 from the start
  std::string f3 = write_file(dir, "late.rnx", text);
  g12.clear();
  for (auto& x : record_fields(rinex({"--quiet", f3}, dir).out))
    if (x[5] == "12") g12.push_back(x[2] + " " + x[9] + " " + x[10]);
  EXPECT_EQ(g12, (std::vector<std::string>{"30 21000001.5 0"}));
}

// A file with no satellite-epoch vantry can screen ends with status 5 and
// says what is missing, whether its header or its values lack the pair.
TEST(Rinex, NothingToScreenEndsWithStatus5) {
  std::string dir = temp_dir();
  std::string head = hl("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") + hl("ONE", "MARKER NAME");
  std::string epoch = "> 2026 12 18 00 00  0.0000000  0  1\n";
  struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"single frequency",
       head + hl("G    2 C1C L1C", "SYS / # / OBS TYPES") + hl("", "END OF HEADER") + epoch + "G05" +
           ob("20000000.123") + ob("105100000.456") + "\n",
       "nothing to screen: the header lists no phase and code pair on two bands of the systems to convert; G: no type "
       "of slot P2 (L2W/L2P/L2C/L2L/L2S/L2X/L2D/L2), C2 (C2W/C2P/C2L/C2S/C2X/C2C/C2D/P2/C2) among C1C L1C"},
      {"second frequency never filled",
       head + hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + hl("", "END OF HEADER") + epoch + "G05" +
           ob("20000000.123") + ob("105100000.456") + "\n",
       "no record of G: 1 satellite-epochs, 0 with phases on both bands (G1 and G2); 1 lack phase 2 (the file lists "
       "L2W but gives no value where it is needed); 1 lack code 2 (the file lists C2W but gives no value where it is "
       "needed)\nvantry-rinex: "},
  };
  for (auto& c : cases) {
    std::string f = write_file(dir, "one.rnx", c.text);
    run_result r = rinex({"--quiet", f}, dir);
    EXPECT_EQ(r.status, 5) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("nothing to screen"), std::string::npos) << c.name << ": " << r.err;
    run_result s = rinex({"--screened", "/dev/null", f}, dir);
    EXPECT_EQ(s.status, 5) << c.name << " --screened: " << s.err;
  }
}

// An event of flag 4 that lists the observation types anew: the epochs
// after it are read in the new order, in versions 3 and 2.
TEST(Rinex, TypesListedAnewByAnEvent) {
  std::string dir = temp_dir();
  std::string v3 = rinex3();
  v3.replace(v3.find("> 2026 12 18 00 00 15.0000000  4  1\n"), 36,
             "> 2026 12 18 00 00 15.0000000  4  1\n" + hl("G    4 L1C C1C L2W C2W", "SYS / # / OBS TYPES"));
  v3.replace(v3.find("                                                            COMMENT\n"), 68, "");
  // G05 at 30 s in the new order: L1C C1C L2W C2W
  v3.replace(v3.find("G05" + ob("20000001.123")), 67,
             "G05" + ob("105100005.711") + ob("20000001.123") + ob("81900004.107") + ob("20000003.789"));
  std::string v2 = rinex2();
  v2.replace(v2.find(" 26 12 18  0  0 15.0000000  2  1\n"), 33,
             " 26 12 18  0  0 15.0000000  4  1\n" + hl("     4    C1    P2    L1    L2", "# / TYPES OF OBSERV"));
  v2.replace(v2.find("                                                            COMMENT\n"), 68, "");
  v2.replace(v2.rfind(ob("105100005.711")), 81,
             ob("20000001.123") + ob("20000003.789") + ob("105100005.711") + ob("81900004.107") + "\n");
  for (const std::string& text : {v3, v2}) {
    std::string f = write_file(dir, text == v3 ? "anew.rnx" : "anew3520.26o", text);
    run_result r = rinex({"--quiet", f}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = record_fields(r.out);
    ASSERT_FALSE(rec.empty());
    bool found = false;
    for (auto& x : rec) {
      if (x[2] != "30" || x[5] != "5") continue;
      found = true;
      EXPECT_EQ(x[8], "20000001.123") << f;
      EXPECT_EQ(x[9], "20000003.789") << f;
      EXPECT_EQ(std::stod(x[6]), 105100005.711 * c / 1575420000.0) << f;
      EXPECT_EQ(std::stod(x[7]), 81900004.107 * c / 1227600000.0) << f;
    }
    EXPECT_TRUE(found) << f << ": " << r.out;
  }
}
