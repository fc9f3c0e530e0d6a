/*
 * Checks the exact text of the event log and what happens to its file. Most tests send lines
 * through a harness's sinks and compare the text read back column by column, because the layout is
 * of fixed width. The file tests open an event_log on a real path instead, to see when old
 * contents are replaced and what is left after a failed write.
 */
#include "io/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>

#include "io/logline.h"
#include "support/harness.h"

using namespace vantry;
using namespace vantry::test;

namespace {
// The 25 characters fill the buffer and leave no room for a terminator, so the string is built
// from an explicit length.
std::string real25(double v) {
  char b[25];
  put_real25(b, v);
  return std::string(b, 25);
}
std::string blanks(int n) { return std::string(n, ' '); }
}  // namespace

// Zero and magnitudes from 0.1 to below 1e17 are written in fixed form with five blanks behind,
// others with a three-digit exponent; both carry 17 significant digits. The form follows from the
// rounded digits. NaN and the infinities are set flush right, so 22 blanks come before NaN.
TEST(EventLog, RealsWithSeventeenDigits) {
  struct {
    double v;
    std::string s;
  } cases[] = {
      {1575420000, "  1575420000.0000000     "},
      {100, "  100.00000000000000     "},
      {1, "  1.0000000000000000     "},
      {0, "  0.0000000000000000     "},
      {-0.0, " -0.0000000000000000     "},
      {-1, " -1.0000000000000000     "},
      {0.800000011920929, " 0.80000001192092896     "},
      {0.08, "  8.0000000000000002E-002"},
      {-0.08, " -8.0000000000000002E-002"},
      {0.099999999999999999, " 0.10000000000000001     "},  // rounds up into fixed form
      {0.09999999999999999, "  9.9999999999999992E-002"},
      {1e16, "  10000000000000000.     "},
      {-1e16, " -10000000000000000.     "},
      {99999999999999984.0, "  99999999999999984.     "},
      {1e17, "  1.0000000000000000E+017"},
      {1e-300, "  1.0000000000000000E-300"},
      {-1.7976931348623157e308, " -1.7976931348623157E+308"},
      {NAN, blanks(22) + "NaN"},
      {INFINITY, blanks(17) + "Infinity"},
      {-INFINITY, blanks(16) + "-Infinity"},
  };
  for (auto& c : cases) EXPECT_EQ(real25(c.v), c.s) << c.v;
}

// The label, system and station take 21 characters, the two integers 12 columns each and the two
// reals 26 each, with the separating blank counted in: 21 + 24 + 52 = 97. The offsets 22 and 34
// below step over that blank.
TEST(EventLog, FrequencyLineOfTheWorkedExample) {
  harness h;
  log_frequency(h.s->sinks, 'G', "abcd", 7, 7, 1575420000, 1227600000);
  log_frequency(h.s->sinks, 'E', "abcd", 11, 51, 1575420000, 1176450000);
  auto ls = lines_of(h.log());
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0], " frecuencias:  G abcd" + blanks(11) + "7" + blanks(11) + "7" + blanks(3) + "1575420000.0000000" +
                       blanks(8) + "1227600000.0000000" + blanks(5));
  EXPECT_EQ(ls[0].size(), 97u);
  EXPECT_EQ(ls[1].substr(15, 1), "E");
  EXPECT_EQ(ls[1].substr(22, 11), blanks(9) + "11");
  EXPECT_EQ(ls[1].substr(34, 11), blanks(9) + "51");
  EXPECT_EQ(ls[1].substr(74, 18), "1176450000.0000000");
}

// Values of extreme width must not push a column out of place. INT32_MIN prints as 11 characters,
// a full integer field, and the reals cover NaN, infinity, negative zero and both the fixed and
// the exponent form.
TEST(EventLog, EveryLineKindHasItsFixedLength) {
  harness h;
  jump_items j{};
  j.tobs = -1.7976931348623157e308;
  j.stanam = "ab  ";
  j.iprn = INT32_MIN;
  double reals[] = {NAN, -INFINITY, -0.0, 1e-300, -123456789.123, 0.08};
  for (double v : reals) {
    j.dxi = j.dxion = j.dmax_xi = j.x1_scaled = j.xi_pred = j.dmw = j.dmw_50 = v;
    j.fac_sw = j.sw = j.s_wide = j.xi = v;
    j.ipend = j.info_f = j.info_i = INT32_MIN;
    for (auto& t : j.t0) t = INT32_MIN;
    log_break(h.s->sinks, v, "ab  ", INT32_MIN, v, 0, v, v, INT32_MIN, INT32_MIN);
    log_pending(h.s->sinks, j);
    log_confirmed(h.s->sinks, j);
    log_not_confirmed(h.s->sinks, j);
    log_frequency(h.s->sinks, 'G', "ab  ", INT32_MIN, INT32_MIN, v, v);
  }
  auto ls = lines_of(h.log());
  ASSERT_EQ(ls.size(), 30u);
  // One length for each kind, in the order of the five calls in the loop, so i % 5 finds the kind
  // of a line. Six values times five calls make the 30 lines.
  size_t want[] = {160, 468, 489, 485, 97};
  for (size_t i = 0; i < ls.size(); ++i) EXPECT_EQ(ls[i].size(), want[i % 5]) << ls[i];
}

