// What a screened observation file does with the filter's verdict on each
// satellite's record: it removes only what was judged bad and marks only
// where the phases may have slipped.  An arc's warm-up, which nothing
// judged, passes unchanged; a phase outlier loses the epoch's screened
// phases; a code that failed the code check, or that threw the wide lane
// far off, loses the screened codes; a confirmed jump, a time gap or a
// change of the upstream tag sets the loss-of-lock flag at that epoch.  A
// held epoch waits for the link's record that settles it.
#pragma once

#include <cstdint>

#include "main/filter.h"

namespace stage::judging {

// What is done to a satellite's screened signals at one epoch (bits).
enum treatment : uint8_t {
  keep = 0,
  flag_slip = 1,  // LLI bit 0 on both screened phases: they may have slipped here
  no_phases = 2,  // the screened phases taken out: an outlier
  no_codes = 4,   // the screened codes taken out (and the receiver's channel numbers with them)
  no_pair = 8,    // phases and codes taken out: a record the filter did not vouch for
};

// A link's held epoch, waiting for the record that settles it.
struct held_epoch {
  bool waiting = false;
  long epoch = 0;  // the waiting epoch's number in the pass
  int sat = 0;     // the satellite's index in it
  long when = 0;   // s: its time
  uint8_t criteria = 0;
  bool restart_after = false;
  // A phase outlier stays in the filter's window of past epochs after it
  // was refuted, and bends the fits of the epochs that follow it there:
  // jumps it makes them show are not the phases'.  A jump held in that
  // shadow changes nothing in the file; the processor's own tests and the
  // wide lane's watch still see a slip there.
  long shadow_until = -1;            // s: the last epoch whose window holds the link's last phase outlier
  bool shadowed = false;             // the held epoch lies in it
  bool confirmed_in_shadow = false;  // the link's last confirmation did
};

// The record's own treatment; held when it waits itself (the caller then
// fills in where), and settled when it settles the link's held epoch with
// the treatment `settled_as`.
struct judged {
  uint8_t self = keep;
  bool held = false;
  bool settled = false;
  bool unjudged = false;  // settled without a verdict on it: the arc restarted first
  uint8_t settled_as = keep;
};

constexpr int filter_window = 8;  // epochs in the filter's window of past epochs

// when: the record's time (s); window: the span of the filter's window of
// past epochs (s), for the shadow of an outlier; gap_of_a_drop: the file
// has the link's epochs through the time gap the filter saw, which only
// its dropping records for their codes made (no slip of the phases, then).
judged judge(held_epoch& h, const vantry::verdict& v, long when, double window, bool gap_of_a_drop = false);

// A held epoch that no record settled (the link broke first, or the file
// ended): a jump the geometry-free phase saw may be a slip, and is flagged;
// one that only the wide lane saw and that restarted the arc is a code's.
uint8_t unsettled(const held_epoch& h);

// The wide lane watched through every arc.  The filter judges an arc's
// first epochs by nothing (they fill its window), and its wide-lane tests
// let a jump of two wide-lane cycles pass in an arc of ordinary scatter:
// so a slip of 9 and 7 cycles, which leaves the geometry-free phase as it
// was and which processors therefore never see, would reach them unmarked.
// The Melbourne-Wübbena combination is followed against the arc's mean: an
// epoch that leaves it by more than the limit (1.2 m, or four times the
// arc's own scatter once it has ten epochs) is held; the link's next epoch
// at the same new level makes it a slip (flagged), one back at the old
// level an outlier (of the phases when the geometry-free phase left its
// line with it, else of the codes).
constexpr double watch_limit = 1.2;      // m: 1.4 wide-lane cycles
constexpr double watch_sigmas = 4;       // the limit in the arc's own scatter
constexpr int watch_settled = 10;        // epochs before the arc's scatter counts
constexpr double watch_gf_limit = 0.05;  // m: a phase outlier's geometry-free excursion
constexpr double watch_outlier = 2;      // limits off: a code outlier, not scatter

struct warmup_watch {
  int n = 0;
  double mean = 0, m2 = 0;  // m, m^2: the wide lane since the arc began, or since its last slip
  double gf_last = 0;       // m: the geometry-free phase of the link's last epoch
  bool suspect = false;     // an epoch that left the mean waits
  long epoch = 0;           // its number in the pass,
  int sat = 0;              // its satellite's index,
  long when = 0;            // s: its time,
  double mw = 0, gf = 0, gf_before = 0, mean_before = 0, limit = 0;  // and its values
};

struct watched {
  bool settled = false;
  uint8_t settled_as = keep;
  bool suspect = false;  // this epoch waits itself (the caller fills in where)
};

// One record of the link that the filter did not drop: mw and gf its
// combinations (m), arc_start its arc's causes.
watched watch(warmup_watch& w, double mw, double gf, uint8_t arc_start);

}  // namespace stage::judging
