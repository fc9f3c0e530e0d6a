// Faults of the surroundings: stop signals, a closed pipe, a log that cannot
// be written, an unreadable standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "support/harness.h"
#include "support/record_stream.h"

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
    ASSERT_EQ(log.size(), 1u) << sig;  // the frequency line
    EXPECT_EQ(log[0].size(), 97u);
    EXPECT_EQ(read_file(v.err_path), "");
  }
}

// A live run: whenever vantry waits for input, the log holds every line of
// the records before, byte for byte what a run on them alone leaves.
TEST(Faults, LogIsWrittenOutWhenTheInputPauses) {
  std::vector<std::string> lines = lines_of(read_file(std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/input.obs"));
  std::string dir = temp_dir();
  live_run v({"30"}, dir);
  size_t sent = 0;
  std::string head;
  for (size_t upto : {lines.size() / 3, 2 * lines.size() / 3}) {
    std::string part;
    for (; sent < upto; ++sent) part += lines[sent] + "\n";
    head += part;
    v.send(part);
    std::string whole = temp_dir();
    ASSERT_EQ(run_binary({"30"}, head, whole).status, 0);
    std::string want = read_file(whole + "/vantry.log");
    ASSERT_FALSE(want.empty());
    // vantry has read all and waits: the file catches up within moments
    std::string got;
    for (int k = 0; k < 500 && (got = read_file(dir + "/vantry.log")) != want; ++k) usleep(10000);
    EXPECT_EQ(got, want) << "after " << upto << " records";
  }
  ::close(v.in);
  v.in = -1;
  EXPECT_EQ(v.wait(), 0);
}

// A stop signal while the next stage does not read: what standard output
// takes without waiting is written, the log is written out whole, and the
// run ends by that signal instead of waiting for ever.
TEST(Faults, StopSignalWhileOutputIsNotRead) {
  std::string dir = temp_dir();
  live_run v({"30"}, dir);
  ASSERT_GT(fcntl(v.in, F_SETPIPE_SZ, 1 << 20), 0);  // all the input fits: nothing waits on our side
  v.send(arc(0, 3000));                              // 330 kB of output: more than its pipe holds
  usleep(500000);
  kill(v.pid, SIGTERM);
  EXPECT_EQ(v.wait_for(5), 128 + SIGTERM);
  EXPECT_NE(read_file(v.err_path).find("stopped while standard output was not read"), std::string::npos)
      << read_file(v.err_path);
  auto log = lines_of(read_file(dir + "/vantry.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].size(), 97u);
}

TEST(Faults, ClosedPipeStopsWithAMessage) {
  std::string dir = temp_dir();
  live_run v({"30"}, dir);
  close(v.out);
  v.out = -1;
  v.send(arc(0, 9));
  EXPECT_EQ(v.wait(), 4);
  EXPECT_NE(read_file(v.err_path).find("cannot write standard output: Broken pipe"), std::string::npos);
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
  EXPECT_NE(err[0].find("cannot write the event log vantry.log: No space left on device"), std::string::npos);
}

// Every line of a log has one of the five lengths and the file ends with a
// whole line: nothing else (records, messages, NUL bytes) got into it.
void expect_whole_log(const std::string& text, const char* what) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << what;
  EXPECT_EQ(text.find('\0'), std::string::npos) << what;
  for (const std::string& l : lines_of(text))
    EXPECT_TRUE(l.size() == 97 || l.size() == 160 || l.size() == 468 || l.size() == 489 || l.size() == 485)
        << what << ": " << l.size();
}

// Started with standard input, output or error closed: no later file takes
// the number, so nothing lands in the log that does not belong there.
TEST(Faults, ClosedStandardDescriptors) {
  // a refused satellite (a message on stderr), a tag of 3 at the first epoch
  // and back to 0 at the second (two break lines), then a clean arc
  std::string input = "24 100 0 abcd G12 45 1 2 3 4 0 0 0 0 0\n" + arc(0, 12);
  input.replace(input.find(" 0 0 0 0 0\n", 40), 10, " 3 0 0 0 0");
  std::string dir = temp_dir();
  run_result normal = run_binary({"30"}, input, dir);
  ASSERT_EQ(normal.status, 0) << normal.err;
  std::string normal_log = read_file(dir + "/vantry.log");
  ASSERT_EQ(lines_of(normal_log).size(), 3u);
  ASSERT_EQ(lines_of(normal.out).size(), 4u);

  struct {
    int fd;
    int status;
    const char* message;  // on standard error
    bool whole_output, whole_log;
  } cases[] = {
      {0, 4, "cannot read standard input: Bad file descriptor", false, false},
      {1, 4, "cannot write standard output: Bad file descriptor", false, true},
      {2, 0, "", true, true},
  };
  for (auto& c : cases) {
    std::string d = temp_dir();
    int fd = c.fd;
    run_result r = run_binary({"30"}, input, d, [fd] { close(fd); });
    std::string what = "descriptor " + std::to_string(fd) + " closed";
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    if (fd == 2) {
      EXPECT_EQ(r.err, "") << what;  // the messages went nowhere
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    }
    std::string log = read_file(d + "/vantry.log");
    expect_whole_log(log, what.c_str());
    EXPECT_EQ(r.out, c.whole_output ? normal.out : "") << what;
    EXPECT_EQ(log, c.whole_log ? normal_log : "") << what;
  }
}

// A neighbour in the pipeline set O_NONBLOCK on the pipes: a slow reader of
// the output makes vantry wait, not stop; input arriving in pieces is read
// as it comes.
TEST(Faults, NonBlockingPipes) {
  std::string dir = temp_dir();
  live_run v({"30"}, dir, true);
  std::string input = arc(0, 4000);  // about 440 kB of output, far beyond a pipe's buffer
  std::signal(SIGPIPE, SIG_IGN);     // a vantry that gave up must fail the test, not kill it
  std::thread feeder([&] {
    for (size_t at = 0; at < input.size(); at += 50000) {
      size_t n = std::min<size_t>(50000, input.size() - at);
      if (write(v.in, input.data() + at, n) != static_cast<ssize_t>(n)) break;
      usleep(20000);
    }
    close(v.in);
  });
  usleep(300000);  // the reader is slow to start
  size_t n = 0;
  std::string last;
  for (std::string l; !(l = v.read_line()).empty(); last = l) ++n;
  feeder.join();
  v.in = -1;
  EXPECT_EQ(v.wait(), 0) << read_file(v.err_path);
  EXPECT_EQ(n, 4000u - 7u);
  EXPECT_EQ(last.substr(6, 7), std::to_string(3999 * 30).insert(0, 7 - 6, ' '));
  EXPECT_EQ(read_file(v.err_path), "");
}

TEST(Faults, UnreadableStandardInput) {
  std::string dir = temp_dir();
  std::string cmd = "cd " + dir + " && " + VANTRY_BIN + " 30 < . > out 2> err";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
  EXPECT_NE(read_file(dir + "/err").find("cannot read standard input: Is a directory"), std::string::npos);
}

// VANTRY_OUTPUT=batch: the same bytes, written per read of the input; what
// one read brought is out before vantry waits for more.
TEST(Faults, BatchOutput) {
  std::string sample = read_file(std::string(VANTRY_SOURCE_DIR) + "/examples/sample.obs");
  std::string d1 = temp_dir(), d2 = temp_dir();
  run_result plain = run_binary({"30"}, sample, d1);
  run_result batch = run_binary({"30"}, sample, d2, [] { setenv("VANTRY_OUTPUT", "batch", 1); });
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.out, plain.out);
  EXPECT_EQ(read_file(d2 + "/vantry.log"), read_file(d1 + "/vantry.log"));

  setenv("VANTRY_OUTPUT", "batch", 1);
  std::string d3 = temp_dir();
  live_run v({"30"}, d3);
  unsetenv("VANTRY_OUTPUT");
  v.send(arc(0, 10));  // three records to write, then vantry waits
  std::string l;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(v.read_line(5, l)) << "record " << i << " held back while vantry waits";
    EXPECT_EQ(l.size(), 109u);
  }
  v.send(arc(10, 12));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(v.read_line(5, l));
  EXPECT_EQ(v.wait(), 0);

  run_result bad = run_binary({"30"}, sample, temp_dir(), [] { setenv("VANTRY_OUTPUT", "batched", 1); });
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("VANTRY_OUTPUT must be batch or record, not 'batched'"), std::string::npos);
  EXPECT_EQ(bad.out, "");
}
