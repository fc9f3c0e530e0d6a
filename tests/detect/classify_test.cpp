#include "detect/classify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "detect/intake.h"
#include "support/harness.h"
#include "support/record_stream.h"

using namespace vantry;
using namespace vantry::test;

namespace {

struct criteria_case {
  const char* name;
  double dxi, x1, mw, xw, xw_50, sw;
  int nobs;
  bool jump;
};

const double s_wide = 0.800000011920929;

}  // namespace

TEST(Classify, JumpCriteria) {
  double b_limit = s_wide * 5;
  criteria_case cases[] = {
      {"nothing", 0, 0, 0, 0, 0, 1, 60, false},
      {"(a) residual above both limits", 0.06, 0.02, 0, 0, 0, 1, 60, true},
      {"(a) residual within twice x(1)", 0.06, 0.03, 0, 0, 0, 1, 60, false},
      {"(a) NaN residual", NAN, 0, 0, 0, 0, 1, 60, false},
      {"(a) NaN x(1)", 0.06, NAN, 0, 0, 0, 1, 60, false},
      {"(b) exactly at the limit", 0, 0, b_limit, 0, b_limit, 1, 60, false},
      {"(b) beyond the limit", 0, 0, std::nextafter(b_limit, 10.0), 0, b_limit, 1, 60, true},
      {"(c) drift at 51 epochs", 0, 0, 0.95, 0, 0.1, 1, 51, true},
      {"(c) never at 50 epochs", 0, 0, 0.95, 0, 0.1, 1, 50, false},
      {"(c) mean and slow average apart", 0, 0, 1.1, 0, 0.2000001, 1, 60, false},
      {"(c) mean and slow average agree", 0, 0, 1.1, 0, 0.2, 1, 60, true},
      {"(d) zero scatter: any change", 0, 0, 1e-12, 0, 0, 0, 5, true},
      {"(d) scatter above s_wide", 0, 0, 4, 0, 0, 0.81, 5, false},
      {"(d) within five times the scatter", 0, 0, 0.5, 0, 0, 0.01, 5, false},
      {"(d) beyond five times the scatter", 0, 0, 0.51, 0, 0, 0.01, 5, true},
  };
  auto w = std::make_unique<fit_work>();
  for (auto& c : cases) {
    w->dxi = c.dxi;
    w->x[0] = c.x1;
    link_state k;
    k.xw = c.xw;
    k.xw_50 = c.xw_50;
    k.sw = c.sw;
    k.nobs = c.nobs;
    epoch ep{};
    ep.mw = c.mw;
    ep.lim = {1.0, 0.05, 2.0, s_wide, 5.0};
    EXPECT_EQ(shows_jump(*w, k, ep), c.jump) << c.name;
  }
}

namespace {

// a clean arc of a link with one event at epoch e
struct run_of_arc {
  harness h;
  std::vector<std::string> out, log;
  run_of_arc(int epochs, std::function<void(int, obs_record&)> event, const char* arg = "30") : h(arg) {
    arc_model m;
    m.step = 30;
    for (int i = 0; i < epochs; ++i) {
      obs_record r = arc_epoch(m, i);
      event(i, r);
      h.feed(r);
    }
    out = lines_of(h.out());
    log = lines_of(h.log());
  }
  bool written(int isod) const {
    for (auto& l : out)
      if (std::stoi(l.substr(6, 7)) == isod) return true;
    return false;
  }
};

}  // namespace

TEST(Classify, CleanArcIsWrittenFromItsEighthEpoch) {
  run_of_arc r(20, [](int, obs_record&) {});
  ASSERT_EQ(r.out.size(), 13u);
  EXPECT_EQ(r.out[0].substr(6, 7), "    210");
  EXPECT_EQ(r.log.size(), 1u);  // the frequency line only
  for (auto& l : r.out) {
    EXPECT_EQ(l.size(), 109u);
    EXPECT_EQ(l.substr(86, 4), "   1");
  }
  // phases levelled by the whole cycles of the 7th epoch: within a few
  // metres of the code, which they follow up to the ionosphere
  obs_record r7 = arc_epoch(arc_model{}, 7);
  int n1 = nearest_int((arc_epoch(arc_model{}, 6).l1 - arc_epoch(arc_model{}, 6).p1) / lam1);
  double lev1 = r7.l1 - (static_cast<double>(n1) * 299792458.0) / f1g;
  char want[15];
  snprintf(want, sizeof want, "%14.4f", lev1);
  EXPECT_EQ(r.out[0].substr(26, 14), want);
  EXPECT_LT(std::fabs(lev1 - r7.p1), 10.0);
}

