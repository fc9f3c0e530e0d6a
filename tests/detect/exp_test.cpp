// The residual limit of ordinary stations, 0.08 / (1 + exp(-interval / 30)),
// is worked out once per run.  glibc's exp takes an FMA code path on
// machines that have FMA and a plain one elsewhere, and is not correctly
// rounded everywhere, so its last bit may differ between machines; vantry's
// own exp_rounded uses the IEEE operations alone and must give the
// correctly rounded value: checked against MPFR for every interval the
// four characters of the argument can give.
#include "detect/exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "io/freeform.h"

#ifdef VANTRY_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

// every number that the first four characters of the argument can hold
std::set<double> every_interval() {
  const std::string alphabet = "0123456789.+-eEdD";
  std::set<double> v;
  std::string t;
  auto add = [&](const std::string& text) {
    char four[4] = {' ', ' ', ' ', ' '};
    std::memcpy(four, text.data(), text.size());
    double d;
    if (vantry::read_first_real(four, 4, d)) v.insert(d);
  };
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<size_t> at(n, 0);
    for (;;) {
      t.assign(n, ' ');
      for (size_t i = 0; i < n; ++i) t[i] = alphabet[at[i]];
      add(t);
      size_t i = 0;
      while (i < n && ++at[i] == alphabet.size()) at[i++] = 0;
      if (i == n) break;
    }
  }
  for (const char* w : {"inf", "INF", "Inf", "-inf", "+inf", "nan", "NaN", "-nan"}) add(w);
  return v;
}

}  // namespace

TEST(ResidualLimit, ExpIsCorrectlyRoundedForEveryInterval) {
#ifndef VANTRY_HAVE_MPFR
  GTEST_SKIP() << "built without MPFR (Debian libmpfr-dev)";
#else
  std::set<double> intervals = every_interval();
  ASSERT_GT(intervals.size(), 10000u);
  // MPFR with the range and precision of a double, subnormals included
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, r;
  mpfr_init2(x, 53);
  mpfr_init2(r, 53);
  long differ = 0, glibc_differs = 0;
  std::string first;
  for (double interval : intervals) {
    double q = interval / 30;
    double ours = vantry::exp_rounded(-q), glibc = std::exp(-q);
    mpfr_set_d(x, -q, MPFR_RNDN);
    int inex = mpfr_exp(r, x, MPFR_RNDN);
    mpfr_subnormalize(r, inex, MPFR_RNDN);
    double exact = mpfr_get_d(r, MPFR_RNDN);
    auto same = [](double a, double b) { return std::memcmp(&a, &b, 8) == 0 || (std::isnan(a) && std::isnan(b)); };
    if (!same(ours, exact) && differ++ == 0) first = std::to_string(interval);
    glibc_differs += !same(glibc, exact);
  }
  mpfr_clear(x);
  mpfr_clear(r);
  EXPECT_EQ(differ, 0) << "exp_rounded(-interval/30) not correctly rounded, first at interval " << first;
  std::printf("%zu intervals: exp_rounded correctly rounded for all but %ld; glibc's exp here for all but %ld\n",
              intervals.size(), differ, glibc_differs);
#endif
}

// and for arguments anywhere in the range, subnormal results included
TEST(ResidualLimit, ExpRoundedAgainstMpfrAcrossTheRange) {
#ifndef VANTRY_HAVE_MPFR
  GTEST_SKIP() << "built without MPFR (Debian libmpfr-dev)";
#else
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, r;
  mpfr_init2(x, 53);
  mpfr_init2(r, 53);
  std::mt19937_64 g(11);
  long differ = 0;
  double first = 0;
  for (int i = 0; i < 300000; ++i) {
    double v = (static_cast<double>(g() >> 11) * 0x1.0p-53) * 1460.0 - 750.0;
    if (i % 3 == 0)
      v = std::ldexp(static_cast<double>(g() >> 11) * 0x1.0p-53, static_cast<int>(g() % 60) - 50) *
          ((g() & 1) ? 1 : -1);
    mpfr_set_d(x, v, MPFR_RNDN);
    int inex = mpfr_exp(r, x, MPFR_RNDN);
    mpfr_subnormalize(r, inex, MPFR_RNDN);
    double exact = mpfr_get_d(r, MPFR_RNDN), ours = vantry::exp_rounded(v);
    if (std::memcmp(&ours, &exact, 8) != 0 && differ++ == 0) first = v;
  }
  mpfr_clear(x);
  mpfr_clear(r);
  EXPECT_EQ(differ, 0) << "first at " << std::hexfloat << first;
#endif
}
