/*
 * Checks how a record is taken in on its link: bad or repeated records are dropped, arcs are
 * broken and restarted, phases are levelled by whole cycles, and times are counted from the day
 * origin. Some tests call take_epoch directly on a link_state set by hand, so that the history can
 * sit exactly on a threshold. Others feed records through the harness, where the earlier records
 * build that history. Results are read from the returned outcome, the link's counters and the log,
 * in which a break leaves one line and a dropped record none.
 */
#include "detect/intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/harness.h"
#include "support/record_stream.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// one record taken in by a prepared link, outside the rest of the pipeline
struct intake_case {
  run_config cfg;
  day_origin day{100, true};
  // Members are initialised in the order of declaration, so the log must come before files, which
  // points to it, and files before sinks.
  std::unique_ptr<event_log> log = std::make_unique<event_log>();
  file_outputs files{nullptr, log.get()};
  filter_sinks sinks = files.sinks();
  uint8_t arc_start = 0;
  link_state k;
  epoch ep{};
  intake_case(double interval = 30) {
    read_config("30", cfg);
    cfg.interval = interval;
    log->fd = memory_fd("");
    ep.f1 = f1g;
    ep.f2 = f2g;
  }
  ~intake_case() { close(log->fd); }
  intake_outcome take(const obs_record& r) { return take_epoch(cfg, day, sinks, r.sta, k, r, ep, arc_start); }
  std::vector<std::string> lines() {
    // Written out first, so that lines still held in the log reach the memory file before it is
    // read.
    log_writeout(*log);
    return lines_of(read_fd(log->fd));
  }
};

obs_record at(int isod, double l1 = 100, double l2 = 100, double p1 = 100, double p2 = 100, int tag = 0) {
  return make_rec("abcd", "G12", 7, isod, l1, l2, p1, p2, tag);
}

}  // namespace

TEST(Intake, FirstRecordOfALink) {
  intake_case a;
  // Time 0 equals the zeroed history, but with nobs still 0 that is no repeat. The step, xi and
  // the tag match the history too, so no break is logged.
  EXPECT_EQ(a.take(at(0)), intake_outcome::no_window);
  EXPECT_EQ(a.k.nobs, 1);
  EXPECT_EQ(a.k.narc, 0);
  EXPECT_TRUE(a.lines().empty());

  intake_case b;
  // The 60 s step is beyond 30.00001 s and tag 5 differs from the stored 0, while xi changes by
  // exactly 1 m, which is still within its limit. A link's first record can thus open arc 1.
  EXPECT_EQ(b.take(at(60, 101, 100, 100, 100, 5)), intake_outcome::no_window);
  EXPECT_EQ(b.k.narc, 1);
  EXPECT_EQ(b.k.iarc, 5);
  auto ls = b.lines();
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].size(), 160u);
  // time step and change of xi against the empty history: tobs and |xi| themselves
  EXPECT_EQ(ls[0],
            "   60.000000000000000      abcd           7 *    60.000000000000000                "
            "0   1.0000000000000000        1.0000000000000000                5           5");
}

TEST(Intake, ThresholdsAreStrict) {
  struct {
    const char* name;
    double p2;          // p1 is 100
    double t0_1, t0_2;  // history of the link (tobs is 0)
    double l1;          // l2 is 100, xion slot 1 is 0
    intake_outcome want;
    size_t breaks;
  } cases[] = {
      {"code difference exactly 1000 m passes", 1100, -30, -30, 100, intake_outcome::no_window, 0},
      {"code difference above 1000 m drops", 1100.0000001, -30, -30, 100, intake_outcome::code_check, 0},
      {"code difference below -1000 m drops", -900.0000001, -30, -30, 100, intake_outcome::code_check, 0},
      {"exactly 0.00001 s is no duplicate", 100, -0.00001, -0.00001, 100, intake_outcome::no_window, 0},
      {"closer is a duplicate", 100, -0.000009, -0.000009, 100, intake_outcome::repeat, 0},
      {"exactly interval + 0.00001 is no gap", 100, -(30 + 0.00001), -30, 100, intake_outcome::no_window, 0},
      {"beyond it is a gap", 100, -30.0001, -30, 100, intake_outcome::no_window, 1},
      {"negative time step: no gap", 100, 50, 50, 100, intake_outcome::no_window, 0},
      {"xi change exactly dmax_gf: no break", 100, -30, -30, 101, intake_outcome::no_window, 0},
      {"xi change beyond dmax_gf breaks", 100, -30, -30, 101.000001, intake_outcome::no_window, 1},
      {"NaN code difference does not drop", NAN, -30, -30, 100, intake_outcome::no_window, 0},
      {"NaN xi does not break", 100, -30, -30, NAN, intake_outcome::no_window, 0},
  };
  // Each comparison is strict, and a comparison with NaN is false, so a NaN neither drops a record
  // nor breaks an arc.
  for (auto& c : cases) {
    intake_case a;
    // Must not be 0, or the repeat test would not apply; 3 also stays well short of a full window.
    a.k.nobs = 3;
    // The gap is measured from slot 1: with -30.0001 there and -30 in slot 2, only slot 1 gives a
    // step beyond 30.00001 s.
    a.k.t0[1] = c.t0_1;
    a.k.t0[2] = c.t0_2;
    EXPECT_EQ(a.take(at(0, c.l1, 100, 100, c.p2)), c.want) << c.name;
    EXPECT_EQ(a.lines().size(), c.breaks) << c.name;
  }
}

TEST(Intake, RepeatAfterARestartIsTakenIn) {
  intake_case a;
  a.k.nobs = 0;  // as restart_jump leaves it, with the epoch in both slots
  a.k.t0[1] = a.k.t0[2] = 0;
  EXPECT_EQ(a.take(at(0)), intake_outcome::no_window);
  EXPECT_EQ(a.k.nobs, 1);
}

