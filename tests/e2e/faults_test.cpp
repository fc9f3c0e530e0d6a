// Faults of the surroundings: stop signals, a closed pipe, a log that cannot
// be written, an unreadable standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/harness.h"
#include "support/stream.h"

using namespace vantry::test;

namespace {

std::string arc(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += record_line(arc_epoch(arc_model{}, i));
  return s;
}

}  // namespace

// A stop signal while vantry waits for input: what was decided is all out,
// the log is written, and the run ends by that signal.
TEST(Faults, StopSignalsWriteOutTheLog) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::string dir = temp_dir();
    live_run v({"30"}, dir);
    v.send(arc(0, 9));
    EXPECT_EQ(v.read_line().substr(6, 7), "    210");
    EXPECT_EQ(v.read_line().substr(6, 7), "    240");
    kill(v.pid, sig);
    EXPECT_EQ(v.wait(), 128 + sig) << sig;
    auto log = lines_of(read_file(dir + "/vantry.log"));
    ASSERT_EQ(log.size(), 1u) << sig;  // the frequency line, held in the buffer until the stop
    EXPECT_EQ(log[0].size(), 97u);
    EXPECT_EQ(read_file(v.err_path), "");
  }
}

TEST(Faults, ClosedPipeStopsWithAMessage) {
  std::string dir = temp_dir();
  live_run v({"30"}, dir);
  close(v.out);
  v.out = -1;
  v.send(arc(0, 9));
  EXPECT_EQ(v.wait(), 4);
  EXPECT_NE(read_file(v.err_path).find("cannot write standard output: Broken pipe"),
            std::string::npos);
  EXPECT_EQ(lines_of(read_file(dir + "/vantry.log")).size(), 1u);
}

TEST(Faults, LogThatCannotBeWrittenDoesNotStopTheFilter) {
  std::string dir = temp_dir();
  ASSERT_EQ(symlink("/dev/full", (dir + "/vantry.log").c_str()), 0);
  // 4800 frequency lines, far more than the log's buffer holds, then an arc
  std::string input;
  for (int s = 0; s < 120; ++s)
    for (int prn = 1; prn <= 40; ++prn) {
      char b[160];
      snprintf(b, sizeof b, "24 100 0 s%03d G12 %d 100 90 100 90 0 0 0 0 0\n", s, prn);
      if (!(s == 0 && prn == 7)) input += b;
    }
  for (int i = 0; i < 12; ++i) input += record_line(arc_epoch(arc_model{}, i, "s000"));
  run_result r = run_binary({"30"}, input, dir);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(lines_of(r.out).size(), 5u);  // stdout is the product: filtering went on
  auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;  // said once, at the first failure
  EXPECT_NE(err[0].find("cannot write the event log vantry.log: No space left on device"),
            std::string::npos);
}

TEST(Faults, UnreadableStandardInput) {
  std::string dir = temp_dir();
  std::string cmd = "cd " + dir + " && " + VANTRY_BIN + " 30 < . > out 2> err";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
  EXPECT_NE(read_file(dir + "/err").find("cannot read standard input: Is a directory"),
            std::string::npos);
}
