// Wide-lane statistics of a link and the move of its history.
#pragma once

#include "detect/epoch.h"
#include "links/link.h"

namespace vantry {

// Possibly restart the arc silently on a very large wide-lane jump, update
// the running statistics unless a jump is pending, and advance the history.
void update_wide_lane(link_state& k, const epoch& ep, int32_t nwin);

}  // namespace vantry
