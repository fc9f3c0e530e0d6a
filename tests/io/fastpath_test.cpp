// The fast paths of the per-record road give what their general references
// give, bit for bit; bench/properties runs the same checks over many
// millions of cases.
#include <gtest/gtest.h>

#include "support/properties.h"

using namespace vantry::test;

TEST(FastPaths, ReaderOnePassAgainstTheGeneralReader) {
  property_failure f = check_reader(1, 5000);  // 200 000 lines of every layout
  EXPECT_EQ(f.count, 0) << f.first;
  // lines of the usual shape: the start taken over from the line before,
  // the pseudoranges' columns kept as read
  f = check_reader(5, 2000, 100, true);
  EXPECT_EQ(f.count, 0) << f.first;
}

TEST(FastPaths, WriterAgainstTheStandardConverter) {
  property_failure f = check_writer(2, 200000);
  EXPECT_EQ(f.count, 0) << f.first;
}

TEST(FastPaths, NearestIntegerAgainstRound) {
  property_failure f = check_nearest(3, 200000);
  EXPECT_EQ(f.count, 0) << f.first;
}

TEST(FastPaths, WindowFitThroughTheTableAgainstTheGeneralLoops) {
  property_failure f = check_fit(4, 100000);
  EXPECT_EQ(f.count, 0) << f.first;
}
