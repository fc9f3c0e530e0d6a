/*
 * Checks update_wide_lane, which compares an epoch's wide lane with the link's running mean, then
 * either restarts the arc silently or takes the value into the statistics, and moves the history
 * on. Each test sets the link_state by hand and passes an epoch from ep_with, so nobs, sw and
 * ipend alone choose the path.
 */
#include "detect/widelane.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantry;

namespace {
const double s_wide = 0.800000011920929;
epoch ep_with(double mw, double tobs = 1000) {
  epoch ep{};
  ep.mw = mw;
  ep.tobs = tobs;
  ep.lim = {1.0, 0.05, 2.0, s_wide, 5.0};
  return ep;
}
}  // namespace

TEST(WideLane, SilentRestartBoundaries) {
  struct {
    const char* name;
    double dmw, sw;
    int nobs, ipend;
    bool restart;
  } cases[] = {
      {"exactly 20 s_wide", 20 * s_wide, 5, 10, 0, false},
      {"beyond 20 s_wide", std::nextafter(20 * s_wide, 100.0), 5, 10, 0, true},
      {"exactly 10 s_wide, small scatter", 10 * s_wide, 0.1, 10, 0, false},
      {"beyond 10 s_wide, sw below s_wide", 9, 0.7, 10, 0, true},
      {"beyond 10 s_wide, sw above s_wide", 9, 0.81, 10, 0, false},
      {"two epochs only", 1000, 0.1, 2, 0, false},
      {"pending jump stays pending", 1000, 0.1, 10, 1, true},
  };
  // The limits are about 16 and 8. A change of 9 restarts the arc only while sw is below s_wide,
  // hence 0.7 against 0.81; with two epochs even 1000 does not.
  for (auto& c : cases) {
    link_state k;
    k.nobs = c.nobs;
    k.sw = c.sw;
    k.xw = 0;
    k.ipend = c.ipend;
    k.xw_50 = 7;
    update_wide_lane(k, ep_with(c.dmw), 8);
    EXPECT_EQ(k.narc, c.restart ? 1 : 0) << c.name;
    EXPECT_EQ(k.ipend, c.ipend) << c.name;
    if (c.restart) {
      EXPECT_EQ(k.nobs, 0) << c.name;
      EXPECT_EQ(k.xw, c.dmw) << c.name;  // no statistics step after the restart
      EXPECT_EQ(k.sw, 0.20000000298023224) << c.name;
      EXPECT_EQ(k.xw_50, 7.0) << c.name;
      EXPECT_EQ(k.t0[2], 1000.0) << c.name;  // history advanced once
    }
  }
}

TEST(WideLane, RunningStatistics) {
  link_state k;
  k.nobs = 1;
  k.xw = 123;  // left from an earlier arc
  update_wide_lane(k, ep_with(2.5), 8);
  EXPECT_EQ(k.xw, 2.5);
  EXPECT_EQ(k.sw, 0.0);
  EXPECT_EQ(k.xw_50, 2.5);

  k.nobs = 2;
  update_wide_lane(k, ep_with(3.5), 8);
  EXPECT_EQ(k.xw, 3.0);
  EXPECT_EQ(k.sw, 0.5);  // ((3.5 - 2.5)^2 - 0) / 2 + 0

  // xw_50 follows xw through epoch 49 and moves by tenths from epoch 50 on
  k.xw = 1.0;
  k.sw = 0.01;
  k.xw_50 = 1.0;
  k.nobs = 49;
  // The mean becomes 1 + 0.49 / 49 = 1.01, and xw_50 still copies it.
  update_wide_lane(k, ep_with(1.49), 8);
  EXPECT_EQ(k.xw_50, k.xw);
  k.nobs = 50;
  double xw_50 = k.xw_50;
  // Now xw_50 becomes (9 * 1.01 + 1.2) / 10 = 1.029 while xw moves only to 1.0138, so the two part
  // here.
  update_wide_lane(k, ep_with(1.2), 8);
  EXPECT_EQ(k.xw_50, (9.0 * xw_50 + 1.2) / 10.0);
  EXPECT_NE(k.xw_50, k.xw);
  k.nobs = 51;
  xw_50 = k.xw_50;
  update_wide_lane(k, ep_with(1.3), 8);
  EXPECT_EQ(k.xw_50, (9.0 * xw_50 + 1.3) / 10.0);
}

TEST(WideLane, StatisticsStandStillWhileAJumpIsPending) {
  link_state k;
  k.nobs = 10;
  k.xw = 1;
  k.sw = 0.01;
  k.xw_50 = 1;
  k.ipend = 1;
  // Differs from the epoch's 1000 on purpose: an ordinary step shifts the stored slot, whereas a
  // restart enters ep.tobs itself.
  k.t0[1] = 5;
  // Were it counted, 1.3 would pull the mean to 1.03.
  update_wide_lane(k, ep_with(1.3), 8);
  EXPECT_EQ(k.xw, 1.0);
  EXPECT_EQ(k.sw, 0.01);
  EXPECT_EQ(k.xw_50, 1.0);
  EXPECT_EQ(k.t0[2], 5.0);  // the history still moves
}
