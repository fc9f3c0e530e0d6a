// The fast paths of the per-record road give what their general references
// give, bit for bit; bench/properties runs the same checks over many
// millions of cases.
#include <gtest/gtest.h>

#include "properties.h"

using namespace vantry::test;

namespace {

struct property_case {
  const char* name;
  property_failure (*run)();
};

const property_case cases[] = {
    // 200 000 lines of every layout
    {"ReaderOnePassAgainstTheGeneralReader", [] { return check_reader(1, 5000); }},
    // lines of the usual shape: the start taken over from the line before,
    // the pseudoranges' columns kept as read
    {"ReaderOnUsualLinesAgainstTheGeneralReader", [] { return check_reader(5, 2000, 100, true); }},
    // every layout (bench's, columns, tabs, commas, mixed) and number shape
    {"ReaderInEveryLayoutAgainstTheGeneralReader", [] { return check_reader_layouts(9, 5000); }},
    {"WriterAgainstTheStandardConverter", [] { return check_writer(2, 200000); }},
    {"ShortestTextAgainstToChars", [] { return check_shortest(10, 200000); }},
    {"LinesOfOneEpochAgainstEachLaidOutAlone", [] { return check_lines(8, 100000); }},
    {"LogDigitsAgainstTheStandardConverter", [] { return check_seventeen(6, 200000); }},
    {"LongDecimalsAgainstTheStandardConverter", [] { return check_quotient(7, 200000); }},
    {"NearestIntegerAgainstRound", [] { return check_nearest(3, 200000); }},
    {"WindowFitThroughTheTableAgainstTheGeneralLoops", [] { return check_fit(4, 100000); }},
};

class FastPaths : public testing::TestWithParam<property_case> {};

TEST_P(FastPaths, AgreeWithTheirReference) {
  property_failure f = GetParam().run();
  EXPECT_EQ(f.count, 0) << f.first;
}

INSTANTIATE_TEST_SUITE_P(Each, FastPaths, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<property_case>& i) { return std::string(i.param.name); });

}  // namespace
