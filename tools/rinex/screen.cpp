#include "screen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

#include "judging.h"
#include "main/rules.h"
#include "rewrite.h"
#include "verdicts.h"

namespace rinex {

namespace {

// An epoch of the file on its way to the screened file.  A satellite's
// treatment is known when its record is screened, except for a held one,
// which waits for the link's record that settles it: the epoch is written
// once none waits and every epoch before it is written.
struct queued {
  std::unique_ptr<epoch_data> e = std::make_unique<epoch_data>();
  const header* hd = nullptr;  // the lists of types it was read with
  long number = 0;             // in the pass
  bool event = false;          // an event of flags 2 to 5: written as it was
  bool decimated = false;      // left out by --decimate: not written
  int waiting = 0;             // held satellites not yet settled
  bool screened[max_sats];
  int slots[max_sats][4];  // a screened satellite's four types
  uint8_t treat[max_sats];
};

// What was done, for the summary.
struct screen_counts {
  long records = 0, accepted = 0, warmup = 0, flagged = 0, phases_out = 0, codes_out = 0, pair_out = 0;
  long sats_out = 0, held = 0, unsettled = 0, code_check = 0;
  long watched = 0;  // epochs held by the wide lane's watch
  // vantry's output alone: what was not accepted, by what it most likely was
  long taken_code = 0, taken_repeat = 0, taken_other = 0;
};

// A link of the filter: a station and a satellite number.  Systems whose
// records carry one station name share the station's links.
struct link_ref {
  int group = 0, prn = 0;
};

struct screen_pass {
  const screen_options& o;
  converter& conv;
  const std::string& file;
  explicit screen_pass(const screen_options& opt, converter& c, const std::string& f) : o(opt), conv(c), file(f) {}

  std::unique_ptr<reader> r = std::make_unique<reader>();
  std::unique_ptr<written_counts> w = std::make_unique<written_counts>();
  std::vector<std::unique_ptr<header>> headers;  // the lists of types as they were listed
  std::deque<queued*> queue;
  std::vector<std::unique_ptr<queued>> all;
  std::vector<queued*> spare;
  long numbered = 0;

  double interval = 0;  // s: the filter's
  stage::inprocess in;
  from_files files;
  int group[nsys] = {};  // by chosen system
  held_epoch held[nsys][max_prn + 1];
  warmup_watch watches[nsys][max_prn + 1];
  std::vector<link_ref> suspects;  // the links whose watched epoch is not settled
  int last_arc[nsys][max_prn + 1] = {};
  bool seen[nsys][max_prn + 1] = {};
  long last_when[nsys][max_prn + 1] = {};      // s: the link's last record of the file, whatever its verdict
  uint8_t next_start[nsys][max_prn + 1] = {};  // --screened: the arc the link's last record restarts
  std::vector<link_ref> waiting;               // the links whose held epoch is not settled

