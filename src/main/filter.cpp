// The road of one record through every stage, and the filter as a library.
#include "main/filter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "detect/classify.h"
#include "detect/fit.h"
#include "detect/intake.h"
#include "detect/widelane.h"
#include "main/state.h"

namespace vantry {

// Pairs with new_state: the memory comes from calloc, so the destructor is run by hand and the
// block goes back through free; a plain delete would not match.
void filter_release::operator()(filter* f) const {
  f->~filter();
  std::free(f);
}

filter_ptr new_state() {
  static_assert(alignof(filter) <= alignof(std::max_align_t));
  void* p = std::calloc(1, sizeof(filter));
  return filter_ptr(p ? new (p) filter : nullptr);
}

// The fit table, the sinks, the given configuration and the stop reason are left as they were.
void init_state(vantry_state& s, const run_config& cfg) {
  s.cfg = cfg;
  s.day = day_origin{};
  s.last_epoch = epoch_columns{};
  clear_stations(s.st);
  clear_links(s.links);
}

filter_ptr make_filter(const filter_config& given, const filter_sinks& sinks) {
  filter_ptr f = new_state();
  if (!f) return f;
  run_config cfg;
  config_of_filter(given, cfg);
  init_state(*f, cfg);
  f->given = given;
  f->sinks = sinks;
  return f;
}

// The state's own cfg is passed back in, so init_state assigns it to itself and only the tables
// are emptied.
void reset_filter(filter& f) { init_state(f, f.cfg); }

const filter_config& config_of(const filter& f) { return f.given; }

const char* filter_stop_reason(const filter& f) { return f.stop; }

// One record: station and frequency pair, intake and breaks, then (with a
// full window) fit, classification and output, and last the wide-lane
// statistics and the history.
verdict screen(vantry_state& s, const obs_record& rec) {
  verdict v;
  int32_t ista = station_of_record(s.st, s.sinks, rec.sta, rec.iprn, rec.line);
  if (ista == 0) {  // refused: no place in the tables
    // Station 0 stands for both refusals, so the satellite number tells them apart: 41 is
    // refused_satellite, while 40 can only have failed for want of a station slot.
    v.kind = screenable_prn(rec.iprn) ? verdict_kind::refused_station : verdict_kind::refused_satellite;
    return v;
  }
  // System E is shifted by 40: satellite 5 takes slot 45 there and slot 5 in any other system.
  int32_t isat = frequency_slot(system_letter(rec.code), rec.iprn);
  const char* stanam = s.st.stanam[ista];
  epoch ep;
  if (!frequency_pair(s.st, s.cfg.freq, s.sinks, ista, isat, rec.code, rec.iprn, rec.line, ep.f1, ep.f2, s.stop,
                      sizeof s.stop)) {
    // The reason is already in s.stop; the cleared flag makes result_of report bad input, not an
    // output failure.
    s.stop_output = false;
    v.kind = verdict_kind::stopped;
    return v;
  }

  link_state& k = link_at(s.links, ista, rec.iprn);
  intake_outcome got = take_epoch(s.cfg, s.day, s.sinks, stanam, k, rec, ep, v.arc_start);
  // A dropped record returns here, before update_wide_lane, and carries the arc number the link
  // has now.
  if (got == intake_outcome::code_check || got == intake_outcome::repeat) {
    v.kind = got == intake_outcome::code_check ? verdict_kind::code_check : verdict_kind::repeat;
    v.arc = count_up(k.narc);
    return v;
  }

  v.kind = verdict_kind::warmup;
  if (got == intake_outcome::window) {
    // Must come before classify_epoch, which judges the epoch by the fit left in s.fit.
    predict_xion(s.fit, k, s.cfg.ndeg, s.cfg.nwin);
    judgement j = classify_epoch(s.sinks, s.last_epoch, k, rec, stanam, ep, s.fit, s.cfg.confirm_persistent);
    v.criteria = j.criteria;
    v.refuted_held = j.refuted;
    if (j.kind == judged::output_failed) {
      // errno still has to be that of the failed write, which is why line_to_output restores it
      // after its flush.
      if (errno == EINTR)  // a stop signal while the next stage did not read
        std::snprintf(s.stop, sizeof s.stop, "stopped while standard output was not read: line %ld not delivered",
                      rec.line);
      else
        std::snprintf(s.stop, sizeof s.stop, "cannot write standard output: %s", std::strerror(errno));
      s.stop_output = true;
      v.kind = verdict_kind::stopped;
      return v;
    }
    if (j.kind == judged::accepted) {
      v.kind = verdict_kind::accepted;
      v.l1 = j.lev1;
      v.l2 = j.lev2;
    } else {
      v.kind = j.kind == judged::held ? verdict_kind::held : verdict_kind::confirmed;
    }
  }

  // Copied first because update_wide_lane may change k.narc: the record is reported in the arc it
  // was judged in, and a difference afterwards means the arc restarts behind it.
  int32_t narc = k.narc;
  v.arc = count_up(narc);
  update_wide_lane(k, ep, s.cfg.nwin);
  v.restart_after = k.narc != narc;
  return v;
}

verdict screen_record(filter& f, const obs_record& rec) { return screen(f, rec); }

bool stopped_by_output(const filter& f) { return f.stop_output; }

// err is written only for a stopped record; in vantry's own loop stop_io ends as exit status 4 and
// stop_input as 3.
record_result result_of(const vantry_state& s, const verdict& v, char* err, size_t errcap) {
  if (v.kind != verdict_kind::stopped) return record_result::next;
  std::snprintf(err, errcap, "%s", s.stop);
  return s.stop_output ? record_result::stop_io : record_result::stop_input;
}

record_result process_record(vantry_state& s, const obs_record& rec, char* err, size_t errcap) {
  return result_of(s, screen(s, rec), err, errcap);
}

}  // namespace vantry
