// Observation messages edited cell by cell: every frame of the real
// recordings edited at random, then decoded again, equals the original's
// decoding with exactly those edits, and passes its CRC.
#include "reencode.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "frame.h"
#include "message.h"
#include "rtcm_run.h"

using namespace vantry::test;

namespace {

// Edits chosen by a hash of the cell, so the expected decoding can ask again.
struct chooser {
  uint32_t seed;
  rtcm::cell_edit operator()(char sys, int sat, const char* code) const {
    uint32_t h = seed ^ (static_cast<uint32_t>(sys) * 2654435761u) ^ (static_cast<uint32_t>(sat) * 40503u) ^
                 (static_cast<uint32_t>(code[0]) << 8) ^ static_cast<uint32_t>(code[1]);
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    rtcm::cell_edit e;
    switch (h % 8) {
      case 0:
        e.remove = true;
        break;
      case 1:
        e.no_phase = true;
        break;
      case 2:
        e.no_range = true;
        break;
      case 3:
        e.lock_most = 0;
        break;
      case 4:
        e.lock_most = static_cast<int64_t>(h % 100000);
        break;
      default:
        break;  // as sent
    }
    return e;
  }
};

rtcm::cell_edit choose(void* ctx, char sys, int sat, const char* code, uint32_t) {
  return (*static_cast<const chooser*>(ctx))(sys, sat, code);
}

// The least lock time an indicator lowered to at most ms says, as the
// decoder reads it back: the sent one when that was already less.
uint32_t lowered(uint32_t sent_least, int64_t most, int type) {
  uint32_t ind;
  rtcm::lock_range r;
  if (type >= 1001 && type <= 1004)
    ind = rtcm::legacy_lock_indicator(most), r = rtcm::lock_time_legacy(ind);
  else if (type % 10 >= 6)
    ind = rtcm::msm7_lock_indicator(most), r = rtcm::lock_time_msm7(ind);
  else
    ind = rtcm::msm_lock_indicator(most), r = rtcm::lock_time_msm(ind);
  return std::min(sent_least, r.least);
}

}  // namespace

TEST(Reencode, LockIndicatorsAreTheGreatestAtMost) {
  struct row {
    int64_t ms;
    uint32_t msm, msm7, legacy;
  } rows[] = {
      {0, 0, 0, 0},
      {31, 0, 31, 0},
      {32, 1, 32, 0},
      {1000, 5, 190, 1},
      {1999, 6, 222, 1},
      {524288, 15, 480, 106},
      {1LL << 40, 15, 704, 127},
  };
  for (const row& r : rows) {
    EXPECT_EQ(rtcm::msm_lock_indicator(r.ms), r.msm) << r.ms;
    EXPECT_EQ(rtcm::msm7_lock_indicator(r.ms), r.msm7) << r.ms;
    EXPECT_EQ(rtcm::legacy_lock_indicator(r.ms), r.legacy) << r.ms;
  }
  // each is the greatest whose least lock time is at most the time
  for (int64_t ms : {0LL, 63LL, 64LL, 65LL, 1000LL, 123456LL, 67108863LL, 67108864LL}) {
    uint32_t i = rtcm::msm7_lock_indicator(ms);
    EXPECT_LE(rtcm::lock_time_msm7(i).least, ms);
    if (i < 704) {
      EXPECT_GT(rtcm::lock_time_msm7(i + 1).least, ms);
    }
  }
}

