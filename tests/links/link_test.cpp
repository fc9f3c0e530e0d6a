/*
 * Pins down how a link_state starts, how the three restart functions change it, and how its
 * history window shifts. The restart tests begin from a state filled with recognisable values, so
 * a field that is touched or missed by mistake shows up.
 */
#include "links/link.h"

#include <gtest/gtest.h>

using namespace vantry;

namespace {
link_state filled() {
  link_state k;
  k.nobs = 9;
  k.narc = 3;
  k.iarc = 4;
  k.ipend = 1;
  k.n1 = 11;
  k.n2 = 12;
  k.xcyc1 = 1.5;
  k.xcyc2 = 2.5;
  k.xw = 3.5;
  k.sw = 0.7;
  k.xw_50 = 4.5;
  for (int s = 1; s <= 20; ++s) {
    k.t0[s] = 100 + s;
    k.xion[s] = 200 + s;
  }
  return k;
}
}  // namespace

TEST(Link, InitialValues) {
  link_state k;
  EXPECT_EQ(k.nobs, 0);
  EXPECT_EQ(k.narc, 0);
  EXPECT_EQ(k.ipend, 0);
  // This is the float 0.2 widened to double; a plain 0.2 would not compare equal.
  EXPECT_EQ(k.sw, 0.20000000298023224);
  EXPECT_EQ(k.t0[20], 0.0);
}

TEST(Link, RestartsChangeOnlyTheirFields) {
  link_state k = filled();
  restart_break(k, -7);
  EXPECT_EQ(k.nobs, 0);
  EXPECT_EQ(k.narc, 4);
  EXPECT_EQ(k.iarc, -7);
  EXPECT_EQ(k.ipend, 1);
  EXPECT_EQ(k.xw, 3.5);
  EXPECT_EQ(k.sw, 0.7);
  EXPECT_EQ(k.xcyc1, 1.5);
  EXPECT_EQ(k.xcyc2, 2.5);
  EXPECT_EQ(k.t0[1], 101.0);

  for (int kind = 0; kind < 2; ++kind) {
    link_state j = filled();
    if (kind == 0)
      restart_jump(j, 999.0, -3.25);
    else
      restart_silent(j, 999.0, -3.25);
    EXPECT_EQ(j.t0[1], 999.0);
    EXPECT_EQ(j.t0[2], 102.0);
    EXPECT_EQ(j.nobs, 0);
    EXPECT_EQ(j.xcyc1, 0.0);
    EXPECT_EQ(j.xcyc2, 0.0);
    EXPECT_EQ(j.narc, 4);
    EXPECT_EQ(j.sw, 0.20000000298023224);
    EXPECT_EQ(j.xw, -3.25);
    // The pending mark is the one checked result that differs: restart_jump clears it,
    // restart_silent leaves it.
    EXPECT_EQ(j.ipend, kind == 0 ? 0 : 1);
    EXPECT_EQ(j.iarc, 4);
    EXPECT_EQ(j.n1, 11);
    EXPECT_EQ(j.n2, 12);
    EXPECT_EQ(j.xw_50, 4.5);
    EXPECT_EQ(j.xion[1], 201.0);
  }
}

TEST(Link, CountersSaturate) {
  link_state k;
  k.narc = INT32_MAX;
  restart_break(k, 0);
  // The count stays at its maximum, since one more step would overflow a signed integer.
  EXPECT_EQ(k.narc, INT32_MAX);
  EXPECT_EQ(count_up(INT32_MAX - 1), INT32_MAX);
}

TEST(Link, AdvanceHistoryStaysInsideTheWindow) {
  for (int nwin : {8, 4}) {
    link_state k;
    for (int s = 1; s <= nwin; ++s) {
      k.t0[s] = s;
      k.xion[s] = -s;
    }
    // Slots 1 to nwin - 1 move up by one and slot 1 keeps its value. The distinct numbers would
    // expose a copy made in the wrong direction, which spreads slot 1 over the window.
    advance_history(k, nwin);
    EXPECT_EQ(k.t0[1], 1.0);
    for (int s = 2; s <= nwin; ++s) {
      EXPECT_EQ(k.t0[s], s - 1.0);
      EXPECT_EQ(k.xion[s], 1.0 - s);
    }
    for (int s = nwin + 1; s <= 20; ++s) EXPECT_EQ(k.t0[s], 0.0) << nwin << " " << s;
  }
}
