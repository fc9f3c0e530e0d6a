/*
 * Feeds single records through the harness and checks what they leave in the station and frequency
 * tables, the links, the log and the error text. The first usable record of a station and slot
 * fixes its frequency pair and writes one log line; later records reuse that pair. Most tests
 * therefore count log lines to see how many pairs were fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

using namespace vantry;
using namespace vantry::test;

namespace {
// a record that intake takes in without a drop
obs_record rec_of(const char* sta, const char* code, int prn, int isod = 0) {
  return make_rec(sta, code, prn, isod, 100, 90, 100, 90);
}
}  // namespace

// An upper-case E moves satellite 7 to slot 7 + 40 = 47, and the other letters tried stay on slot
// 7. Five records thus fix two pairs, while the link is indexed by the satellite number alone.
TEST(Stations, PairsByStationAndFrequencySlot) {
  harness h;
  ASSERT_EQ(h.feed(rec_of("abcd", "G12", 7)), record_result::next);
  ASSERT_EQ(h.feed(rec_of("abcd", "E15", 7, 30)), record_result::next);
  ASSERT_EQ(h.feed(rec_of("abcd", "G15", 7, 60)), record_result::next);   // pair of slot 7 stands
  ASSERT_EQ(h.feed(rec_of("abcd", "e15", 7, 90)), record_result::next);   // lower-case e: slot 7
  ASSERT_EQ(h.feed(rec_of("abcd", "R12", 7, 120)), record_result::next);  // other letters: slot 7
  auto ls = lines_of(h.log());
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0].substr(0, 46), " frecuencias:  G abcd           7           7 ");
  EXPECT_EQ(ls[1].substr(0, 46), " frecuencias:  E abcd           7          47 ");
  auto& st = h.s->st;
  EXPECT_EQ(st.f_sat[1][7][1], 1575420000.0);
  EXPECT_EQ(st.f_sat[1][7][2], 1227600000.0);
  EXPECT_EQ(st.f_sat[1][47][2], 1176450000.0);
  EXPECT_EQ(h.link(1, 7).nobs, 5);  // G and E share the link
}

TEST(Stations, NamesAreExactFourByteKeys) {
  harness h;
  const char* names[] = {"abcd", "ABCD", "abc", "abcx", "abcd", "abc"};
  for (const char* n : names) h.feed(rec_of(n, "G12", 1));
  EXPECT_EQ(h.s->st.nsta, 4);
  // The short name is padded with a blank to four bytes, and the explicit length makes the
  // comparison include it.
  EXPECT_EQ(std::string(h.s->st.stanam[3], 4), "abc ");
  EXPECT_EQ(find_station(h.s->st, "ABCD"), 2);
  EXPECT_EQ(lines_of(h.log()).size(), 4u);
}

// Registration, the frequency pair and the day origin all come before the code check, so they
// remain although the link counts no observation.
TEST(Stations, DroppedRecordStillRegistersAndLogs) {
  harness h;
  h.feed(make_rec("abcd", "G12", 3, 0, 100, 90, 0, 5000));  // code difference 5000 m: dropped
  EXPECT_EQ(h.s->st.nsta, 1);
  EXPECT_EQ(h.s->st.ifset[1][3], 1);
  EXPECT_EQ(h.link(1, 3).nobs, 0);
  EXPECT_EQ(lines_of(h.log()).size(), 1u);
  EXPECT_TRUE(h.s->day.set);
}

TEST(Stations, BandCharactersThatStopTheRun) {
  const char* codes[] = {"G1 ", "G0 2", "G19", "GX2", "G+2", "G2-"};
  for (const char* c : codes) {
    harness h;
    ASSERT_EQ(h.feed(rec_of("abcd", "G12", 1)), record_result::next);
    // Satellite 2 has no pair yet, so its bands must be read from the code. The run stops before
    // ifset is marked.
    EXPECT_EQ(h.feed(rec_of("abcd", c, 2)), record_result::stop_input) << c;
    EXPECT_NE(std::string(h.err).find("signal code"), std::string::npos) << h.err;
    EXPECT_EQ(h.s->st.ifset[1][2], 0) << c;
    EXPECT_EQ(lines_of(h.log()).size(), 1u) << c;  // the earlier line is kept, none added
  }
}

TEST(Stations, ShortCodeOnAFixedPairPasses) {
  harness h;
  ASSERT_EQ(h.feed(rec_of("abcd", "G12", 1)), record_result::next);
  // The slot's pair already stands, so the missing band characters do not stop the run.
  EXPECT_EQ(h.feed(rec_of("abcd", "G", 1, 30)), record_result::next);
  EXPECT_EQ(h.link(1, 1).nobs, 2);
}

TEST(Stations, BandsWithoutFrequencyAreAccepted) {
  harness h;
  ASSERT_EQ(h.feed(rec_of("abcd", "G34", 1)), record_result::next);
  EXPECT_EQ(h.s->st.f_sat[1][1][1], 0.0);
  EXPECT_EQ(h.s->st.f_sat[1][1][2], 0.0);
}

TEST(Stations, RecordsWithoutATableSlotAreRefused) {
  harness h;
  h.feed(rec_of("abcd", "G12", 0));
  h.feed(rec_of("abcd", "G12", 41));
  // Adding 40 to -5 would give 35, a slot inside the table, so the satellite number itself has to
  // be in range.
  h.feed(rec_of("abcd", "E12", -5));
  EXPECT_EQ(h.s->st.nsta, 0);  // nothing registered
  EXPECT_FALSE(h.s->day.set);  // not even the day origin
  EXPECT_EQ(h.log(), "");
  for (int i = 0; i < 120; ++i) {
    char name[5];
    // Names run from s000 to s119, four characters each, which fills name with its terminator.
    snprintf(name, sizeof name, "s%03d", i);
    h.feed(rec_of(name, "G12", 1));
  }
  EXPECT_EQ(h.s->st.nsta, 120);
  // With 120 stations the table is full: a new name is passed over without stopping the run.
  EXPECT_EQ(h.feed(rec_of("over", "G12", 1, 30)), record_result::next);
  EXPECT_EQ(h.s->st.nsta, 120);
  EXPECT_EQ(h.feed(rec_of("s000", "G12", 1, 30)), record_result::next);  // known names go on
  EXPECT_EQ(h.link(1, 1).nobs, 2);
  EXPECT_EQ(lines_of(h.log()).size(), 120u);
}
