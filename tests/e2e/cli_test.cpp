/*
 * Runs the built programs as separate processes in temporary directories and compares exit status,
 * standard output, standard error and the vantry.log left behind. The statuses expected here are 0
 * for success, 2 for a refused argument, 3 for bad input and 4 for a log that cannot be opened.
 * Tests that need real records feed in a steady arc, whose first seven epochs give no output, so n
 * epochs yield n - 7 lines. Tests that look at the log keep the directory's path, because the log
 * is written where the program was started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/harness.h"
#include "support/record_stream.h"

using namespace vantry::test;

namespace {

// True for a directory or other kind of file too, since only the success of stat counts.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string clean_arc(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += record_line(arc_epoch(arc_model{}, i));
  return s;
}

}  // namespace

// Text after the number is accepted when a blank, tab or comma separates it: "5 x" and "5,x" run,
// "5x" does not. A newline anywhere is refused, even at the end, and a second argument is ignored.
TEST(Cli, Arguments) {
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},        {{""}, 2},      {{"    "}, 2},       {{"5x"}, 2},    {{"abc"}, 2},  {{",5"}, 2},
      {{"--hel"}, 2}, {{"-help"}, 2}, {{"--versions"}, 2}, {{"-10.5"}, 0}, {{"-10"}, 0},  {{"-11"}, 0},
      {{"86400"}, 0}, {{"1e3"}, 0},   {{"5,x"}, 0},        {{"5 x"}, 0},   {{"5\tx"}, 0}, {{"30", "extra"}, 0},
      {{"5\nx"}, 2},  {{"\n5"}, 2},   {{"5\n"}, 2},
  };
  for (auto& c : cases) {
    std::string dir = temp_dir();
    // With empty input an accepted argument still creates the log but prints nothing, so both
    // outputs can be compared exactly.
    run_result r = run_binary(c.args, "", dir);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(exists(dir + "/vantry.log"), c.status == 0) << what;  // a bad argument never opens it
    if (c.status != 0)
      EXPECT_NE(r.err.find("usage: vantry INTERVAL"), std::string::npos) << what;
    else
      EXPECT_EQ(r.err, "") << what;
  }
}

// The words vantry knows, and only as the whole first argument: they print
// on standard output, read no input and open no log.
TEST(Cli, VersionAndHelp) {
  struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--version"}, "vantry " VANTRY_VERSION "\n"},
      {{"--version", "30"}, "vantry " VANTRY_VERSION "\n"},
      {{"--help"}, "usage: vantry INTERVAL"},
      {{"-h"}, "usage: vantry INTERVAL"},
  };
  for (auto& c : cases) {
    std::string dir = temp_dir();
    // Ten epochs would put a line in the log if they were processed, so its absence below shows
    // that the word ended the run first.
    run_result r = run_binary(c.args, clean_arc(10), dir);
    EXPECT_EQ(r.status, 0) << c.args[0];
    // rfind with position 0 tests for a prefix, which lets the help text go on after its usage
    // line.
    EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_FALSE(exists(dir + "/vantry.log")) << c.args[0];
  }
}

// Every program's and subcommand's help fits a terminal of 80 columns, and
// vantry-nats's names every subcommand.
TEST(Cli, EveryHelpFitsEightyColumns) {
  struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {VANTRY_BIN, {"--help"}},
      {VANTRY_SIM_BIN, {"--help"}},
      {VANTRY_RINEX_BIN, {"--help"}},
      {VANTRY_RTCM_BIN, {"--help"}},
      {VANTRY_REPORT_BIN, {"--help"}},
      {VANTRY_NATS_BIN, {"--help"}},
      {VANTRY_NATS_BIN, {"publish", "--help"}},
      {VANTRY_NATS_BIN, {"screen", "--help"}},
      {VANTRY_NATS_BIN, {"subscribe", "--help"}},
      {VANTRY_NATS_BIN, {"partitions", "--help"}},
      {VANTRY_NATS_BIN, {"status", "--help"}},
      {VANTRY_NATS_BIN, {"move", "--help"}},
  };
  for (auto& c : cases) {
    run_result r = run_program(c.program, c.args, "", temp_dir());
    std::string what = std::string(c.program) + " " + c.args[0];
    EXPECT_EQ(r.status, 0) << what;
    // Keeps the width check below from passing on empty or nearly empty output, where its loop
    // would have little or nothing to compare.
    EXPECT_GT(lines_of(r.out).size(), 3u) << what;
    for (const std::string& l : lines_of(r.out)) EXPECT_LE(l.size(), 80u) << what << ": " << l;
  }
  // The newline and two spaces before each name, and the space after it, require an entry of the
  // command list, not a mention inside a sentence.
  std::string nats = run_program(VANTRY_NATS_BIN, {"--help"}, "", temp_dir()).out;
  for (const char* sub : {"publish", "screen", "subscribe", "partitions", "status", "move"})
    EXPECT_NE(nats.find("\n  " + std::string(sub) + " "), std::string::npos) << sub;
}

// The demo: in a screenful, in plain words, what vantry did to the sample
// (its counts those of the run), and where the full report is.
TEST(Cli, DemoTellsWhatTheRunDid) {
  // The directory part of the binary's path, which the demo script receives as VANTRY_BUILD.
  std::string bin = std::string(VANTRY_BIN).substr(0, std::string(VANTRY_BIN).rfind('/'));
  std::string scratch = temp_dir();  // where the demo keeps its files
  run_result r =
      run_program("/usr/bin/env",
                  {"VANTRY_BUILD=" + bin, "TMPDIR=" + scratch, "bash", std::string(VANTRY_SOURCE_DIR) + "/tools/demo"},
                  "", scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  EXPECT_LE(lines.size(), 24u) << r.out;
  std::string sample = read_file(std::string(VANTRY_SOURCE_DIR) + "/examples/sample.obs");
  std::string dir = temp_dir();
  // A direct run on the same sample supplies the expected counts, so they follow the sample if it
  // changes. The observation count is its number of lines, so the sample must hold one observation
  // per line.
  run_result v = run_binary({"30"}, sample, dir);
  ASSERT_EQ(v.status, 0);
  EXPECT_NE(r.out.find(std::to_string(lines_of(sample).size()) + " observations"), std::string::npos) << r.out;
  // The label is matched with its padding, so realigning the demo's table breaks this check.
  EXPECT_NE(r.out.find("accepted, phases levelled to the code:         " + std::to_string(lines_of(v.out).size())),
            std::string::npos)
      << r.out;
  for (const char* said : {"cycle slips found", "outliers removed", "report.html", "summary.txt"})
    EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
  // none of the report's own words for what it could not settle
  for (const char* private_word : {"unsettld", "?", "pending lines"})
    EXPECT_EQ(r.out.find(private_word), std::string::npos) << private_word << "\n" << r.out;
  EXPECT_NE(r.out.find(lines_of(v.out).front()), std::string::npos) << "the first accepted line";
}

TEST(Cli, EmptyRunLeavesAnExistingLogAsItWas) {
  std::string dir = temp_dir();
  { std::ofstream(dir + "/vantry.log") << "an earlier run\n"; }
  // Blank lines hold no record, so the old log must survive the run.
  run_result r = run_binary({"30"}, "\n\n", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/vantry.log"), "an earlier run\n");
  r = run_binary({"30"}, clean_arc(10), dir);
  EXPECT_EQ(r.status, 0);
  // Ten epochs less the seven held back. The log then holds just the frequency line, so the
  // earlier text was replaced, not appended to.
  EXPECT_EQ(lines_of(r.out).size(), 3u);
  auto log = lines_of(read_file(dir + "/vantry.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 16), " frecuencias:  G");
}

TEST(Cli, MalformedInputStopsAndKeepsWhatWasWritten) {
  std::string dir = temp_dir();
  std::string input = clean_arc(9) + "24 100 300 abcd G12 7 1.0 2.0 3.0 4.0 0 1 2 3.5 4\n" + clean_arc(3);
  run_result r = run_binary({"30"}, input, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(lines_of(r.out).size(), 2u);
  EXPECT_NE(r.err.find("line 10: field ipass3: '3.5'"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(read_file(dir + "/vantry.log")).size(), 1u);
}

TEST(Cli, BadBandCharacterStopsWithTheLogWritten) {
  std::string dir = temp_dir();
  // Two epochs are too few for any output, but they do produce the frequency line that must reach
  // the log before the stop.
  std::string input = clean_arc(2) + "24 100 300 abcd GX2 8 1.0 2.0 3.0 4.0 0 1 2 3 4\n";
  run_result r = run_binary({"30"}, input, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("record at line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'GX2'"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(read_file(dir + "/vantry.log")).size(), 1u);
}

TEST(Cli, RecordsWithoutASlotAreRefusedOnceAndTheRunGoesOn) {
  std::string dir = temp_dir();
  // Satellite 45 comes twice and satellite 0 once, yet two messages are expected: a repeat of the
  // same station and satellite is silent. The nine clean epochs still give their two lines,
  // undisturbed by the refusals.
  std::string input =
      "24 100 0 abcd C12 45 1 2 3 4 0 0 0 0 0\n24 100 30 abcd C12 45 1 2 3 4 0 0 0 0 0\n"
      "24 100 30 abcd C12 0 1 2 3 4 0 0 0 0 0\n" +
      clean_arc(9);
  run_result r = run_binary({"30"}, input, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out).size(), 2u);
  auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_NE(err[0].find("line 1 (station 'abcd', satellite 45) refused"), std::string::npos);
  EXPECT_NE(err[1].find("satellite 0) refused"), std::string::npos);
}

TEST(Cli, LogThatCannotBeOpenedStopsBeforeReading) {
  std::string dir = temp_dir();
  // A directory in the log's place makes opening it for writing fail even for root, which removing
  // permissions would not.
  ASSERT_EQ(mkdir((dir + "/vantry.log").c_str(), 0755), 0);
  run_result r = run_binary({"30"}, clean_arc(9), dir);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vantry.log"), std::string::npos);
}
