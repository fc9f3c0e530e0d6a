// vantry-report on runs whose events are known: the golden run (checked by
// hand), a simulated stream with its ground truth, and its page in a real
// browser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "report/page.h"
#include "support/harness.h"

using namespace vantry::test;

namespace {

struct counts {
  long in = -1, accepted = -1, warm_up = -1, code = -1, repeat = -1, held = -1, gap = -1, tag = -1, gf = -1, other = -1,
       jumps = -1, refuted = -1, arcs = -1;
};

// the rows of the summary's station table (and its total), by their label
std::map<std::string, counts> station_table(const std::string& summary) {
  std::map<std::string, counts> t;
  bool in_table = false;
  for (const std::string& l : lines_of(summary)) {
    if (l.rfind("station ", 0) == 0 && l.find("acc/slip") != std::string::npos) {
      if (in_table) break;  // the satellite table follows
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (l.empty()) break;  // the station table ends
    std::istringstream s(l);
    std::string label, v[13];
    s >> label;
    for (auto& x : v) s >> x;
    auto n = [](const std::string& x) { return x == "-" ? -1L : std::stol(x); };
    t[label] = counts{n(v[0]), n(v[1]), n(v[2]), n(v[3]),  n(v[4]),  n(v[5]), n(v[6]),
                      n(v[7]), n(v[8]), n(v[9]), n(v[10]), n(v[11]), n(v[12])};
  }
  return t;
}

// the tables below are read from the full-width summary
run_result report(std::vector<std::string> args, const std::string& dir) {
  args.push_back("--wide");
  return run_program(VANTRY_REPORT_BIN, args, "", dir);
}

}  // namespace

// The golden run's events, derived by hand in tests/e2e/golden/README.md.
TEST(Report, GoldenRun) {
  std::string g = std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/";
  std::string dir = temp_dir();
  ASSERT_EQ(run_binary({"30"}, read_file(g + "input.obs"), dir).status, 0);
  std::string acc = dir + "/accepted", in = g + "input.obs";
  { std::ofstream(acc) << read_file(g + "expected.out"); }
  run_result r = report({"--log", dir + "/vantry.log", "--accepted", acc, "--input", in, "--csv", dir + "/e.csv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = station_table(r.out);
  ASSERT_EQ(t.size(), 4u) << r.out;
  long lines = static_cast<long>(lines_of(read_file(in)).size());
  EXPECT_EQ(t["total"].in, lines);
  EXPECT_EQ(t["total"].accepted, 227);
  struct {
    const char* sta;
    long code, repeat, held, gap, tag, gf, jumps, refuted;
  } want[] = {
      {"abcd", 0, 1, 1, 0, 1, 1, 1, 0},  // G 7 slip (1,0) confirmed, E 19 tag, G 3 slip (0,40), 3900 s repeated
      {"gpsm", 1, 0, 1, 1, 0, 0, 1, 0},  // G 3 code 1500 m (the next epoch a gap), E 11 slip confirmed
      {"wtzr", 0, 0, 1, 1, 0, 0, 0, 1},  // G 3 outlier refuted, E 19 without data for 90 s
  };
  for (auto& w : want) {
    const counts& c = t[w.sta];
    EXPECT_EQ(c.code, w.code) << w.sta;
    EXPECT_EQ(c.repeat, w.repeat) << w.sta;
    EXPECT_EQ(c.held, w.held) << w.sta;
    EXPECT_EQ(c.gap, w.gap) << w.sta;
    EXPECT_EQ(c.tag, w.tag) << w.sta;
    EXPECT_EQ(c.gf, w.gf) << w.sta;
    EXPECT_EQ(c.jumps, w.jumps) << w.sta;
    EXPECT_EQ(c.refuted, w.refuted) << w.sta;
    EXPECT_EQ(c.in, c.accepted + c.warm_up + c.code + c.repeat + c.held + c.jumps) << w.sta;
  }
  // every pending line gets its station from its verdict, and the full time
  auto rows = lines_of(read_file(dir + "/e.csv"));
  ASSERT_EQ(rows.size(), 11u);                 // the header and ten events
  std::map<std::string, std::string> pending;  // time -> station
  for (size_t i = 1; i < rows.size(); ++i) {
    auto f = csv(rows[i]);
    if (f[5] == "pending") pending[f[0]] = f[2] + " " + f[3] + " " + f[4];
  }
  EXPECT_EQ(pending, (std::map<std::string, std::string>{{"2024-07-27T01:07:00", "wtzr G 3"},
                                                         {"2024-07-27T01:07:30", "gpsm E 11"},
                                                         {"2024-07-27T01:09:00", "abcd G 7"}}));
  // with the log alone: what needs the input or the output is left out
  r = report({"--log", dir + "/vantry.log"}, dir);
  ASSERT_EQ(r.status, 0);
  t = station_table(r.out);
  EXPECT_EQ(t["total"].in, -1);
  EXPECT_EQ(t["total"].accepted, -1);
  EXPECT_EQ(t["total"].jumps, 2);
  EXPECT_NE(r.out.find("day origin not known"), std::string::npos);
  // a pending line without its verdict (the log cut after it) has no station
  std::string log = read_file(dir + "/vantry.log");
  size_t cut = log.find("**");  // the first pending line, after gpsm's break line
  { std::ofstream(dir + "/cut.log") << log.substr(0, log.find('\n', cut) + 1); }
  r = report({"--log", dir + "/cut.log", "--csv", dir + "/cut.csv"}, dir);
  auto cut_rows = lines_of(read_file(dir + "/cut.csv"));
  ASSERT_EQ(cut_rows.size(), 3u);
  EXPECT_EQ(csv(cut_rows[2])[5], "pending");
  EXPECT_EQ(csv(cut_rows[2])[2], "");
  EXPECT_NE(cut_rows[2].find("station not settled: no verdict follows"), std::string::npos);
  // with the output but not the input, the refuted jump's record still fixes the day
  r = report({"--log", dir + "/vantry.log", "--accepted", acc}, dir);
  EXPECT_NE(r.out.find("day origin 2024-07-27, day 209 of 2024 (from the output records of the refuted jumps)"),
            std::string::npos)
      << r.out;
}

namespace {

// counts of the planted events of a kind per station, from the ground truth
std::map<std::string, long> planted(const std::string& truth, const std::string& kind) {
  std::map<std::string, long> n;
  for (const std::string& l : lines_of(truth)) {
    std::istringstream s(l);
    std::string isod, doy, sta, prn, k;
    s >> isod >> doy >> sta >> prn >> k;
    if (k == kind) ++n[sta];
  }
  return n;
}

std::map<std::string, long> lines_per_station(const std::string& text, size_t at, size_t len) {
  std::map<std::string, long> n;
  for (const std::string& l : lines_of(text)) ++n[l.substr(at, len)];
  return n;
}

}  // namespace

// A simulated stream with planted events: every count of the summary
// against one derived from the ground truth or the files themselves, and
// the CSV and JSON tables read back against the summary.
TEST(Report, SimulatedStreamAgainstItsTruth) {
  std::string dir = temp_dir();
  simulated run = simulate_and_screen(
      {"--seed",        "3",    "--hours",        "6",    "--stations", "abcd,wtzr",   "--slip-size", "100,100",
       "--slip-rate",   "3e-4", "--outlier-rate", "0",    "--gap-rate", "3e-4",        "--tag-rate",  "3e-4",
       "--repeat-rate", "3e-4", "--badcode-rate", "3e-4", "--truth",    dir + "/truth"},
      "30", dir);
  ASSERT_TRUE(run.ok());
  const run_result &sim = run.sim, &v = run.screened;
  run_result r = report({"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", dir + "/in.obs", "--csv",
                         dir + "/e.csv", "--json", dir + "/e.json"},
                        dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = station_table(r.out);
  std::string truth = read_file(dir + "/truth");
  std::map<std::string, long> in;  // the station is the fourth value of a record
  for (const std::string& l : lines_of(sim.out)) {
    std::istringstream s(l);
    std::string a, b, c, sta;
    s >> a >> b >> c >> sta;
    ++in[sta];
  }
  auto accepted = lines_per_station(v.out, 14, 4);
  auto tags = planted(truth, "tag"), gaps = planted(truth, "gap"), slips = planted(truth, "slip"),
       repeats = planted(truth, "repeat"), codes = planted(truth, "badcode");
  for (const char* sta : {"abcd", "wtzr"}) {
    const counts& c = t[sta];
    EXPECT_EQ(c.in, in[sta]) << sta;
    EXPECT_EQ(c.accepted, accepted[sta]) << sta;
    EXPECT_EQ(c.tag, tags[sta]) << sta;
    EXPECT_EQ(c.gf, slips[sta]) << sta;  // every slip (100,100) moves the geometry-free phase by 5.4 m
    EXPECT_EQ(c.repeat, repeats[sta]) << sta;
    EXPECT_EQ(c.code, codes[sta]) << sta;
    EXPECT_EQ(c.gap, gaps[sta] + codes[sta]) << sta;  // a record dropped for its code leaves a gap
    EXPECT_EQ(c.in, c.accepted + c.warm_up + c.code + c.repeat + c.held + c.jumps) << sta;
  }
  EXPECT_GT(t["abcd"].tag, 2);
  EXPECT_GT(t["abcd"].gap, 2);

  // the tables read back give the summary's counts of each kind
  std::map<std::string, std::map<std::string, long>> kinds;  // station -> kind (or break cause) -> count
  auto rows = lines_of(read_file(dir + "/e.csv"));
  auto head = csv(rows[0]);
  EXPECT_EQ(head[0], "time");
  EXPECT_EQ(head[5], "kind");
  for (size_t i = 1; i < rows.size(); ++i) {
    auto f = csv(rows[i]);
    ASSERT_EQ(f.size(), head.size()) << rows[i];
    EXPECT_EQ(f[0].size(), 19u) << rows[i];  // YYYY-MM-DDTHH:MM:SS
    ++kinds[f[2]][f[5] == "break" ? f[6] : f[5]];
  }
  auto json = lines_of(read_file(dir + "/e.json"));
  EXPECT_EQ(json.size(), rows.size() - 1);
  for (const std::string& j : json) {
    EXPECT_EQ(j.front(), '{');
    EXPECT_EQ(j.back(), '}');
    EXPECT_NE(j.find("\"time\":\"2024-07-27T"), std::string::npos) << j;
  }
  for (const char* sta : {"abcd", "wtzr"}) {
    auto& k = kinds[sta];
    const counts& c = t[sta];
    EXPECT_EQ(k["time gap"], c.gap) << sta;
    EXPECT_EQ(k["tag change"], c.tag) << sta;
    EXPECT_EQ(k["geometry-free step"], c.gf) << sta;
    EXPECT_EQ(k["pending"], c.held) << sta;
    EXPECT_EQ(k["confirmed"], c.jumps) << sta;
    EXPECT_EQ(k["refuted"], c.refuted) << sta;
  }
}

// The page in a real browser, offline: it renders, holds as many arcs and
// marks as the summary counts, and asks the network for nothing.
TEST(Report, PageInABrowser) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  std::string dir = temp_dir();
  std::string sample = std::string(VANTRY_SOURCE_DIR) + "/examples/sample.obs";
  run_result v = run_binary({"30"}, read_file(sample), dir);
  ASSERT_EQ(v.status, 0);
  { std::ofstream(dir + "/acc") << v.out; }
  run_result r = report(
      {"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", sample, "--html", dir + "/report.html"},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = station_table(r.out)["total"];
  rendered page = in_browser(dir + "/report.html", dir + "/b1");
  ASSERT_EQ(page.status, 0);
  rendered blank_page;
  { std::ofstream(dir + "/blank.html") << "<!DOCTYPE html><html><body></body></html>\n"; }
  blank_page = in_browser(dir + "/blank.html", dir + "/b2");
  EXPECT_GT(page.png, 5 * blank_page.png) << "the screenshot looks blank";
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"arc\"")), t.arcs);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"mark break gap\"")), t.gap);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"mark break tag\"")), t.tag);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"mark break gf\"")), t.gf);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"mark confirmed\"")), t.jumps);
  EXPECT_EQ(static_cast<long>(count_of(page.dom, "class=\"mark refuted\"")), t.refuted);
  EXPECT_GT(t.arcs, 50);
  EXPECT_EQ(page_requests(page.netlog), 0u);
  // the check sees a request when a page makes one
  { std::ofstream(dir + "/fetching.html") << "<html><body><img src=\"http://127.0.0.1:9/x.png\"></body></html>\n"; }
  EXPECT_GT(page_requests(in_browser(dir + "/fetching.html", dir + "/b3").netlog), 0u);
}

