#include "in_flight.h"

namespace stage::judging {

uint8_t in_flight(flight_link& l, const vantry::verdict& v, long when, double interval, double mw, double gf,
                  file_judgment* file) {
  using vk = vantry::verdict_kind;
  // the filter saw a gap where the stream has every epoch: only its
  // dropping a record for its codes made it, and the phases ran on
  bool gap_of_a_drop = (v.arc_start & vantry::arc_gap) && interval > 0 && l.last_when > 0 &&
                       static_cast<double>(when - l.last_when) <= interval + 0.00001;
  l.last_when = when;
  judged j = judge(l.held, v, when, filter_window * interval, gap_of_a_drop);
  uint8_t out = send;
  file_judgment fj;
  fj.self = j.self;
  fj.waits_filter = j.held;
  fj.settles_filter = j.settled;
  fj.filter_as = j.settled_as;
  if (j.settled && (j.settled_as & flag_slip)) l.owed = true;  // at the epoch withheld
  if (j.held) {
    out |= withhold;
    l.held.waiting = true;  // until the link's next judged epoch settles it
    l.held.when = when;
  }
  if (j.self & flag_slip) out |= reset_lock;
  if (j.self & (no_phases | no_pair)) out |= drop_phases;
  if (j.self & (no_codes | no_pair)) out |= drop_codes;
  if (v.kind == vk::accepted || v.kind == vk::warmup || v.kind == vk::held || v.kind == vk::confirmed) {
    uint8_t start = v.arc_start;
    if (gap_of_a_drop) start &= static_cast<uint8_t>(~vantry::arc_gap);
    watched w = watch(l.watch, mw, gf, start);
    if (w.settled && (w.settled_as & flag_slip)) l.owed = true;
    if (w.suspect) out |= withhold;
    fj.waits_watch = w.suspect;
    fj.settles_watch = w.settled;
    fj.watch_as = w.settled_as;
  }
  if (file) *file = fj;
  if (out & withhold) return withhold;
  if (!(out & drop_phases) && l.owed) out |= reset_lock, l.owed = false;
  return out;
}

}  // namespace stage::judging
