// vantry-nats screen: one partition's records through the filter, its
// accepted lines and events back onto JetStream.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/config.h"
#include "main/state.h"
#include "commands.h"
#include "common.h"
#include "connect.h"
#include "io/fdwrite.h"
#include "lease.h"
#include "publisher.h"
#include "puller.h"
#include "record_text.h"
#include "streams.h"

namespace nats_stage {

namespace {

constexpr int64_t fetch_wait_ms = 20;  // a pull request lasts this long when no record is waiting
constexpr const char* who = "vantry-nats screen";

struct screen_options {
  server_options server;
  long partition = 0;
  std::string interval;  // given to vantry unchanged
  std::string dir;
  double ack_wait = 30, idle = 0, keep = 3600, lease_ttl = 10;
  long batch = 256;
  std::string trace;
  bool quiet = false;
};

const char* help() {
  return "usage: vantry-nats screen --partition N --interval S [options]\n"
         "Screens partition N: takes its records from stream NAME_PN through a durable\n"
         "consumer, in order per station, and screens each with the filter in this process\n"
         "(as vantry S would; VANTRY_CONFIRM is honoured). Each accepted line goes to\n"
         "PREFIX.screened.STATION and each event line the record gives to\n"
         "PREFIX.events.STATION, at once; a record is acknowledged once the server has\n"
         "stored every line it gave, so a worker that dies loses no line. A copy of the\n"
         "event log is kept in --dir as vantry.log (a failure to write it is reported).\n"
         "\n"
         "One worker holds a partition at a time (a lease, renewed while it runs). When a\n"
         "worker dies, the records it had not acknowledged are delivered again to its\n"
         "successor, which starts new arcs. A record whose epoch is not later than the\n"
         "last one screened for its link (station and\n"
         "satellite) is dropped, however often the server says it delivered it (after a\n"
         "server restart, copies come back as first deliveries); the table is kept\n"
         "across reconnections.\n"
         "\n"
         "Options:\n"
         "  --partition N      the partition to screen (required)\n"
         "  --interval S       vantry's argument, the nominal epoch interval (required)\n"
         "  --dir DIR          the directory of the log's copy (default partition-N); an old\n"
         "                     vantry.log there is kept as vantry.log.previous\n"
         "  --ack-wait S       seconds the server waits for an acknowledgement before it\n"
         "                     delivers a record again (default 30)\n"
         "  --batch N          records fetched at once (default 256)\n"
         "  --events-every S, --vantry PATH   accepted for older command lines (events\n"
         "                     go out at once; the filter runs in the worker)\n"
         "  --idle S           end when no record came for S seconds (default: never)\n"
         "  --lease S          time to live of a worker's lease, for a new bucket (default 10)\n"
         "  --keep S           seconds the results stream keeps lines, when this worker makes\n"
         "                     it (default 3600)\n"
         "  --trace FILE       also write every record screened to FILE\n"
         "  --quiet            no summary at the end\n";
}

struct counters {
  long handed = 0, dropped = 0, malformed = 0, lines = 0, events = 0;
  long late = 0;  // of the dropped: older than its link's last, and never screened
};

struct worker {
  screen_options o;
  connection c;
  std::unique_ptr<publisher> out = std::make_unique<publisher>();
  std::unique_ptr<vantry::vantry_state> filter;  // the filter, as one vantry holds it
  size_t log_seen = 0;                           // bytes of its log buffer published
  // screened records whose lines may not be stored yet, each with the
  // publisher's sequence after its last line
  std::vector<std::pair<natsMsg*, uint64_t>> unacked;
  lease ls;
  std::string log_path;  // the copy of the filter's log
  std::unordered_map<uint64_t, int64_t> last_epoch;  // link -> the epoch last handed
  // link -> the last epochs screened, to tell a copy delivered again from a
  // record that comes after a later one of its link (stored out of order)
  struct recent_epochs {
    static constexpr int depth = 128;  // beyond the records a redelivery can bring back
    int64_t e[depth] = {};
    int n = 0, next = 0;
  };
  std::unordered_map<uint64_t, recent_epochs> screened_epochs;
  int64_t newest = 0;                                 // the newest epoch handed, YYDDDSSSSSS
  std::map<std::string, std::string> screened, events;  // station -> subject
  int trace_fd = -1;
  counters n;
  bool output_ok = true;
};

int64_t epoch_key(const vantry::obs_record& r) {
  return (int64_t(r.iyy) * 1000 + r.idoy) * 1000000 + r.isod;
}

uint64_t link_key(const vantry::obs_record& r) {
  uint32_t sta;
  std::memcpy(&sta, r.sta, 4);
  return uint64_t(sta) << 32 | uint32_t(r.iprn);
}

const std::string& subject_for(std::map<std::string, std::string>& cache, const names& nm,
                               const std::string& station, bool is_event) {
  auto it = cache.find(station);
  if (it != cache.end()) return it->second;
  std::string subject = is_event ? (station.empty() ? nm.prefix + ".events.unknown" : events_subject(nm, station))
                                 : screened_subject(nm, station);
  return cache.emplace(station, subject).first->second;
}

void publish_line(worker& w, const char* text, size_t n) {
  std::string station = n >= 18 ? std::string(text + 14, 4) : std::string();
  while (!station.empty() && station.back() == ' ') station.pop_back();
  const std::string& subject = subject_for(w.screened, w.o.server.n, station, false);
  if (!submit(*w.out, subject.data(), subject.size(), text, std::min(n, publisher::data_cap))) w.output_ok = false;
  ++w.n.lines;
}

void publish_event(worker& w, const std::string& station, const char* text, size_t n) {
  const std::string& subject = subject_for(w.events, w.o.server.n, station, true);
  if (!submit(*w.out, subject.data(), subject.size(), text, std::min(n, publisher::data_cap))) w.output_ok = false;
  ++w.n.events;
}

// The filter for the partition, as `vantry S` starts: its output lines
// gathered in memory, its log in a copy in the directory.
bool start_filter(worker& w, std::string& err) {
  vantry::run_config cfg;
  if (!vantry::read_config(w.o.interval.c_str(), cfg)) {
    err = "bad --interval '" + w.o.interval + "': its first four characters hold no real number";
    return false;
  }
  if (!vantry::confirm_mode(cfg)) {
    err = "bad VANTRY_CONFIRM";
    return false;
  }
  w.filter = std::make_unique<vantry::vantry_state>();
  vantry::init_state(*w.filter, cfg);
  w.filter->out.fd = -1;  // the lines stay in the buffer until published
  w.filter->out.batch = true;
  if (!vantry::open_log(w.filter->log, w.log_path.c_str())) {
    err = "cannot open " + w.log_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Screen one record: its accepted line and its log lines (every one of
// them the record's own station's) go to the publisher at once.  False
// when the record stops the filter, as it would stop vantry.
bool screen_record(worker& w, const vantry::obs_record& r, std::string& err) {
  vantry::vantry_state& f = *w.filter;
  // room in the log's buffer for what one record writes, so that none of it
  // is written out before it is published
  if (f.log.n > vantry::event_log::buf_cap - 8192) {
    vantry::log_writeout(f.log);
    w.log_seen = 0;
  }
  char why[640];
  vantry::record_result got = vantry::process_record(f, r, why, sizeof why);
  for (size_t i = 0; i + vantry::out_line_len <= f.out.n; i += vantry::out_line_len)
    publish_line(w, f.out.buf + i, vantry::out_line_len);
  f.out.n = 0;
  std::string station(r.sta, 4);
  while (!station.empty() && station.back() == ' ') station.pop_back();
  const char* text = f.log.buf + w.log_seen;
  const char* end = f.log.buf + f.log.n;
  while (text < end) {
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', size_t(end - text)));
    const char* stop = nl ? nl + 1 : end;
    publish_event(w, station, text, size_t(stop - text));
    text = stop;
  }
  w.log_seen = f.log.n;
  if (got != vantry::record_result::next) {
    err = why;
    return false;
  }
  return true;
}

// The screened records whose lines are all stored are acknowledged (with
// wait: once every line is stored); false when the lines could not be.
bool settle_records(worker& w, puller& pl, bool wait) {
  if (w.unacked.empty()) return true;
  if (wait && !drain(*w.out)) return w.output_ok = false;
  uint64_t stored;
  {
    std::lock_guard<std::mutex> lock(w.out->m);
    stored = w.out->oldest;  // every message before it is acknowledged
  }
  size_t done = 0;
  while (done < w.unacked.size() && w.unacked[done].second <= stored) {
    acknowledge(pl, w.unacked[done].first);
    natsMsg_Destroy(w.unacked[done].first);
    ++done;
  }
  w.unacked.erase(w.unacked.begin(), w.unacked.begin() + static_cast<long>(done));
  return true;
}

bool parse_options(int argc, char** argv, screen_options& o, int& status) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err, v;
    int taken = take_server_option(argc, argv, i, o.server, err);
    if (taken < 0) return status = usage_error("screen", err), false;
    if (taken > 0) continue;
    auto value = [&](std::string& to) { return option_value(argc, argv, i, to, err); };
    bool ok = true;
    if (a == "-h" || a == "--help") {
      print_help(help());
      return status = 0, false;
    } else if (a == "--partition") {
      ok = value(v) && number_option(a, v, 1, 100000, o.partition, err);
    } else if (a == "--interval") {
      ok = value(o.interval);
    } else if (a == "--dir") {
      ok = value(o.dir);
    } else if (a == "--vantry") {  // older command lines: the filter runs here
      ok = value(v);
    } else if (a == "--trace") {
      ok = value(o.trace);
    } else if (a == "--batch") {
      ok = value(v) && number_option(a, v, 1, 10000, o.batch, err);
    } else if (a == "--ack-wait" || a == "--events-every" || a == "--idle" || a == "--keep" || a == "--lease") {
      double ignored = 0;  // --events-every, of older command lines: events go out at once
      double* to = a == "--ack-wait" ? &o.ack_wait : a == "--idle" ? &o.idle : a == "--keep" ? &o.keep
                 : a == "--lease"    ? &o.lease_ttl : &ignored;
      ok = value(v) && seconds_option(a, v, *to, err);
      if (ok && (a == "--ack-wait" || a == "--lease") && *to < 0.5)
        ok = false, err = "option " + a + " takes at least 0.5 s";
    } else if (a == "--quiet") {
      o.quiet = true;
    } else {
      ok = false;
      err = (a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a;
    }
    if (!ok) return status = usage_error("screen", err), false;
  }
  if (o.partition == 0) return status = usage_error("screen", "--partition N is needed"), false;
  if (o.interval.empty()) return status = usage_error("screen", "--interval S is needed (vantry's argument)"), false;
  if (o.dir.empty()) o.dir = "partition-" + std::to_string(o.partition);
  return true;
}

// The worker's directory, held by it alone, for the log's copy; an old log is kept aside.
bool prepare_dir(worker& w, std::string& err) {
  if (mkdir(w.o.dir.c_str(), 0777) != 0 && errno != EEXIST) {
    err = "cannot make " + w.o.dir + ": " + std::strerror(errno);
    return false;
  }
  std::string lock = w.o.dir + "/.vantry-nats.lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = w.o.dir + " is in use by another worker (" + std::strerror(errno) + ")";
    return false;
  }
  // fd stays open (and locked) until the worker ends
  w.log_path = w.o.dir + "/vantry.log";
  if (access(w.log_path.c_str(), F_OK) == 0 && rename(w.log_path.c_str(), (w.log_path + ".previous").c_str()) != 0) {
    err = "cannot move the old " + w.log_path + " aside: " + std::strerror(errno);
    return false;
  }
  if (!w.o.trace.empty()) {
    w.trace_fd = open(w.o.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (w.trace_fd < 0) {
      err = "cannot write " + w.o.trace + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool bind_consumer(worker& w, puller& pl, std::string& err) {
  std::string stream = partition_stream(w.o.server.n, int(w.o.partition));
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = "screen";
  cc.AckPolicy = js_AckExplicit;  // a work queue takes nothing else
  cc.AckWait = int64_t(w.o.ack_wait * 1e9);
  cc.DeliverPolicy = js_DeliverAll;
  cc.MaxAckPending = 20000;
  jsConsumerInfo* ci = nullptr;
  jsErrCode e{};
  natsStatus s = js_UpdateConsumer(&ci, w.c.js, stream.c_str(), &cc, nullptr, &e);
  if (s != NATS_OK) s = js_AddConsumer(&ci, w.c.js, stream.c_str(), &cc, nullptr, &e);
  if (s != NATS_OK) {
    jsConsumerInfo_Destroy(ci);
    err = "consumer of " + stream + ": " + failure_text(s, e);
    return false;
  }
  // Records a predecessor took and never acknowledged come again once their
  // acknowledgement time is over.  Until then the server would give newer
  // records of the same links first, and the older ones, coming after, could
  // no longer be screened in order: wait for them to be due.
  int64_t due_ns = ci->NumAckPending > 0 ? ci->Delivered.Last + cc.AckWait : 0;
  jsConsumerInfo_Destroy(ci);
  double wait_s = double(due_ns - nats_NowInNanoSeconds()) / 1e9 + 0.2;
  if (due_ns > 0 && wait_s > 0) {
    if (!w.o.quiet)
      std::fprintf(stderr, "%s: waiting %.1f s for the records the previous worker had not acknowledged\n", who,
                   std::min(wait_s, w.o.ack_wait + 0.2));
    double until = now_s() + std::min(wait_s, w.o.ack_wait + 0.2);
    while (now_s() < until && stop_signal == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return open_puller(pl, w.c.nc, stream, "screen", err);
}

// Take one record: screen it (or drop it); its message is kept until its
// lines are stored.  False when the record stops the filter.
bool take(worker& w, puller& pl, natsMsg* m, bool& kept, std::string& err) {
  kept = false;
  vantry::obs_record r;
  const char* text = natsMsg_GetData(m);
  size_t n = size_t(natsMsg_GetDataLength(m));
  if (!parse_record(text, n, r)) {
    std::fprintf(stderr, "%s: a message on %s is no record; dropped: %.*s\n", who, natsMsg_GetSubject(m),
                 int(std::min<size_t>(n, 200)), text);
    terminate(pl, m);
    ++w.n.malformed;
    return true;
  }
  // A record not later than the last one screened for its link is one the
  // filter has seen (delivered again), or one that would take the link back in
  // time.  A server that restarts delivers the unacknowledged records again
  // as first deliveries, so the delivery count cannot tell: the epoch does.
  int64_t epoch = epoch_key(r);
  auto [it, fresh] = w.last_epoch.try_emplace(link_key(r), epoch);
  worker::recent_epochs& seen = w.screened_epochs[link_key(r)];
  if (!fresh && epoch <= it->second) {
    acknowledge(pl, m);
    ++w.n.dropped;
    // a copy of a record screened is what a redelivery brings; one that was
    // never screened came after a later one of its link: it cannot be
    // screened in time order, and that is said, never passed over silently
    bool copy = false;
    for (int i = 0; i < seen.n && !copy; ++i) copy = seen.e[i] == epoch;
    if (!copy && (++w.n.late <= 10))
      std::fprintf(stderr, "%s: a record of %.4s satellite %d at %02d-%03d %05d came after a later one of its link "
                           "and cannot be screened in order: left out%s\n",
                   who, r.sta, r.iprn, r.iyy, r.idoy, r.isod, w.n.late == 10 ? " (no more such messages)" : "");
    return true;
  }
  seen.e[seen.next] = epoch;
  seen.next = (seen.next + 1) % worker::recent_epochs::depth;
  if (seen.n < worker::recent_epochs::depth) ++seen.n;
  if (!screen_record(w, r, err)) return false;
  if (w.trace_fd >= 0 && !vantry::write_all(w.trace_fd, text, n)) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", who, w.o.trace.c_str(), std::strerror(errno));
    close(w.trace_fd);
    w.trace_fd = -1;
  }
  it->second = epoch;
  w.newest = std::max(w.newest, epoch);
  w.unacked.emplace_back(m, w.out->next);
  kept = true;
  ++w.n.handed;
  return true;
}

}  // namespace

int run_screen(int argc, char** argv) {
  auto w = std::make_unique<worker>();
  int status = 0;
  if (!parse_options(argc, argv, w->o, status)) return status;
  catch_stop_signals();
  std::string err;
  w->out->who = who;
  w->out->id = run_id(("screen-P" + std::to_string(w->o.partition)).c_str());
  w->out->stop = &stop_signal;
  jsOptions jso;
  jsOptions_Init(&jso);
  attach_publisher(*w->out, jso);
  if (!open_connection(w->o.server, who, &jso, w->c, err)) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    return exit_server;
  }
  w->out->js = w->c.js;
  w->out->nc = w->c.nc;
  auto fail = [&](int code) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    give_up_lease(w->ls);
    close_connection(w->c);
    return code;
  };
  if (!ensure_output_stream(w->c.js, w->o.server.n, int64_t(w->o.keep), err)) return fail(exit_server);

  // the partition's stream appears with its first station's records
  double since = now_s();
  bool told = false;
  while (!partition_stream_exists(w->c.js, w->o.server.n, int(w->o.partition), err)) {
    if (!err.empty()) return fail(exit_server);
    if (!told && !w->o.quiet)
      std::fprintf(stderr, "%s: waiting for stream %s (no record published to partition %ld yet)\n", who,
                   partition_stream(w->o.server.n, int(w->o.partition)).c_str(), w->o.partition);
    told = true;
    if (stop_signal != 0 || (w->o.idle > 0 && now_s() - since > w->o.idle)) {
      close_connection(w->c);
      end_by_signal();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int took = take_lease(w->c.js, w->o.server.n, int(w->o.partition), w->o.lease_ttl, w->out->id, who, w->ls, err);
  if (took < 0) return fail(exit_server);
  if (took == 0) {
    close_connection(w->c);
    end_by_signal();
    return 0;
  }
  if (!prepare_dir(*w, err)) return fail(exit_io);
  puller pl;
  if (!bind_consumer(*w, pl, err)) return fail(exit_server);
  if (!start_filter(*w, err)) {
    close_puller(pl);
    return fail(exit_usage);
  }

  double last_record = now_s();
  bool filter_ok = true;
  while (stop_signal == 0 && filter_ok && w->output_ok) {
    // records as they come, up to a batch, then their lines stored and the
    // records acknowledged: once one is screened, the wait for the next is
    // short, so its line leaves soon
    long taken = 0;
    while (taken < w->o.batch && filter_ok) {
      natsMsg* m = nullptr;
      natsStatus s = next_message(pl, w->o.batch, fetch_wait_ms, taken == 0 ? fetch_wait_ms : 1, &m);
      if (s == NATS_OK) {
        bool kept = false;
        filter_ok = take(*w, pl, m, kept, err);
        if (!kept) natsMsg_Destroy(m);
        ++taken;
        continue;
      }
      if (s != NATS_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server is away
      break;
    }
    double now = now_s();
    if (taken > 0) last_record = now;
    if (!settle_records(*w, pl, false)) break;
    if (!keep_lease(w->ls, worker_status{w->newest, w->n.handed, w->n.lines, w->n.events}, err)) {
      std::fprintf(stderr, "%s: %s; stopping\n", who, err.c_str());
      status = exit_server;
      break;
    }
    if (w->o.idle > 0 && now - last_record > w->o.idle) break;
  }

  // the end: the last records' lines stored, then the records acknowledged
  settle_records(*w, pl, true);
  for (auto& [m, need] : w->unacked) natsMsg_Destroy(m);  // not stored: delivered again to a successor
  w->unacked.clear();
  close_puller(pl);
  if (!drain(*w->out) || !w->output_ok) {
    std::fprintf(stderr, "%s: stopped with results the server has not acknowledged\n", who);
    if (status == 0) status = exit_server;
  }
  if (!filter_ok) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    if (status == 0) status = exit_input;
  }
  if (!vantry::close_log(w->filter->log)) {
    std::fprintf(stderr, "%s: the copy of the event log in %s is incomplete (every event was published)\n", who,
                 w->log_path.c_str());
    if (status == 0) status = exit_io;
  }
  if (!w->o.quiet)
    std::fprintf(stderr,
                 "%s: partition %ld: %ld records screened, %ld delivered again (or older) and dropped, %ld "
                 "malformed; %ld lines and %ld events published\n",
                 who, w->o.partition, w->n.handed, w->n.dropped, w->n.malformed, w->n.lines, w->n.events);
  if (w->n.late > 0)
    std::fprintf(stderr, "%s: partition %ld: %ld records came after a later one of their link and were left out\n",
                 who, w->o.partition, w->n.late);
  give_up_lease(w->ls);
  close_connection(w->c);
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