TEST(Classify, OutlierIsHeldThenRefuted) {
  const int e = 12;
  run_of_arc r(16, [&](int i, obs_record& x) {
    if (i == e) x.l1 += lam1;  // one epoch off by a cycle
  });
  ASSERT_EQ(r.log.size(), 3u);
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(r.log[1].size(), 468u);  // pending
  EXPECT_EQ(r.log[1].substr(0, 26), "   360.00000000000000     ");
  EXPECT_EQ(r.log[2].size(), 485u);  // not confirmed
  EXPECT_EQ(r.log[2].substr(0, 26), "   390.00000000000000     ");
  EXPECT_EQ(r.log[1].substr(r.log[1].size() - 96, 12), "           0");  // ipend 0
  EXPECT_EQ(r.log[2].substr(r.log[2].size() - 96, 12), "           1");  // ipend 1
  EXPECT_FALSE(r.written(360));
  EXPECT_TRUE(r.written(390));
  EXPECT_EQ(r.h.link(1, 7).narc, 0);
  EXPECT_EQ(r.h.link(1, 7).ipend, 0);
}

TEST(Classify, PersistentSlipIsConfirmedAndRestartsTheArc) {
  const int e = 12;
  run_of_arc r(40, [&](int i, obs_record& x) {
    if (i >= e) x.l1 += lam1;  // a cycle slip on the first frequency
  });
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(r.log[1].size(), 468u);
  EXPECT_EQ(r.log[2].size(), 489u);
  EXPECT_EQ(r.log[2].substr(0, 26), "   390.00000000000000     ");
  EXPECT_NE(r.log[2].find("** confirmed** "), std::string::npos);
  EXPECT_FALSE(r.written(360));
  EXPECT_FALSE(r.written(390));
  // E+2 .. E+8 fill the new window; E+9 is the new arc's first output
  for (int i = e + 2; i <= e + 8; ++i) EXPECT_FALSE(r.written(i * 30)) << i;
  EXPECT_TRUE(r.written((e + 9) * 30));
  EXPECT_EQ(r.out.back().substr(86, 4), "   2");
  EXPECT_EQ(r.h.link(1, 7).narc, 1);
}

TEST(Classify, ShortModeFitsAStraightLineOverFour) {
  // the short window needs an interval below -10, which makes every forward
  // step a gap; a stream running backwards in time keeps its arc
  harness h("-11");
  arc_model m;
  m.step = -30;
  for (int i = 0; i < 12; ++i) {
    obs_record r = arc_epoch(m, i);
    r.isod += 1000;
    if (i >= 8) r.l1 += lam1;
    h.feed(r);
  }
  auto log = lines_of(h.log());
  auto out = lines_of(h.out());
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0].substr(6, 7), "    910");  // the 4th epoch is the first written
  EXPECT_EQ(out[4].substr(6, 7), "    790");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1].size(), 468u);
  EXPECT_EQ(log[1].substr(0, 26), "   760.00000000000000     ");
  EXPECT_EQ(log[1].substr(log[1].size() - 60),
            "         760         790         820         850           0");  // slot 5 never written
}