TEST(Reencode, EditedRecordingsDecodeAsTheirEdits) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  auto orig = std::make_unique<rtcm::obs_message>(), got = std::make_unique<rtcm::obs_message>();
  std::map<int, long> edited;  // by message number
  uint8_t out[rtcm::max_frame], frame[rtcm::max_frame];
  for (const char* f : recordings) {
    std::string bytes = read_file(data + "/" + f);
    auto fr = std::make_unique<rtcm::framer>();
    size_t at = 0;
    const uint8_t* msg;
    size_t len;
    chooser ch{static_cast<uint32_t>(std::hash<std::string>{}(f))};
    while (at < bytes.size()) {
      at += rtcm::feed(*fr, reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at);
      while (rtcm::next_frame(*fr, msg, len, at == bytes.size())) {
        if (rtcm::decode_message(msg, len, *orig) != rtcm::decoded::observations) continue;
        bool changed = false;
        size_t n = rtcm::edit_observations(msg, len, choose, &ch, out, changed);
        ASSERT_GT(n, 0u) << f << " " << orig->type;
        if (!changed) continue;
        ++edited[orig->type];
        // framed with its CRC, it is found again whole
        size_t fn = rtcm::frame_message(out, n, frame);
        auto back = std::make_unique<rtcm::framer>();
        rtcm::feed(*back, frame, fn);
        const uint8_t* m2;
        size_t l2;
        ASSERT_TRUE(rtcm::next_frame(*back, m2, l2, true)) << f;
        ASSERT_EQ(l2, n);
        ASSERT_EQ(rtcm::decode_message(m2, l2, *got), rtcm::decoded::observations) << f << " " << orig->type;
        EXPECT_EQ(got->station, orig->station);
        EXPECT_EQ(got->epoch, orig->epoch);
        EXPECT_EQ(got->more, orig->more);
        // the cells expected: the original's, with the edits
        std::vector<rtcm::cell> want;
        bool legacy = orig->type <= 1004;
        for (int k = 0; k < orig->ncell; ++k) {
          rtcm::cell c = orig->cells[k];
          rtcm::cell_edit e = ch(orig->sys, c.sat, c.code);
          if (legacy && c.code[0] == '2') {
            // L2 lies on L1's code: it goes with L1, and alone only as invalid fields
            if (want.empty() || want.back().sat != c.sat) continue;
            if (e.remove) e.no_range = e.no_phase = true;
          } else if (e.remove || (legacy && e.no_range)) {
            continue;
          }
          if (e.no_range) c.pr_ok = false;
          if (e.no_phase) c.cp_ok = false;
          if (e.lock_most >= 0) c.lock_ms = lowered(c.lock_ms, e.lock_most, orig->type);
          want.push_back(c);
        }
        ASSERT_EQ(got->ncell, static_cast<int>(want.size())) << f << " " << orig->type;
        for (int k = 0; k < got->ncell; ++k) {
          const rtcm::cell &g = got->cells[k], &w = want[static_cast<size_t>(k)];
          EXPECT_EQ(g.sat, w.sat);
          EXPECT_STREQ(g.code, w.code);
          EXPECT_EQ(g.pr_ok, w.pr_ok);
          EXPECT_EQ(g.cp_ok, w.cp_ok);
          if (g.pr_ok) {
            EXPECT_EQ(g.pr, w.pr);
          }
          if (g.cp_ok && g.pr_ok) {
            EXPECT_EQ(g.cp, w.cp);
          }
          EXPECT_EQ(g.lock_ms, w.lock_ms) << f << " " << orig->type << " G" << g.sat << " " << g.code;
          EXPECT_EQ(g.half, w.half);
          EXPECT_EQ(g.cnr, w.cnr);
        }
      }
    }
  }
  // every kind the recordings carry was edited
  for (int type : {1004, 1074, 1075, 1077, 1094, 1097, 1127}) EXPECT_GT(edited[type], 0) << type;
}

TEST(Reencode, NothingElseIsEdited) {
  chooser ch{1};
  uint8_t out[64];
  bool changed = true;
  const uint8_t station[] = {0x3E, 0xD0, 0, 0, 0, 0, 0, 0, 0, 0};  // 1005
  EXPECT_EQ(rtcm::edit_observations(station, sizeof station, choose, &ch, out, changed), 0u);
  const uint8_t glonass[] = {0x43, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0};  // 1084: GLONASS is not screened
  EXPECT_EQ(rtcm::edit_observations(glonass, sizeof glonass, choose, &ch, out, changed), 0u);
  const uint8_t cut[] = {0x43, 0x20, 0, 0, 0, 0, 0, 0};  // 1074 cut short
  EXPECT_EQ(rtcm::edit_observations(cut, sizeof cut, choose, &ch, out, changed), 0u);
}
