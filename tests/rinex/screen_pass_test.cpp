// vantry-rinex --screen: the filter in the process.  Its output and log
// are the pipe's byte for byte; slips, outliers and failed code checks
// planted into a real hour are treated by what was judged of them and
// nothing else is touched; a vantry run elsewhere with its log gives the
// same file; and a processor loses no solution for what was taken out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "judging.h"
#include "rewrite.h"
#include "support/harness.h"

using namespace vantry::test;

namespace {

constexpr double c_light = 299792458.0;
constexpr double lambda1 = c_light / 1575420000.0, lambda2 = c_light / 1227600000.0;

run_result run_rinex(const std::vector<std::string>& args, const std::string& dir) {
  return run_program(VANTRY_RINEX_BIN, args, "", dir);
}

std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  std::string p = dir + "/" + name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// A RINEX 2 file of one line per satellite taken apart: the header, and the
// epochs with their satellites' lines (an event keeps its records as rows).
struct v2_file {
  std::vector<std::string> header;
  struct epoch {
    std::string line;
    bool event = false;
    std::vector<std::string> sats, rows;
  };
  std::vector<epoch> epochs;

  explicit v2_file(const std::string& text) {
    auto lines = lines_of(text);
    size_t i = 0;
    while (i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos) header.push_back(lines[i++]);
    header.push_back(lines[i++]);
    while (i < lines.size()) {
      epoch e;
      e.line = lines[i++];
      int n = std::stoi(e.line.substr(29, 3));
      e.event = e.line[28] > '1';
      // twelve satellites a line, the rest on continuation lines
      std::string list = e.line;
      for (int k = 0; k < n && !e.event; ++k) {
        if (k > 0 && k % 12 == 0) list = lines[i++];
        e.sats.push_back(list.substr(32 + 3 * static_cast<size_t>(k % 12), 3));
      }
      for (int k = 0; k < n; ++k) e.rows.push_back(lines[i++]);
      epochs.push_back(e);
    }
  }
  std::string text() const {
    std::string t;
    for (const auto& h : header) t += h + "\n";
    for (const auto& e : epochs) {
      t += e.line + "\n";
      for (const auto& r : e.rows) t += r + "\n";
    }
    return t;
  }
  // the row of a satellite at the n-th epoch of observations, or nullptr
  std::string* row(size_t n, const std::string& sat) {
    for (auto& e : epochs) {
      if (e.event) continue;
      if (n-- > 0) continue;
      for (size_t k = 0; k < e.sats.size(); ++k)
        if (e.sats[k] == sat) return &e.rows[k];
      return nullptr;
    }
    return nullptr;
  }
};

// One observation field of a row: the value's text, the LLI and the signal strength.
struct obs_field {
  std::string value;
  char lli = ' ', ssi = ' ';
};
obs_field field(const std::string& row, int k) {
  std::string r = row;
  r.resize(16 * static_cast<size_t>(k + 1), ' ');
  obs_field f{r.substr(16 * static_cast<size_t>(k), 14), r[16 * static_cast<size_t>(k) + 14],
              r[16 * static_cast<size_t>(k) + 15]};
  while (!f.value.empty() && f.value[0] == ' ') f.value.erase(0, 1);
  return f;
}
void add_to(std::string& row, int k, double v) {
  row.resize(std::max(row.size(), 16 * static_cast<size_t>(k + 1)), ' ');
  char b[32];
  std::snprintf(b, sizeof b, "%14.3f", std::stod(row.substr(16 * static_cast<size_t>(k), 14)) + v);
  row.replace(16 * static_cast<size_t>(k), 14, b);
}

// 0759's types: L1 C1 L2 P2
constexpr int L1 = 0, C1 = 1, L2 = 2, P2 = 3;

bool lli_set(const obs_field& f) { return f.lli != ' ' && ((f.lli - '0') & 1); }

// What was planted, and what the screened file must show at it.
struct planted {
  const char* sat;
  size_t epoch;
  const char* what;
};

}  // namespace

