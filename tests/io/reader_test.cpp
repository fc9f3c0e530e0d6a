/*
 * Checks the record reader on whole texts put into memory files, and once on a pipe. A record is
 * fifteen values that may be spread over several lines, and what follows the fifteenth on its line
 * is dropped. The tests cover accepted layouts, the line and field named in errors, and the length
 * limit for numbers. They also compare the quick one-pass reading of a line with the general
 * reader, which has to give the same records.
 */
#include "io/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>

#include "support/harness.h"

using namespace vantry;
using vantry::test::memory_fd;

namespace {

// The records read before the reader stopped, the status that stopped it (so never record), and
// its message.
struct reading {
  std::vector<obs_record> recs;
  read_status last;
  std::string error;
};

// Reads until the status is something other than record, so a malformed text still yields the good
// records before it. The message is copied out because the reader ends with this function.
reading read_all(const std::string& text) {
  auto rd = std::make_unique<record_reader>();
  int fd = memory_fd(text);
  open_reader(*rd, fd);
  reading r;
  obs_record rec;
  while ((r.last = read_record(*rd, rec)) == read_status::record) r.recs.push_back(rec);
  r.error = rd->error;
  close(fd);
  return r;
}

// The station and the code are taken by their width, 4 and 3 characters, not up to a terminator.
std::string sta(const obs_record& r) { return std::string(r.sta, 4); }
std::string code(const obs_record& r) { return std::string(r.code, 3); }

// The usual valid record, in the order iyy, idoy, isod, sta, code, iprn, l1, l2, p1, p2, iarc_in
// and the four ipass. Other tests put it in front of a record to move that one to a later line.
const char* one = "24 209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4\n";

}  // namespace

// All these texts are accepted, and each record found must hold the values of the plain line. A
// record cut short by the end of the input is dropped and the status is end, not malformed. Two
// records on one line give one, because the rest of the line goes with the first.
TEST(Reader, LayoutsOfRecords) {
  struct {
    const char* name;
    std::string text;
    size_t nrec;
  } cases[] = {
      {"one line", one, 1},
      {"three lines", "24 209\n30 abcd G12 7 1.5\n2.5 3.5 4.5 0 1 2 3 4\n", 1},
      {"sixteenth value ignored", "24 209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4 99\n", 1},
      {"two on one line: second lost",
       "24 209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4 24 209 31 abcd G12 7 1 2 3 4 0 1 2 3 4\n", 1},
      {"blank lines, tabs, CR", "\n   \n\t24\t209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4\r\n\n", 1},
      {"commas with blanks", "24, 209 ,30,abcd , G12,7,1.5,2.5,3.5,4.5,0,1,2,3,4\n", 1},
      {"comma at a line end", "24,209,30,abcd,G12,7,\n1.5,2.5,3.5,4.5,0,1,2,3,4\n", 1},
      {"no final newline", "24 209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4", 1},
      {"incomplete last record", std::string(one) + "24 209 60 abcd G12 7\n", 1},
      {"empty input", "", 0},
      {"junk after the fifteenth value", "24 209 30 abcd G12 7 1.5 2.5 3.5 4.5 0 1 2 3 4 / 'x' ,,\n", 1},
  };
  for (auto& c : cases) {
    reading r = read_all(c.text);
    EXPECT_EQ(r.last, read_status::end) << c.name << ": " << r.error;
    ASSERT_EQ(r.recs.size(), c.nrec) << c.name;
    // The empty input has no record to look at.
    if (c.nrec == 0) continue;
    const obs_record& x = r.recs[0];
    EXPECT_EQ(x.iyy, 24) << c.name;
    EXPECT_EQ(x.idoy, 209) << c.name;
    EXPECT_EQ(x.isod, 30) << c.name;
    EXPECT_EQ(sta(x), "abcd") << c.name;
    EXPECT_EQ(code(x), "G12") << c.name;
    EXPECT_EQ(x.iprn, 7) << c.name;
    EXPECT_EQ(x.l1, 1.5) << c.name;
    EXPECT_EQ(x.p2, 4.5) << c.name;
    EXPECT_EQ(x.iarc_in, 0) << c.name;
    EXPECT_EQ(x.ipass[0], 1) << c.name;
    EXPECT_EQ(x.ipass[3], 4) << c.name;
  }
}