  long first = -1, last = -1;  // s: the span of the screened epochs
  stage::step_counter steps;
  screen_counts n;
  std::unique_ptr<FILE, int (*)(FILE*)> scratch{nullptr, std::fclose};
  std::string body;
  vantry::verdict verdicts[max_sats];
};

int fail(const std::string& what, int status) {
  std::fprintf(stderr, "vantry-rinex: %s\n", what.c_str());
  return status;
}

long lcm(long a, long b) { return a / std::gcd(a, b) * b; }

constexpr double filter_window = 8;  // epochs of the filter's window of past epochs

// The interval the filter screens with, as the summary of a conversion
// would tell vantry's argument: --interval as given; else the header's
// INTERVAL in whole seconds (and with --decimate the step of the epochs it
// keeps); else, from a regular file, the most common step of its first
// epochs.  0, or the exit status (said).
int choose_interval(screen_pass& p) {
  const screen_options& o = p.o;
  if (!o.interval.empty()) {
    char* end;
    p.interval = std::strtod(o.interval.c_str(), &end);
    if (end == o.interval.c_str() || *end || !std::isfinite(p.interval))
      return fail("--interval " + o.interval + ": a number of seconds expected", 2);
    return 0;
  }
  long every = p.conv.opt.decimate;
  double given = p.r->hdr.interval;
  if (given > 0) {
    if (given < 1 - stage::whole_second_tolerance && every == 0)
      return fail(p.file + ": epochs less than 1 s apart go to the same whole second: use --decimate 1 or more", 2);
    long whole = std::max(1L, std::lround(std::ceil(given - stage::whole_second_tolerance)));
    p.interval = static_cast<double>(every > 0 ? lcm(every, whole) : whole);
    return 0;
  }
  if (!regular_file(*p.r))
    return fail(p.file + ": the header gives no INTERVAL: --screen needs --interval S for a file read from a pipe", 2);
  reader look;
  auto e = std::make_unique<epoch_data>();
  if (!open_file(look.src, p.file) || !read_header(look)) return fail(p.file + ": cannot be read again", 4);
  stage::step_counter c;
  for (int k = 0; k < 21 && read_epoch(look, *e) == 1;) {
    double sod = e->hour * 3600.0 + e->minute * 60.0 + e->sec;
    if (!stage::kept_by_decimation(sod, every)) continue;
    int doy = stage::day_of_year(e->year, e->month, e->day);
    stage::epoch_stamp t = stage::stamp_of(e->year, doy, sod);
    stage::count_step(c, static_cast<double>(stage::days_since_1980(t.year, t.doy) * 86400 + t.sod));
    ++k;
  }
  p.interval = std::max(1.0, stage::most_common_step(c));
  return 0;
}

// The file opened to its body, the converter begun as for the records,
// the verdicts' source ready; 0, or the exit status (said).
int open_pass(screen_pass& p) {
  converter& conv = p.conv;
  const screen_options& o = p.o;
  std::string err;
  if (!o.one_pass)
    if (int status = read_verdict_files(p.files, o.accepted, o.log, err)) return fail(err, status);
  reader& r = *p.r;
  r.keep_text = true;
  if (!open_file(r.src, p.file))
    return fail(p.file + ": " + (r.src.io_error ? "cannot open: " : "") + r.src.error, r.src.io_error ? 4 : 3);
  if (!read_header(r)) return fail(p.file + ": " + r.error, r.io_error ? 4 : 3);
  std::vector<std::string> names;
  if (!file_names(conv, r.hdr, p.file, names) || !given_bands(conv, r.hdr, conv.error))
    return fail(p.file + ": " + conv.error, 2);
  conv.read_all = true;  // every observation is written again, not only the screened ones
  if (!begin_file(conv, r, p.file, names)) return fail(p.file + ": " + conv.error, 5);
  conv.out.fd = -1;  // the records go to the filter here, never to a descriptor
  p.w->first = r.hdr;
  for (size_t c = 0; c < conv.station.size(); ++c)
    for (size_t d = 0; d <= c; ++d)
      if (conv.station[d] == conv.station[c]) {
        p.group[c] = static_cast<int>(d);
        break;
      }
  std::unique_ptr<FILE, int (*)(FILE*)> scratch(std::tmpfile(), std::fclose);
  if (!scratch) return fail(std::string("cannot make a scratch file: ") + std::strerror(errno), 4);
  p.scratch = std::move(scratch);
  // the interval: the filter's, or (with a log) the one vantry most likely had
  if (!o.one_pass && !p.files.with_log) return 0;
  if (int status = choose_interval(p)) return o.one_pass ? status : 0;
  if (!o.one_pass) return 0;
  vantry::filter_config cfg;
  cfg.interval = p.interval;
  cfg.confirm = o.confirm;
  p.in.program = "vantry-rinex";
  if (!start_filter(p.in, cfg, o.accepted_out, o.log_out, err)) return fail(err, 4);
  return 0;
}

queued& take_spare(screen_pass& p) {
  if (p.spare.empty()) {
    p.all.push_back(std::make_unique<queued>());
    p.spare.push_back(p.all.back().get());
  }
  queued* q = p.spare.back();
  p.spare.pop_back();
  q->number = p.numbered++;
  q->event = q->decimated = false;
  q->waiting = 0;
  return *q;
}

// The header the next epoch is read with: the last, or a copy when an
// event has listed the types anew.
const header* current_header(screen_pass& p) {
  if (p.headers.empty() || p.headers.back()->types_changes != p.r->hdr.types_changes)
    p.headers.push_back(std::make_unique<header>(p.r->hdr));
  return p.headers.back().get();
}

// A satellite's screened signals as treated: false when nothing of it is
// left to write (or --drop satellite takes it out whole).
bool apply(screen_pass& p, const header& hd, sat_obs& s, const int* sl, uint8_t t) {
  screen_counts& n = p.n;
  if (t == keep) return true;
  bool taken = t & (no_phases | no_codes | no_pair);
  if (taken && p.o.drop_satellite) return ++n.sats_out, false;
  auto blank = [&](int k) {
    s.has[k] = false;
    s.lli[k] = ' ';
    s.ssi[k] = ' ';
  };
  if (t & flag_slip) {
    for (int k : {sl[0], sl[2]}) {
      int lli = s.lli[k] >= '0' && s.lli[k] <= '9' ? s.lli[k] - '0' : 0;
      s.lli[k] = static_cast<char>('0' + (lli | 1));
    }
    ++n.flagged;
  }
  if (t & (no_phases | no_pair)) blank(sl[0]), blank(sl[2]);
  if (t & (no_codes | no_pair)) {
    blank(sl[1]), blank(sl[3]);
    // a receiver's channel number (type X) is no measurement; left alone
    // beside a satellite without its codes, readers take it for one
    for (int k = 0; k < hd.ntypes[s.sys]; ++k)
      if (hd.types[s.sys][k][0] == 'X') blank(k);
  }
  n.phases_out += (t & no_phases) != 0;
  n.codes_out += (t & no_codes) != 0;
  n.pair_out += (t & no_pair) != 0;
  for (int k = 0; k < hd.ntypes[s.sys]; ++k)
    if (s.has[k]) return true;
  return ++n.sats_out, false;  // nothing of the satellite left: it goes
}

void write_out(screen_pass& p, queued& q) {
  std::string& body = p.body;
  body.clear();
  if (q.decimated) {
    ++p.w->decimated;  // never screened: not in the screened file either
    return;
  }
  if (q.event) {
    body += q.e->text + "\n";
    for (const std::string& l : q.e->special) body += l + "\n";
    ++p.w->events;
  } else {
    bool keep_sat[max_sats];
    int left = 0;
    for (int i = 0; i < q.e->nsat; ++i) {
      keep_sat[i] = !q.screened[i] || apply(p, *q.hd, q.e->sat[i], q.slots[i], q.treat[i]);
      left += keep_sat[i];
    }
    if (left == 0 && q.e->nsat > 0) {
      ++p.w->empty_epochs;  // nothing left of it
      return;
    }
    write_epoch(body, *q.hd, *q.e, keep_sat, *p.w);
  }
  std::fwrite(body.data(), 1, body.size(), p.scratch.get());
}

// Write out the epochs at the front that wait for nothing.
void write_ready(screen_pass& p) {
  while (!p.queue.empty() && p.queue.front()->waiting == 0) {
    queued* q = p.queue.front();
    p.queue.pop_front();
    write_out(p, *q);
    p.spare.push_back(q);
  }
}

// A waiting satellite's treatment known at last.
void settle(screen_pass& p, long epoch, int sat, uint8_t as) {
  queued& q = *p.queue[static_cast<size_t>(epoch - p.queue.front()->number)];
  q.treat[sat] |= as;
  --q.waiting;
}

void forget(std::vector<link_ref>& list, link_ref l) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const link_ref& x) { return x.group == l.group && x.prn == l.prn; });
  if (it != list.end()) list.erase(it);
}