// The filter's output and log from --screen are what the pipe to vantry
// writes, with either rule, on files of both versions, 30 s and 1 s.
TEST(ScreenOnePass, AcceptedAndLogAreThePipes) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  struct {
    const char* file;
    const char* interval;
  } files[] = {{"07590920.05o.gz", "30"}, {"delf0010.21o.gz", "30"}, {"sept1760_base_1s.obs.gz", "1"}};
  for (auto& f : files)
    for (const char* rule : {"persistent", "specified"}) {
      std::string dir = temp_dir(), in = data + "/" + f.file;
      run_result s = run_rinex(
          {"--quiet", "--screen", "--confirm", rule, "--accepted", "acc", "--log", "log", "-o", "out", in}, dir);
      ASSERT_EQ(s.status, 0) << f.file << ": " << s.err;
      std::string pipe = std::string(VANTRY_RINEX_BIN) + " --quiet " + in + " | VANTRY_CONFIRM=" + rule + " " +
                         VANTRY_BIN + " " + f.interval + " > pipe.out";
      ASSERT_EQ(run_program("/bin/sh", {"-c", pipe}, "", dir).status, 0);
      std::string acc = read_file(dir + "/acc");
      EXPECT_GT(acc.size(), 1000u) << f.file;
      EXPECT_TRUE(acc == read_file(dir + "/pipe.out")) << f.file << " " << rule;
      EXPECT_TRUE(read_file(dir + "/log") == read_file(dir + "/vantry.log")) << f.file << " " << rule;
    }
}

// Into the 0759 hour: a slip of (1,0) cycles and one of (9,7), which the
// geometry-free phase does not show; an outlier of a phase, one of a code,
// a pair of codes 2 km apart.  The slips are flagged where they happened,
// the outlier's phases and the codes are taken out, nothing is flagged for
// the codes, an arc's first epochs pass as they were, and no other
// observation of the hour changes but what the recorded file itself gives.
TEST(ScreenOnePass, WhatWasJudgedBadGoesAndWhereItSlippedIsFlagged) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  std::string dir = temp_dir();
  std::string raw = plain_copy(data + "/07590920.05o.gz", dir);
  v2_file f(read_file(raw));
  const planted events[] = {{"G11", 40, "slip 1 0"},
                            {"G24", 60, "slip 9 7"},
                            {"G20", 30, "phase outlier"},
                            {"G28", 50, "code outlier"},
                            {"G19", 70, "code check"}};
  for (const planted& p : events) {
    std::string what = p.what;
    ASSERT_NE(f.row(p.epoch, p.sat), nullptr) << p.sat;
    if (what.rfind("slip", 0) == 0) {
      int n1 = what == "slip 1 0" ? 1 : 9, n2 = what == "slip 1 0" ? 0 : 7;
      for (size_t e = p.epoch; e < 120; ++e)
        if (std::string* r = f.row(e, p.sat)) add_to(*r, L1, n1), add_to(*r, L2, n2);
    }
    if (what == "phase outlier") add_to(*f.row(p.epoch, p.sat), L1, 0.5 / lambda1);
    if (what == "code outlier") add_to(*f.row(p.epoch, p.sat), P2, 30);
    if (what == "code check") add_to(*f.row(p.epoch, p.sat), P2, 2000);
  }
  std::string in = write(dir, "planted.05o", f.text());
  run_result base = run_rinex({"--quiet", "--screen", "-o", "recorded.05o", raw}, dir);
  ASSERT_EQ(base.status, 0) << base.err;
  v2_file recorded(read_file(dir + "/recorded.05o"));
  for (const char* rule : {"persistent", "specified"}) {
    run_result s = run_rinex({"--quiet", "--screen", "--confirm", rule, "-o", "screened.05o", in}, dir);
    ASSERT_EQ(s.status, 0) << s.err;
    v2_file out(read_file(dir + "/screened.05o"));
    auto at = [&](size_t e, const char* sat, int k) { return field(*out.row(e, sat), k); };
    // the slips: flagged at their epoch on both phases, the values kept
    for (size_t k : {40u, 60u}) {
      const char* sat = k == 40 ? "G11" : "G24";
      EXPECT_TRUE(lli_set(at(k, sat, L1)) && lli_set(at(k, sat, L2))) << rule << " " << sat;
      EXPECT_EQ(at(k, sat, L1).value, field(*f.row(k, sat), L1).value) << rule;
    }
    // the phase outlier: its phases out, its codes kept; the next epoch as it was
    EXPECT_EQ(at(30, "G20", L1).value, "") << rule;
    EXPECT_EQ(at(30, "G20", L2).value, "") << rule;
    EXPECT_NE(at(30, "G20", C1).value, "") << rule;
    EXPECT_FALSE(lli_set(at(31, "G20", L1))) << rule;
    // the code outlier and the code check: codes out, phases kept, no flag after
    for (size_t k : {50u, 70u}) {
      const char* sat = k == 50 ? "G28" : "G19";
      EXPECT_EQ(at(k, sat, C1).value, "") << rule << " " << sat;
      EXPECT_EQ(at(k, sat, P2).value, "") << rule << " " << sat;
      EXPECT_EQ(at(k, sat, L1).value, field(*f.row(k, sat), L1).value) << rule;
      for (size_t e = k; e < k + 10; ++e) EXPECT_FALSE(lli_set(at(e, sat, L1))) << rule << " " << sat << " " << e;
    }
    // everything else as the recorded file screened gives it (whose own
    // treatments, at gaps and a few outliers, are the filter's too): the
    // planted satellites from their event on may differ, no other
    long others = 0, compared = 0;
    size_t e = 0;
    for (const auto& ep : out.epochs) {
      if (ep.event) continue;
      for (const std::string& sat : ep.sats) {
        std::string *a = out.row(e, sat.c_str()), *b = recorded.row(e, sat.c_str());
        bool touched = !a || !b;
        for (const planted& p : events)
          touched |= p.sat == sat && e >= p.epoch && (std::string(p.what).rfind("slip", 0) == 0 || e < p.epoch + 3);
        if (touched) continue;
        ++compared;
        others += *a != *b;
      }
      ++e;
    }
    EXPECT_GT(compared, 600);
    EXPECT_EQ(others, 0) << rule;
    // an arc's first epochs (the file's first seven) pass as recorded
    for (size_t e = 0; e < 7; ++e)
      for (const std::string& sat : out.epochs[0].sats) {
        std::string *a = out.row(e, sat.c_str()), *b = f.row(e, sat.c_str());
        if (a && b)
          for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(field(*a, k).value, field(*b, k).value) << sat << " " << e;
            EXPECT_EQ(field(*a, k).lli, field(*b, k).lli) << sat << " " << e;
          }
      }
  }
  // --drop satellite: a satellite with anything taken out leaves its epoch
  // whole; a flagged one stays
  run_result d = run_rinex({"--quiet", "--screen", "--drop", "satellite", "-o", "dropped.05o", in}, dir);
  ASSERT_EQ(d.status, 0) << d.err;
  v2_file dropped(read_file(dir + "/dropped.05o"));
  EXPECT_EQ(dropped.row(30, "G20"), nullptr);
  EXPECT_EQ(dropped.row(50, "G28"), nullptr);
  EXPECT_EQ(dropped.row(70, "G19"), nullptr);
  ASSERT_NE(dropped.row(40, "G11"), nullptr);
  EXPECT_TRUE(lli_set(field(*dropped.row(40, "G11"), L1)));
  EXPECT_NE(read_file(dir + "/dropped.05o").find("satellites with anything taken out taken out whole"),
            std::string::npos);
}

