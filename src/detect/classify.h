// Jump classification of an epoch with a full window, and its output.
#pragma once

#include "detect/epoch.h"
#include "detect/fit.h"
#include "io/record.h"
#include "io/sinks.h"
#include "io/writer.h"
#include "links/link.h"

namespace vantry {

// The four criteria of the jump test, as jump_criterion bits (0: no jump).
uint8_t jump_criteria(const fit_work& w, const link_state& k, const epoch& ep);
inline bool shows_jump(const fit_work& w, const link_state& k, const epoch& ep) { return jump_criteria(w, k, ep) != 0; }

// What classification made of an epoch.
enum class judged : uint8_t { accepted, held, confirmed, output_failed };

// The accepted line's values and what they refuted.
struct judgement {
  judged kind = judged::accepted;
  uint8_t criteria = 0;  // jump_criterion bits of a held or confirmed epoch
  bool refuted = false;  // a held jump was refuted by this epoch
  double lev1 = 0, lev2 = 0;
  int32_t arcno = 0;
};

// Hold a new jump as pending, confirm a pending one (restarting the arc), or
// lay the epoch out levelled and hand the line to the sinks (the epoch's
// columns from memo when the line before had the same epoch).
judgement classify_epoch(const filter_sinks& out, epoch_columns& memo, link_state& k, const obs_record& rec,
                         const char* stanam, const epoch& ep, const fit_work& w, bool persistent = false);

// Push what has been written on to the next program: standard output, then
// standard error.
void f77flush();

}  // namespace vantry
