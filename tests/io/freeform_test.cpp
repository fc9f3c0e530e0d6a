/*
 * Checks how text becomes numbers: tables of accepted and refused spellings for integers and
 * reals, the same for the command-line argument with the settings it leads to, and a random
 * comparison of real parsing with the standard converter. The parsers take a length and must use
 * the whole text, while the argument has looser rules about what may follow its number.
 */
#include "io/freeform.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "main/config.h"

using namespace vantry;

// A value outside 32 bits is refused, not wrapped or clamped: 2147483647 passes and 2147483648
// does not.
TEST(FreeForm, Integers) {
  struct {
    const char* text;
    bool ok;
    int32_t v;
  } cases[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"+5", true, 5},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"3.0", false, 0},
      {"1e3", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"5a", false, 0},
      {"0x10", false, 0},
  };
  for (auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(parse_int(c.text, strlen(c.text), v), c.ok) << c.text;
    // The value listed for a refused text is only a filler, so it is not compared.
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
}

// Unlike integers, reals out of range are accepted: 1e400 becomes infinity and 1e-400 zero. The
// exponent letter may be e or d in either case.
TEST(FreeForm, Reals) {
  struct {
    const char* text;
    double v;
  } good[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"5.25", 5.25},
      {"-5.25", -5.25},
      {"+.5", 0.5},
      {"1E3", 1000.0},
      {"1e3", 1000.0},
      {"1d3", 1000.0},
      {"1D-3", 0.001},
      {"2.5e+2", 250.0},
      {"0.1", 0.1},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0.0},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {"+INF", INFINITY},
  };
  for (auto& c : good) {
    double v = 0;
    ASSERT_TRUE(parse_real(c.text, strlen(c.text), v)) << c.text;
    EXPECT_EQ(v, c.v) << c.text;
  }
  // NaN equals nothing, not even itself, so it cannot go through the table's comparison.
  double v = 0;
  ASSERT_TRUE(parse_real("NaN", 3, v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(parse_real("-nan", 4, v));
  EXPECT_TRUE(std::isnan(v));
  const char* bad[] = {"",    "5x",    "5.3.1", "abc",  ".",   "-",  "e3",    "1e",
                       "1e+", "1.0+3", "infin", "nana", "1,5", "5 ", "0x1p3", "1q3"};
  for (const char* b : bad) EXPECT_FALSE(parse_real(b, strlen(b), v)) << "'" << b << "'";
}

// Only the first four characters count: 86400 is read as 8640, and -10.5 as "-10.", which is not
// below -10 and so keeps 2 and 8, while -11 gives 1 and 4. A comma, blank or slash ends the
// number, but one with no number before it is refused.
TEST(Config, ArgumentTakenAsFourCharacters) {
  struct {
    const char* arg;
    bool ok;
    double interval;
    int ndeg, nwin;
  } cases[] = {
      {"30", true, 30, 2, 8},      {"-10.5", true, -10, 2, 8},      {"-10", true, -10, 2, 8},  {"-11", true, -11, 1, 4},
      {"86400", true, 8640, 2, 8}, {"1e3", true, 1000, 2, 8},       {"5,x", true, 5, 2, 8},    {"5 x", true, 5, 2, 8},
      {" 5", true, 5, 2, 8},       {"5/", true, 5, 2, 8},           {"5x", false, 0, 0, 0},    {"abc", false, 0, 0, 0},
      {"", false, 0, 0, 0},        {"    ", false, 0, 0, 0},        {",5", false, 0, 0, 0},    {" /5", false, 0, 0, 0},
      {"--help", false, 0, 0, 0},  {"-inf", true, -INFINITY, 1, 4}, {nullptr, false, 0, 0, 0},
  };
  for (auto& c : cases) {
    run_config cfg;
    EXPECT_EQ(read_config(c.arg, cfg), c.ok) << (c.arg ? c.arg : "(missing)");
    if (!c.ok) continue;
    EXPECT_EQ(cfg.interval, c.interval) << c.arg;
    EXPECT_EQ(cfg.ndeg, c.ndeg) << c.arg;
    EXPECT_EQ(cfg.nwin, c.nwin) << c.arg;
    EXPECT_EQ(cfg.freq[1], 1575420000.0);
    EXPECT_EQ(cfg.freq[8], 1191795000.0);
  }
  run_config cfg;
  ASSERT_TRUE(read_config("nan", cfg));
  EXPECT_TRUE(std::isnan(cfg.interval));
  EXPECT_EQ(cfg.nwin, 8);  // NaN keeps the parabola
}

// The fast decimal path must give the same double as the general converter.
TEST(FreeForm, RealsConvertLikeTheGeneralConverter) {
  std::mt19937_64 g(7);
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    // The top 53 bits make an exact fraction in [0, 1), scaled by a power of two from -40 to 39.
    // The value stays below 2^39, so sign, 12 digits, point and 24 decimals need at most 38
    // characters of the buffer.
    double v = std::ldexp(static_cast<double>(g() >> 11) * 0x1.0p-53, static_cast<int>(g() % 80) - 40);
    int decimals = static_cast<int>(g() % 25);
    int n = snprintf(text, sizeof text, "%s%.*f", (g() & 1) ? "-" : "", decimals, v);
    double want = 0, got = 0;
    std::from_chars(text, text + n, want);
    ASSERT_TRUE(parse_real(text, n, got)) << text;
    // Comparing bytes also tells -0.0 from 0.0, which == would not; a tiny negative value printed
    // without decimals gives "-0".
    ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << text;
  }
}
