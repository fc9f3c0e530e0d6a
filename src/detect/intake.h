// Epoch intake: combinations, epoch time, screening, arc breaks, levelling.
#pragma once

#include "detect/epoch.h"
#include "io/eventlog.h"
#include "io/record.h"
#include "links/link.h"
#include "main/config.h"

namespace vantry {

enum class intake_outcome { dropped, window, no_window };

// Nearest integer, halves away from zero; NaN gives 0 and values beyond the
// 32-bit range are held at its limits.
int32_t nearest_int(double q);

// The limits for a station name: relaxed for "gpsm" and "cham".
epoch_limits limits_for(const char* sta, double interval);

intake_outcome take_epoch(const run_config& cfg, day_origin& day, event_log& log,
                          const char* stanam, link_state& k, const obs_record& rec, epoch& ep);

}  // namespace vantry
