#include "stream.h"

#include <cmath>
#include <cstring>

#include "epochs.h"
#include "gpstime.h"

namespace rtcm {

namespace {

constexpr double c_light = 299792458.0;
constexpr int64_t bds_offset_ms = 14000;  // BeiDou time runs 14 s behind GPS time

int chosen_index(const stream_state& s, char sys) {
  for (size_t i = 0; i < s.opt.systems.size(); ++i)
    if (s.opt.systems[i].letter == sys) return static_cast<int>(i);
  return -1;
}

void clear_epoch(stream_state& s) {
  s.open = false;
  s.nentry = 0;
  for (auto& row : s.head)
    for (int& h : row) h = -1;
}

// Legacy 1004 sends phase minus code, reset by 1500 cycles whenever it would
// grow beyond that: put back the whole 1500-cycle steps, so the phase runs on.
void undo_rollover(stream_state& s, obs_message& m) {
  for (int k = 0; k < m.ncell; ++k) {
    cell& c = m.cells[k];
    if (!c.cp_ok || c.sat < 1 || c.sat > max_sat) continue;
    int band = c.code[0] == '1' ? 0 : 1;
    double lambda = c_light / (band == 0 ? 1575420000.0 : 1227600000.0);
    // the code of the cell's own band, for L2 the L1 code the field refers to
    double p1 = m.cells[band == 0 ? k : k - 1].pr;
    double diff = (c.cp - p1) / lambda;  // cycles
    if (s.legacy_known[c.sat][band]) {
      double steps = std::nearbyint((s.legacy_diff[c.sat][band] - diff) / 1500.0);
      diff += steps * 1500.0;
    }
    s.legacy_diff[c.sat][band] = diff;
    s.legacy_known[c.sat][band] = true;
    c.cp = p1 + diff * lambda;
  }
}

// the entry of a satellite for a signal code: the finest message's, or -1
int find_signal(const stream_state& s, int sys, int sat, const char* code) {
  int best = -1;
  for (int e = s.head[sys][sat]; e >= 0; e = s.entries[e].next) {
    const cell& c = s.entries[e].c;
    if (c.code[0] == code[0] && c.code[1] == code[1] && (best < 0 || s.entries[e].res > s.entries[best].res))
      best = e;
  }
  return best;
}

// A loss of lock on a phase: the indicator went down, promises less lock
// time than has passed since the signal was last seen, the half-cycle flag
// was raised, or another signal now stands for the band.
bool lost_lock(stream_state::lock_track& lt, int j, const cell& c, int64_t t) {
  bool slip = false;
  if (lt.known[j]) {
    bool same = lt.code[j][0] == c.code[0] && lt.code[j][1] == c.code[1];
    slip = !same || c.lock_ms < lt.lock[j] || static_cast<int64_t>(c.lock_ms) < t - lt.seen[j] ||
           (c.half && !lt.half[j]);
  }
  std::memcpy(lt.code[j], c.code, 3);
  lt.lock[j] = c.lock_ms;
  lt.seen[j] = t;
  lt.half[j] = c.half;
  lt.known[j] = true;
  return slip;
}

}  // namespace

void start_stream(stream_state& s, const stream_options& opt, const std::vector<std::string>& names) {
  s.opt = opt;
  s.names = names;
  clear_epoch(s);
  // phases from the L types, codes from the C types; RINEX 2 names have no signal
  for (size_t sys = 0; sys < opt.systems.size() && sys < 4; ++sys)
    for (int k = 0; k < 4; ++k) {
      int& n = s.nprefer[sys][k];
      n = 0;
      for (const std::string& type : opt.systems[sys].prefer[k])
        if (type.size() == 3 && type[0] == (k % 2 == 0 ? 'L' : 'C') && n < stream_state::max_prefer) {
          s.prefer[sys][k][n][0] = type[1];
          s.prefer[sys][k][n++][1] = type[2];
        }
    }
}

bool complete_epoch(stream_state& s, stage::record_writer& out) {
  if (!s.open) return true;
  int64_t t = s.t_open;
  s.last_written = t;
  int year, doy;
  double sod;
  calendar_of(t, year, doy, sod);
  bool whole = stage::on_whole_second(sod);
  if (!whole || !stage::kept_by_decimation(sod, s.opt.decimate)) {
    ++(whole ? s.counts.decimated : s.counts.off_second);
    clear_epoch(s);
    return true;
  }
  ++s.counts.epochs;
  stage::epoch_stamp stamp = stage::stamp_of(year, doy, sod);
  size_t n = 0;
  for (size_t sys = 0; sys < s.opt.systems.size(); ++sys) {
    for (int sat = 1; sat <= max_sat; ++sat) {
      if (s.head[sys][sat] < 0) continue;
      if (sat > 40) {
        ++s.counts.above_40;
        continue;
      }
      int pick[4];
      bool have = true;
      for (int k = 0; k < 4 && have; ++k) {
        pick[k] = -1;
        for (int j = 0; j < s.nprefer[sys][k] && pick[k] < 0; ++j)
          pick[k] = find_signal(s, static_cast<int>(sys), sat, s.prefer[sys][k][j]);
        have = pick[k] >= 0;
      }
      if (!have) {
        ++s.counts.incomplete;
        continue;
      }
      const cell& l1 = s.entries[pick[0]].c;
      const cell& c1 = s.entries[pick[1]].c;
      const cell& l2 = s.entries[pick[2]].c;
      const cell& c2 = s.entries[pick[3]].c;
      if (s.opt.lock_tag) {
        // both phases are looked at, so each keeps its own history
        stream_state::lock_track& lt = s.locks[sys][sat];
        bool a = lost_lock(lt, 0, l1, t), b = lost_lock(lt, 1, l2, t);
        if (a || b) ++s.tag[sys][sat];
      }
      if (!l1.cp_ok || !c1.pr_ok || !l2.cp_ok || !c2.pr_ok) {
        ++s.counts.invalid_fields;
        continue;
      }
      stage::sat_record& r = s.recs[n++];
      r.sys = static_cast<int>(sys);
      r.prn = sat;
      r.l1 = l1.cp;
      r.l2 = l2.cp;
      r.p1 = c1.pr;
      r.p2 = c2.pr;
      r.tag = s.tag[sys][sat];
      r.pass[0] = std::lround(l1.cnr);
      r.pass[1] = std::lround(l2.cnr);
      r.pass[2] = s.counts.epochs % 100000000;
      r.pass[3] = 0;
    }
  }
  clear_epoch(s);
  // the records come out ordered by system, then number, already
  for (size_t j = 0; j < n; ++j) {
    const stage::sat_record& r = s.recs[j];
    if (!stage::put_record(out, stamp, s.names[r.sys], s.opt.systems[r.sys].code, r)) return false;
    ++s.counts.records;
    ++s.counts.by_system[r.sys];
  }
  return !s.flush_each || stage::flush_records(out);
}

bool take_message(stream_state& s, decoded kind, obs_message& m, stage::record_writer& out,
                  int64_t now_gps) {
  ++s.counts.messages[m.type & 4095];
  if (kind == decoded::malformed) {
    ++s.counts.malformed;
    return true;
  }
  if (kind == decoded::other) return true;
  int sys = chosen_index(s, m.sys);
  bool late = false;
  if (sys >= 0) {
    // the time of week, on GPS time, with the week that fits this system
    int64_t tow = m.epoch;
    bool ok = tow < week_ms;
    if (m.sys == 'C') tow += bds_offset_ms;
    if (!ok) {
      ++s.counts.invalid_time;
      late = true;  // its multiple-message bit cannot be trusted either
    } else {
      int64_t ref = s.live ? now_gps : s.have_ref[sys] ? s.ref[sys] : s.date_noon;
      int64_t t = nearest_week(tow, ref);
      s.ref[sys] = t;
      s.have_ref[sys] = true;
      if (s.open && t > s.t_open && !complete_epoch(s, out)) return false;
      late = t <= s.last_written || (s.open && t < s.t_open);
      if (late) {
        ++s.counts.late;
      } else if (kind == decoded::observations) {
        if (!s.open) {
          s.open = true;
          s.t_open = t;
        }
        if (m.type == 1004) undo_rollover(s, m);
        for (int k = 0; k < m.ncell && s.nentry < stream_state::max_entries; ++k) {
          const cell& c = m.cells[k];
          if (c.sat < 1 || c.sat > max_sat || !c.code[0]) continue;
          stream_state::entry& e = s.entries[s.nentry];
          e.res = m.resolution;
          e.c = c;
          e.next = s.head[sys][c.sat];
          s.head[sys][c.sat] = s.nentry++;
        }
      }
    }
  }
  // the last message of an epoch, of whatever system, ends it
  if (!m.more && !late && s.open) return complete_epoch(s, out);
  return true;
}

}  // namespace rtcm