TEST(Reader, RecordsFollowEachOther) {
  reading r = read_all(std::string(one) + "\n25 1 0 xy E15 40 NaN -inf 1d3 .5 -3 0 0 0 -1\n");
  ASSERT_EQ(r.recs.size(), 2u);
  const obs_record& x = r.recs[1];
  EXPECT_EQ(x.line, 3);
  EXPECT_EQ(sta(x), "xy  ");
  EXPECT_EQ(code(x), "E15");
  EXPECT_TRUE(std::isnan(x.l1));
  EXPECT_EQ(x.l2, -INFINITY);
  EXPECT_EQ(x.p1, 1000.0);
  EXPECT_EQ(x.iarc_in, -3);
  EXPECT_EQ(x.ipass[3], -1);
}

// Longer texts lose their end and shorter ones are filled with blanks, so G12X becomes "G12" and
// G1 becomes "G1 ". Upper and lower case stay as they are.
TEST(Reader, TextsAreCutOrPadded) {
  reading r = read_all("24 209 30 abcde G12X 7 1 2 3 4 0 1 2 3 4\n24 209 30 Ab G1 7 1 2 3 4 0 1 2 3 4\n");
  ASSERT_EQ(r.recs.size(), 2u);
  EXPECT_EQ(sta(r.recs[0]), "abcd");
  EXPECT_EQ(code(r.recs[0]), "G12");
  EXPECT_EQ(sta(r.recs[1]), "Ab  ");
  EXPECT_EQ(code(r.recs[1]), "G1 ");
}

TEST(Reader, MalformedValuesStopWithLineAndField) {
  struct {
    std::string text;
    const char* expect;  // part of the message
  } cases[] = {
      {"24 209 3.0 abcd G12 7 1 2 3 4 0 1 2 3 4\n", "line 1: field isod: '3.0'"},
      {"24 209 30 abcd G12 1e3 1 2 3 4 0 1 2 3 4\n", "field iprn: '1e3'"},
      {"24 209 30 abcd G12 7 1 2 3 4 2147483648 1 2 3 4\n", "field iarc_in: '2147483648'"},
      {std::string(one) + "24 209 30 abcd G12 7 5.3.1 2 3 4 0 1 2 3 4\n", "line 2: field l1: '5.3.1'"},
      {"24 209 30 abcd G12 7 1 2 3 5x 0 1 2 3 4\n", "field p2: '5x'"},
      {"24 209 30 abcd G12 7\n\n abc 2 3 4 0 1 2 3 4\n", "line 3: field l1: 'abc'"},
      {"24 209 30 'ab cd' G12 7 1 2 3 4 0 1 2 3 4\n", "quoted text"},
      {"24 209 30 abcd G12 7 2*1.5 3 4 0 1 2 3 4\n", "repeat count"},
      {"24 209,,30 abcd G12 7 1 2 3 4 0 1 2 3 4\n", "empty value"},
      {",24 209 30 abcd G12 7 1 2 3 4 0 1 2 3 4\n", "empty value"},
      {"24 209 30 abcd G12 7 1 2 3 4 0 1 2 /\n", "ends the record early"},
      {"24 209 30 ab/c G12 7 1 2 3 4 0 1 2 3 4\n", "ends the record early"},
      {"24 209 30 abcd G12 7 " + std::string(600, '1') + " 2 3 4 0 1 2 3 4\n", "too long"},
      {"24 209 30 abcd G12 7 1 2 3 4 0 1 2 3 4\n" + std::string(513, '0') +
           " 209 30 abcd G12 7 1 2 3 "
           "4 0 1 2 3 4\n",
       "line 2: field iyy: '000"},
  };
  for (auto& c : cases) {
    reading r = read_all(c.text);
    EXPECT_EQ(r.last, read_status::malformed) << c.text;
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.text << " -> " << r.error;
  }
}

