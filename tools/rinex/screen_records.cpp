/*
 * Turns the verdict on one record into treatment bits of its satellite in the queued epoch; the
 * bits are applied when the epoch is written. With vantry's output alone the treatment is final at
 * once. Otherwise a held record or a wide-lane suspect leaves it open: the epoch's waiting count
 * goes up here and comes down in settle(), when a later record of the link decides or the wait is
 * given up. The epoch must already be in p.queue, where settle() finds it by number.
 */
#include <cstring>

#include "main/rules.h"
#include "screen_pass.h"

namespace rinex::screening {

namespace {

// The wide lane through the arc's first epochs (see warmup_watch).
void watch_record(screen_pass& p, queued& q, int i, link_ref l, const vantry::verdict& v, long when,
                  const stage::sat_record& rec) {
  using vk = vantry::verdict_kind;
  if (v.kind != vk::accepted && v.kind != vk::warmup && v.kind != vk::held && v.kind != vk::confirmed) return;
  const stage::system_choice& sc = p.conv.opt.systems[static_cast<size_t>(rec.sys)];
  double f1 = stage::first_frequency(sc), f2 = stage::second_frequency(sc);
  double mw = vantry::melbourne_wubbena(rec.l1, rec.l2, rec.p1, rec.p2, f1, f2);
  warmup_watch& w = p.watches[l.group][l.prn];
  // Copied before watch() gets w, since settle() needs the place of the earlier suspect, whatever
  // the call leaves there.
  long epoch = w.epoch;
  int sat = w.sat;
  watched r = watch(w, mw, rec.l1 - rec.l2, v.arc_start);
  if (r.settled) {
    settle(p, epoch, sat, r.settled_as);
    forget(p.suspects, l);
    ++p.n.watched;
  }
  if (r.suspect) {
    w.epoch = q.number, w.sat = i, w.when = when;
    // The count is of reasons to wait, not satellites: one both held and suspect adds two, and
    // each is settled by itself.
    ++q.waiting;
    p.suspects.push_back(l);
  }
}

}  // namespace

// The treatment of one record by its verdict.
void take_verdict(screen_pass& p, queued& q, int i, link_ref l, const vantry::verdict& v, long when,
                  const stage::sat_record& rec) {
  screen_counts& n = p.n;
  ++n.records;
  n.accepted += v.kind == vantry::verdict_kind::accepted;
  n.warmup += v.kind == vantry::verdict_kind::warmup;
  n.code_check += v.kind == vantry::verdict_kind::code_check;
  if (v.kind == vantry::verdict_kind::accepted && p.o.levelled) {
    const stage::system_choice& sc = p.conv.opt.systems[static_cast<size_t>(p.conv.chosen[q.e->sat[i].sys])];
    // Metres divided by the wavelength: 20 000 000 m at 1575.42 MHz become about 105.1 million
    // cycles.
    q.e->sat[i].val[q.slots[i][0]] = v.l1 * stage::first_frequency(sc) / stage::c_light;
    q.e->sat[i].val[q.slots[i][2]] = v.l2 * stage::second_frequency(sc) / stage::c_light;
  }
  bool& seen = p.seen[l.group][l.prn];
  if (!p.o.one_pass && !p.files.with_log) {
    // vantry's output alone: an accepted record keeps its observations,
    // flagged at the first epoch of each of vantry's arcs; any other loses
    // the pair vantry never vouched for
    int& arc = p.last_arc[l.group][l.prn];
    long& last = p.last_when[l.group][l.prn];
    bool accepted = v.kind == vantry::verdict_kind::accepted, repeat = last == when && when != 0;
    last = when;
    // Accepted records of arcs 3, 3, 4 get flag_slip, keep, flag_slip; a rejected one between them
    // leaves arc unchanged.
    q.treat[i] = accepted ? (!seen || arc != v.arc ? flag_slip : keep) : no_pair;
    if (accepted) arc = v.arc, seen = true;
    if (!accepted)
      ++(vantry::fails_code_check(rec.p1, rec.p2) ? n.taken_code : repeat ? n.taken_repeat : n.taken_other);
    return;
  }
  seen = true;
  held_epoch& h = p.held[l.group][l.prn];
  held_epoch before = h;
  long& last = p.last_when[l.group][l.prn];
  // The filter reports a gap although the file has none. At an interval of 30 s, a last record 30
  // s ago gives true, one 60 s ago is a real gap.
  bool gap_of_a_drop = (v.arc_start & vantry::arc_gap) && p.interval > 0 && last > 0 &&
                       static_cast<double>(when - last) <= p.interval + 0.00001;
  last = when;
  judged j = judge(h, v, when, filter_window * p.interval, gap_of_a_drop);
  q.treat[i] = j.self;
  if (j.settled) {
    settle(p, before.epoch, before.sat, j.settled_as);
    forget(p.waiting, l);
    n.unsettled += j.unjudged;
  }
  if (j.held) {
    ++n.held;
    h.waiting = true;
    h.epoch = q.number;
    h.sat = i;
    h.when = when;
    ++q.waiting;
    p.waiting.push_back(l);
  }
  vantry::verdict watched_v = v;
  // Cleared in a copy, so that such a gap does not start the watch's arc anew.
  if (gap_of_a_drop) watched_v.arc_start &= static_cast<uint8_t>(~vantry::arc_gap);
  watch_record(p, q, i, l, watched_v, when, rec);
}

}  // namespace rinex::screening
