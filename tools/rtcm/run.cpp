#include "run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gpstime.h"

namespace rtcm {

namespace {

constexpr double summary_every = 3600;  // s: the summary of a live run

// Messages by type, in one line.
std::string by_type(const stream_counts& c) {
  std::string s;
  for (int t = 0; t < 4096; ++t) {
    if (!c.messages[t]) continue;
    if (!s.empty()) s += ", ";
    s += std::to_string(t);
    s += " x";
    s += std::to_string(c.messages[t]);
  }
  return s.empty() ? "none" : s;
}

// Seconds as an option gave them: 10, 1.5.
std::string seconds_text(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", s);
  return b;
}

// A time of GPS ms as the messages show it: HH:MM:SS.
std::string clock_of(int64_t gps_ms) {
  int year, doy;
  double sod;
  calendar_of(gps_ms, year, doy, sod);
  long s = std::lround(sod);
  char b[16];
  std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", s / 3600 % 24, s / 60 % 60, s % 60);
  return b;
}

// A live source's first epoch, and its first epoch after an outage, are
// told: an operator sees it is up, and how much the outage cost.
void tell_epochs(source& src, int64_t written_before, double now) {
  const stream_state& st = *src.st;
  if (!src.live || st.written_t == written_before) return;
  src.newest_epoch_at = now;
  if (!src.delivered) {
    src.delivered = true;
    std::fprintf(stderr, "vantry-rtcm: %s: %s: connected, first epoch %s\n", src.name.c_str(), src.address.text.c_str(),
                 clock_of(st.written_t).c_str());
  } else if (src.in_outage) {
    src.in_outage = false;
    double away = now - src.outage_began;
    src.outage_seconds += away;
    src.backoff = 1;
    long missed = 0;
    // on the step of the data before the outage (the step now is the
    // outage's), less the epochs written since it ended
    int64_t step = src.step_at_outage > 0 ? src.step_at_outage : st.written_step;
    if (written_before != INT64_MIN && step > 0)
      missed = std::max<long>(
          0, std::lround(static_cast<double>(st.written_t - written_before) / static_cast<double>(step)) -
                 (st.counts.epochs - src.epochs_at_outage));
    std::fprintf(stderr, "vantry-rtcm: %s: %s: reconnected after %.0f s, %ld epochs missed\n", src.name.c_str(),
                 src.address.text.c_str(), away, missed);
  }
}

// A station's position (1005, 1006), for the quality report: one line per
// station name of the source whenever it changes.
void note_position(source& src, const uint8_t* m, size_t len, const live_settings& live) {
  station_position p;
  if (!live.station_info || !decode_station(m, len, p)) return;
  if (src.st->followed_id >= 0 && p.station != src.st->followed_id) return;
  if (src.position_known && std::fabs(p.xyz[0] - src.position[0]) < 1e-3 &&
      std::fabs(p.xyz[1] - src.position[1]) < 1e-3 && std::fabs(p.xyz[2] - src.position[2]) < 1e-3)
    return;
  std::memcpy(src.position, p.xyz, sizeof p.xyz);
  src.position_known = true;
  for (const std::string& name : src.st->names)
    std::fprintf(live.station_info, "%s %d %.4f %.4f %.4f %.4f\n", name.c_str(), p.station, p.xyz[0], p.xyz[1],
                 p.xyz[2], p.height);
  std::fflush(live.station_info);
}

// The new bytes of a source into frames, each message to its stream.
bool take_bytes(source& src, obs_message& msg, stage::record_writer& out, double now, bool at_end,
                const live_settings& live) {
  size_t off = 0;
  const uint8_t* m;
  size_t len;
  int64_t written_before = src.st->written_t;
  do {
    off += feed(src.fr, src.data.data() + off, src.data.size() - off);
    while (next_frame(src.fr, m, len, at_end && off == src.data.size())) {
      long serial = src.relay ? relay_take(*src.relay, m, len, now) : 0;
      decoded kind = decode_message(m, len, msg, src.st->wanted);
      if (kind == decoded::other) note_position(src, m, len, live);
      src.last_message = now;
      msg.serial = serial;
      if (!take_message(*src.st, kind, msg, out, src.live ? gps_now_ms() : 0)) return false;
      if (src.relay) relay_after(*src.relay, serial, now);
    }
  } while (off < src.data.size());
  src.data.clear();
  tell_epochs(src, written_before, now);
  return true;
}

// A live source is lost: what it had of an epoch is written, and one
// message tells of the outage; reconnection backs off from 1 s to 60 s.
// The outage is counted from the last byte that came.
bool lose(source& src, stage::record_writer& out, double now) {
  int64_t written_before = src.st->written_t;
  if (!complete_epoch(*src.st, out)) return false;
  tell_epochs(src, written_before, now);
  if (!src.in_outage) {
    src.in_outage = true;
    src.outage_began = std::min(now, src.last_byte);
    src.step_at_outage = src.st->written_step;
    src.epochs_at_outage = src.st->counts.epochs;
    ++src.outages;
    std::fprintf(stderr, "vantry-rtcm: %s: %s: %s; reconnecting\n", src.name.c_str(), src.address.text.c_str(),
                 src.problem.c_str());
  }
  src.problem.clear();
  drop_connection(src, now);
  return true;
}

const char* state_of(const source& src) {
  switch (src.ph) {
    case phase::idle:
      return "down";
    case phase::resolving:
      return "looking up its host";
    case phase::connecting:
      return "connecting";
    case phase::answering:
      return "waiting for the caster's answer";
    case phase::streaming:
      return src.delivered ? "streaming" : "connected, no epoch yet";
    case phase::ended:
      return "ended";
  }
  return "";
}

// One status line per live source: state, what came since the last one,
// the age of its newest epoch, outages.
void print_status(std::vector<source>& sources, double now, double every) {
  int64_t gps = gps_now_ms();
  for (source& src : sources) {
    if (!src.live) continue;
    const stream_counts& c = src.st->counts;
    std::string age = "no epoch yet";
    if (src.st->written_t != INT64_MIN) {
      char b[64];
      if (src.st->replay)  // its time is the recording's: no age on this machine's clock
        std::snprintf(b, sizeof b, "newest epoch %s", clock_of(src.st->written_t).c_str());
      else
        std::snprintf(b, sizeof b, "newest epoch %s, %.1f s old", clock_of(src.st->written_t).c_str(),
                      static_cast<double>(gps - src.st->written_t) / 1000);
      age = b;
    }
    std::string state = state_of(src);
    if (src.st->replay) state += " (replay)";
    if (src.ph == phase::idle) {
      char b[48];
      std::snprintf(b, sizeof b, " (next attempt in %.0f s)", std::max(0.0, src.retry_at - now));
      state += b;
    }
    std::fprintf(stderr,
                 "vantry-rtcm: status: %s (%s): %s; %ld epochs, %ld records in the last %s s; %s; "
                 "%ld outages (%ld new)\n",
                 src.name.c_str(), src.address.text.c_str(), state.c_str(), c.epochs - src.epochs_at_status,
                 c.records - src.records_at_status, seconds_text(every).c_str(), age.c_str(), src.outages,
                 src.outages - src.outages_at_status);
    src.epochs_at_status = c.epochs;
    src.records_at_status = c.records;
    src.outages_at_status = src.outages;
  }
}

// What a source needs before the wait: a new connection when its time has
// come, a stall noticed, an epoch whose last message came long enough ago
// written.  The wait shrinks to the source's next deadline.  False when
// standard output failed.
bool tend(source& src, const live_settings& live, stage::record_writer& out, double now, double& wait) {
  if (src.ph == phase::idle) {
    if (now < src.retry_at) {
      wait = std::min(wait, src.retry_at - now);
      return true;
    }
    if (!open_source(src, now)) {
      if (!lose(src, out, now)) return false;
      wait = std::min(wait, src.retry_at - now);  // the next attempt is due then
      return true;
    }
  }
  if (!src.live) return true;
  // a live station that went down: its RINEX file closes by the clock
  if (src.rinex && !src.st->replay) wait = std::min(wait, tend_rinex(*src.rinex, gps_now_ms()));
  // every step before the data has the stall time as its deadline: a name
  // server or a caster that never answers, or answers a byte at a time
  if (src.ph == phase::resolving || src.ph == phase::connecting || src.ph == phase::answering) {
    if (now - src.phase_began > live.stall) {
      src.problem = src.ph == phase::resolving    ? "no answer from the name lookup of " + src.address.host
                    : src.ph == phase::connecting ? "no connection to " + url_host(src.address.host)
                                                  : "no whole answer from the caster";
      src.problem += " within " + seconds_text(live.stall) + " s";
      if (!lose(src, out, now)) return false;
      wait = std::min(wait, src.retry_at - now);
      return true;
    }
    wait = std::min(wait, src.phase_began + live.stall - now);
  }
  if (now - src.last_byte > live.stall) {
    src.problem = "no data for " + seconds_text(live.stall) + " s";
    if (!lose(src, out, now)) return false;
    wait = std::min(wait, src.retry_at - now);
    return true;
  }
  wait = std::min(wait, src.last_byte + live.stall - now);
  if (src.st->open) {
    double due = src.last_message + live.epoch_timeout;
    if (now >= due) {
      int64_t written_before = src.st->written_t;
      if (!complete_epoch(*src.st, out)) return false;
      tell_epochs(src, written_before, now);
      return true;
    }
    wait = std::min(wait, due - now);
  }
  return true;
}

// What the relay of a source did: frames, what the verdicts took out and
// restarted, and the delay the screening added to each epoch.
void print_relayed(const source& src) {
  const relay_counts& r = src.relay->counts;
  std::fprintf(stderr,
               "vantry-rtcm: %s: relayed %ld of %ld frames (%ld edited, %ld observation messages of no epoch "
               "dropped, %ld given up unsettled); records: %ld withheld, %ld with phases sent invalid, %ld with "
               "codes sent invalid, %ld lock times restarted; %ld cells taken out",
               src.name.c_str(), r.frames_out, r.frames_in, r.edited, r.dropped, r.unsettled, r.withheld,
               r.phases_invalid, r.codes_invalid, r.lock_resets, r.cells_removed);
  // (a file's frames come in blocks: their delay says nothing)
  if (src.live && r.epochs > 0)
    std::fprintf(stderr, "; added delay per epoch: p50 %.3f ms, p99 %.3f ms, max %.3f ms over %ld epochs",
                 1000 * delay_quantile(r, 0.5), 1000 * delay_quantile(r, 0.99), 1000 * r.delay_max, r.epochs);
  std::fprintf(stderr, "\n");
}

}  // namespace

void print_summary(const std::vector<source>& sources, bool final_one, double now) {
  for (const source& src : sources) {
    const stream_counts& c = src.st->counts;
    std::string as;
    for (size_t i = 0; i < src.st->opt.systems.size(); ++i) {
      if (!as.empty()) as += ", ";
      as += std::to_string(c.by_system[i]) + " " + src.st->opt.systems[i].letter + " as " + src.st->names[i];
    }
    std::string others;
    for (int id = 0; id < 4096; ++id)
      if (c.other_station[id]) {
        if (!others.empty()) others += ", ";
        others += std::to_string(id);
        others += " x";
        others += std::to_string(c.other_station[id]);
      }
    std::fprintf(stderr,
                 "vantry-rtcm: %s (%s)%s: %ld frames, %ld failing their CRC, %ld bytes outside frames; "
                 "messages: %s; %ld epochs, "
                 "%ld records (%s); left out: %ld epochs off the whole second, %ld by --decimate; "
                 "skipped: %ld satellite-epochs with an invalid field, %ld without the whole pair, "
                 "%ld numbered above 40, %ld late messages, %ld invalid epoch times, %ld malformed "
                 "messages",
                 src.name.c_str(), src.address.text.c_str(), final_one ? "" : " so far", src.fr.frames,
                 src.fr.crc_failures, src.fr.skipped_bytes, by_type(c).c_str(), c.epochs, c.records, as.c_str(),
                 c.off_second, c.decimated, c.invalid_fields, c.incomplete, c.above_40, c.late, c.invalid_time,
                 c.malformed);
    if (src.st->followed_id >= 0)
      std::fprintf(stderr, "; station ID %d%s%s%s", src.st->followed_id,
                   others.empty() ? "" : " (messages of other IDs skipped: ", others.c_str(),
                   others.empty() ? "" : ")");
    if (src.live) {
      double down = src.outage_seconds + (src.in_outage ? now - src.outage_began : 0);  // from the last byte
      std::fprintf(stderr, "; %ld outages, %.0f s without data", src.outages, down);
    }
    std::fprintf(stderr, "\n");
    if (src.relay) print_relayed(src);
    for (size_t i = 0; i < src.st->opt.systems.size(); ++i) {
      std::string why = c.by_system[i] > 0 ? "" : why_none(c, src.st->opt, static_cast<int>(i));
      if (!why.empty())
        std::fprintf(stderr, "vantry-rtcm: %s: no record of %c: %s\n", src.name.c_str(), src.st->opt.systems[i].letter,
                     why.c_str());
    }
  }
}

int run_sources(std::vector<source>& sources, const live_settings& live, bool quiet,
                const volatile sig_atomic_t& stop) {
  stage::record_writer out;
  out.fd = live.out_fd;
  if (live.route) out.deliver = deliver_to_relay, out.deliver_ctx = live.route;
  out.decimals = 6;  // a micrometre: the messages carry 0.14 mm at best
  out.stop = &stop;  // a stop signal ends a wait on standard output
  auto msg = std::make_unique<obs_message>();
  bool any_live = false;
  double now = monotonic_now();
  for (source& src : sources) {
    any_live |= src.live;
    src.st->flush_each = src.address.kind != source_kind::file;
    if (live.out || src.rinex) {  // relayed, or written as RINEX: the screened stream
      src.relay = std::make_unique<relay_state>();
      int index = static_cast<int>(&src - sources.data());
      relay_sink sink;
      if (live.out) sink = relay_sink{live.out, outlet_frame};
      start_relay(*src.relay, *src.st, index, sink, *live.route, live.interval);
      src.relay->rinex = src.rinex.get();
    }
    if (open_source(src, now)) continue;
    if (!src.live) {
      std::fprintf(stderr, "vantry-rtcm: %s: %s\n", src.address.text.c_str(), src.problem.c_str());
      return 4;
    }
    if (!lose(src, out, now)) break;
  }
  double next_summary = now + summary_every;
  double next_status = live.status_every > 0 && any_live ? now + live.status_every : -1;
  int status = 0;
  bool output_ok = true, refused = false;
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  while (output_ok && !refused && !stop) {
    now = monotonic_now();
    double wait = summary_every;
    fds.clear();
    which.clear();
    bool running = false;
    for (size_t i = 0; i < sources.size() && output_ok; ++i) {
      source& src = sources[i];
      if (src.ph == phase::ended) continue;
      running = true;
      output_ok = tend(src, live, out, now, wait);
      short events = 0;
      int fd = wait_fd(src, events);
      if (fd < 0) continue;
      fds.push_back(pollfd{fd, events, 0});
      which.push_back(i);
    }
    if (!running || !output_ok) break;
    size_t first_outlet = fds.size();
    if (live.out) {
      outlet_tend(*live.out, now, wait);
      outlet_fds(*live.out, fds);
    }
    if (any_live && now >= next_summary) {
      print_summary(sources, false, now);
      next_summary = now + summary_every;
    }
    if (next_status > 0) {
      if (now >= next_status) {
        print_status(sources, now, live.status_every);
        next_status += live.status_every;
        if (next_status <= now) next_status = now + live.status_every;
      }
      wait = std::min(wait, next_status - now);
    }
    int timeout = static_cast<int>(std::max(0.0, wait) * 1000) + 1;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    now = monotonic_now();
    if (live.out) outlet_service(*live.out, fds.data() + first_outlet, fds.size() - first_outlet, now);
    for (size_t k = 0; k < first_outlet && output_ok && !refused; ++k) {
      source& src = sources[which[k]];
      short ev = fds[k].revents;
      if (!ev) continue;
      bool ok = service_source(src, live, now, ev & (POLLIN | POLLHUP | POLLERR), ev & (POLLOUT | POLLERR | POLLHUP));
      if (!ok && src.fatal) {  // asking again cannot mend it
        std::fprintf(stderr, "vantry-rtcm: %s: %s: %s\n", src.name.c_str(), src.address.text.c_str(),
                     src.problem.c_str());
        status = src.live ? 2 : 4;
        refused = true;
        break;
      }
      bool ended = src.ph == phase::ended;
      output_ok = take_bytes(src, *msg, out, now, ended, live);
      if (output_ok && ended) {
        output_ok = end_stream(*src.st, out);
        if (src.fd > 0) ::close(src.fd);
        src.fd = -1;
      }
      if (output_ok && !ok) output_ok = lose(src, out, now);
    }
  }
  for (source& src : sources) output_ok = output_ok && end_stream(*src.st, out);
  for (source& src : sources)
    if (src.rinex) finish_rinex(*src.rinex);
  output_ok = output_ok && stage::flush_records(out);
  if (!output_ok) {
    std::fprintf(stderr, "vantry-rtcm: %s\n", out.error.c_str());
    return 4;
  }
  if (!quiet) print_summary(sources, true, monotonic_now());
  // a file that holds no RTCM 3 at all is not a recording of a station
  for (const source& src : sources)
    if (!src.live && src.ph == phase::ended && src.fr.frames == 0 && status == 0 && !stop) {
      std::fprintf(stderr, "vantry-rtcm: %s: no RTCM 3 frame in its %ld bytes: is it RTCM 3?\n",
                   src.address.text.c_str(), src.fr.skipped_bytes);
      status = 3;
    }
  return status;
}

}  // namespace rtcm
