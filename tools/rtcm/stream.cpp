#include "stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "epochs.h"
#include "gpstime.h"
#include "main/rules.h"

namespace rtcm {

namespace {

// lround without the call, for the carrier-to-noise ratios (a few tens of
// dB-Hz): within 2^31 the truncated integer and the fraction left are exact
long nearest(double x) {
  if (!(std::fabs(x) < 2147483647.0)) return std::lround(x);
  long i = static_cast<long>(x);
  double frac = x - static_cast<double>(i);
  if (frac >= 0.5)
    ++i;
  else if (frac <= -0.5)
    --i;
  return i;
}

}  // namespace

namespace {

constexpr double c_light = vantry::c_light;  // m/s
constexpr int64_t bds_offset_ms = 14000;     // BeiDou time runs 14 s behind GPS time

int chosen_index(const stream_state& s, char sys) {
  for (size_t i = 0; i < s.opt.systems.size(); ++i)
    if (s.opt.systems[i].letter == sys) return static_cast<int>(i);
  return -1;
}

// Tell a relay where a message went.
void tell(const stream_state& s, const obs_message& m, int64_t t) {
  if (s.hooks.message) s.hooks.message(s.hooks.ctx, m.serial, t);
}

void clear_epoch(stream_state& s) {
  s.open = false;
  s.nentry = 0;
  for (auto& row : s.head)
    for (int& h : row) h = -1;
  for (uint64_t& p : s.present) p = 0;
}

}  // namespace

void undo_rollover(double (&known_diff)[max_sat + 1][2], bool (&known)[max_sat + 1][2], obs_message& m) {
  for (int k = 0; k < m.ncell; ++k) {
    cell& c = m.cells[k];
    if (!c.cp_ok || c.sat < 1 || c.sat > max_sat) continue;
    int band = c.code[0] == '1' ? 0 : 1;
    double lambda = c_light / vantry::band_table[band == 0 ? 1 : 2];
    // the code of the cell's own band, for L2 the L1 code the field refers to
    double p1 = m.cells[band == 0 ? k : k - 1].pr;
    double diff = (c.cp - p1) / lambda;  // cycles
    if (known[c.sat][band]) {
      double steps = std::nearbyint((known_diff[c.sat][band] - diff) / 1500.0);
      diff += steps * 1500.0;
    }
    known_diff[c.sat][band] = diff;
    known[c.sat][band] = true;
    c.cp = p1 + diff * lambda;
  }
}

namespace {

// the hash of a signal code's two characters in the preference table
int prefer_slot(const char* code) { return (code[0] & 15) << 5 | (code[1] & 31); }

// the places of a code among the four slots' preferences, one byte each
// (0xFF for none), from the lists themselves
uint32_t places_in_lists(const stream_state& s, int sys, const char* code) {
  uint32_t places = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t j = 0xFF;
    for (int i = 0; i < s.nprefer[sys][k] && j == 0xFF; ++i)
      if (s.prefer[sys][k][i][0] == code[0] && s.prefer[sys][k][i][1] == code[1]) j = static_cast<uint32_t>(i);
    places |= j << (8 * k);
  }
  return places;
}

// For each of the four slots (phase and code of two bands), the entry of
// the satellite whose code comes first among the slot's preferences, and of
// those the one of the finest resolution (the first met of equal ones):
// the satellite's entries gone through once for all four.  False when a
// slot has none.
bool pick_signals(const stream_state& s, int sys, int sat, int (&pick)[4]) {
  int place[4];
  for (int k = 0; k < 4; ++k) pick[k] = -1, place[k] = stream_state::max_prefer;
  for (int e = s.head[sys][sat]; e >= 0; e = s.entries[e].next) {
    const char* code = s.entries[e].c.code;
    const stream_state::ranked& r = s.prefer_rank[sys][prefer_slot(code)];
    uint32_t places = 0xFFFFFFFFu;  // a code of no list
    if (r.code[0] == code[0] && r.code[1] == code[1])
      places = r.places;
    else if (r.shared)
      places = places_in_lists(s, sys, code);
    for (int k = 0; k < 4; ++k, places >>= 8) {
      int j = static_cast<int>(places & 0xFF);
      if (j == 0xFF || j > place[k]) continue;
      if (j < place[k] || s.entries[e].res > s.entries[pick[k]].res) pick[k] = e, place[k] = j;
    }
  }
  return pick[0] >= 0 && pick[1] >= 0 && pick[2] >= 0 && pick[3] >= 0;
}

// A loss of lock on a phase: the lock time the indicator allows is shorter
// than the tracking since the signal was last seen would give (the
// indicator went down, or it says less than the time that has passed), the
// half-cycle flag was raised, or another signal now stands for the band.
bool lost_lock(stream_state::lock_track& lt, int j, const cell& c, int64_t t) {
  bool slip = false;
  if (lt.known[j]) {
    bool same = lt.code[j][0] == c.code[0] && lt.code[j][1] == c.code[1];
    slip = !same || lock_broken(lt.lock[j], lt.seen[j], c, t) || (c.half && !lt.half[j]);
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
  for (auto& sys : s.prefer_rank)
    for (stream_state::ranked& r : sys) r = stream_state::ranked{};
  for (size_t sys = 0; sys < opt.systems.size() && sys < 4; ++sys)
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < s.nprefer[sys][k]; ++j) {
        const char* code = s.prefer[sys][k][j];
        stream_state::ranked& r = s.prefer_rank[sys][prefer_slot(code)];
        if (!r.code[0]) {
          std::memcpy(r.code, code, 2);
          r.places = places_in_lists(s, static_cast<int>(sys), code);
        } else if (r.code[0] != code[0] || r.code[1] != code[1]) {
          r.shared = true;
        }
      }
  for (uint32_t& w : s.wanted) w = 0;
  for (size_t sys = 0; sys < opt.systems.size() && sys < 4; ++sys) {
    char letter = opt.systems[sys].letter;
    if (letter < 'A' || letter > 'Z') continue;
    for (int id = 1; id <= 32; ++id) {
      const char* code = signal_code(letter, id);
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < s.nprefer[sys][k]; ++j)
          if (code[0] && code[0] == s.prefer[sys][k][j][0] && code[1] == s.prefer[sys][k][j][1])
            s.wanted[letter - 'A'] |= uint32_t{1} << (id - 1);
    }
  }
}

