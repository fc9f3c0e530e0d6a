// The RINEX reader's own reading of an observation field against the
// general reader of reals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "main/filter.h"
#include "rinex.h"

// The usual F14.3 observation read in place gives what the general reader
// of reals gives, bit for bit, and leaves every other text to it: fields of
// every width of digits, both signs, leading zeros, blanks, and near misses.
TEST(Rinex, UsualObservationFieldsAsTheGeneralReaderReadsThem) {
  std::mt19937_64 g(12);
  long fast = 0;
  for (int i = 0; i < 200000; ++i) {
    char f[32];
    double mag = std::pow(10.0, static_cast<double>(g() % 10));
    double v = static_cast<double>(g() >> 11) * 0x1.0p-53 * mag * ((g() & 3) == 0 ? -1 : 1);
    std::snprintf(f, sizeof f, "%14.3f", v);
    std::string t(f);
    switch (g() % 8) {
      case 0:
        t[g() % 14] = " -+.x0"[g() % 6];  // a near miss
        break;
      case 1:
        for (char& c : t)
          if (c == ' ') c = '0';  // leading zeros
        break;
      default:
        break;
    }
    if (t.size() != 14) continue;
    double got = 0, want = 0;
    bool is_usual = rinex::usual_observation(t.data(), got);
    std::string trimmed = t.substr(t.find_first_not_of(' ') == std::string::npos ? 14 : t.find_first_not_of(' '));
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    bool general = vantry::read_real_field(trimmed.data(), trimmed.size(), want);
    if (!is_usual) continue;
    ++fast;
    ASSERT_TRUE(general) << "'" << t << "'";
    ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << "'" << t << "': " << got << " against " << want;
  }
  EXPECT_GT(fast, 150000);
}