TEST(Intake, SeveralBreakTestsGiveOneRestart) {
  intake_case a;
  a.k.nobs = 5;
  a.k.t0[1] = a.k.t0[2] = -1000;
  // All three tests hold at once: a step of 1000 s, a xi change of 400 m and a new tag. The arc
  // still restarts once, and this record counts as the first of the new arc.
  EXPECT_EQ(a.take(at(0, 500, 100, 100, 100, 9)), intake_outcome::no_window);
  EXPECT_EQ(a.k.narc, 1);
  EXPECT_EQ(a.k.nobs, 1);
  EXPECT_EQ(a.lines().size(), 1u);
}

TEST(Intake, LevellingSwitchesAtTheLastWindowFillingEpoch) {
  harness h;
  arc_model m;
  // Seven epochs leave the window of eight one short, so the code levelling is still being
  // refreshed and the whole cycles are not yet fixed.
  for (int i = 0; i < 7; ++i) h.feed(arc_epoch(m, i));
  link_state& k = h.link(1, 7);
  obs_record r7 = arc_epoch(m, 6);
  EXPECT_EQ(k.nobs, 7);
  EXPECT_EQ(k.xcyc1, r7.l1 - r7.p1);  // refreshed up to the 7th epoch
  EXPECT_EQ(k.n1, 0);
  h.feed(arc_epoch(m, 7));
  EXPECT_EQ(k.xcyc1, r7.l1 - r7.p1);  // kept from the 7th epoch on
  EXPECT_EQ(k.n1, nearest_int((r7.l1 - r7.p1) / lam1));
  EXPECT_EQ(k.n2, nearest_int((r7.l2 - r7.p2) / lam2));
  // phase minus code carries the ambiguity minus twice the ionosphere:
  // 5 cycles - 2 * 3.018 m / lam1 = -26.7 cycles
  EXPECT_EQ(k.n1, -27);
}

TEST(Intake, NearestIntegerOfAnyQuotient) {
  struct {
    // Halves round away from zero, NaN gives 0, and quotients outside int32_t stop at its ends.
    // 2147483646.6 reaches INT32_MAX by rounding alone.
    double q;
    int32_t n;
  } cases[] = {{2.5, 3},
               {-2.5, -3},
               {2.4999999, 2},
               {-0.5, -1},
               {NAN, 0},
               {INFINITY, INT32_MAX},
               {-INFINITY, INT32_MIN},
               {3e9, INT32_MAX},
               {-3e9, INT32_MIN},
               {2147483646.6, INT32_MAX}};
  for (auto& c : cases) EXPECT_EQ(nearest_int(c.q), c.n) << c.q;
}

// The gap limit is the interval plus 0.00001 s, so at 0 or below a 30 s step exceeds it. Each
// break sets nobs back to 1 and no window fills, not even the short one of four that -11 selects.
TEST(Intake, NonPositiveIntervalMakesEveryForwardStepAGap) {
  for (const char* arg : {"0", "-5", "-11"}) {
    harness h(arg);
    arc_model m;
    for (int i = 0; i < 20; ++i) h.feed(arc_epoch(m, i));
    EXPECT_EQ(h.link(1, 7).nobs, 1) << arg;
    EXPECT_EQ(h.out(), "") << arg;
    EXPECT_EQ(lines_of(h.log()).size(), 20u) << arg;  // one frequency line, 19 breaks
  }
}

TEST(Intake, SystemsSharingALinkDropTheSecondAtOneEpoch) {
  harness h;
  h.feed(make_rec("abcd", "G12", 5, 0, 100, 90, 100, 90));
  // Same link and same time as the G12 record, so it is a repeat although the system differs. Its
  // frequency pair is logged all the same.
  h.feed(make_rec("abcd", "E15", 5, 0, 100, 90, 100, 90));
  EXPECT_EQ(h.link(1, 5).nobs, 1);
  EXPECT_EQ(lines_of(h.log()).size(), 2u);  // two pairs fixed, one link
}

TEST(Intake, DayOriginFromTheFirstRecord) {
  harness h;
  h.feed(make_rec("abcd", "G12", 1, 0, 100, 90, 0, 5000, 0, 200));  // dropped, still the origin
  h.feed(make_rec("abcd", "G12", 2, 10, 100, 90, 100, 90, 0, 201));
  EXPECT_EQ(h.s->day.iday0, 200);
  // One day after the origin plus 10 s: (201 - 200) * 86400 + 10.
  EXPECT_EQ(h.link(1, 2).t0[2], 86410.0);
}

TEST(Intake, RelaxedLimitsByExactName) {
  EXPECT_EQ(limits_for("gpsm", ordinary_residual_limit(30)).dmax_gf, 100.0);
  EXPECT_EQ(limits_for("cham", ordinary_residual_limit(30)).dmax_xi, 0.08);
  EXPECT_EQ(limits_for("GPSM", ordinary_residual_limit(30)).dmax_gf, 1.0);
  // At interval 0 the exponential is 1, which halves the constant to about 0.04; at 30 s the limit
  // is about 0.0585. The constants are single-precision 0.08 and 0.8 widened to double, so exact
  // comparison needs these digits.
  EXPECT_EQ(limits_for("gps ", ordinary_residual_limit(0)).dmax_xi, 0.07999999821186066 / 2);
  EXPECT_EQ(limits_for("abcd", ordinary_residual_limit(30)).dmax_xi, 0.07999999821186066 / (1 + std::exp(-1.0)));
  EXPECT_EQ(limits_for("abcd", ordinary_residual_limit(30)).s_wide, 0.800000011920929);
}
