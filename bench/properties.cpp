// The property checks of the fast paths, over many millions of cases (the
// test suite runs them briefly):  properties [millions]
#include "properties.h"

#include <cstdio>
#include <cstdlib>

// Runs each property check in turn while the table below is initialised, top to bottom, then
// prints one line per check, so nothing is printed until the last check has returned.
int main(int argc, char** argv) {
  // Each row scales this itself: 10 asks the first reader check for 250000 and the writer for
  // 10000000. Text that is no number gives 0.
  long m = argc > 1 ? std::atol(argv[1]) : 10;  // millions of cases of each kind
  using namespace vantry::test;
  struct {
    const char* name;
    property_failure f;
  } runs[] = {
      {"reader, one pass against the general reader (lines)", check_reader(101, m * 25000, 40)},
      {"reader, one pass against the general reader (usual lines)", check_reader(105, m * 10000, 100, true)},
      {"reader, one pass against the general reader (every layout)", check_reader_layouts(108, m * 20000)},
      {"writer, reals and integers against the standard converter", check_writer(102, m * 1000000)},
      {"nearest integer against round()", check_nearest(103, m * 1000000)},
      {"shortest text of a double against std::to_chars", check_shortest(109, m * 1000000)},
      {"decimals beyond 53 bits against the standard converter", check_quotient(107, m * 1000000)},
      {"log's seventeen digits against the standard converter", check_seventeen(106, m * 1000000)},
      {"shaped window sums against the general loops", check_fit(104, m * 1000000)},
  };
  int bad = 0;
  for (auto& r : runs) {
    std::printf("%-62s %ld failures%s%s\n", r.name, r.f.count, r.f.count ? ": " : "", r.f.first.c_str());
    // Adds one per failing check, however many cases failed in it.
    bad += r.f.count != 0;
  }
  // Zero only when every check passed; at most nine, so it fits an exit status.
  return bad;
}