// Epochs held in memory at most: a held epoch of a long interval among
// epochs of a short step (a 1 s file screened at 3600 s) is given up
// before the memory is, as if its link had gone silent.
constexpr size_t max_queued = 256;  // epochs of up to 113 kB each

void give_up_front(screen_pass& p) {
  long front = p.queue.front()->number;
  for (size_t k = 0; k < p.waiting.size();) {
    held_epoch& h = p.held[p.waiting[k].group][p.waiting[k].prn];
    if (h.epoch != front) {
      ++k;
      continue;
    }
    settle(p, h.epoch, h.sat, unsettled(h));
    ++p.n.unsettled;
    h.waiting = false;
    p.waiting.erase(p.waiting.begin() + static_cast<long>(k));
  }
  for (size_t k = 0; k < p.suspects.size();) {
    warmup_watch& w = p.watches[p.suspects[k].group][p.suspects[k].prn];
    if (w.epoch != front) {
      ++k;
      continue;
    }
    settle(p, w.epoch, w.sat, flag_slip);
    w.suspect = false;
    p.suspects.erase(p.suspects.begin() + static_cast<long>(k));
  }
}

// A held epoch whose link has had no record for longer than the interval
// can no longer be judged: the link's next record breaks its arc on the gap.
// A watched epoch whose link goes silent is flagged as a held one is.
void give_up_stale(screen_pass& p, long when) {
  auto stale = [&](long t) { return static_cast<double>(when - t) > p.interval + 0.00001; };
  for (size_t k = 0; k < p.waiting.size();) {
    held_epoch& h = p.held[p.waiting[k].group][p.waiting[k].prn];
    if (stale(h.when)) {
      settle(p, h.epoch, h.sat, unsettled(h));
      ++p.n.unsettled;
      h.waiting = false;
      p.waiting.erase(p.waiting.begin() + static_cast<long>(k));
    } else {
      ++k;
    }
  }
  for (size_t k = 0; k < p.suspects.size();) {
    warmup_watch& w = p.watches[p.suspects[k].group][p.suspects[k].prn];
    if (stale(w.when)) {
      settle(p, w.epoch, w.sat, flag_slip);
      w.suspect = false;
      p.suspects.erase(p.suspects.begin() + static_cast<long>(k));
    } else {
      ++k;
    }
  }
}

