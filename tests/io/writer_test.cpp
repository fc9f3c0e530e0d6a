/*
 * Checks the fixed-column writer at three levels: put_real14 alone, put_int alone, and the whole
 * record line from format_output. The two small helpers turn the unterminated output into strings,
 * and the tests compare these with literal text or with a reference built by the standard library.
 * Three rules run through the cases: numbers are right-justified, a number too wide for its
 * columns becomes asterisks, and reals round on their exact binary value with ties to even.
 */
#include "io/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"

using namespace vantry;

namespace {
std::string real14(double v) {
  char b[14];
  put_real14(b, v);
  return std::string(b, 14);
}
// The caller must keep w within the 16 bytes of b.
std::string int_w(int w, int32_t v) {
  char b[16];
  put_int(b, w, v);
  return std::string(b, w);
}
}  // namespace

TEST(Writer, RealsInFourteenColumns) {
  // A sign costs a column, so the limits differ: 999999999.9999 fills all 14, while -100000000.0
  // would need 15 and turns into asterisks. A negative value that rounds to zero keeps its minus.
  // The last case is not a tie: the stored double lies just below 22105003.06835, so it ends in
  // .0683.
  struct {
    double v;
    const char* s;
  } cases[] = {
      {0.25, "        0.2500"},
      {0.03125, "        0.0312"},  // tie to even
      {0.09375, "        0.0938"},
      {-0.00001, "       -0.0000"},
      {-0.0, "       -0.0000"},
      {0.0, "        0.0000"},
      {5.0, "        5.0000"},
      {999999999.9999, "999999999.9999"},
      {-99999999.9999, "-99999999.9999"},
      {1000000000.0, "**************"},
      {-100000000.0, "**************"},
      {1e300, "**************"},
      {NAN, "           NaN"},
      {INFINITY, "      Infinity"},
      {-INFINITY, "     -Infinity"},
      {22105003.06835, " 22105003.0683"},
  };
  for (auto& c : cases) EXPECT_EQ(real14(c.v), c.s) << c.v;
}

TEST(Writer, IntegersRightJustifiedOrStars) {
  EXPECT_EQ(int_w(2, 24), "24");
  EXPECT_EQ(int_w(2, 2024), "**");
  EXPECT_EQ(int_w(4, 9999), "9999");
  EXPECT_EQ(int_w(4, 10000), "****");
  EXPECT_EQ(int_w(1, 10), "*");
  EXPECT_EQ(int_w(1, -1), "*");
  EXPECT_EQ(int_w(1, 0), "0");
  EXPECT_EQ(int_w(3, -12), "-12");
  EXPECT_EQ(int_w(8, INT32_MIN), "********");
}

TEST(Writer, OutputRecordColumns) {
  obs_record r = test::make_rec("ab", "G12", 7, 3600, 1.5, -2.25, 999999999.9999, 1e9);
  r.iyy = 24;
  r.idoy = 123;
  r.ipass[0] = 1;
  r.ipass[1] = -22;
  r.ipass[2] = 12345678;
  r.ipass[3] = 9;
  char line[out_line_len];
  // The first two reals on the line are these arguments, not the record's 1.5 and -2.25; the
  // record supplies the third and fourth. 10000 is one digit too wide for the four arc columns.
  format_output(line, r, "ab  ", -0.00001, NAN, 10000);
  std::string s(line, out_line_len);
  EXPECT_EQ(s,
            "24 123   3600 ab   G12  7        -0.0000            NaN 999999999.9999 **************"
            " ****   1 -22 12345678 9\n");
  EXPECT_EQ(s.size(), 110u);
  // The idoy and isod fields touch, at offsets 3 to 5 and 6 to 12, so the gap seen here is only
  // isod's own padding.
  EXPECT_EQ(s.substr(3, 10), "123   3600");
}

// The digit loop must round exactly as the exact decimal expansion does:
// compared with the standard converter on values of every kind, ties included.
TEST(Writer, RealsRoundLikeTheExactExpansion) {
  std::mt19937_64 g(42);
  auto check = [](double v) {
    char want[420];
    auto r = std::to_chars(want, want + sizeof want, v, std::chars_format::fixed, 4);
    std::string w(want, r.ptr);
    if (w.size() > 14)
      w = std::string(14, '*');
    else
      w = std::string(14 - w.size(), ' ') + w;
    // A fatal assertion inside a lambda leaves only the lambda, so the loops below carry on with
    // the next value.
    ASSERT_EQ(real14(v), w) << std::hexfloat << v;
  };
  for (int i = 0; i < 200000; ++i) {
    double mag = std::ldexp(1.0, static_cast<int>(g() % 64) - 34);  // 2^-34 .. 2^29
    double v = mag * (static_cast<double>(g() >> 11) * 0x1.0p-53) * ((g() & 1) ? 1 : -1);
    check(v);
    // A tie at four decimals is an odd multiple of 1/32, such as 1024/32768 = 0.03125, which the
    // unrounded random values hardly ever hit.
    check(std::round(v * 32768) / 32768);  // exact binary fractions: many exact ties
    check(std::nextafter(999999999.99995, 0.0));
  }
  for (double v : {999999999.99995, 999999999.99994994, -99999999.99995, 0.00005, 0.00015, 0.00025, 1e-310, -1e-310,
                   5e-324, 1073741823.9, 2147483647.5})
    check(v);
}