// One limit for every numeric field, 512 characters, on the one-line path
// and on the general one (a record spread over two lines) alike.
TEST(Reader, NumbersUpToTheLengthLimit) {
  // The added zeros change the length but not the value, 1.5 or 7, so nothing but the length can
  // decide whether a text is accepted.
  std::string real512 = "1.5" + std::string(509, '0'), real513 = "1.5" + std::string(510, '0');
  std::string int512 = std::string(511, '0') + "7", int513 = std::string(512, '0') + "7";
  struct {
    const char* name;
    std::string l1, iarc;
    bool ok;
  } cases[] = {
      {"real of 401 characters", "1.5" + std::string(398, '0'), "0", true},
      {"real of 512 characters", real512, "0", true},
      {"real of 513 characters", real513, "0", false},
      {"integer of 512 characters", "1.5", int512, true},
      {"integer of 513 characters", "1.5", int513, false},
  };
  // Each length is tried in four positions. Splitting the record over two lines needs the general
  // path, and placing it behind another record lets a one-line record reach the one-pass path,
  // since the first line of an input goes through the general reader.
  for (auto& c : cases)
    for (bool split : {false, true})
      for (bool second : {false, true}) {
        std::string rec =
            "24 209 30 abcd G12 7 " + c.l1 + (split ? "\n" : " ") + "2.5 3.5 4.5 " + c.iarc + " 1 2 3 4\n";
        std::string text = second ? std::string(one) + rec : rec;
        reading r = read_all(text);
        std::string what = std::string(c.name) + (split ? ", two lines" : ", one line") +
                           (second ? ", second record" : ", first record");
        if (c.ok) {
          EXPECT_EQ(r.last, read_status::end) << what << ": " << r.error;
          ASSERT_EQ(r.recs.size(), second ? 2u : 1u) << what;
          // The record under test is the last one, whether or not another stands before it.
          EXPECT_EQ(r.recs.back().l1, 1.5) << what;
          EXPECT_EQ(r.recs.back().iarc_in, c.iarc == "0" ? 0 : 7) << what;
        } else {
          EXPECT_EQ(r.last, read_status::malformed) << what;
          EXPECT_NE(r.error.find("is too long to be a number (more than 512 characters)"), std::string::npos)
              << what << ": " << r.error;
          // Tells which of the two values is the long one: the plain l1, "1.5", has three
          // characters, so a longer l1 means that l1 must be named, otherwise iarc_in.
          EXPECT_NE(r.error.find(c.l1.size() > 3 ? "field l1" : "field iarc_in"), std::string::npos)
              << what << ": " << r.error;
        }
      }
}

// A live pipe delivers a record's line and then nothing more for a while:
// the reader must hand the record over without waiting for more input.
TEST(Reader, ReturnsRecordWithoutWaitingForMoreInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string line = one;
  // A single line fits into the pipe's buffer, so this write returns although nobody is reading
  // yet.
  ASSERT_EQ(write(p[1], line.data(), line.size()), (ssize_t)line.size());
  auto rd = std::make_unique<record_reader>();
  open_reader(*rd, p[0]);
  obs_record rec;
  EXPECT_EQ(read_record(*rd, rec), read_status::record);  // would block forever if it waited
  // The write end stays open during the first read, so no end of input can help the reader there.
  // Closing it now lets the second read return end where it would otherwise wait.
  close(p[1]);
  EXPECT_EQ(read_record(*rd, rec), read_status::end);
  close(p[0]);
}

// The one-pass reader takes a line's epoch and station over from the line
// before when its start has the same bytes: a second line that differs from
// the first in any one byte of that start (up to the signal code, 24 bytes
// at most) is read as the general reader reads it.
TEST(Reader, LineStartMemoComparesEveryByteOfTheStart) {
  const std::string start = "  24  209  43200   ajaG ";  // 24 bytes, the station in the last word
  ASSERT_EQ(start.size(), 24u);
  const std::string rest = "G12 7 1.5 2.5 21000000.125 21000003.5 0 1 2 3 4\n";
  // Blanks are skipped, which leaves the 14 bytes of the numbers and the station to be changed one
  // at a time.
  for (size_t at = 0; at < start.size(); ++at) {
    if (start[at] == ' ') continue;
    std::string other = start;
    // The new byte always differs and keeps its kind: a 9 becomes 8, other digits become 9 and
    // letters become E, which the station does not contain. At byte 2 the year 24 turns into 94,
    // at byte 8 the day 209 into 208.
    other[at] = start[at] == '9' ? '8' : std::isdigit(static_cast<unsigned char>(start[at])) ? '9' : 'E';
    // (the first line fills the buffer through the general reader; the
    // second is read in one pass and kept)
    std::string text = start + rest + start + rest + other + rest;
    reading fast = read_all(text);
    auto rd = std::make_unique<record_reader>();
    int fd = memory_fd(text);
    open_reader(*rd, fd);
    // Switched off before the first read, so all three reference records come from the general
    // reader.
    rd->one_pass = false;  // the general reader alone, the reference
    obs_record want[3];
    for (obs_record& w : want) ASSERT_EQ(read_record(*rd, w), read_status::record);
    close(fd);
    ASSERT_EQ(fast.recs.size(), 3u) << "byte " << at;
    // The third record is the changed line. Had the comparison missed the changed byte, it would
    // carry the values of the line before, such as 24 for 94. Only the fields of the line's start
    // are compared, as the rest is the same text in all three lines.
    const obs_record& got = fast.recs[2];
    EXPECT_EQ(sta(got), sta(want[2])) << "byte " << at << " of '" << other << "'";
    EXPECT_EQ(got.iyy, want[2].iyy) << "byte " << at;
    EXPECT_EQ(got.idoy, want[2].idoy) << "byte " << at;
    EXPECT_EQ(got.isod, want[2].isod) << "byte " << at;
  }
}