// The wide lane through the arc's first epochs (see warmup_watch).
void watch_record(screen_pass& p, queued& q, int i, link_ref l, const vantry::verdict& v, long when,
                  const stage::sat_record& rec) {
  using vk = vantry::verdict_kind;
  if (v.kind != vk::accepted && v.kind != vk::warmup && v.kind != vk::held && v.kind != vk::confirmed) return;
  const stage::system_choice& sc = p.conv.opt.systems[static_cast<size_t>(rec.sys)];
  double f1 = stage::first_frequency(sc), f2 = stage::second_frequency(sc);
  double mw = (rec.l1 * f1 - rec.l2 * f2) / (f1 - f2) - (rec.p1 * f1 + rec.p2 * f2) / (f1 + f2);
  warmup_watch& w = p.watches[l.group][l.prn];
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
    ++q.waiting;
    p.suspects.push_back(l);
  }
}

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
  if (gap_of_a_drop) watched_v.arc_start &= static_cast<uint8_t>(~vantry::arc_gap);
  watch_record(p, q, i, l, watched_v, when, rec);
}

// One epoch of observations: its records made as the conversion makes
// them, screened, and each satellite's treatment noted; 0 or the exit
// status (said).
int screen_epoch(screen_pass& p, queued& q) {
  converter& conv = p.conv;
  epoch_data& e = *q.e;
  std::fill(q.screened, q.screened + e.nsat, false);
  std::fill(q.treat, q.treat + e.nsat, uint8_t{keep});
  int doy = stage::day_of_year(e.year, e.month, e.day);
  double sod = e.hour * 3600.0 + e.minute * 60.0 + e.sec;
  q.decimated = !stage::kept_by_decimation(sod, conv.opt.decimate);
  stage::epoch_stamp stamp = stage::stamp_of(e.year, doy, sod);
  long when = stage::days_since_1980(stamp.year, stamp.doy) * 86400 + stamp.sod;
  conv.out.n = 0;
  long before = conv.counts.records;
  if (!convert_epoch(conv, *p.r, e)) return fail(conv.out.error, 4);
  auto nrec = static_cast<size_t>(conv.counts.records - before);
  if (nrec == 0) return 0;
  if (p.first < 0) p.first = when;
  p.last = when;
  stage::count_step(p.steps, static_cast<double>(when));
  if (p.interval > 0) give_up_stale(p, when);
  if (p.o.one_pass) {
    std::string err;
    if (!screen_lines(p.in, conv.out.buf.data(), conv.out.n, nrec, p.verdicts, err))
      return fail(p.file + ": " + err, vantry::stopped_by_output(*p.in.filter) || p.in.write_failed ? 4 : 3);
  } else {
    for (size_t j = 0; j < nrec; ++j) {
      const stage::sat_record& rec = conv.recs[j];
      const stage::system_choice& sc = conv.opt.systems[static_cast<size_t>(rec.sys)];
      int g = p.group[rec.sys];
      vantry::verdict& v = p.verdicts[j];
      v = verdict_from_files(p.files, stamp, conv.station[static_cast<size_t>(rec.sys)], sc.letter, rec,
                             p.seen[g][rec.prn], p.interval);
      // the log has no line for the arc that begins after a confirmation,
      // nor for a restart after a held epoch's wide lane lay far off
      uint8_t& next = p.next_start[g][rec.prn];
      if (v.kind != vantry::verdict_kind::code_check) {
        v.arc_start |= next;
        next = v.kind == vantry::verdict_kind::confirmed ? vantry::arc_confirmed
               : v.restart_after                         ? vantry::arc_wide_lane
                                                         : 0;
      }
    }
  }
  for (size_t j = 0; j < nrec; ++j) {
    const stage::sat_record& rec = conv.recs[j];
    int i = rec.from;
    q.screened[i] = true;
    std::memcpy(q.slots[i], conv.epoch_slots[i], sizeof q.slots[i]);
    take_verdict(p, q, i, link_ref{p.group[rec.sys], rec.prn}, p.verdicts[j], when, rec);
  }
  return 0;
}