// A jump held as pending lies across an arc break: the new arc fills its
// window, and its first classified epoch settles the held jump.
TEST(Classify, PendingJumpAcrossABreak) {
  run_of_arc r(24, [](int i, obs_record& x) {
    if (i == 12) x.l1 += lam1;   // outlier: held as pending
    if (i >= 13) x.iarc_in = 1;  // upstream tag changes at the next epoch
  });
  ASSERT_EQ(r.log.size(), 4u);
  EXPECT_EQ(r.log[1].size(), 468u);
  EXPECT_EQ(r.log[1].substr(0, 26), "   360.00000000000000     ");
  EXPECT_EQ(r.log[2].size(), 160u);  // the break at 390 s
  EXPECT_EQ(r.log[3].size(), 485u);  // refuted at the new arc's 8th epoch
  EXPECT_EQ(r.log[3].substr(0, 26), "   600.00000000000000     ");
  for (int i = 12; i < 20; ++i) EXPECT_FALSE(r.written(i * 30)) << i;
  EXPECT_TRUE(r.written(600));
  EXPECT_EQ(r.out.back().substr(86, 4), "   2");
  EXPECT_EQ(r.h.link(1, 7).ipend, 0);
}

// A code outlier so large that the wide lane restarts the arc silently at the
// very epoch held as pending: the jump stays pending and the statistics stand
// at that epoch's wide lane.  At the new arc's third epoch the clean wide lane
// lies as far from them, so the arc restarts silently once more, now from a
// clean epoch; the held jump is refuted at the first full window after that.
TEST(Classify, PendingJumpAcrossASilentRestart) {
  run_of_arc r(28, [](int i, obs_record& x) {
    if (i == 12) x.p1 += 40;  // wide lane off by 22 m: pending, and a silent restart
  });
  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.log[1].size(), 468u);
  EXPECT_EQ(r.log[1].substr(0, 26), "   360.00000000000000     ");
  EXPECT_EQ(r.log[2].size(), 485u);  // no line for either silent restart
  EXPECT_EQ(r.log[2].substr(0, 26), "   690.00000000000000     ");
  EXPECT_EQ(r.h.link(1, 7).narc, 2);
  for (int i = 12; i < 23; ++i) EXPECT_FALSE(r.written(i * 30)) << i;
  EXPECT_TRUE(r.written(690));
  EXPECT_EQ(r.out.back().substr(86, 4), "   3");
}

// The persistent rule at the epoch after a held one: confirmed when the new
// epoch's residual r, the step the fit's constant term took up, and the
// held epoch's residual agree within half the residual limit, or within a
// quarter of the step for large steps; else the held epoch is refuted.
TEST(Classify, PersistentRuleAgreesWithinHalfTheLimitOrAQuarterOfTheStep) {
  struct persist_case {
    const char* name;
    double step, off;  // m: the step, and how far r lies from it
    bool confirmed;
  } cases[] = {
      {"large step, just within a quarter of it", 0.8, 0.19, true},
      {"large step, beyond a quarter of it", 0.8, 0.22, false},
      {"large step, r short of it within a quarter", 0.8, -0.19, true},
      {"small step, within half the limit", 0.06, 0.024, true},
      {"small step, beyond half the limit", 0.06, 0.026, false},
      {"step within the limit", 0.045, 0.0, false},
  };
  const double lim = 0.05;
  auto w = std::make_unique<fit_work>();
  for (const persist_case& c : cases) {
    link_state k;
    k.nobs = 20;
    k.ipend = 1;
    k.pend_resid = c.step;  // the held epoch left the polynomial by the step
    k.xion[2] = 0;
    k.xion[1] = c.step + c.off;  // the new epoch, near the new level
    k.xw = 0;                    // the wide lane did not move
    k.sw = 1;
    w->x[0] = -c.step;  // the fit, measured from the held epoch, took the step up
    w->pred = 0;
    w->dxi = std::fabs(k.xion[1]);
    epoch ep{};
    ep.f1 = 1575420000, ep.f2 = 1227600000;
    ep.lim = {1.0, lim, 2.0, s_wide, 5.0};
    ASSERT_EQ(jump_criteria(*w, k, ep), 0) << c.name << ": none of the four tests holds";
    epoch_columns memo;
    obs_record rec = make_rec("abcd", "G12", 7, 600, 2e7, 2e7, 2e7, 2e7);
    judgement j = classify_epoch(filter_sinks{}, memo, k, rec, "abcd", ep, *w, true);
    EXPECT_EQ(j.kind == judged::confirmed, c.confirmed) << c.name;
    EXPECT_EQ(j.refuted, !c.confirmed) << c.name;
  }
}