// The confirmed line names the station and has a W part; the pending line has neither, so its iprn
// stands five columns further left, at index 37 and not 42.
TEST(EventLog, JumpLineLayouts) {
  harness h;
  jump_items j{};
  j.tobs = 360;
  j.stanam = "abcd";
  j.iprn = 7;
  j.dmax_xi = 0.08;
  j.s_wide = 0.800000011920929;
  j.fac_sw = 5;
  j.sw = 0.20000000298023224;
  j.ipend = 1;
  j.t0[0] = 360;
  j.t0[1] = 330;
  log_confirmed(h.s->sinks, j);
  j.ipend = 0;
  log_pending(h.s->sinks, j);
  auto ls = lines_of(h.log());
  ASSERT_EQ(ls.size(), 2u);
  std::string z = "  0.0000000000000000     ";
  auto i11 = [](const char* v) { return std::string(" ").append(blanks(11 - (int)strlen(v))).append(v); };
  EXPECT_EQ(ls[0].substr(0, 59), "   360.00000000000000      abcd           7 ** confirmed** ");
  EXPECT_NE(ls[0].find(z + "  dmax_xi=    8.0000000000000002E-002  x1_times*x(1)= "), std::string::npos);
  EXPECT_NE(ls[0].find(z + "  W  " + z), std::string::npos);
  EXPECT_NE(ls[0].find(" s_wide=   0.80000001192092896     "), std::string::npos);
  // The line ends in eight integers of 12 columns, beginning with ipend. The 360 and 330 are t0[0]
  // and t0[1], and the zeros come from the empty initialiser of j.
  std::string tail = i11("1") + i11("0") + i11("0") + i11("360") + i11("330") + i11("0") + i11("0") + i11("0");
  EXPECT_EQ(ls[0].substr(ls[0].size() - tail.size()), tail);
  EXPECT_EQ(ls[1].substr(0, 42), "   360.00000000000000                7 ** ");
  EXPECT_EQ(ls[1].find(" W "), std::string::npos);
}

TEST(EventLog, FileIsReplacedFromTheFirstLineOnly) {
  std::string dir = temp_dir();
  std::string path = dir + "/vantry.log";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "old line one\nold line two\n", 26), 26);
    close(fd);
  }
  auto log = std::make_unique<event_log>();
  file_outputs files{nullptr, log.get()};
  filter_sinks sinks = files.sinks();
  ASSERT_TRUE(open_log(*log, path.c_str()));
  EXPECT_TRUE(close_log(*log));
  EXPECT_EQ(read_file(path), "old line one\nold line two\n");  // no line, file as it was

  // The same log object is opened again, and this time one line is written: that line alone must
  // be in the file, with both old ones gone.
  ASSERT_TRUE(open_log(*log, path.c_str()));
  log_frequency(sinks, 'G', "abcd", 1, 1, 1, 2);
  EXPECT_TRUE(close_log(*log));
  auto ls = lines_of(read_file(path));
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].substr(0, 21), " frecuencias:  G abcd");

  // A path that does not exist yet is created by opening and closing alone, and stays empty.
  std::string fresh = dir + "/new.log";
  ASSERT_TRUE(open_log(*log, fresh.c_str()));
  EXPECT_TRUE(close_log(*log));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(EventLog, ManyLinesPassThroughTheBuffer) {
  harness h;
  // At 98 bytes a line with its newline this is 294000 bytes. The running number shows that the
  // last line is the one written last.
  for (int i = 0; i < 3000; ++i) log_frequency(h.s->sinks, 'G', "abcd", i, i, i, i);
  auto ls = lines_of(h.log());
  ASSERT_EQ(ls.size(), 3000u);
  EXPECT_EQ(ls[2999].substr(22, 11), "       2999");
}

// A full disk (here a file-size limit) that frees up again later in the
// run: once a write-out has failed, the file holds an exact prefix of whole
// lines and nothing written after the failure.
TEST(EventLog, AfterAFailedWriteOutTheFileIsAPrefixOfWholeLines) {
  std::string path = temp_dir() + "/vantry.log";
  auto log = std::make_unique<event_log>();
  file_outputs files{nullptr, log.get()};
  filter_sinks sinks = files.sinks();
  ASSERT_TRUE(open_log(*log, path.c_str()));
  // By default this signal ends the process; ignored, it lets the write over the limit fail with
  // an error that the log can see.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  rlimit small = old;
  small.rlim_cur = 1000;  // ten frequency lines and a part of the eleventh
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 30; ++i) log_frequency(sinks, 'G', "abcd", i, i, i, i);
  bool first = log_writeout(*log);
  // The limit holds for every file the process writes, so it is lifted before the result kept in
  // first is checked and possibly reported.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);  // the space comes back
  EXPECT_FALSE(first);
  for (int i = 30; i < 40; ++i) log_frequency(sinks, 'G', "abcd", i, i, i, i);
  // With space available again, closing must still report the earlier failure.
  EXPECT_FALSE(close_log(*log));

  std::string text = read_file(path);
  // Ten lines of 97 characters and a newline are 980 bytes; the 20 bytes of the eleventh that
  // fitted under the limit must be gone.
  ASSERT_EQ(text.size(), 10u * 98u);
  auto ls = lines_of(text);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::stoi(ls[i].substr(22, 11)), i);
}