// A wrong INTERVAL argument shows in the breaks, and the report says so.
TEST(Report, DiagnosisOfTheInterval) {
  std::string sample = std::string(VANTRY_SOURCE_DIR) + "/examples/sample.obs";
  struct {
    const char* interval;
    std::vector<const char*> said;
  } cases[] = {
      {"10",
       {"the INTERVAL argument (10 s) is probably smaller than the data's interval, which is 30 s; run vantry 30",
        "station abcd: 1746 records in, none accepted: its arcs are all shorter than the window of 8 epochs"}},
      {"0", {"the INTERVAL argument is 0 or negative"}},
      {"30", {}},
  };
  for (auto& c : cases) {
    std::string dir = temp_dir();
    run_result v = run_binary({c.interval}, read_file(sample), dir);
    ASSERT_EQ(v.status, 0);
    { std::ofstream(dir + "/acc") << v.out; }
    run_result r = report(
        {"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", sample, "--interval", c.interval}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* s : c.said)
      EXPECT_NE(r.out.find(s), std::string::npos) << c.interval << ": " << s << "\n" << r.out;
    if (c.said.empty()) {
      EXPECT_EQ(r.out.find("diagnosis:"), std::string::npos) << r.out;
    }
  }
}

// Files the report must not trust: outputs that are inputs, times no run
// has, files that are not what their option says, files of two runs, and
// names that are not UTF-8.
TEST(Report, InputsItMustNotTrustBlindly) {
  std::string g = std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/";
  std::string dir = temp_dir();
  ASSERT_EQ(run_binary({"30"}, read_file(g + "input.obs"), dir).status, 0);
  std::string log = dir + "/vantry.log", acc = dir + "/accepted", in = g + "input.obs";
  { std::ofstream(acc) << read_file(g + "expected.out"); }
  std::string log_before = read_file(log), acc_before = read_file(acc);

  // an output that is an input, by another name too
  ASSERT_EQ(::symlink(log.c_str(), (dir + "/other-name.log").c_str()), 0);
  struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } refused[] = {
      {{"--log", log, "--html", log}, 2, "is the file given to --log"},
      {{"--log", log, "--accepted", acc, "--csv", acc}, 2, "is the file given to --accepted"},
      {{"--log", log, "--json", dir + "/other-name.log"}, 2, "is the file given to --log"},
      {{"--log", log, "--accepted", acc, "--qc-json", acc}, 2, "is the file given to --accepted"},
      {{"--log", log, "--qc-json", dir + "/q.json", "--summary", dir + "/q.json"}, 2, "is the file given to --summary"},
      {{"--log", dir}, 4, "is a directory"},
      {{"--log", acc}, 3, "is not a vantry event log"},
  };
  for (auto& c : refused) {
    run_result r = report(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.said << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(log), log_before);
  EXPECT_EQ(read_file(acc), acc_before);
  { std::ofstream(dir + "/random.log") << std::string(20000, '\xA7') + "\n\x01\x02 garbage\n"; }
  EXPECT_EQ(report({"--log", dir + "/random.log"}, dir).status, 3);

  // a break line whose time cannot be a run's: counted as no log line, the
  // report ends at once with the rest (no loop runs as long as a value says)
  std::vector<std::string> lines = lines_of(log_before);
  size_t b = 0;
  while (b < lines.size() && lines[b].size() != 160) ++b;
  ASSERT_LT(b, lines.size());
  std::string garbled;
  for (const char* t : {"                      NaN", "   1.0000000000000000E+300", "   1.0000000000000000E+018"}) {
    std::string l = lines[b];
    l.replace(1, 25, t);
    garbled += l + "\n";
  }
  for (size_t k = 0; k < lines.size(); ++k)
    if (k != b) garbled += lines[k] + "\n";
  { std::ofstream(dir + "/garbled.log") << garbled; }
  run_result r = report({"--log", dir + "/garbled.log", "--input", in, "--json", dir + "/e.json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3 lines of the log are not vantry log lines (the first at line 1)"), std::string::npos)
      << r.out;

  // the log of one run with the records of another: said, and no negative count
  std::string other = temp_dir();
  ASSERT_EQ(run_binary({"30"}, read_file(std::string(VANTRY_SOURCE_DIR) + "/examples/sample.obs"), other).status, 0);
  r = report({"--log", other + "/vantry.log", "--accepted", acc, "--input", in}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("do not seem to come from one run"), std::string::npos) << r.out;
  for (auto& [label, c] : station_table(r.out))
    for (long v : {c.in, c.accepted, c.warm_up, c.code, c.repeat, c.held}) EXPECT_GE(v, -1) << label;

  // a station name cut inside a two-byte character: valid JSON and HTML
  std::string name = "abc\xC3";  // abcé cut to four bytes: the first byte of é
  std::string cut = read_file(in);
  for (size_t at = cut.find("abcd"); at != std::string::npos; at = cut.find("abcd", at)) cut.replace(at, 4, name);
  { std::ofstream(dir + "/cut.obs") << cut; }
  std::string cdir = temp_dir();
  run_result v = run_binary({"30"}, cut, cdir);
  ASSERT_EQ(v.status, 0) << v.err;
  { std::ofstream(cdir + "/acc") << v.out; }
  r = report({"--log", cdir + "/vantry.log", "--accepted", cdir + "/acc", "--input", dir + "/cut.obs", "--json",
              cdir + "/e.json", "--html", cdir + "/p.html"},
             cdir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string json = read_file(cdir + "/e.json"), html = read_file(cdir + "/p.html");
  EXPECT_NE(json.find("\"abc\\u00c3\""), std::string::npos) << json.substr(0, 400);
  EXPECT_NE(html.find("abc\xEF\xBF\xBD"), std::string::npos);
  if (std::system("command -v python3 > /dev/null 2>&1") == 0) {
    run_result check = run_program(
        "/bin/sh",
        {"-c",
         "python3 -c 'import json,sys\nfor l in open(sys.argv[1], encoding=\"utf-8\"): json.loads(l)' e.json && "
         "python3 -c 'import sys; open(sys.argv[1], encoding=\"utf-8\").read()' p.html"},
        "", cdir);
    EXPECT_EQ(check.status, 0) << check.err;
  }
}

// Without the input the data's interval comes from the accepted records'
// own steps, never from the gaps that broke arcs: 1 Hz data with an epoch
// missing now and then (gaps of 2 s) is no sign of a wrong INTERVAL.
TEST(Report, IntervalDiagnosisWithoutTheInput) {
  std::string data = data_dir("rinex");
  if (data.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  std::string dir = temp_dir();
  run_result conv = run_program(VANTRY_RINEX_BIN, {"--quiet", data + "/sept1760_base_1s.obs.gz"}, "", dir);
  ASSERT_EQ(conv.status, 0);
  std::string gappy;
  for (auto& f : record_fields(conv.out)) {
    if (std::stol(f[2]) % 40 == 17) continue;  // every 40th epoch missed
    std::string l;
    for (auto& v : f) l += v + " ";
    gappy += l + "\n";
  }
  run_result v = run_binary({"1"}, gappy, dir);
  ASSERT_EQ(v.status, 0);
  { std::ofstream(dir + "/acc") << v.out; }
  { std::ofstream(dir + "/in.obs") << gappy; }
  for (auto args :
       {std::vector<std::string>{"--log", dir + "/vantry.log", "--interval", "1"},
        std::vector<std::string>{"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--interval", "1"},
        std::vector<std::string>{"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", dir + "/in.obs",
                                 "--interval", "1"}}) {
    run_result r = report(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(station_table(r.out)["total"].gap, 0) << r.out;  // the gaps are there
    EXPECT_EQ(r.out.find("probably smaller than the data's interval"), std::string::npos) << r.out;
  }
  // without --interval: the records' most common step stands for it, said,
  // and the outages are gaps all the same
  long given = station_table(report({"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input",
                                     dir + "/in.obs", "--interval", "1"},
                                    dir)
                                 .out)["total"]
                   .gap;
  struct without {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--log", dir + "/vantry.log", "--accepted", dir + "/acc", "--input", dir + "/in.obs"},
       "interval 1 s (the most common step of the input's records; give --interval if vantry ran with another)"},
      {{"--log", dir + "/vantry.log", "--accepted", dir + "/acc"},
       "interval 1 s (the most common step of the accepted output's records"},
  };
  for (const without& c : cases) {
    run_result r = report(c.args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(station_table(r.out)["total"].gap, given) << r.out;
  }
}

// docs/report.md's example of a run and its report, its commands run as written
// (the day's files linked into the directory): the tables README shows are
// those the report writes.
TEST(Report, DocumentedExampleRunsAsWritten) {
  std::string rinex = data_dir("rinex"), nav = data_dir("nav");
  if (rinex.empty() || nav.empty()) GTEST_SKIP() << "no real RINEX files (set VANTRY_DATA)";
  std::string dir = temp_dir();
  for (const std::string& f :
       {rinex + "/NYA100NOR_S_20241240000_01D_30S_MO.rnx.gz", nav + "/NYA100NOR_S_20241240000_01D_GN.rnx.gz",
        nav + "/NYA100NOR_S_20241240000_01D_EN.rnx.gz"})
    ASSERT_EQ(symlink(f.c_str(), (dir + f.substr(f.rfind('/'))).c_str()), 0) << f;
  std::string readme = read_file(std::string(VANTRY_SOURCE_DIR) + "/docs/report.md");
  size_t at = readme.find("\n    build/vantry-rinex NYA100NOR");
  ASSERT_NE(at, std::string::npos);
  size_t end = readme.find("\n\n", readme.find("\n    build/vantry-report", at) + 1);
  std::string commands = readme.substr(at + 1, end - at);
  size_t shown = readme.find("\n    station       in accepted", end);
  ASSERT_NE(shown, std::string::npos);
  std::string tables =
      readme.substr(shown + 1, readme.find("\n\n", readme.find("\n    sta  sys      MP1", shown) + 1) - shown);
  std::string bin = std::string(VANTRY_BIN).substr(0, std::string(VANTRY_BIN).rfind('/') + 1);
  for (size_t k = 0; (k = commands.find("build/", k)) != std::string::npos; k += bin.size())
    commands.replace(k, 6, bin);
  { std::ofstream(dir + "/example.sh") << "set -eo pipefail\ncd '" + dir + "'\n" + commands; }
  run_result r = run_program("/bin/bash", {dir + "/example.sh"}, "", dir);
  ASSERT_EQ(r.status, 0) << commands << r.err;
  EXPECT_GT(read_file(dir + "/report.html").size(), 10000u);
  for (const std::string& l : lines_of(tables)) {
    if (l.empty()) continue;
    EXPECT_NE(r.out.find(l.substr(4)), std::string::npos) << "docs/report.md shows: " << l << "\n" << r.out;
  }
  EXPECT_GE(lines_of(tables).size(), 40u);
}

// A run under way: the report follows its files, and the page, loaded again
// in a browser, shows the counts grow; the final files are written at the
// stop.
TEST(Report, FollowsARunUnderWay) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  std::vector<std::string> lines = lines_of(read_file(std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/input.obs"));
  std::string dir = temp_dir(), in = dir + "/in.obs", acc = dir + "/acc", page = dir + "/page.html";
  for (const std::string& f : {in, acc, dir + "/vantry.log"}) std::ofstream{f};  // the run's files, empty yet
  live_run v({"30"}, dir);
  background rep =
      start_program(VANTRY_REPORT_BIN,
                    {"--follow", "--every", "0.3", "--log", dir + "/vantry.log", "--accepted", acc, "--input", in,
                     "--html", page, "--summary", dir + "/summary", "--csv", dir + "/e.csv"},
                    dir, "report");
  auto feed = [&](size_t from, size_t to) {
    std::string part;
    for (size_t i = from; i < to; ++i) part += lines[i] + "\n";
    { std::ofstream(in, std::ios::app) << part; }
    v.send(part);
  };
  // the total of records in, as the page in a browser shows it
  auto total_in = [&](const std::string& tag) {
    rendered p = in_browser(page, dir + "/" + tag);
    size_t at = p.dom.find("<td>total</td><td>");
    if (at == std::string::npos) return -1L;
    return std::stol(p.dom.substr(at + 18));
  };
  auto wait_page = [&](long in_at_least) {  // the next rewrite after the files have grown
    for (int k = 0; k < 200; ++k) {
      std::string s = read_file(dir + "/summary");
      size_t at = s.find("\ntotal ");
      if (at != std::string::npos && std::stol(s.substr(at + 7)) >= in_at_least) return true;
      usleep(50000);
    }
    return false;
  };
  auto collect = [&](size_t n) {  // vantry's accepted lines, as a next stage writes them
    std::string got, l;
    while (n-- > 0 && v.read_line(5, l)) got += l + "\n";
    std::ofstream(acc, std::ios::app) << got;
  };
  feed(0, lines.size() / 2);
  collect(60);
  ASSERT_TRUE(wait_page(static_cast<long>(lines.size() / 2))) << read_file(rep.err_path);
  long first = total_in("b1");
  EXPECT_EQ(first, static_cast<long>(lines.size() / 2));
  std::string html = read_file(page);
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
  feed(lines.size() / 2, lines.size());
  ::close(v.in);
  v.in = -1;
  collect(1000);
  EXPECT_EQ(v.wait(), 0);
  ASSERT_TRUE(wait_page(static_cast<long>(lines.size())));
  long second = total_in("b2");
  EXPECT_GT(second, first);
  EXPECT_EQ(second, static_cast<long>(lines.size()));
  rep.signal(SIGTERM);
  EXPECT_EQ(rep.wait(), 128 + SIGTERM);
  // the final page reloads no more, and the events are all in the table
  EXPECT_EQ(read_file(page).find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_EQ(lines_of(read_file(dir + "/e.csv")).size(), 11u);
  EXPECT_EQ(read_file(dir + "/summary"), read_file(rep.out_path));
}

// vantry started again in the directory of a run that is followed: its log
// written anew from the first line (and its files with it) is noticed,
// said, and the report starts over with the new run.
TEST(Report, FollowingStartsOverWhenTheLogIsWrittenAnew) {
  std::string input = read_file(std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/input.obs");
  std::vector<std::string> lines = lines_of(input);
  std::string half;
  for (size_t i = 0; i < lines.size() / 3; ++i) half += lines[i] + "\n";
  std::string dir = temp_dir(), in = dir + "/in.obs", acc = dir + "/acc";
  auto run_vantry = [&](const std::string& text) {
    run_result v = run_binary({"30"}, text, dir);
    ASSERT_EQ(v.status, 0);
    std::ofstream(acc) << v.out;
    std::ofstream(in) << text;
  };
  run_vantry(input);
  background rep = start_program(VANTRY_REPORT_BIN,
                                 {"--follow", "--every", "0.2", "--interval", "30", "--log", dir + "/vantry.log",
                                  "--accepted", acc, "--input", in, "--summary", dir + "/summary"},
                                 dir, "report");
  auto total_in = [&](long want) {  // the summary's records in, once it shows want
    for (int k = 0; k < 200; ++k) {
      std::string s = read_file(dir + "/summary");
      size_t at = s.find("\ntotal ");
      if (at != std::string::npos && std::stol(s.substr(at + 7)) == want) return true;
      usleep(50000);
    }
    return false;
  };
  ASSERT_TRUE(total_in(static_cast<long>(lines.size()))) << read_file(rep.err_path);
  // started again: its log written anew first, and the accepted output and
  // input only once the report has noticed the log (as a pipeline's tee may)
  run_result again = run_binary({"30"}, half, dir);
  ASSERT_EQ(again.status, 0);
  for (int k = 0; k < 200 && read_file(rep.err_path).find("cut back or replaced") == std::string::npos; ++k)
    usleep(50000);
  std::ofstream(acc) << again.out;
  std::ofstream(in) << half;
  EXPECT_TRUE(total_in(static_cast<long>(lines.size() / 3))) << read_file(dir + "/summary") << read_file(rep.err_path);
  rep.signal(SIGTERM);
  EXPECT_EQ(rep.wait(), 128 + SIGTERM);
  EXPECT_NE(read_file(rep.err_path).find("vantry.log was cut back or replaced (vantry started again)"),
            std::string::npos)
      << read_file(rep.err_path);
  EXPECT_NE(read_file(rep.out_path).find("this report is of the run that wrote it"), std::string::npos)
      << read_file(rep.out_path);
}
