// Epoch intake: combinations, epoch time, screening, arc breaks, levelling.
#pragma once

#include "detect/epoch.h"
#include "io/record.h"
#include "io/sinks.h"
#include "links/link.h"
#include "links/run_config.h"

namespace vantry {

enum class intake_outcome { code_check, repeat, window, no_window };

// Nearest integer, halves away from zero; NaN gives 0 and values beyond the
// 32-bit range are held at its limits.
int32_t nearest_int(double q);

// The prediction-residual limit of ordinary stations for an interval:
// 0.08 m (single precision) / (1 + exp(-interval / 30)), from half of it at
// 0 s towards all of it for long intervals.
double ordinary_residual_limit(double interval);

// The limits for a station name: relaxed for "gpsm" and "cham", else the
// ordinary ones with the residual limit of the run's interval.
epoch_limits limits_for(const char* sta, double dmax_xi_ordinary);

// Screen a record and count it into its link's arc.  arc_start receives
// the arc_cause bits when an arc starts at this record, 0 otherwise.
intake_outcome take_epoch(const run_config& cfg, day_origin& day, const filter_sinks& out, const char* stanam,
                          link_state& k, const obs_record& rec, epoch& ep, uint8_t& arc_start);

}  // namespace vantry
