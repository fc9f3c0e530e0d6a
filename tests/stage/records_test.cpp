// The record line the upstream stages write: every field laid out as its
// plain decimal form, whatever shortcut the writer takes for the usual
// magnitudes.
#include "records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// six decimals the plain way: the value in micrometres rounded half away
// from zero, as an integer, cut at its point
std::string micro(double v) {
  double a = std::fabs(v);
  // Written as a negation so that NaN, which fails any comparison, takes this branch along with
  // the infinities. Below 1e12 the scaled value stays under about 1e18, which fits 64 bits.
  if (!(a < 1e12)) {
    char t[64];
    return std::string(t, std::to_chars(t, t + 64, v).ptr);
  }
  // The cast cuts towards zero, so adding a half rounds the magnitude: 5e-7 becomes 1, while
  // 4.999999e-7 gives 0.9999999 and so 0.
  unsigned long long q = static_cast<unsigned long long>(a * 1e6 + 0.5);
  char t[64];
  // A value that rounds to zero loses its minus sign, so -0.0 and -1e-7 both read 0.000000.
  std::snprintf(t, sizeof t, "%s%llu.%06llu", std::signbit(v) && q != 0 ? "-" : "", q / 1000000, q % 1000000);
  return t;
}

// Without a precision, to_chars gives the fewest digits that read back as the same double.
std::string shortest(double v) {
  char t[64];
  return std::string(t, std::to_chars(t, t + 64, v).ptr);
}

// The text is taken by its length w.n, not up to a terminator. The stamp's year 2018 comes out as
// 18.
std::string line_of(const stage::sat_record& r, int decimals) {
  stage::record_writer w;
  w.decimals = decimals;
  stage::epoch_stamp t{2018, 195, 86399};
  EXPECT_TRUE(stage::put_record(w, t, "str1", "G12", r));
  return std::string(w.buf.data(), w.n);
}

}  // namespace

// The values sit on both sides of powers of ten, where the number of digits changes:
// 9999999.9999996 must carry over to 10000000.000000. With 25 reals, 11 integers and two formats,
// 550 lines are compared.
TEST(Records, RealsAndIntegersOfEveryMagnitude) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double reals[] = {0.0,
                          -0.0,
                          1e-7,
                          4.999999e-7,
                          5e-7,
                          0.5,
                          9.9999995,
                          123.4565,
                          -123.4565,
                          9999999.9999994,
                          9999999.9999996,
                          1e7,
                          10000000.000001,
                          21456789.123456,
                          -21456789.123456,
                          99999999.999999,
                          99999999.9999996,
                          1e8,
                          123456789.5,
                          999999999999.9,
                          1e12,
                          -1e15,
                          inf,
                          -inf,
                          nan};
  const long ints[] = {0, 7, 42, 99, 100, 12345678, 99999999, 100000000, 2147483648L, -1, -100000001};
  for (double v : reals)
    for (long k : ints) {
      stage::sat_record r;
      r.prn = 7;
      // One value serves both signs and its half, so 1e12 also tests 500000000000.000000, which is
      // back on the six-decimal side.
      r.l1 = v, r.l2 = -v, r.p1 = v * 0.5, r.p2 = 20000000.25;
      r.tag = k;
      // The tag and the first pass number both carry k, hence the two equal integers at the head
      // of ints_part.
      r.pass[0] = k, r.pass[1] = 45, r.pass[2] = 100000000 - 1, r.pass[3] = 0;
      char ints_part[64];
      std::snprintf(ints_part, sizeof ints_part, " %ld %ld 45 99999999 0\n", k, k);
      // Six asks for fixed decimals, -1 for the shortest form.
      for (int decimals : {6, -1}) {
        auto real = [&](double x) { return decimals == 6 ? micro(x) : shortest(x); };
        std::string want = "18 195 86399 str1 G12 7 " + real(r.l1) + " " + real(r.l2) + " " + real(r.p1) + " " +
                           real(r.p2) + ints_part;
        ASSERT_EQ(line_of(r, decimals), want) << "value " << v << ", integer " << k << ", decimals " << decimals;
      }
    }
}
