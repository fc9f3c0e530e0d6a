// The run configuration: what the one command-line argument fixes for the
// whole run, read by every stage and written by none.
#pragma once

#include <cstdint>

#include "main/rules.h"

namespace vantry {

struct run_config {
  double interval = 0;  // s: nominal epoch interval, the gap limit
  int32_t ndeg = 2;     // degree of the window polynomial
  int32_t nwin = 8;     // window length in epochs
  double freq[9] = {};  // Hz: carrier frequency by band digit 1..8 (0 unused)
  // m: the prediction-residual limit of ordinary stations, which depends on
  // the interval alone and is therefore worked out once
  double dmax_xi_ordinary = 0;
  // the persistent rule: a pending geometry-free jump is also confirmed
  // when the epoch after it stays at the new level (off: the default rule alone)
  bool confirm_persistent = false;
};

}  // namespace vantry
