#include "screen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "main/rules.h"
#include "screen_pass.h"

namespace rinex {

namespace screening {

int fail(const std::string& what, int status) {
  std::fprintf(stderr, "vantry-rinex: %s\n", what.c_str());
  return status;
}

namespace {

long lcm(long a, long b) { return a / std::gcd(a, b) * b; }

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
  give_up_if(p, [](long, long) { return true; });
  write_ready(p);
  return 0;
}

}  // namespace

}  // namespace screening

int screen_file(converter& conv, const screen_options& o, const std::string& file) {
  using namespace screening;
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