// The file's epochs, screened, into the scratch file; 0 or the exit status.
int screen_epochs(screen_pass& p) {
  reader& r = *p.r;
  int got;
  for (;;) {
    const header* hd = current_header(p);
    queued& q = take_spare(p);
    got = read_epoch(r, *q.e);
    if (got <= 0) {
      p.spare.push_back(&q);
      break;
    }
    q.hd = hd;
    q.event = got == 2;
    p.queue.push_back(&q);
    // observations of flag 0 or 1 are screened; a cycle-slip record passes
    if (!q.event && q.e->flag < 2)
      if (int status = screen_epoch(p, q)) return status;
    if (!q.event && q.e->flag >= 2) std::fill(q.screened, q.screened + q.e->nsat, false);
    write_ready(p);
    while (p.queue.size() > max_queued) {
      give_up_front(p);
      write_ready(p);
    }
  }
  if (got < 0) return fail(p.file + ": " + r.error, r.io_error ? 4 : 3);
  // the held epochs left at the end were never judged
  for (link_ref l : p.waiting) {
    held_epoch& h = p.held[l.group][l.prn];
    settle(p, h.epoch, h.sat, unsettled(h));
    h.waiting = false;
    ++p.n.unsettled;
  }
  p.waiting.clear();
  for (link_ref l : p.suspects) {
    warmup_watch& w = p.watches[l.group][l.prn];
    settle(p, w.epoch, w.sat, flag_slip);
    w.suspect = false;
  }
  p.suspects.clear();
  write_ready(p);
  return 0;
}

std::vector<std::string> comments(const screen_pass& p) {
  const screen_options& o = p.o;
  std::vector<std::string> c;
  std::string who = std::string("vantry-rinex ") + VANTRY_VERSION;
  if (!o.one_pass && !p.files.with_log) {
    c.push_back(who + " --screened: vantry's");
    c.emplace_back("verdicts applied; LLI bit 0 where an arc of vantry begins");
    c.emplace_back(o.drop_satellite ? "satellites of records not accepted taken out"
                                    : "phases and codes of records not accepted taken out");
  } else {
    char b[64];
    std::snprintf(b, sizeof b, "%s, interval %g s",
                  o.confirm == vantry::confirm_rule::persistent ? "persistent rule" : "specified rule", p.interval);
    c.push_back(who + (o.one_pass ? " --screen: vantry's" : " --screened with vantry's log:"));
    c.push_back(o.one_pass ? std::string("verdicts applied (") + b + ")" : std::string("its verdicts applied"));
    c.emplace_back("phase outliers lose their phases, codes failing the code");
    c.emplace_back("check or far off the wide lane their codes; LLI bit 0");
    c.emplace_back("where phases may have slipped (a confirmed jump, a time");
    c.emplace_back("gap, a new signal); arcs' first epochs pass unless their");
    c.emplace_back("wide lane leaves the arc's mean (a slip, or an outlier)");
    if (o.drop_satellite) c.emplace_back("satellites with anything taken out taken out whole");
  }
  if (o.levelled) c.emplace_back("screened phases: vantry's levelled phases in cycles");
  return c;
}

