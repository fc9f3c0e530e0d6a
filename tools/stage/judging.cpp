#include "judging.h"

#include <algorithm>
#include <cmath>

namespace stage::judging {

namespace {

// An arc that began here because the phases may have slipped: a time gap,
// a step of the geometry-free phase, a new upstream tag; or after a
// confirmed jump, where the new arc's first epoch is compared with none
// before it; not the link's first observation, and not a restart the wide
// lane (the codes) caused.
bool may_have_slipped(uint8_t arc_start) {
  if (arc_start & vantry::arc_first) return false;
  return (arc_start & (vantry::arc_gap | vantry::arc_step | vantry::arc_tag | vantry::arc_confirmed)) != 0;
}

// A held epoch refuted by the next: an outlier, of the phases when the
// geometry-free residual showed it, else of the codes (the wide lane alone).
uint8_t outlier(const held_epoch& h) { return (h.criteria & vantry::jump_residual) ? no_phases : no_codes; }

}  // namespace

uint8_t unsettled(const held_epoch& h) {
  return h.restart_after && !(h.criteria & vantry::jump_residual) ? no_codes : flag_slip;
}

judged judge(held_epoch& h, const vantry::verdict& v, long when, double window, bool gap_of_a_drop) {
  judged j;
  bool shadow = h.shadowed;
  uint8_t slip_start = v.arc_start;
  if (gap_of_a_drop) slip_start &= static_cast<uint8_t>(~vantry::arc_gap);
  switch (v.kind) {
    case vantry::verdict_kind::accepted:
      j.self = may_have_slipped(slip_start) ? flag_slip : keep;
      if (h.waiting && v.refuted_held) {
        j.settled = true, j.settled_as = shadow ? uint8_t{keep} : outlier(h);
        if (!shadow && (h.criteria & vantry::jump_residual))
          h.shadow_until = h.when + static_cast<long>(std::ceil(window));
      }
      break;
    case vantry::verdict_kind::warmup: {
      uint8_t start = slip_start;
      if (h.confirmed_in_shadow) start &= static_cast<uint8_t>(~vantry::arc_confirmed);
      // (a wide-lane restart after an arc's first epoch says nothing of its
      // codes: a held epoch's wide lane stands as the arc's mean until the
      // hold is settled, and restarts the arc again and again; the wide
      // lane's watch judges these epochs' codes)
      j.self = may_have_slipped(start) ? flag_slip : keep;
      // an arc that restarts before the held epoch was judged leaves it unsettled
      if (h.waiting && v.arc_start) j.settled = j.unjudged = true, j.settled_as = shadow ? uint8_t{keep} : unsettled(h);
      break;
    }
    case vantry::verdict_kind::held:
      if (h.waiting) j.settled = j.unjudged = true, j.settled_as = shadow ? uint8_t{keep} : unsettled(h);
      j.held = true;
      h.criteria = v.criteria;
      h.restart_after = v.restart_after;
      h.shadowed = when <= h.shadow_until && v.criteria == vantry::jump_residual;
      break;
    case vantry::verdict_kind::confirmed:
      // the jump was real, at the held epoch; this epoch lies at the new
      // level unless the residual test saw it leave the step as well
      if (h.waiting) j.settled = true, j.settled_as = shadow ? keep : flag_slip;
      j.self = !shadow && (v.criteria & vantry::jump_residual) ? flag_slip : keep;
      break;
    case vantry::verdict_kind::code_check:
      j.self = no_codes;
      break;
    default:  // a repeated epoch, a refused record: nothing judged
      break;
  }
  if (v.kind == vantry::verdict_kind::confirmed) h.confirmed_in_shadow = h.waiting && shadow;
  if (v.kind == vantry::verdict_kind::warmup && v.arc_start) h.confirmed_in_shadow = false;
  if (j.settled) h.waiting = false;
  return j;
}

namespace {

void add(warmup_watch& w, double mw) {
  if (!std::isfinite(mw)) return;
  ++w.n;
  double d = mw - w.mean;
  w.mean += d / w.n;
  w.m2 += d * (mw - w.mean);
}

void restart(warmup_watch& w) { w.n = 0, w.mean = 0, w.m2 = 0; }

}  // namespace

watched watch(warmup_watch& w, double mw, double gf, uint8_t arc_start) {
  watched r;
  if (w.suspect) {
    r.settled = true;
    w.suspect = false;
    bool away = std::fabs(mw - w.mean_before) > w.limit;
    bool with_it = std::fabs(mw - w.mw) <= w.limit;
    if (away && with_it) {
      r.settled_as = flag_slip;  // a new level from the held epoch on
      restart(w);
      add(w, w.mw);
    } else if (!away) {
      // back at the old level: the held epoch was an outlier, or the scatter
      // of an arc's first epochs about a mean of few (then it passes)
      double line = (w.gf_before + gf) / 2;
      bool phases = w.n > 0 && std::fabs(w.gf - line) > watch_gf_limit;
      bool far = std::fabs(w.mw - w.mean_before) > watch_outlier * w.limit;
      r.settled_as = phases ? no_phases : far ? no_codes : keep;
    } else {
      r.settled_as = flag_slip;  // neither: the phases may have slipped twice
      restart(w);
    }
  }
  // a new arc where the phases may have moved; not a restart the wide
  // lane made, which is what the watch follows through
  if (arc_start & ~vantry::arc_wide_lane) restart(w);
  double limit = watch_limit;
  if (w.n >= watch_settled) limit = std::max(limit, watch_sigmas * std::sqrt(w.m2 / (w.n - 1)));
  if (w.n > 0 && std::fabs(mw - w.mean) > limit) {
    r.suspect = true;
    w.suspect = true;
    w.mw = mw, w.gf = gf, w.gf_before = w.gf_last, w.mean_before = w.mean, w.limit = limit;
  } else {
    add(w, mw);
  }
  w.gf_last = gf;
  return r;
}

}  // namespace stage::judging