std::string why_none(const stream_counts& c, const stream_options& opt, int sys) {
  if (c.sat_epochs[sys] == 0) return "";
  static const char* const words[4] = {"phase 1", "code 1", "phase 2", "code 2"};
  const stage::system_choice& sc = opt.systems[static_cast<size_t>(sys)];
  std::string sent, why = std::to_string(c.sat_epochs[sys]) + " satellite-epochs";
  char by_band[10][3] = {};  // the first signal sent on each band
  for (int id = 1; id <= 32; ++id) {
    const char* code = signal_code(sc.letter, id);
    if (!code[0] || !((c.sent[sys] >> (id - 1)) & 1)) continue;
    sent += std::string(sent.empty() ? "" : " ") + code;
    int band = code[0] - '0';
    if (band >= 0 && band <= 9 && !by_band[band][0]) std::memcpy(by_band[band], code, 2);
  }
  for (int k = 0; k < 4; ++k)
    if (c.lacking[sys][k] > 0) why += ", " + std::to_string(c.lacking[sys][k]) + " without " + words[k];
  why += " of the preferences " + stage::describe_preferences(sc) + "; the stream sends " +
         (sent.empty() ? std::string("no MSM signal of it") : sent);
  // the signals sent on two bands vantry's table knows: the --codes for them
  char band1 = sc.code[1], band2 = sc.code[2];
  auto usable = [&](char band) {
    std::string no;
    return by_band[band - '0'][0] && stage::band_matches(sc.letter, std::string("L") + by_band[band - '0'], 0, no);
  };
  for (char b = '1'; b <= '9' && !usable(band1); ++b)
    if (b != band2 && usable(b)) band1 = b;
  for (char b = '1'; b <= '9' && !usable(band2); ++b)
    if (b != band1 && usable(b)) band2 = b;
  if (usable(band1) && usable(band2)) {
    std::string a = by_band[band1 - '0'], d = by_band[band2 - '0'];
    why += ": --codes " + std::string(1, sc.letter) + "=L" + a + ",C" + a + ",L" + d + ",C" + d + " would use them";
  }
  return why;
}

