// vantry-rtcm run whole in the tests, on hand-made or real RTCM 3.
#pragma once

#include "support/harness.h"

namespace vantry::test {

// the real recordings (in the data folder's rtcm/)
inline const char* const recordings[] = {"javad.rtcm",
                                         "leica.rtcm",
                                         "missing-gps.rtcm",
                                         "msm7.rtcm",
                                         "piksi-2Hz.rtcm3",
                                         "sept.rtcm",
                                         "switch-legacy-msm-legacy-msm.rtcm",
                                         "trimble.rtcm",
                                         "week-rollover-STR17.rtcm3"};

inline run_result rtcm_run(const std::vector<std::string>& args, const std::string& input, const std::string& dir) {
  return run_program(VANTRY_RTCM_BIN, args, input, dir);
}

}  // namespace vantry::test