// A vantry run elsewhere, its output and log read back: the same screened
// file as the filter in the process gives (but for the header's comments).
TEST(ScreenOnePass, ScreenedWithTheLogIsTheSame) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  auto body = [](const std::string& t) {
    std::string b;
    for (const std::string& l : lines_of(t))
      if (l.find("COMMENT") == std::string::npos) b += l + "\n";
    return b;
  };
  for (const char* file : {"07590920.05o.gz", "sept1760_base_1s.obs.gz"}) {
    std::string dir = temp_dir(), in = data + "/" + file;
    run_result s = run_rinex({"--quiet", "--screen", "--accepted", "acc", "--log", "log", "-o", "one.rnx", in}, dir);
    ASSERT_EQ(s.status, 0) << s.err;
    run_result t = run_rinex({"--quiet", "--screened", "acc", "--log", "log", "-o", "two.rnx", in}, dir);
    ASSERT_EQ(t.status, 0) << t.err;
    std::string one = read_file(dir + "/one.rnx"), two = read_file(dir + "/two.rnx");
    EXPECT_TRUE(body(one) == body(two)) << file;
    EXPECT_NE(two.find("--screened with vantry's log"), std::string::npos);
    // what is not vantry's log is refused, with its line
    run_result u = run_rinex({"--quiet", "--screened", "acc", "--log", "one.rnx", "-o", "x.rnx", in}, dir);
    EXPECT_EQ(u.status, 3) << u.err;
    EXPECT_NE(u.err.find("is not a line of vantry's event log"), std::string::npos) << u.err;
  }
}

