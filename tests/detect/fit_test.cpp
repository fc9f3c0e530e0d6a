#include "detect/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace vantry;

namespace {

// a link whose window holds xion = f(t) at epochs 30 s apart, slot 1 newest
link_state window_of(std::function<double(double)> f, int nwin, double t_now = 300) {
  link_state k;
  for (int s = 1; s <= nwin; ++s) {
    k.t0[s] = t_now - 30.0 * (s - 1);
    k.xion[s] = f(k.t0[s]);
  }
  return k;
}

}  // namespace

TEST(Fit, PolynomialsThatTheWindowFollowsExactly) {
  auto w = std::make_unique<fit_work>();
  struct {
    const char* name;
    std::function<double(double)> f;
    int ndeg, nwin;
  } cases[] = {
      {"constant", [](double) { return 2.5; }, 2, 8},
      {"linear", [](double t) { return 2.5 + 0.001 * t; }, 2, 8},
      {"quadratic", [](double t) { return 2.5 + 0.001 * t - 2e-6 * t * t; }, 2, 8},
      {"linear, short window", [](double t) { return -1 + 0.003 * t; }, 1, 4},
  };
  for (auto& c : cases) {
    link_state k = window_of(c.f, c.nwin);
    predict_xion(*w, k, c.ndeg, c.nwin);
    EXPECT_EQ(w->info_f, 0) << c.name;
    EXPECT_EQ(w->info_i, 0) << c.name;
    EXPECT_NEAR(w->pred, k.xion[1] - k.xion[2], 1e-9) << c.name;
    EXPECT_NEAR(w->dxi, 0.0, 1e-9) << c.name;
    EXPECT_NEAR(w->x[0], 0.0, 1e-9) << c.name;
  }
  link_state k = window_of([](double) { return 2.5; }, 8);
  predict_xion(*w, k, 2, 8);
  EXPECT_EQ(w->x[0], 0.0);
  EXPECT_EQ(w->x[1], 0.0);
  EXPECT_EQ(w->x[2], 0.0);
  EXPECT_EQ(w->pred, 0.0);
  EXPECT_EQ(w->dxi, 0.0);
}

TEST(Fit, CurrentEpochAndSlotsBeyondTheWindowDoNotEnterTheFit) {
  auto w = std::make_unique<fit_work>();
  link_state k = window_of([](double t) { return 0.002 * t; }, 8);
  predict_xion(*w, k, 2, 8);
  double x0 = w->x[0], x1 = w->x[1], pred = w->pred;
  k.xion[1] += 0.5;  // a slip in the current epoch
  for (int s = 9; s <= 20; ++s) k.xion[s] = 1e6;
  predict_xion(*w, k, 2, 8);
  EXPECT_EQ(w->x[0], x0);
  EXPECT_EQ(w->x[1], x1);
  EXPECT_EQ(w->pred, pred);
  EXPECT_NEAR(w->dxi, 0.5, 1e-9);
}

// While a jump is pending the held epoch (slot 2) stays out of the sums but
// remains the reference: shifting it moves x(1) and pred, not dxi.
TEST(Fit, PendingJumpLeavesSlotTwoOut) {
  auto w = std::make_unique<fit_work>();
  link_state k = window_of([](double t) { return 1 + 0.002 * t; }, 8);
  k.ipend = 1;
  predict_xion(*w, k, 2, 8);
  double dxi = w->dxi, x0 = w->x[0];
  k.xion[2] += 0.3;
  predict_xion(*w, k, 2, 8);
  EXPECT_NEAR(w->dxi, dxi, 1e-9);
  EXPECT_NEAR(w->x[0], x0 - 0.3, 1e-9);
  k.ipend = 0;
  predict_xion(*w, k, 2, 8);
  EXPECT_GT(w->dxi, 0.01);  // with slot 2 in the fit the shift shows
}

TEST(Fit, SingularWindowGoesOnWithTheLibraryResult) {
  auto w = std::make_unique<fit_work>();
  link_state k;
  for (int s = 1; s <= 8; ++s) {
    k.t0[s] = 100;  // one time only: the normal matrix has rank 1
    k.xion[s] = 1;
  }
  predict_xion(*w, k, 2, 8);
  EXPECT_GT(w->info_f, 0);
}
