// Screened RINEX: small files made by hand written again with verdicts
// given by hand (byte for byte), and the bundled days through the whole
// round trip, read back by vantry-rinex and by an independent reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/harness.h"

using namespace vantry::test;

namespace {

std::string hl(const std::string& text, const std::string& label) {
  std::string t = text;
  t.resize(60, ' ');
  return t + label + "\n";
}

// one observation field: F14.3, loss-of-lock indicator, signal strength
std::string ob(const char* value, char lli = ' ', char ssi = ' ') {
  std::string field(value);
  if (field.size() < 14) field.insert(0, 14 - field.size(), ' ');
  return field + lli + ssi;
}

// one of vantry's 109-column output lines, with the fields the join reads
std::string out_line(int doy, int sod, const char* sta, const char* code, int prn, int arc, double l1 = 1,
                     double l2 = 2) {
  char b[160];
  std::snprintf(b, sizeof b, "%2d %3d%7d %-4s %-3s %2d %14.4f %14.4f %14.4f %14.4f %4d %3d %3d %8d %1d\n", 26, doy, sod,
                sta, code, prn, l1, l2, 1.0, 2.0, arc, 0, 0, 1, 0);
  return b;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  std::string p = dir + "/" + name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

run_result rinex(const std::vector<std::string>& args, const std::string& dir) {
  return run_program(VANTRY_RINEX_BIN, args, "", dir);
}

// RINEX 3: GPS, Galileo and GLONASS (not screened), an event, a satellite
// twice in an epoch.
const std::string v3_header = hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                              hl("TEST", "MARKER NAME") + hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") +
                              hl("E    4 C1C L1C C5Q L5Q", "SYS / # / OBS TYPES") +
                              hl("R    2 C1C L1C", "SYS / # / OBS TYPES") + hl("     9", "# OF SATELLITES") +
                              hl("  2026    12    18     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
                              hl("   G05     9     9     9     9", "PRN / # OF OBS") + hl("", "END OF HEADER");

const std::string v3_body =
    "> 2026 12 18 00 00  0.0000000  0  4       0.000012345678\n"
    "G05" +
    ob("20000000.123") + ob("105100000.456", ' ', '7') + ob("20000002.789") + ob("81900000.012", '4', '6') +
    "\n"
    "G12" +
    ob("21000000.000") + ob("110355000.000") + ob("21000001.000") + ob("85990000.000") +
    "\n"
    "E11" +
    ob("23000000.000") + ob("120867000.000") + ob("23000001.000") + ob("90259000.000") +
    "\n"
    "R03" +
    ob("22000000.000") + ob("117000000.000", ' ', '5') +
    "\n"
    "> 2026 12 18 00 00 15.0000000  4  1\n"
    "an event                                                    COMMENT\n"
    "> 2026 12 18 00 00 30.0000000  0  3\n"
    "G05" +
    ob("20000001.123") + ob("105100005.711") + ob("20000003.789") + ob("81900004.107") +
    "\n"
    "G05" +
    ob("20000001.123") + ob("105100005.711") + ob("20000003.789") + ob("81900004.107") +
    "\n"
    "G12" +
    ob("21000000.500") + ob("110355002.000") + ob("21000001.600") + ob("85990002.000") + "\n";

// vantry accepted G05 and G12 at 0 s (arc 1) and G05 at 30 s (arc 2), not E11
// at 0 s, nor G12 at 30 s; G05's second line at 30 s is a repeat
const std::string v3_accepted = out_line(352, 0, "test", "G12", 5, 1) + out_line(352, 0, "test", "G12", 12, 1) +
                                out_line(352, 30, "test", "G12", 5, 2);

const std::string comments = hl("vantry-rinex " VANTRY_VERSION " --screened: vantry's", "COMMENT") +
                             hl("verdicts applied; LLI bit 0 where an arc of vantry begins", "COMMENT");

// RINEX 2 with 13 satellites (two lines of them) and a clock offset
std::string v2_file() {
  std::string s = hl("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                  hl("TEST", "MARKER NAME") + hl("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV") +
                  hl("", "END OF HEADER") +
                  " 26 12 18  0  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12 0.000123456\n"
                  "                                G13\n";
  for (int i = 1; i <= 13; ++i) {
    char v[4][32];
    std::snprintf(v[0], 32, "%.3f", 20000000.0 + i);
    std::snprintf(v[1], 32, "%.3f", 105000000.0 + i);
    std::snprintf(v[2], 32, "%.3f", 20000002.0 + i);
    std::snprintf(v[3], 32, "%.3f", 81900000.0 + i);
    s += ob(v[0]) + ob(v[1], ' ', '8') + ob(v[2]) + ob(v[3]) + "\n";
  }
  return s;
}

}  // namespace

TEST(ScreenedRinex, HandMadeFilesByteForByte) {
  std::string dir = temp_dir();
  std::string f3 = write(dir, "t.rnx", v3_header + v3_body), a3 = write(dir, "acc3", v3_accepted);
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"RINEX 3: phases and codes taken out, flags at arc starts, the event and GLONASS as they were",
       {"--screened", a3, f3},
       hl("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + hl("TEST", "MARKER NAME") +
           hl("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + hl("E    4 C1C L1C C5Q L5Q", "SYS / # / OBS TYPES") +
           hl("R    2 C1C L1C", "SYS / # / OBS TYPES") + hl("     3", "# OF SATELLITES") +
           hl("  2026    12    18     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
           hl("   G05     2     2     2     2", "PRN / # OF OBS") +
           hl("   G12     1     1     1     1", "PRN / # OF OBS") + hl("   R03     1     1", "PRN / # OF OBS") +
           comments + hl("phases and codes of records not accepted taken out", "COMMENT") + hl("", "END OF HEADER") +
           "> 2026 12 18 00 00  0.0000000  0  3       0.000012345678\n"
           "G05" +
           ob("20000000.123") + ob("105100000.456", '1', '7') + ob("20000002.789") + ob("81900000.012", '5', '6') +
           "\n"
           "G12" +
           ob("21000000.000") + ob("110355000.000", '1') + ob("21000001.000") + trimmed(ob("85990000.000", '1')) +
           "\n"
           "R03" +
           ob("22000000.000") + ob("117000000.000", ' ', '5') +
           "\n"
           "> 2026 12 18 00 00 15.0000000  4  1\n"
           "an event                                                    COMMENT\n"
           "> 2026 12 18 00 00 30.0000000  0  1\n"
           "G05" +
           ob("20000001.123") + ob("105100005.711", '1') + ob("20000003.789") + trimmed(ob("81900004.107", '1')) +
           "\n"},
  };
  for (auto& c : cases) {
    run_result r = rinex(c.args, dir);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_NE(r.err.find("2 epochs and 4 satellite-epochs written (1 events passed on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 accepted satellite-epochs kept, loss-of-lock flags set at 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 code checks, 1 repeats, 2 others"), std::string::npos) << r.err;
    // --drop satellite: the same here (these satellites have no other observable), its comment apart
    run_result d = rinex({"--drop", "satellite", "--screened", a3, f3}, dir);
    std::string want = c.want;
    std::string from = hl("phases and codes of records not accepted taken out", "COMMENT");
    want.replace(want.find(from), from.size(), hl("satellites of records not accepted taken out", "COMMENT"));
    EXPECT_EQ(d.out, want);
  }

  // RINEX 2: 13 satellites, vantry accepted 11 of them; with --drop satellite
  // the satellite list and its count follow, and the clock offset stays
  std::string f2 = write(dir, "t.26o", v2_file());
  std::string a2;
  for (int i = 1; i <= 13; ++i)
    if (i != 3 && i != 12) a2 += out_line(352, 0, "test", "G12", i, 1);
  write(dir, "acc2", a2);
  run_result r = rinex({"--drop", "satellite", "--screened", dir + "/acc2", f2}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want_epoch = " 26 12 18  0  0  0.0000000  0 11G01G02G04G05G06G07G08G09G10G11G13    0.000123456\n";
  EXPECT_NE(r.out.find(want_epoch), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("G03"), std::string::npos);
  EXPECT_EQ(r.out.find("PRN / # OF OBS"), std::string::npos) << "none was given";
  // the first satellite's line: the flag on both phases, the signal strength kept
  EXPECT_NE(r.out.find(ob("20000001.000") + ob("105000001.000", '1', '8') + ob("20000003.000") +
                       trimmed(ob("81900001.000", '1')) + "\n"),
            std::string::npos)
      << r.out;
  // without --drop the two satellites stay listed... with nothing left: out too
  r = rinex({"--screened", dir + "/acc2", f2}, dir);
  EXPECT_NE(r.out.find(want_epoch), std::string::npos) << r.out;

  // --levelled: vantry's levelled phases, back in cycles
  std::string a1 = out_line(352, 0, "test", "G12", 5, 1, 19999865.0979, 15945398.5436);
  write(dir, "acc1", a1);
  r = rinex({"--levelled", "--screened", dir + "/acc1", f3}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  char want[64];
  std::snprintf(want, sizeof want, "%14.3f", 19999865.0979 * 1575420000.0 / 299792458.0);
  EXPECT_NE(r.out.find(std::string("G05") + ob("20000000.123") + ob(want, '1', '7')), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vantry's levelled phases in cycles"), std::string::npos);

  // refusals: accepted lines of other data, a line that is not an output record
  std::string other = out_line(100, 0, "abcd", "G12", 5, 1);
  for (int i = 0; i < 6; ++i) other += out_line(100, 30 * (i + 1), "abcd", "G12", 5, 1);
  write(dir, "other", other);
  r = rinex({"--screened", dir + "/other", f3}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("do not belong together: 7 of the 7 accepted records match no record"), std::string::npos)
      << r.err;
  write(dir, "bad", v3_accepted + "not a record\n");
  r = rinex({"--screened", dir + "/bad", f3}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("line 4 is not one of vantry's 109-column output records"), std::string::npos) << r.err;
  // an output that is an input is refused, by name or by another path to it
  std::string before = v3_header + v3_body;
  ::symlink(f3.c_str(), (dir + "/link.rnx").c_str());
  for (const std::string& o : {f3, a3, dir + "/link.rnx", dir + "/./t.rnx"}) {
    r = rinex({"--screened", a3, "-o", o, f3}, dir);
    EXPECT_EQ(r.status, 2) << o;
    EXPECT_NE(r.err.find("it would be overwritten"), std::string::npos) << r.err;
  }
  std::ifstream kept(f3);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), before);
  // compressed by its name, read back the same
  ASSERT_EQ(rinex({"--screened", a3, "-o", dir + "/s.rnx.gz", f3}, dir).status, 0);
  ASSERT_EQ(rinex({"--screened", a3, "-o", dir + "/s.rnx.bz2", f3}, dir).status, 0);
  ASSERT_EQ(rinex({"--screened", a3, "-o", dir + "/s.rnx", f3}, dir).status, 0);
  std::string plain = rinex({"--quiet", dir + "/s.rnx"}, dir).out;
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(rinex({"--quiet", dir + "/s.rnx.gz"}, dir).out, plain);
  EXPECT_EQ(rinex({"--quiet", dir + "/s.rnx.bz2"}, dir).out, plain);
}

namespace {

// a record's key: station code satellite doy sod, from a converter's line
std::string key_of(const std::vector<std::string>& f) {
  return f[3] + " " + f[4] + " " + f[5] + " " + f[1] + " " + f[2];
}

// of vantry's output: each record's key, and the records where one of
// vantry's arcs begins (after the first of each link)
void arcs_of(const std::string& accepted, std::set<std::string>& keys, std::set<std::string>& starts) {
  std::map<std::string, int> last;
  for (const std::string& l : lines_of(accepted)) {
    std::string sta = trimmed(l.substr(14, 4)), code = l.substr(19, 3);
    int prn = std::stoi(l.substr(23, 2)), doy = std::stoi(l.substr(3, 3)), sod = std::stoi(l.substr(6, 7));
    int arc = std::stoi(l.substr(86, 4));
    std::string k =
        sta + " " + code + " " + std::to_string(prn) + " " + std::to_string(doy) + " " + std::to_string(sod);
    keys.insert(k);
    std::string link = sta + " " + std::to_string(prn);
    if (last.count(link) && last[link] != arc) starts.insert(k);
    last[link] = arc;
  }
}

// the records of a --lli-tag conversion whose tag steps from the link's previous record
std::set<std::string> tag_steps(const std::string& converted) {
  std::set<std::string> steps;
  std::map<std::string, std::string> last;
  for (auto& f : record_fields(converted)) {
    std::string link = f[3] + " " + f[5];
    if (last.count(link) && last[link] != f[10]) steps.insert(key_of(f));
    last[link] = f[10];
  }
  return steps;
}

}  // namespace

// The bundled days: converted, screened by vantry, written again; read back
// they give exactly the accepted records with the file's own phases and
// codes, and --lli-tag starts an arc where vantry's did.
TEST(ScreenedRinex, RoundTripOnTheBundledDays) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  bool convbin = std::system("command -v convbin > /dev/null 2>&1") == 0;
  struct {
    const char* file;
    const char* interval;
  } days[] = {{"AJAC00FRA_R_20242090000_01D_30S_MO.rnx.gz", "30"},
              {"NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz", "30"},
              {"OB712480.23O.gz", "30"},
              {"07590920.05o.gz", "30"},
              {"delf0010.21o.gz", "30"},
              {"crx/delf0010.21d", "30"},
              {"crx/ACOR00ESP_R_20213550000_01D_30S_MO.crx", "30"},
              {"sept1760_base_1s.obs.gz", "1"}};
  for (auto& d : days) {
    std::string dir = temp_dir(), f = data + "/" + d.file;
    run_result conv = rinex({"--quiet", f}, dir);
    ASSERT_EQ(conv.status, 0) << d.file;
    run_result v = run_binary({d.interval}, conv.out, dir);
    ASSERT_EQ(v.status, 0) << d.file;
    write(dir, "acc", v.out);
    run_result s = rinex({"--quiet", "--screened", dir + "/acc", "-o", dir + "/out.rnx", f}, dir);
    ASSERT_EQ(s.status, 0) << d.file << ": " << s.err;
    std::set<std::string> keys, starts;
    arcs_of(v.out, keys, starts);
    // read back: the accepted records' epochs and satellites, the file's own values
    std::map<std::string, std::vector<std::string>> original;
    for (auto& r : record_fields(conv.out)) original[key_of(r)] = {r[6], r[7], r[8], r[9]};
    run_result back = rinex({"--quiet", dir + "/out.rnx"}, dir);
    ASSERT_EQ(back.status, 0) << d.file;
    std::set<std::string> got;
    long other_values = 0;
    for (auto& r : record_fields(back.out)) {
      got.insert(key_of(r));
      other_values += original[key_of(r)] != std::vector<std::string>{r[6], r[7], r[8], r[9]};
    }
    EXPECT_TRUE(got == keys) << d.file << ": " << got.size() << " records back, " << keys.size() << " accepted";
    EXPECT_EQ(other_values, 0) << d.file;
    // vantry's arc starts are loss-of-lock flags now: every one steps the tag
    // (the receiver's own flags on accepted records step it as well)
    std::set<std::string> steps = tag_steps(rinex({"--quiet", "--lli-tag", dir + "/out.rnx"}, dir).out);
    long missing = 0;
    for (const std::string& k : starts) missing += steps.count(k) == 0;
    EXPECT_EQ(missing, 0) << d.file << ": of " << starts.size() << " arc starts";
    if (std::string(d.file) == "AJAC00FRA_R_20242090000_01D_30S_MO.rnx.gz") {
      // and nothing else but the receiver's own: its flags are those of the
      // original's accepted records
      std::set<std::string> receiver = tag_steps(rinex({"--quiet", "--lli-tag", f}, dir).out);
      long stray = 0;
      for (const std::string& k : steps) stray += !starts.count(k) && !receiver.count(k);
      EXPECT_EQ(stray, 0);
    }
    if (!convbin) continue;
    // an independent reader takes the file, and its flags are ours
    run_result c =
        run_program("/bin/sh", {"-c", "convbin -r rinex -v 3.04 -o again.rnx out.rnx > conv.log 2>&1"}, "", dir);
    EXPECT_EQ(c.status, 0) << d.file << ": " << read_file(dir + "/conv.log");
    std::string base = record_fields(conv.out)[0][3];  // convbin writes no marker: the names as before
    run_result again = rinex({"--quiet", "--lli-tag", "--station", base, dir + "/again.rnx"}, dir);
    if (again.status != 0) continue;  // convbin leaves a version 2 file's Galileo out, and the like
    std::set<std::string> their = tag_steps(again.out);
    long agree = 0;
    for (const std::string& k : starts) agree += their.count(k);
    EXPECT_EQ(agree, static_cast<long>(starts.size())) << d.file;
  }
}

// Compact RINEX 1.0 written again as plain RINEX equals its plain twin
// written again: event lines without the compact format's '&', and a blank
// observation without the flags its last value had.  RINEX 2 keeps the
// receiver clock offset of an epoch of more than twelve satellites, and an
// event that lists the types anew is passed on, the epochs after it
// written in its order.
TEST(ScreenedRinex, WrittenAsThePlainFileItStandsFor) {
  std::string dir = temp_dir();
  std::string hdr = hl("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                    hl("TEST", "MARKER NAME") + hl("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV") +
                    hl("", "END OF HEADER");
  std::string crx = hl("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                    hl("vantry test", "CRINEX PROG / DATE") + hdr +
                    "&26 12 18  0  0  0.0000000  0  2G05G12\n\n"
                    "3&20000000123 3&105100000456 3&20000002789 3&81900000012    7   6\n"
                    "3&21000000000 3&110355000000 3&21000001000 3&85990000000   15  41\n"
                    "&26 12 18  0  0 15.0000000  4  1\n" +
                    hl("an event", "COMMENT") +
                    "&26 12 18  0  0 30.0000000  0  2G05G12\n\n"
                    "1000 5255 1000 4095\n"
                    "500 5000 600 \n";
  std::string plain = hdr + " 26 12 18  0  0  0.0000000  0  2G05G12\n" + ob("20000000.123") +
                      ob("105100000.456", ' ', '7') + ob("20000002.789") + ob("81900000.012", ' ', '6') + "\n" +
                      ob("21000000.000") + ob("110355000.000", '1', '5') + ob("21000001.000") +
                      ob("85990000.000", '4', '1') + "\n" + " 26 12 18  0  0 15.0000000  4  1\n" +
                      hl("an event", "COMMENT") + " 26 12 18  0  0 30.0000000  0  2G05G12\n" + ob("20000001.123") +
                      ob("105100005.711", ' ', '7') + ob("20000003.789") + ob("81900004.107", ' ', '6') + "\n" +
                      ob("21000000.500") + ob("110355005.000", '1', '5') + ob("21000001.600") + "\n";
  std::string d = write(dir, "twin3520.26d", crx), o = write(dir, "twin3520.26o", plain);
  std::string acc = write(dir, "acc",
                          out_line(352, 0, "twin", "G12", 5, 1) + out_line(352, 0, "twin", "G12", 12, 1) +
                              out_line(352, 30, "twin", "G12", 5, 1));
  run_result rd = rinex({"--quiet", "--screened", acc, d}, dir), ro = rinex({"--quiet", "--screened", acc, o}, dir);
  ASSERT_EQ(rd.status, 0) << rd.err;
  ASSERT_EQ(ro.status, 0) << ro.err;
  EXPECT_EQ(rd.out, ro.out);
  EXPECT_NE(rd.out.find("\n 26 12 18  0  0 15.0000000  4  1\n"), std::string::npos) << rd.out;
  EXPECT_NE(rd.out.find(trimmed(ob("21000001.600")) + "\n"), std::string::npos) << rd.out;  // no stale flags after it

  // RINEX 2: all thirteen satellites kept, the clock offset on the first line
  std::string f2 = write(dir, "t.26o", v2_file());
  std::string a2;
  for (int i = 1; i <= 13; ++i) a2 += out_line(352, 0, "test", "G12", i, 1);
  write(dir, "acc2", a2);
  run_result r2 = rinex({"--quiet", "--screened", dir + "/acc2", f2}, dir);
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_NE(r2.out.find(" 26 12 18  0  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12 0.000123456\n"
                        "                                G13\n"),
            std::string::npos)
      << r2.out;

  // RINEX 3: the types listed anew by an event of flag 4
  std::string f3 =
      write(dir, "anew.rnx",
            v3_header + "> 2026 12 18 00 00  0.0000000  0  1\n" + "G05" + ob("20000000.123") + ob("105100000.456") +
                ob("20000002.789") + ob("81900000.012") + "\n" + "> 2026 12 18 00 00 15.0000000  4  1\n" +
                hl("G    4 L1C C1C L2W C2W", "SYS / # / OBS TYPES") + "> 2026 12 18 00 00 30.0000000  0  1\n" + "G05" +
                ob("105100005.711") + ob("20000001.123") + ob("81900004.107") + ob("20000003.789") + "\n");
  write(dir, "acc3", out_line(352, 0, "test", "G12", 5, 1) + out_line(352, 30, "test", "G12", 5, 1));
  run_result r3 = rinex({"--quiet", "--screened", dir + "/acc3", f3}, dir);
  ASSERT_EQ(r3.status, 0) << r3.err;
  EXPECT_NE(r3.out.find("> 2026 12 18 00 00 15.0000000  4  1\n" + hl("G    4 L1C C1C L2W C2W", "SYS / # / OBS TYPES") +
                        "> 2026 12 18 00 00 30.0000000  0  1\nG05" + ob("105100005.711") + ob("20000001.123") +
                        ob("81900004.107") + trimmed(ob("20000003.789")) + "\n"),
            std::string::npos)
      << r3.out;
  EXPECT_NE(r3.out.find(hl("   G05     2     2     2     2", "PRN / # OF OBS")), std::string::npos) << r3.out;
}

// ACCEPTED that cannot be vantry's output for FILE's records is refused
// (exit 3, nothing written): no line, epochs at another step, or a part of
// the records' time only.
TEST(ScreenedRinex, AcceptedRecordsOfOtherRecordsAreRefused) {
  std::string dir = temp_dir();
  std::string text = v3_header;
  for (int i = 0; i < 60; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "> 2026 12 18 %02d %02d %02d.0000000  0  1\n", i * 30 / 3600, i * 30 / 60 % 60,
                  i * 30 % 60);
    text += b + std::string("G05") + ob("20000000.123") + ob("105100000.456") + ob("20000002.789") +
            ob("81900000.012") + "\n";
  }
  std::string f = write(dir, "long.rnx", text);
  auto lines = [&](int from, int to, int every) {
    std::string a;
    for (int i = from; i < to; i += every) a += out_line(352, i * 30, "test", "G12", 5, 1);
    return a;
  };
  struct {
    const char* name;
    std::string accepted;
    int status;
    const char* said;
  } cases[] = {
      {"vantry's output", lines(7, 60, 1), 0, ""},
      {"the last epoch held", lines(7, 59, 1), 0, ""},
      {"no line", "", 3, "it has no line"},
      {"cut short", lines(7, 30, 1), 3,
       "its lines cover 660 s from 210 s after the records' first epoch, of their 1770 s"},
      {"at another step", lines(8, 60, 2), 3, "its epochs are 60 s apart, the records' 30 s"},
  };
  for (auto& c : cases) {
    std::string a = write(dir, "acc", c.accepted);
    run_result r = rinex({"--quiet", "--screened", a, "-o", dir + "/out.rnx", f}, dir);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    std::ifstream out(dir + "/out.rnx");
    EXPECT_EQ(out.good(), c.status == 0) << c.name;
    std::remove((dir + "/out.rnx").c_str());
  }
}
