#include <gtest/gtest.h>

#include "support/harness.h"

using namespace vantry::test;

// The whole filter on a small stream of several stations and both systems,
// with slips, an outlier, a gap, a tag change, a repeat and a bad code.
TEST(Golden, HandCheckedRun) {
  std::string g = std::string(VANTRY_SOURCE_DIR) + "/tests/e2e/golden/";
  std::string dir = temp_dir();
  run_result r = run_binary({"30"}, read_file(g + "input.obs"), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file(g + "expected.out"));
  EXPECT_EQ(read_file(dir + "/vantry.log"), read_file(g + "expected.log"));
  for (auto& l : lines_of(r.out)) EXPECT_EQ(l.size(), 109u);
}