void say_screened(const screen_pass& p, long unmatched) {
  const written_counts& w = *p.w;
  const screen_counts& n = p.n;
  if (!p.o.one_pass && !p.files.with_log) {
    std::fprintf(stderr,
                 "vantry-rinex: %s screened by %s: %ld epochs and %ld satellite-epochs written (%ld events passed "
                 "on, %ld epochs left with no satellite left out, %ld left out by --decimate); %ld accepted "
                 "satellite-epochs kept, loss-of-lock flags set at %ld where an arc of vantry begins; taken out "
                 "(%s): %ld code checks, %ld repeats, %ld others (warm-up of arcs, epochs held as jumps, "
                 "outliers); %ld accepted records match no record\n",
                 p.file.c_str(), p.o.accepted.c_str(), w.epochs, w.sat_epochs, w.events, w.empty_epochs, w.decimated,
                 n.accepted, n.flagged, p.o.drop_satellite ? "satellites" : "the two phases and codes", n.taken_code,
                 n.taken_repeat, n.taken_other, unmatched);
    return;
  }
  std::string rule = p.o.confirm == vantry::confirm_rule::persistent ? "persistent" : "specified";
  std::string by = p.o.one_pass
                       ? "the filter (" + rule + " rule, as vantry " + std::to_string(std::lround(p.interval)) + ")"
                       : p.o.accepted + " and " + p.o.log;
  std::fprintf(stderr,
               "vantry-rinex: %s screened by %s: %ld epochs and %ld satellite-epochs written (%ld events passed on, "
               "%ld epochs left with no satellite, %ld left out by --decimate); of %ld records screened %ld "
               "accepted, %ld in arcs' first epochs, %ld held as jumps (%ld not judged), %ld held by the wide lane's "
               "watch; loss-of-lock flags set at %ld; taken out: phases at %ld, codes at %ld (%ld code checks), "
               "%ld satellites\n",
               p.file.c_str(), by.c_str(), w.epochs, w.sat_epochs, w.events, w.empty_epochs, w.decimated, n.records,
               n.accepted, n.warmup, n.held, n.unsettled, n.watched, n.flagged, n.phases_out, n.codes_out, n.code_check,
               n.sats_out);
}

}  // namespace

int screen_file(converter& conv, const screen_options& o, const std::string& file) {
  auto p = std::make_unique<screen_pass>(o, conv, file);
  if (int status = open_pass(*p)) return status;
  // the body first (into the scratch file): the header's counts need it
  if (int status = screen_epochs(*p)) return status;
  std::string err;
  if (o.one_pass && !finish_filter(p->in, err)) return fail(err, 4);
  if (!explain_none(conv, *p->r, file)) return 5;
  long unmatched = 0;
  if (!o.one_pass) {
    std::string why = files_not_belonging(p->files, p->first, p->last, p->steps, unmatched);
    if (why.rfind("do not belong together", 0) == 0)
      return fail(o.accepted + (p->files.with_log ? " (with " + o.log + ")" : "") + " and " + file + " " + why, 3);
    if (!why.empty()) return fail(o.accepted + " cannot be vantry's output for the records of " + file + ": " + why, 3);
  }
  if (!write_rewritten(o.out, new_header(*p->r, *p->w, comments(*p)), p->scratch.get(), err)) return fail(err, 4);
  if (!o.quiet) say_screened(*p, unmatched);
  return 0;
}

}  // namespace rinex
