#include "relay.h"

#include <algorithm>
#include <cstring>

#include "gpstime.h"
#include "reencode.h"
#include "rtcm_source.h"
#include "systems.h"

namespace rtcm {

namespace {

using stage::judging::flight;
using fate = relay_state::fate;

constexpr int64_t longest_lock = 67108864;  // ms: beyond it every indicator says its longest

relay_state::item* find_item(relay_state& r, long serial) {
  for (size_t i = r.items.size(); i > r.head; --i)
    if (r.items[i - 1].serial == serial) return &r.items[i - 1];
  return nullptr;
}

// Send what may leave, in the order it came.
void pump(relay_state& r) {
  while (r.head < r.items.size()) {
    relay_state::item& it = r.items[r.head];
    if (it.f == fate::pass || it.f == fate::ready) {
      if (r.sink.frame) r.sink.frame(r.sink.ctx, r.source, r.pool.data() + it.at, it.len);
      ++r.counts.frames_out;
    } else if (it.f != fate::drop) {
      break;
    }
    ++r.head;
  }
  if (r.head == r.items.size()) r.items.clear(), r.head = 0, r.pool_used = 0;
}

// Room for a frame of n bytes: the waiting frames moved to the pool's
// start; when even that is not enough, the oldest given up (its epoch never
// came to be settled, and a late phase is of no use).
void make_room(relay_state& r, size_t n) {
  for (;;) {
    size_t waiting = r.items.size() - r.head;
    if (waiting < relay_state::max_items && r.pool_used + n <= r.pool.size()) return;
    if (r.head > 0) {
      size_t to = 0;
      for (size_t i = r.head; i < r.items.size(); ++i) {
        relay_state::item& it = r.items[i];
        std::memmove(r.pool.data() + to, r.pool.data() + it.at, it.len);
        it.at = to;
        to += it.len;
      }
      r.pool_used = to;
      r.items.erase(r.items.begin(), r.items.begin() + static_cast<long>(r.head));
      r.head = 0;
      continue;
    }
    relay_state::item& oldest = r.items[r.head];
    if (oldest.f == fate::waits || oldest.f == fate::joined) ++r.counts.unsettled;
    oldest.f = fate::drop;
    pump(r);
  }
}

int system_index(const relay_state& r, char letter) {
  for (size_t i = 0; i < r.st->opt.systems.size() && i < 4; ++i)
    if (r.st->opt.systems[i].letter == letter) return static_cast<int>(i);
  return -1;
}

// The edit of each cell of an epoch's message, from the decisions.
struct editing {
  relay_state* r;
  int64_t t;
  bool legacy;  // the legacy messages match a record's signals by band
};

bool same_signal(const char* a, const char* b, bool by_band) { return a[0] == b[0] && (by_band || a[1] == b[1]); }

cell_edit edit_cell(void* ctx, char sys, int sat, const char* code, uint32_t) {
  auto& e = *static_cast<editing*>(ctx);
  relay_state& r = *e.r;
  cell_edit out;
  int si = system_index(r, sys);
  if (si < 0 || sat < 1 || sat > max_sat) return out;
  const relay_state::decision& d = r.decided[si][sat];
  if (d.t == e.t) {
    bool phase = same_signal(code, d.codes[0], e.legacy) || same_signal(code, d.codes[2], e.legacy);
    bool range = same_signal(code, d.codes[1], e.legacy) || same_signal(code, d.codes[3], e.legacy);
    if ((phase || range) && (d.flight & flight::withhold)) {
      out.remove = true;
      ++r.counts.cells_removed;
      return out;
    }
    out.no_phase = phase && (d.flight & flight::drop_phases);
    out.no_range = range && (d.flight & flight::drop_codes);
  }
  relay_state::restart& rs = r.restarts[si][sat];
  for (int k = 0; k < 2; ++k) {
    if (rs.since[k] == INT64_MIN || !same_signal(code, rs.code[k], e.legacy)) continue;
    int64_t elapsed = e.t - rs.since[k];
    if (elapsed >= longest_lock) {
      rs.since[k] = INT64_MIN;  // the indicator says as much as it can
    } else if (elapsed >= 0) {
      out.lock_most = out.lock_most < 0 ? elapsed : std::min(out.lock_most, elapsed);
    }
  }
  return out;
}

// An epoch's observation frame edited in its place in the pool.
void edit_frame(relay_state& r, relay_state::item& it, int64_t t) {
  uint8_t* frame = r.pool.data() + it.at;
  const uint8_t* msg = frame + 3;
  size_t len = it.len - 6;
  int type = len >= 2 ? (msg[0] << 4) | (msg[1] >> 4) : 0;
  editing e{&r, t, type >= 1001 && type <= 1004};
  uint8_t edited[max_frame];
  bool changed = false;
  size_t n = edit_observations(msg, len, edit_cell, &e, edited, changed);
  if (n == 0 || !changed) return;
  if (n > len) {  // (cannot be: an edit never lengthens a message) not sent unchecked
    it.f = fate::drop;
    return;
  }
  it.len = frame_message(edited, n, frame);
  ++r.counts.edited;
}

// An observation message of a system the filter does not screen (QZSS,
// BeiDou when not chosen): its signals go into the file's epoch of its time.
void take_unscreened(relay_state& r, const uint8_t* msg, size_t len) {
  char letter = system_of_type(len >= 2 ? (msg[0] << 4) | (msg[1] >> 4) : 0);
  if (!letter || system_index(r, letter) >= 0) return;
  if (letter != 'G' && letter != 'E' && letter != 'J' && letter != 'C') return;
  if (decode_message(msg, len, *r.scratch) != decoded::observations) return;
  int64_t tow = r.scratch->epoch + (letter == 'C' ? 14000 : 0);
  // dated as the stream dates its own: by its time so far, else by the
  // clock (live) or the day given (a file, a replay)
  int64_t ref = r.st->stream_time != INT64_MIN ? r.st->stream_time
                : r.st->live && !r.st->replay  ? gps_now_ms()
                                               : r.st->date_noon;
  int64_t t = nearest_week(tow, ref);
  if (r.others.t != t) begin_epoch(*r.rinex, r.others, t);
  take_cells(*r.rinex, r.others, *r.scratch);
}

void on_message(void* ctx, long serial, int64_t t) {
  auto& r = *static_cast<relay_state*>(ctx);
  relay_state::item* it = find_item(r, serial);
  if (!it) return;
  if (t == message_dropped) {
    it->f = fate::drop;
    ++r.counts.dropped;
  } else if (t == message_waits) {
    it->f = fate::waits;
  } else {
    it->f = fate::joined;
    it->t = t;
  }
}

void on_writing(void* ctx) {
  auto& r = *static_cast<relay_state*>(ctx);
  r.route->to = &r;
  r.verdicts.clear();
}

// An epoch complete: each record's verdict decides what its signals do in
// flight, then the epoch's frames are edited and leave.
void on_epoch(void* ctx, int64_t t, bool screened, const stage::sat_record* recs, size_t n) {
  auto& r = *static_cast<relay_state*>(ctx);
  bool file = r.rinex && screened;
  if (file) {  // every signal of the epoch as it came, for the file
    begin_epoch(*r.rinex, r.building, t);
    if (r.others.t == t) r.building.obs.swap(r.others.obs), r.others.t = 0;
    for (size_t i = r.head; i < r.items.size(); ++i) {
      const relay_state::item& it = r.items[i];
      if (it.f != fate::joined || it.t != t) continue;
      const uint8_t* msg = r.pool.data() + it.at + 3;
      if (decode_message(msg, it.len - 6, *r.scratch) == decoded::observations)
        take_cells(*r.rinex, r.building, *r.scratch);
    }
  }
  if (screened) {
    for (size_t j = 0; j < n; ++j) {
      const stage::sat_record& rec = recs[j];
      if (rec.sys < 0 || rec.sys >= 4 || rec.prn < 1 || rec.prn > max_sat) continue;
      relay_state::decision& d = r.decided[rec.sys][rec.prn];
      d.t = t;
      std::memcpy(d.codes, r.st->picked[j], sizeof d.codes);
      if (j >= r.verdicts.size()) {  // the filter stopped before it: nothing vouched for
        d.flight = flight::withhold;
        ++r.counts.withheld;
        continue;
      }
      const stage::system_choice& sc = r.st->opt.systems[static_cast<size_t>(rec.sys)];
      double mw = vantry::melbourne_wubbena(rec.l1, rec.l2, rec.p1, rec.p2, stage::first_frequency(sc),
                                            stage::second_frequency(sc));
      stage::judging::file_judgment fj;
      d.flight = stage::judging::in_flight(r.links[rec.sys][rec.prn], r.verdicts[j], static_cast<long>(t / 1000),
                                           r.interval, mw, rec.l1 - rec.l2, &fj);
      if (file) judge_record(*r.rinex, r.building, sc.letter, rec.prn, d.codes, fj);
      r.counts.withheld += (d.flight & flight::withhold) != 0;
      r.counts.phases_invalid += (d.flight & flight::drop_phases) != 0;
      r.counts.codes_invalid += (d.flight & flight::drop_codes) != 0;
      if (d.flight & flight::reset_lock) {
        ++r.counts.lock_resets;
        relay_state::restart& rs = r.restarts[rec.sys][rec.prn];
        std::memcpy(rs.code[0], d.codes[0], 3);
        std::memcpy(rs.code[1], d.codes[2], 3);
        rs.since[0] = rs.since[1] = t;
      }
    }
    r.verdicts.clear();
  }
  if (file) take_epoch(*r.rinex, r.building);
  double newest = -1;
  for (size_t i = r.head; i < r.items.size(); ++i) {
    relay_state::item& it = r.items[i];
    if (it.f != fate::joined || it.t != t) continue;
    edit_frame(r, it, t);
    if (it.f == fate::joined) it.f = fate::ready;
    newest = std::max(newest, it.arrived);
  }
  pump(r);
  if (newest < 0) return;
  double delay = std::max(0.0, monotonic_now() - newest);
  relay_counts& c = r.counts;
  ++c.epochs;
  c.delay_max = std::max(c.delay_max, delay);
  ++c.delay[std::min(relay_counts::delay_bins - 1, static_cast<int>(delay / relay_counts::delay_bin))];
}

}  // namespace

double delay_quantile(const relay_counts& c, double q) {
  if (c.epochs == 0) return 0;
  long want = static_cast<long>(q * static_cast<double>(c.epochs) + 0.999999), seen = 0;
  for (int i = 0; i < relay_counts::delay_bins; ++i)
    if ((seen += c.delay[i]) >= std::max(1L, want)) return std::min(c.delay_max, (i + 1) * relay_counts::delay_bin);
  return c.delay_max;
}

bool deliver_to_relay(void* ctx, const char* p, size_t n, std::string& error) {
  auto& route = *static_cast<screen_route*>(ctx);
  size_t lines = static_cast<size_t>(std::count(p, p + n, '\n'));
  if (route.to) route.verdicts.resize(lines);
  bool ok = stage::screen_lines(*route.filter, p, n, lines, route.to ? route.verdicts.data() : nullptr, error);
  if (route.to) route.to->verdicts.insert(route.to->verdicts.end(), route.verdicts.begin(), route.verdicts.end());
  return ok && stage::flush_filter(*route.filter, error);
}

void start_relay(relay_state& r, stream_state& st, int source, const relay_sink& sink, screen_route& route,
                 double interval) {
  r.source = source;
  r.sink = sink;
  r.route = &route;
  r.st = &st;
  r.interval = interval;
  r.items.reserve(relay_state::max_items);
  r.pool.assign(relay_state::pool_bytes, 0);
  r.verdicts.reserve(4 * max_sat);
  route.verdicts.reserve(4 * max_sat);
  st.hooks.ctx = &r;
  st.hooks.message = on_message;
  st.hooks.writing = on_writing;
  st.hooks.epoch = on_epoch;
  st.flush_each = true;
}

long relay_take(relay_state& r, const uint8_t* msg, size_t len, double now) {
  size_t n = len + 6;
  make_room(r, n);
  relay_state::item it{r.pool_used, n, ++r.next_serial, fate::unknown, 0, now};
  std::memcpy(r.pool.data() + it.at, msg - 3, n);
  r.pool_used += n;
  r.items.push_back(it);
  ++r.counts.frames_in;
  int type = len >= 2 ? (msg[0] << 4) | (msg[1] >> 4) : 0;
  if (r.rinex && (type == 1005 || type == 1006 || type == 1007 || type == 1008 || type == 1033))
    take_station_message(*r.rinex, msg, len);
  if (r.rinex) take_unscreened(r, msg, len);
  return it.serial;
}

void relay_after(relay_state& r, long serial, double) {
  relay_state::item* it = find_item(r, serial);
  if (it && it->f == fate::unknown) it->f = fate::pass;
  pump(r);
}

}  // namespace rtcm