// A receiver's channel number (Septentrio's X1) left beside a satellite
// whose codes were taken out is read by rnx2rtkp as the code: the
// screened file must take it with the codes.  Built from the NYA1 day
// (its broadcast orbits are bundled): two hours with the channel number
// added to every GPS satellite and pairs of codes 2 km apart planted; the
// single-point solution keeps every epoch the planted file gives.
TEST(ScreenOnePass, ChannelNumbersGoWithTheCodes) {
  std::string data = data_dir("rinex"), nav = data_dir("nav");
  if (data.empty() || nav.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  if (!have_program("rnx2rtkp")) GTEST_SKIP() << "no rnx2rtkp (tools/setup installs it)";
  std::string dir = temp_dir();
  auto lines = lines_of(read_file(plain_copy(data + "/NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz", dir)));
  // the channel number first, as the receiver writes it
  auto types = [](const std::string& t) {
    std::string l = t;
    l.resize(60, ' ');
    return l + "SYS / # / OBS TYPES\n";
  };
  std::string text;
  size_t i = 0;
  for (; lines[i].find("END OF HEADER") == std::string::npos; ++i) {
    if (lines[i].rfind("G   16", 0) == 0) {
      text += types("G   17 X1  C1C L1C D1C S1C C2W L2W D2W S2W C2X L2X D2X S2X") + types("       C5X L5X D5X S5X");
      ++i;  // its continuation line
      continue;
    }
    text += lines[i] + "\n";
  }
  text += lines[i++] + "\n";
  constexpr size_t c1c = 3 + 16, c2w = 3 + 16 * 5;
  int epochs = 0, planted = 0;
  for (; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (l[0] == '>' && ++epochs > 240) break;
    if (l[0] == 'G') {
      l = l.substr(0, 3) + "        12.000  " + l.substr(3);
      // every 20th epoch, the first GPS satellite with a second code
      if (epochs % 20 == 5 && planted < epochs / 20 + 1 && l.size() > c2w + 14 && l[c2w + 13] != ' ') {
        char b[32];
        std::snprintf(b, sizeof b, "%14.3f", std::stod(l.substr(c2w, 14)) + 2000);
        l.replace(c2w, 14, b);
        ++planted;
      }
    }
    text += l + "\n";
  }
  ASSERT_GE(planted, 10);
  std::string in = write(dir, "x1.rnx", text);
  run_result s = run_rinex({"--quiet", "--screen", "-o", "x1s.rnx", in}, dir);
  ASSERT_EQ(s.status, 0) << s.err;
  std::string gn = plain_copy(nav + "/NYA100NOR_S_20241240000_01D_GN.rnx.gz", dir);
  auto solutions = [&](const std::string& obs) {
    run_result r = run_program("rnx2rtkp", {"-p", "0", "-sys", "G", "-o", dir + "/sol.pos", obs, gn}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    long n = 0;
    for (const std::string& l : lines_of(read_file(dir + "/sol.pos"))) n += !l.empty() && l[0] != '%';
    return n;
  };
  long before = solutions(in), after = solutions(dir + "/x1s.rnx");
  EXPECT_GE(before, 230);
  EXPECT_EQ(after, before);
  // and the planted pairs are out, with the channel numbers
  long without_codes = 0;
  bool body = false;
  for (std::string l : lines_of(read_file(dir + "/x1s.rnx"))) {
    body |= l.find("END OF HEADER") != std::string::npos;
    if (!body || l[0] != 'G') continue;
    l.resize(c2w + 16, ' ');
    if (l.substr(c1c, 14) == std::string(14, ' ') && l.substr(c2w, 14) == std::string(14, ' ')) {
      ++without_codes;
      EXPECT_EQ(l.substr(3, 14), std::string(14, ' ')) << l;
    }
  }
  EXPECT_GE(without_codes, planted);
}

// The rules, verdict by verdict, for the cases the files above do not make.
TEST(ScreenOnePass, VerdictsToTreatments) {
  using vk = vantry::verdict_kind;
  auto v = [](vk kind, uint8_t start = 0, uint8_t criteria = 0, bool refuted = false, bool restart = false) {
    vantry::verdict x;
    x.kind = kind, x.arc_start = start, x.criteria = criteria, x.refuted_held = refuted, x.restart_after = restart;
    return x;
  };
  struct step {
    vantry::verdict v;
    uint8_t self;
    int settles = -1;  // the held epoch's treatment when this settles it
  };
  struct {
    const char* name;
    std::vector<step> steps;
  } cases[] = {
      {"first epoch, then warm-up: unchanged",
       {{v(vk::warmup, vantry::arc_first), stage::judging::keep}, {v(vk::warmup), stage::judging::keep}}},
      {"a gap, a new tag, a geometry-free step flag their epoch",
       {{v(vk::warmup, vantry::arc_gap), stage::judging::flag_slip},
        {v(vk::warmup, vantry::arc_tag), stage::judging::flag_slip},
        {v(vk::warmup, vantry::arc_step), stage::judging::flag_slip}}},
      {"a restart the wide lane made flags nothing", {{v(vk::warmup, vantry::arc_wide_lane), stage::judging::keep}}},
      {"held then refuted by the residual: a phase outlier",
       {{v(vk::held, 0, vantry::jump_residual), stage::judging::keep},
        {v(vk::accepted, 0, 0, true), stage::judging::keep, stage::judging::no_phases}}},
      {"held then refuted, the wide lane alone: a code outlier",
       {{v(vk::held, 0, vantry::jump_scatter), stage::judging::keep},
        {v(vk::accepted, 0, 0, true), stage::judging::keep, stage::judging::no_codes}}},
      {"held then confirmed at the new level: flagged at the held epoch",
       {{v(vk::held, 0, vantry::jump_residual), stage::judging::keep},
        {v(vk::confirmed, 0, vantry::jump_persists), stage::judging::keep, stage::judging::flag_slip},
        {v(vk::warmup, vantry::arc_confirmed), stage::judging::flag_slip}}},
      {"confirmed off the step again: both flagged",
       {{v(vk::held, 0, vantry::jump_residual), stage::judging::keep},
        {v(vk::confirmed, 0, vantry::jump_residual), stage::judging::flag_slip, stage::judging::flag_slip}}},
      {"held, the wide lane far off, then the arc restarts: the codes'",
       {{v(vk::held, 0, vantry::jump_wide_lane, false, true), stage::judging::keep},
        {v(vk::warmup, vantry::arc_wide_lane), stage::judging::keep, stage::judging::no_codes}}},
      {"held, then a gap: unjudged, flagged",
       {{v(vk::held, 0, vantry::jump_residual), stage::judging::keep},
        {v(vk::warmup, vantry::arc_gap), stage::judging::flag_slip, stage::judging::flag_slip}}},
      {"a code check: codes out, the hold waits on",
       {{v(vk::held, 0, vantry::jump_residual), stage::judging::keep},
        {v(vk::code_check), stage::judging::no_codes},
        {v(vk::accepted, 0, 0, true), stage::judging::keep, stage::judging::no_phases}}},
  };
  for (auto& c : cases) {
    stage::judging::held_epoch h;
    long t = 0;
    for (const step& s : c.steps) {
      bool waiting = h.waiting;
      stage::judging::judged j = stage::judging::judge(h, s.v, t += 30, 240);
      if (j.held) h.waiting = true, h.when = t;
      EXPECT_EQ(j.self, s.self) << c.name;
      EXPECT_EQ(j.settled ? j.settled_as : -1, s.settles) << c.name;
      if (s.settles >= 0) {
        EXPECT_TRUE(waiting) << c.name;
      }
    }
  }
  // a jump the residual alone showed in the window of a phase outlier is
  // the outlier's: nothing changes for it
  stage::judging::held_epoch h;
  stage::judging::judge(h, v(vk::held, 0, vantry::jump_residual), 30, 240);
  h.waiting = true, h.when = 30;
  EXPECT_EQ(stage::judging::judge(h, v(vk::accepted, 0, 0, true), 60, 240).settled_as, stage::judging::no_phases);
  stage::judging::judge(h, v(vk::held, 0, vantry::jump_residual), 150, 240);
  h.waiting = true, h.when = 150;
  stage::judging::judged j = stage::judging::judge(h, v(vk::confirmed, 0, vantry::jump_residual), 180, 240);
  EXPECT_EQ(j.settled_as, stage::judging::keep);
  EXPECT_EQ(j.self, stage::judging::keep);

  // the wide lane's watch: a step that stays is a slip, one that returns an
  // outlier of the codes (of the phases when the geometry-free phase left
  // its line with it); scatter under the limit passes
  struct wcase {
    const char* name;
    std::vector<double> mw, gf;
    int settled_at;  // index of the record that settles, -1 for none
    uint8_t as;
  } watches[] = {
      {"steady", {0, 0.3, -0.2, 0.1, 0.2, -0.3}, {0, 0, 0, 0, 0, 0}, -1, stage::judging::keep},
      {"two wide-lane cycles from the fourth epoch on",
       {0, 0.2, -0.2, 1.7, 1.9, 1.6},
       {0, 0, 0, 0, 0, 0},
       4,
       stage::judging::flag_slip},
      {"a code outlier", {0, 0.2, -0.2, 15, 0.1, 0.0}, {0, 0, 0, 0, 0, 0}, 4, stage::judging::no_codes},
      {"a phase outlier", {0, 0.2, -0.2, 3.0, 0.1, 0.0}, {0, 0, 0, 0.6, 0, 0}, 4, stage::judging::no_phases},
      {"scatter just over the limit, back at once: passes",
       {0, 0.2, -0.2, 1.4, 0.1, 0.0},
       {0, 0, 0, 0, 0, 0},
       4,
       stage::judging::keep},
  };
  for (auto& c : watches) {
    stage::judging::warmup_watch w;
    int settled = -1;
    uint8_t as = stage::judging::keep;
    for (size_t k = 0; k < c.mw.size(); ++k) {
      stage::judging::watched r = stage::judging::watch(w, c.mw[k], c.gf[k], k == 0 ? vantry::arc_first : 0);
      if (r.settled) settled = static_cast<int>(k), as = r.settled_as;
    }
    EXPECT_EQ(settled, c.settled_at) << c.name;
    EXPECT_EQ(as, c.as) << c.name;
  }
}

TEST(ScreenOnePass, OptionsAndOutputsThatWouldOverwriteAreRefused) {
  std::string dir = temp_dir();
  const std::string header =
      "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
      "TEST                                                        MARKER NAME\n"
      "G    4 C1C L1C C2W L2W                                      SYS / # / OBS TYPES\n"
      "                                                            END OF HEADER\n";
  std::string f = write(dir, "t.rnx", header);
  struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--screen", f, f}, "--screen rewrites one FILE"},
      {{"--screen", "--levelled", f}, "--levelled goes with --screened"},
      {{"--screen", "--confirm", "often", f}, "--confirm persistent or --confirm specified"},
      {{"--screen", "--log", f, f}, "is FILE: it would be overwritten"},
      {{"--screen", "-o", dir + "/a", "--log", dir + "/a", f}, "name one file"},
      {{"--screen", "--log", "-", f}, "two outputs on standard output"},
      {{"--screened", f, "--interval", "30", f}, "go with --screen"},
      {{"--accepted", dir + "/a", f}, "go with --screen or --screened"},
      {{"--screen", "--interval", "x", f}, "a number of seconds expected"},
  };
  for (auto& c : cases) {
    run_result r = run_rinex(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.said << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // no INTERVAL in a header read from a pipe: the interval is asked for
  run_result p = run_program("/bin/sh", {"-c", std::string(VANTRY_RINEX_BIN) + " --screen - < " + f}, "", dir);
  EXPECT_EQ(p.status, 2) << p.err;
  EXPECT_NE(p.err.find("--screen needs --interval S"), std::string::npos) << p.err;
  EXPECT_EQ(read_file(f), header);  // the input as it was
}

// The screened file's numbers written in integers are printf's "%14.3f",
// on values as the files give them and on every awkward shape.
TEST(ScreenOnePass, FixedColumnsAsPrintfWritesThem) {
  std::vector<double> values = {0.0,     -0.0,   0.0625,         -0.0625,         0.0005,         -0.0004, 1e-300,
                                -1e-300, 0.9995, 9999999999.999, -999999999.9995, 123456789.0625, 0.1,     2.5e-4};
  uint64_t x = 88172645463325252ULL;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (int i = 0; i < 200000; ++i) {
    double mag = std::pow(10.0, static_cast<double>(next() % 130) / 10 - 3);  // 1e-3 .. 1e10
    double v = static_cast<double>(next() % 2000001) / 1000.0 - 1000.0;       // thousandths, as read
    values.push_back(i % 3 == 0 ? v * mag : i % 3 == 1 ? std::round(v * mag * 1000) / 1000 + 0.0005 : v);
  }
  long fast = 0;
  for (double v : values) {
    char want[64], got[16];
    std::snprintf(want, sizeof want, "%14.3f", v);
    if (!rinex::f14_3(v, got)) continue;
    ++fast;
    ASSERT_EQ(std::string(got, 14), std::string(want)) << v;
  }
  EXPECT_GT(fast, static_cast<long>(values.size()) / 2);
  // the values files hold, thousandths up to a billion, all take the integers
  for (int i = 0; i < 100000; ++i) {
    char got[16];
    double v = static_cast<double>(static_cast<int64_t>(next() % 2000000000000ULL) - 1000000000000LL) / 1000.0;
    EXPECT_TRUE(rinex::f14_3(v, got)) << v;
  }
}
