// What a stream screened in flight does with the filter's verdict on each
// record: the treatments of a screened file (judging.h), except that
// nothing waits.  A receiving end has no use for late data, so an epoch the
// filter or the wide lane's watch holds is not sent at all; when the
// epoch that settles it shows the phases slipped there, the slip is told
// at the link's next epoch that is sent with its phases.
#pragma once

#include <cstdint>

#include "judging.h"
#include "main/filter.h"

namespace stage::judging {

// What becomes of a record's signals (bits).
enum flight : uint8_t {
  send = 0,
  withhold = 1,     // nothing of the record's signals is sent
  drop_phases = 2,  // its phases are sent as invalid
  drop_codes = 4,   // its codes are sent as invalid
  reset_lock = 8,   // its phases may have slipped: their lock time starts again here
};

// A link's state in flight.
struct flight_link {
  held_epoch held;
  warmup_watch watch;
  long last_when = 0;  // s: the link's last record's time
  bool owed = false;   // a slip on a withheld epoch, still to be told
};

// The same record as a file that can wait treats it (judging.h): its own
// treatment, whether it waits for the filter's or the watch's next epoch of
// the link, and how it settles the link's epochs that wait.
struct file_judgment {
  uint8_t self = keep;
  bool waits_filter = false, waits_watch = false;
  bool settles_filter = false, settles_watch = false;
  uint8_t filter_as = keep, watch_as = keep;
};

// One record: when its time (s), interval the filter's (s), mw and gf its
// Melbourne-Wübbena and geometry-free combinations (m); file, when given,
// receives the judgment of a file written from the same stream.
uint8_t in_flight(flight_link& l, const vantry::verdict& v, long when, double interval, double mw, double gf,
                  file_judgment* file = nullptr);

}  // namespace stage::judging