bool complete_epoch(stream_state& s, stage::record_writer& out) {
  if (!s.open) return true;
  int64_t t = s.t_open;
  int year, doy;
  double sod;
  calendar_of(t, year, doy, sod);
  bool whole = stage::on_whole_second(sod);
  if (!whole || !stage::kept_by_decimation(sod, s.opt.decimate)) {
    ++(whole ? s.counts.decimated : s.counts.off_second);
    clear_epoch(s);
    if (s.hooks.epoch) s.hooks.epoch(s.hooks.ctx, t, false, nullptr, 0);
    return true;
  }
  ++s.completed;
  if (t > s.counted_t) {
    ++s.counts.epochs;
    s.counted_t = t;
  }
  if (s.written_t != INT64_MIN && t > s.written_t) s.written_step = t - s.written_t;
  s.written_t = std::max(s.written_t, t);
  stage::epoch_stamp stamp = stage::stamp_of(year, doy, sod);
  if (s.hooks.writing) s.hooks.writing(s.hooks.ctx);
  size_t n = 0;
  for (size_t sys = 0; sys < s.opt.systems.size(); ++sys) {
    for (uint64_t present = s.present[sys]; present != 0; present &= present - 1) {
      int sat = __builtin_ctzll(present) + 1;  // in ascending order
      if (sat > vantry::max_prn) {
        ++s.counts.above_40;
        continue;
      }
      ++s.counts.sat_epochs[sys];
      int pick[4];
      if (!pick_signals(s, static_cast<int>(sys), sat, pick)) {
        ++s.counts.incomplete;
        for (int k = 0; k < 4; ++k) s.counts.lacking[sys][k] += pick[k] < 0;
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
      for (int k = 0; k < 4; ++k) std::memcpy(s.picked[n][k], s.entries[pick[k]].c.code, 3);
      stage::sat_record& r = s.recs[n++];
      r.sys = static_cast<int>(sys);
      r.prn = sat;
      r.l1 = l1.cp;
      r.l2 = l2.cp;
      r.p1 = c1.pr;
      r.p2 = c2.pr;
      r.tag = s.tag[sys][sat];
      r.pass[0] = nearest(l1.cnr);
      r.pass[1] = nearest(l2.cnr);
      r.pass[2] = s.completed % 100000000;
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
  if (s.flush_each && !stage::flush_records(out)) return false;
  if (s.hooks.epoch) s.hooks.epoch(s.hooks.ctx, t, true, s.recs, n);
  return true;
}

namespace {

// A late message: counted, and once they are many, said.  Two bases that
// send one station ID in one stream (a caster that mixes two receivers
// under one mountpoint) interleave their epochs, and one's messages come
// for epochs the other's have written: --station-id cannot tell them apart.
void late_message(stream_state& s) {
  ++s.counts.late;
  if (s.warned_late || s.counts.late < 10) return;
  long all = s.counts.messages[1004];
  for (int type = 1071; type <= 1137; ++type) all += s.counts.messages[type];
  if (s.counts.late * 10 < all) return;
  s.warned_late = true;
  std::fprintf(stderr,
               "vantry-rtcm: %s: %ld of %ld observation messages came for epochs already written: two bases "
               "may send station ID %d in this stream, whose epochs then replace each other\n",
               s.label.c_str(), s.counts.late, all, s.followed_id);
}

// Take a message whose time t (GPS ms) is settled: late for its own system,
// or completing the open epoch, opening one and bringing its cells.
bool accept(stream_state& s, decoded kind, obs_message& m, int sys, int64_t t, stage::record_writer& out) {
  bool at_open = s.open && s.t_open == t;
  if (t < s.newest[sys] || (t == s.newest[sys] && !at_open)) {
    late_message(s);  // its multiple-message bit cannot be trusted either
    tell(s, m, message_dropped);
    return true;
  }
  if (s.open && !at_open && !complete_epoch(s, out)) return false;
  s.newest[sys] = t;
  if (t > s.stream_time) {
    if (s.stream_time != INT64_MIN) s.last_step = t - s.stream_time;
    s.stream_time = t;
  }
  s.ref[sys] = t;
  s.have_ref[sys] = true;
  tell(s, m, t);
  if (kind == decoded::observations) {
    if (!s.open) {
      s.open = true;
      s.t_open = t;
    }
    if (m.type == 1004) undo_rollover(s.legacy_diff, s.legacy_known, m);
    s.counts.sent[sys] |= m.sent;
    for (int k = 0; k < m.ncell && s.nentry < stream_state::max_entries; ++k) {
      const cell& c = m.cells[k];
      if (c.sat < 1 || c.sat > max_sat || !c.code[0]) continue;
      stream_state::entry& e = s.entries[s.nentry];
      e.res = m.resolution;
      e.c = c;
      e.next = s.head[sys][c.sat];
      s.head[sys][c.sat] = s.nentry++;
      s.present[sys] |= uint64_t{1} << (c.sat - 1);
    }
  }
  // the last message of an epoch ends it
  if (!m.more && s.open) return complete_epoch(s, out);
  return true;
}

// The held messages were dated right after all: taken in their order.
bool take_held(stream_state& s, stage::record_writer& out) {
  int n = s.nheld;
  s.nheld = 0;
  for (int i = 0; i < n; ++i) {
    stream_state::held_message& h = s.held[i];
    if (!accept(s, h.kind, h.m, h.sys, h.t, out)) return false;
  }
  return true;
}

// The held messages were wrongly dated: the stream went on without them.
void drop_held(stream_state& s) {
  s.counts.invalid_time += s.nheld;
  for (int i = 0; i < s.nheld; ++i) tell(s, s.held[i].m, message_dropped);
  s.nheld = 0;
}

void hold(stream_state& s, decoded kind, const obs_message& m, int sys, int64_t t) {
  stream_state::held_message& h = s.held[s.nheld++];
  h.kind = kind;
  h.sys = sys;
  h.t = t;
  h.m = m;
  tell(s, m, message_waits);
}

// Whether a message of the followed reference station: a source follows one
// station ID (the first it sees, or --station-id); a caster that switches
// base, or a stream of several stations, would mix their observations.
bool followed_station(stream_state& s, const obs_message& m) {
  if (s.followed_id < 0) s.followed_id = s.opt.station_id >= 0 ? s.opt.station_id : m.station;
  if (m.station == s.followed_id) return true;
  if (s.counts.other_station[m.station & 4095]++ == 0)
    std::fprintf(stderr,
                 "vantry-rtcm: %s: messages of reference station ID %d as well: following ID %d, "
                 "skipping the others (--station-id N picks one)\n",
                 s.label.c_str(), m.station, s.followed_id);
  return false;
}

}  // namespace

bool take_message(stream_state& s, decoded kind, obs_message& m, stage::record_writer& out, int64_t now_gps) {
  ++s.counts.messages[m.type & 4095];
  if (kind == decoded::malformed) {
    ++s.counts.malformed;
    return true;
  }
  if (kind == decoded::other || !followed_station(s, m)) return true;
  int sys = chosen_index(s, m.sys);
  if (sys < 0) {
    // a system not converted: only its multiple-message bit matters
    if (!m.more && s.open) return complete_epoch(s, out);
    return true;
  }
  // the time of week, on GPS time, with the week that fits this system
  int64_t tow = m.epoch;
  if (tow >= week_ms) {
    ++s.counts.invalid_time;  // its multiple-message bit cannot be trusted either
    tell(s, m, message_dropped);
    return true;
  }
  if (m.sys == 'C') tow += bds_offset_ms;
  bool by_clock = s.live && !s.replay;
  int64_t t = nearest_week(tow, by_clock ? now_gps : s.have_ref[sys] ? s.ref[sys] : s.date_noon);
  if (by_clock) {
    // the clock tells: no receiver sends an epoch before it happens
    if (t > now_gps + ahead_limit_ms) {
      ++s.counts.invalid_time;
      if (!s.warned_ahead)
        std::fprintf(stderr,
                     "vantry-rtcm: %s: an epoch dated %.0f s ahead of this machine's clock is left "
                     "out (as are any such later; is the clock set? a recording replayed through a caster "
                     "takes --date YYYY-MM-DD, the day it begins)\n",
                     s.label.c_str(), static_cast<double>(t - now_gps) / 1000);
      s.warned_ahead = true;
      tell(s, m, message_dropped);
      return true;
    }
    return accept(s, kind, m, sys, t, out);
  }
  bool open_here = s.open && s.t_open == t;
  if (t < s.newest[sys] || (t == s.newest[sys] && !open_here)) {
    late_message(s);  // says nothing of messages held
    tell(s, m, message_dropped);
    return true;
  }
  // ahead: beyond a few seconds, and beyond the stream's own step (a file
  // at 30 s goes 30 s at a time)
  int64_t reach = s.stream_time + std::max(ahead_limit_ms, s.last_step);
  if (s.nheld > 0) {
    int64_t held_t = s.held[0].t;
    if (t <= reach || t < held_t) {
      drop_held(s);
    } else if (t == held_t) {
      if (s.nheld < stream_state::max_held) {
        hold(s, kind, m, sys, t);
        return true;
      }
      if (!take_held(s, out)) return false;  // so many agree: a real jump
      return accept(s, kind, m, sys, t, out);
    } else if (!take_held(s, out)) {  // a later epoch: the jump was real
      return false;
    }
    reach = s.stream_time + std::max(ahead_limit_ms, s.last_step);
  }
  if (s.stream_time == INT64_MIN || t > reach) {
    hold(s, kind, m, sys, t);
    return true;
  }
  return accept(s, kind, m, sys, t, out);
}

bool end_stream(stream_state& s, stage::record_writer& out) {
  bool agree = false;
  for (int i = 1; i < s.nheld; ++i) agree |= s.held[i].sys != s.held[0].sys;
  if (agree || s.stream_time == INT64_MIN) {
    if (!take_held(s, out)) return false;
  } else {
    drop_held(s);
  }
  return complete_epoch(s, out);
}

}  // namespace rtcm
