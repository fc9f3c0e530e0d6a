// Jump classification of an epoch with a full window, and its output.
#pragma once

#include "detect/epoch.h"
#include "detect/fit.h"
#include "io/eventlog.h"
#include "io/record.h"
#include "io/writer.h"
#include "links/link.h"

namespace vantry {

// The four criteria of the jump test.
bool shows_jump(const fit_work& w, const link_state& k, const epoch& ep);

// Hold a new jump as pending, confirm a pending one (restarting the arc), or
// write the epoch levelled to standard output.  False when the output record
// could not be written.
bool classify_epoch(event_log& log, record_output& out, link_state& k, const obs_record& rec,
                    const char* stanam, const epoch& ep, const fit_work& w, bool persistent = false);

// Push what has been written on to the next program: standard output, then
// standard error.
void f77flush();

}  // namespace vantry