// Every integer field of the line against the standard converter right-
// justified in its columns (asterisks when it does not fit), for the small
// counts that take the two-byte path and the values around it.
TEST(Writer, IntegerFieldsOfTheLine) {
  struct field {
    int col, width;
    // The setter gets both targets because the arc number is an argument of format_output and not
    // a field of the record.
    void (*set)(obs_record&, int32_t&, int32_t);
  };
  const field fields[] = {
      {0, 2, [](obs_record& r, int32_t&, int32_t v) { r.iyy = v; }},
      {3, 3, [](obs_record& r, int32_t&, int32_t v) { r.idoy = v; }},
      {6, 7, [](obs_record& r, int32_t&, int32_t v) { r.isod = v; }},
      {23, 2, [](obs_record& r, int32_t&, int32_t v) { r.iprn = v; }},
      {86, 4, [](obs_record&, int32_t& arc, int32_t v) { arc = v; }},
      {91, 3, [](obs_record& r, int32_t&, int32_t v) { r.ipass[0] = v; }},
      {95, 3, [](obs_record& r, int32_t&, int32_t v) { r.ipass[1] = v; }},
      {99, 8, [](obs_record& r, int32_t&, int32_t v) { r.ipass[2] = v; }},
      {108, 1, [](obs_record& r, int32_t&, int32_t v) { r.ipass[3] = v; }},
  };
  const int32_t values[] = {INT32_MIN, -100000000, -1000, -10,  -9,   -1,    0,       1,        9,         10,       42,
                            99,        100,        999,   1000, 9999, 10000, 1234567, 12345678, 123456789, INT32_MAX};
  for (const field& f : fields)
    for (int32_t v : values) {
      obs_record r = test::make_rec("ab", "G12", 7, 3600, 1.5, -2.25, 3, 4);
      int32_t arc = 5;
      f.set(r, arc, v);
      char line[out_line_len + 1];
      format_output(line, r, "ab  ", 1.5, -2.25, arc);
      char want[32];
      // The width in %*d pads but never cuts, so n exceeds it exactly when the number does not
      // fit: 1000 in three columns gives n = 4, hence three asterisks.
      int n = std::snprintf(want, sizeof want, "%*d", f.width, v);
      std::string w = n > f.width ? std::string(static_cast<size_t>(f.width), '*') : std::string(want);
      EXPECT_EQ(std::string(line + f.col, static_cast<size_t>(f.width)), w) << "column " << f.col + 1 << ", " << v;
      EXPECT_EQ(line[out_line_len - 1], '\n');
    }
}

// Every bound of the fast layouts against the plain one (printf's, which
// rounds the exact binary value with ties to even, as the line does):
// values at each limit, one step inside it and one beyond.
TEST(Writer, BoundsOfTheFastLayouts) {
  auto plain_real = [](double v) {
    char b[64];
    int n = std::snprintf(b, sizeof b, "%14.4f", v);
    return n > 14 ? std::string(14, '*') : std::string(b, 14);
  };
  std::vector<double> reals;
  // The edges near 1e8 decide for negative values, whose sign takes a column, and those near 1e9
  // for positive ones.
  for (double edge : {9999999.99995, 10000000.0, 99999999.99995, 100000000.0, 999999999.99995, 1e9, 0.00005})
    for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2e9)})
      reals.push_back(v), reals.push_back(-v);
  for (double v : reals) EXPECT_EQ(real14(v), plain_real(v)) << std::setprecision(17) << v;

  auto plain_int = [](int w, int32_t v) {
    std::string s = std::to_string(v);
    return static_cast<int>(s.size()) > w ? std::string(static_cast<size_t>(w), '*')
                                          : std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
  };
  for (int w : {1, 2, 3, 4, 7, 8}) {
    int32_t top = 1;
    for (int i = 0; i < w; ++i) top *= 10;
    // For w = 3, top is 1000: 999 and -99 just fit, 1000 and -100 do not.
    for (int32_t v : {top - 1, top, top + 1, -(top / 10 - 1), -(top / 10), 9, 10, 99, 100, 101, 0, -1})
      EXPECT_EQ(int_w(w, v), plain_int(w, v)) << "width " << w << ", " << v;
  }
}
