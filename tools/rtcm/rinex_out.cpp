/*
 * Turns decoded observation messages and the screening's judgments into RINEX epoch lines, holding
 * back epochs whose judgment is still open. The caller runs begin_epoch, then take_cells and
 * judge_record, then take_epoch, which queues the epoch and writes from the front of the queue. A
 * hold remembers a waiting epoch by its serial, and a later judgment of the same satellite settles
 * it. The queue, holds, lock states and type lists all live in rinex_out, while rinex_files.cpp
 * opens, closes and recovers the files. tend_rinex and finish_rinex force out what still waits
 * before closing.
 */
#include "rinex_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpstime.h"
#include "rinex_files.h"
#include "stream.h"

namespace rtcm {

namespace {

using namespace stage::judging;

constexpr size_t max_waiting = 64;  // epochs: beyond, the oldest is written with its holds unsettled

int sys_index(char s) {
  switch (s) {
    case 'G':
      return 0;
    case 'E':
      return 1;
    case 'J':
      return 2;
    case 'C':
      return 3;
    default:
      return -1;
  }
}

// The carrier frequency of a signal (Hz), 0 for none known.
double frequency(char sys, const char* code) {
  // A result of 0 makes write_epoch leave the phase field blank, because metres cannot be turned
  // into cycles without a frequency.
  switch (code[0]) {
    case '1':
      return sys == 'C' || sys == 'G' || sys == 'E' || sys == 'J' ? 1575.42e6 : 0;
    case '2':
      return sys == 'C' ? 1561.098e6 : sys == 'G' || sys == 'J' ? 1227.60e6 : 0;
    case '5':
      return 1176.45e6;
    case '6':
      return sys == 'C' ? 1268.52e6 : 1278.75e6;
    case '7':
      return sys == 'C' || sys == 'E' ? 1207.14e6 : 0;
    case '8':
      return sys == 'C' || sys == 'E' ? 1191.795e6 : 0;
    default:
      return 0;
  }
}

int signal_id(char sys, const char* code) {
  for (int id = 1; id <= 32; ++id) {
    const char* c = signal_code(sys, id);
    if (c[0] == code[0] && c[1] == code[1]) return id;
  }
  return 0;
}

// Types are only appended, never reordered. Body lines already written have their fields in this
// order and simply lack the later ones, so the header made at the close still fits them.
void add_type(rinex_out& w, int s, char kind, const char* code) {
  char t[4] = {kind, code[0], code[1], 0};
  for (const std::string& x : w.types[s])
    if (x == t) return;
  w.types[s].emplace_back(t);
  w.types_changed = true;
}

// A loss of lock from the lock-time indicator: it went down, or says less
// than the time since the signal was last seen; bit 1 for a half-cycle
// ambiguity.
uint8_t lock_lli(rinex_out::lock_state& l, const cell& c, int64_t t) {
  // A first sighting sets no loss bit, having nothing to compare with. A half-cycle ambiguity that
  // newly appears gives 1 | 2 = 3; if it persists with the lock unbroken, the next epoch gives 2.
  // A repeat within one epoch leaves the stored state alone.
  uint8_t lli = 0;
  if (l.known && t > l.seen) {
    if (lock_broken(l.least, l.seen, c, t) || (c.half && !l.half)) lli |= 1;
  } else if (l.known && t == l.seen) {
    return c.half ? 2 : 0;  // the same epoch again (another message of it)
  }
  if (c.half) lli |= 2;
  l.least = c.lock_ms, l.seen = t, l.half = c.half, l.known = true;
  return lli;
}

rinex_epoch* find_epoch(rinex_out& w, long serial) {
  // Holds keep serials and not pointers because epochs are moved within the queue and out of it.
  // Null means that the epoch is no longer queued.
  for (rinex_epoch& e : w.queue)
    if (e.serial == serial) return &e;
  return nullptr;
}

// A hold settled: the waiting epoch's record gets its treatment.
void settle(rinex_out& w, rinex_out::hold& h, char sys, int sat, uint8_t as) {
  rinex_epoch* e = find_epoch(w, h.serial);
  h.serial = -1;
  if (!e) return;  // written already, unsettled
  for (rinex_record& r : e->recs)
    if (r.sys == sys && r.sat == sat && r.waiting > 0) {
      r.treat |= as;
      --r.waiting;
      --e->waiting;
      return;
    }
}

bool matches(const char* a, const char* b) { return a[0] == b[0] && a[1] == b[1]; }

// One field of a satellite's line (F14.3, LLI, signal strength); whether
// it holds a value.
bool append_field(std::string& out, bool have, double v, uint8_t lli, int ssi) {
  // The blank is 14 + 1 + 1 columns, which keeps later fields in place. 1e10 with three decimals
  // would need 15 columns, and the negated comparison also turns away NaN.
  if (!have || !(std::fabs(v) < 1e10)) {
    out.append(16, ' ');
    return false;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%14.3f", v);
  out += b;
  out += lli ? static_cast<char>('0' + (lli & 7)) : ' ';
  out += ssi > 0 ? static_cast<char>('0' + ssi) : ' ';
  return true;
}

// One epoch into the period's file, its records treated.
void write_epoch(rinex_out& w, rinex_epoch& e) {
  if (w.file_start != INT64_MIN && e.t >= w.file_start + w.opt.period * 1000) close_period(w);
  if (w.file_start == INT64_MIN && !open_period(w, e.t)) {
    w.file_start = e.t / (w.opt.period * 1000) * (w.opt.period * 1000);  // try again at the next period
    return;
  }
  if (w.failed) return;
  // the treatments on the signals of each record
  for (rinex_obs& o : e.obs) {
    for (const rinex_record& r : e.recs) {
      if (r.sys != o.sys || r.sat != o.sat) continue;
      uint8_t t = r.treat | (r.waiting > 0 ? flag_slip : 0);  // a hold never settled: it may have slipped
      bool phase = matches(o.code, r.codes[0]) || matches(o.code, r.codes[2]);
      bool range = matches(o.code, r.codes[1]) || matches(o.code, r.codes[3]);
      if (phase && (t & flag_slip)) o.lli |= 1;
      if (phase && (t & (no_phases | no_pair))) o.cp_ok = false;
      if (range && (t & (no_codes | no_pair))) o.pr_ok = false;
    }
  }
  // The loop below takes neighbouring entries as one satellite, so its signals must stand
  // together. Their order within a satellite does not matter, as each is looked up by code.
  std::sort(e.obs.begin(), e.obs.end(), [](const rinex_obs& a, const rinex_obs& b) {
    int sa = sys_index(a.sys), sb = sys_index(b.sys);
    return sa != sb ? sa < sb : a.sat < b.sat;
  });
  std::string& lines = w.text;
  lines.clear();
  int nsat = 0;
  for (size_t i = 0; i < e.obs.size();) {
    size_t j = i;
    while (j < e.obs.size() && e.obs[j].sys == e.obs[i].sys && e.obs[j].sat == e.obs[i].sat) ++j;
    int s = sys_index(e.obs[i].sys);
    char head[8];
    std::snprintf(head, sizeof head, "%c%02d", e.obs[i].sys, e.obs[i].sat);
    size_t start = lines.size();
    std::string& l = lines;
    l += head;
    bool any = false;
    for (const std::string& type : w.types[s]) {
      const rinex_obs* o = nullptr;
      for (size_t k = i; k < j; ++k)
        if (matches(e.obs[k].code, type.c_str() + 1)) o = &e.obs[k];
      // Steps of 6 dB-Hz, held within 1 to 9: 45 gives 7, 4 gives 1, and 54 or more gives 9.
      int ssi = o && o->cnr > 0 ? std::clamp(static_cast<int>(o->cnr / 6), 1, 9) : 0;
      if (!o) {
        append_field(l, false, 0, 0, 0);
      } else if (type[0] == 'C') {
        any |= append_field(l, o->pr_ok, o->pr, 0, ssi);
      } else if (type[0] == 'L') {
        double f = frequency(o->sys, o->code);
        // Phase is held in metres and written in cycles: at 1575.42 MHz one metre is about 5.255
        // cycles.
        any |= append_field(l, o->cp_ok && f > 0, o->cp * f / 299792458.0, o->lli, ssi);
      } else {
        // Signal strength does not set any, so a satellite with neither a code nor a phase value
        // is dropped.
        append_field(l, o->cnr > 0, o->cnr, 0, 0);
      }
    }
    while (l.size() > start && l.back() == ' ') l.pop_back();
    if (any) {
      lines += '\n';
      ++nsat;
    } else {
      lines.resize(start);
    }
    i = j;
  }
  if (nsat == 0) return;
  int year, doy;
  double sod;
  calendar_of(e.t, year, doy, sod);
  int month, day;
  month_day(year, doy, month, day);
  long s = static_cast<long>(std::floor(sod));
  char epoch[64];
  std::snprintf(epoch, sizeof epoch, "> %04d %02d %02d %02ld %02ld%11.7f  0%3d\n", year, month, day, s / 3600,
                s / 60 % 60, sod - static_cast<double>(s - s % 60), nsat);
  // open_period set first_t from the epoch that opened the file, which may have had no satellite
  // to write; the header needs the first one written.
  if (w.epochs_in_file == 0) w.first_t = e.t;
  size_t head_len = std::strlen(epoch);
  // Flushing per epoch hands it to the system, so a killed process leaves it in the body for
  // recovery. good_bytes grows only after all three calls succeed.
  if (std::fwrite(epoch, 1, head_len, w.body) != head_len ||
      std::fwrite(lines.data(), 1, lines.size(), w.body) != lines.size() || std::fflush(w.body) != 0) {
    body_failed(w);
    return;
  }
  w.good_bytes += static_cast<long>(head_len + lines.size());
  ++w.epochs_in_file;
  ++w.epochs_written;
  w.last_t = e.t;
  if (w.types_changed && save_meta(w)) w.types_changed = false;
}

// The epochs that wait no longer, in order; the oldest forced out when
// too many wait.
void write_ready(rinex_out& w, bool all) {
  while (!w.queue.empty() && (w.queue.front().waiting == 0 || all || w.queue.size() > max_waiting)) {
    // Only the front is looked at, so a settled epoch stays behind an older one that still waits
    // and the file keeps its time order. Holds on a departing epoch are cleared first, so later
    // judgments do not look for it.
    rinex_epoch& e = w.queue.front();
    for (auto* holds : {w.filter_hold, w.watch_hold})
      for (int s = 0; s < 4; ++s)
        for (int k = 0; k <= 64; ++k)
          if (holds[s][k].serial == e.serial) holds[s][k].serial = -1;
    write_epoch(w, e);
    w.spare.push_back(std::move(e));
    w.queue.erase(w.queue.begin());
  }
}

}  // namespace

bool start_rinex(rinex_out& w, const rinex_options& opt, const std::string& station,
                 const std::vector<std::string>& inputs, std::string& err) {
  w.opt = opt;
  w.station = station;
  w.inputs = inputs;
  struct stat st {};
  if (::stat(opt.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return err = "--rinex " + opt.dir + " is not a directory", false;
  if (::access(opt.dir.c_str(), W_OK | X_OK) != 0) return err = "--rinex " + opt.dir + " cannot be written", false;
  // take_epoch adds one epoch before write_ready trims the queue to max_waiting, so it peaks at 65
  // and this room is enough.
  w.queue.reserve(max_waiting + 2);
  return true;
}

void begin_epoch(rinex_out& w, rinex_epoch& e, int64_t t) {
  e.t = t;
  // Serials start at 1, which leaves -1 free to mean no hold.
  e.serial = ++w.next_serial;
  e.waiting = 0;
  e.obs.clear();
  e.recs.clear();
}

void take_cells(rinex_out& w, rinex_epoch& e, obs_message& m) {
  int s = sys_index(m.sys);
  if (s < 0) return;
  if (m.type == 1004) undo_rollover(w.legacy_diff, w.legacy_known, m);
  for (int k = 0; k < m.ncell; ++k) {
    const cell& c = m.cells[k];
    if (c.sat < 1 || c.sat > 64 || !c.code[0]) continue;
    bool dup = false;
    for (const rinex_obs& o : e.obs) dup |= o.sys == m.sys && o.sat == c.sat && matches(o.code, c.code);
    int id = signal_id(m.sys, c.code);  // (the legacy messages' codes are named as the MSM's)
    uint8_t lli = id > 0 ? lock_lli(w.locks[s][c.sat][id], c, e.t) : 0;
    if (dup) continue;  // the finer message of the epoch came first, or the same signal twice
    rinex_obs o;
    o.sys = m.sys;
    o.sat = c.sat;
    std::memcpy(o.code, c.code, 3);
    o.pr = c.pr, o.cp = c.cp, o.cnr = c.cnr;
    o.pr_ok = c.pr_ok, o.cp_ok = c.cp_ok;
    o.lli = lli;
    e.obs.push_back(o);
    add_type(w, s, 'C', c.code);
    add_type(w, s, 'L', c.code);
    if (c.cnr > 0) add_type(w, s, 'S', c.code);
  }
}

void judge_record(rinex_out& w, rinex_epoch& e, char sys, int sat, const char (&codes)[4][3], const file_judgment& j) {
  int s = sys_index(sys);
  if (s < 0 || sat < 1 || sat > 64) return;
  // Old holds are settled before new ones are set, because both use the same slot. A record that
  // waits for filter and watch counts 2, and its epoch normally leaves once both are settled.
  if (j.settles_filter && w.filter_hold[s][sat].serial >= 0) settle(w, w.filter_hold[s][sat], sys, sat, j.filter_as);
  if (j.settles_watch && w.watch_hold[s][sat].serial >= 0) settle(w, w.watch_hold[s][sat], sys, sat, j.watch_as);
  rinex_record r;
  r.sys = sys;
  r.sat = sat;
  std::memcpy(r.codes, codes, sizeof r.codes);
  r.treat = j.self;
  if (j.waits_filter) ++r.waiting, w.filter_hold[s][sat].serial = e.serial;
  if (j.waits_watch) ++r.waiting, w.watch_hold[s][sat].serial = e.serial;
  e.waiting += r.waiting;
  e.recs.push_back(r);
}

void take_epoch(rinex_out& w, rinex_epoch& e) {
  if (!w.recovered_yet) {
    std::string err;
    int n = recover_files(w, err);
    if (n < 0) std::fprintf(stderr, "vantry-rtcm: %s\n", err.c_str());
    w.recovered = std::max(0, n);
    w.recovered_yet = true;
  }
  w.queue.push_back(std::move(e));
  if (w.spare.empty()) {
    e = rinex_epoch{};
  } else {
    // The reused epoch still carries old contents until begin_epoch clears it.
    e = std::move(w.spare.back());  // its buffers, for the next epoch
    w.spare.pop_back();
  }
  write_ready(w, false);
}

double tend_rinex(rinex_out& w, int64_t now_gps) {
  if (w.file_start == INT64_MIN) return 3600;
  // A file begun at 13:00 with a 3600 s period is due at 14:00:10; asked at 13:59:40, this returns
  // 30.
  int64_t due = w.file_start + w.opt.period * 1000 + period_grace_ms;
  if (now_gps < due) return static_cast<double>(due - now_gps) / 1000;
  write_ready(w, true);
  close_period(w);
  return 3600;
}

void finish_rinex(rinex_out& w) {
  write_ready(w, true);
  close_period(w);
}

}  // namespace rtcm
