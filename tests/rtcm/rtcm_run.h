// vantry-rtcm run whole in the tests, on hand-made or real RTCM 3.
#pragma once

#include "support/harness.h"

namespace vantry::test {

inline run_result rtcm_run(const std::vector<std::string>& args, const std::string& input, const std::string& dir) {
  return run_program(VANTRY_RTCM_BIN, args, input, dir);
}

}  // namespace vantry::test
