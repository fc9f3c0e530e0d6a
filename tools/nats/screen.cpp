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
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checkpointer.h"
#include "checkpoints.h"
#include "commands.h"
#include "common.h"
#include "connect.h"
#include "lease.h"
#include "main/filter.h"
#include "publisher.h"
#include "puller.h"
#include "record_text.h"
#include "resume.h"
#include "streams.h"

namespace nats_stage {

namespace {

constexpr int64_t fetch_wait_ms = 20;     // the wait for a record between the worker's other duties
constexpr int64_t request_life_ms = 200;  // a pull request lasts this long on the server: records
                                          // that come within it are delivered at once
constexpr const char* who = "vantry-nats screen";
// messages held unacknowledged at most between checkpoints: the consumer lets
// twice as many be pending, so that fetching never stalls before one
constexpr long max_held = 100000;

struct screen_options {
  server_options server;
  long partition = 0;
  std::string interval;  // given to vantry unchanged
  std::string dir;
  double ack_wait = 30, idle = 0, keep = 3600, lease_ttl = 10;
  double checkpoint_s = 5, give_up = 60;
  double order_wait = 60;  // s a station's message waits for an earlier one
  long results_max_mb = 0;
  long batch = 256, checkpoint_messages = 2000;
  std::string trace;
  bool quiet = false;
};

const char* help() {
  return "usage: vantry-nats screen --partition N --interval S [options]\n"
         "Screens partition N: takes its records from stream NAME_PN in the order stored\n"
         "(each station's in the order published), and screens each with the filter in\n"
         "this process (as vantry S would; VANTRY_CONFIRM is honoured). The accepted lines\n"
         "of one message (one station's epoch, as publish sends it) go together, as one\n"
         "message, to PREFIX.screened.STATION when the message is screened, and each\n"
         "event line to PREFIX.events.STATION at once, with a message id of the\n"
         "partition, the stream sequence of the record's message and the place among\n"
         "its results.\n"
         "\n"
         "Every --checkpoint seconds (and every --checkpoint-messages messages) the worker\n"
         "waits until the server holds every line published, writes the filter's whole\n"
         "state to the bucket NAME_CHECKPOINTS, and only then acknowledges the records it\n"
         "holds. A worker that takes the partition over loads the newest checkpoint and\n"
         "screens the records after it: its lines are those the one before would have\n"
         "written, and the copies it publishes again of lines already stored fall to the\n"
         "results stream's duplicate window. A checkpoint of another build, or a damaged\n"
         "one, is refused with a message, and the worker starts new arcs.\n"
         "\n"
         "One worker holds a partition at a time (a lease, renewed while it runs). A\n"
         "worker whose lease may have run out (it was stopped, or the server was away)\n"
         "screens and publishes nothing until it has renewed it, and ends when another\n"
         "worker took the partition. A publish or a checkpoint the server does not take\n"
         "is tried again, for --give-up seconds; then the worker ends (status 5). A\n"
         "record of the same epoch as the last one screened for its link (station and\n"
         "satellite) is dropped as a repeat; one earlier is said and left out.\n"
         "\n"
         "Options:\n"
         "  --partition N      the partition to screen (required)\n"
         "  --interval S       vantry's argument, the nominal epoch interval (required)\n"
         "  --dir DIR          the directory of the log's copy (default partition-N); an old\n"
         "                     vantry.log there is kept as vantry.log.previous\n"
         "  --checkpoint S     seconds between checkpoints (default 5)\n"
         "  --checkpoint-messages N  messages between checkpoints at most (default 2000)\n"
         "  --give-up S        seconds a publish or checkpoint is tried again (default 60)\n"
         "  --ack-wait S       seconds the server waits for an acknowledgement before it\n"
         "                     delivers a record again (default 30); a checkpoint comes\n"
         "                     at least every half of it\n"
         "  --batch N          records fetched at once (default 256)\n"
         "  --order-wait S     seconds a station's message that came before an earlier one\n"
         "                     of its station (the server stored one sent again after\n"
         "                     later ones) waits for it, the station's later ones with it;\n"
         "                     then they go on without it, said (default 60: a publisher\n"
         "                     sends a lost message again within its --ack-wait, or once a\n"
         "                     cluster has chosen a new leader)\n"
         "  --events-every S, --vantry PATH   accepted for older command lines (events\n"
         "                     go out at once; the filter runs in the worker)\n"
         "  --idle S           end when no record came for S seconds (default: never)\n"
         "  --lease S          time to live of a worker's lease, for a new bucket (default 10)\n"
         "  --results-max-age S  seconds the results stream keeps lines, when this worker\n"
         "                     makes it (default 3600; --keep S of older command lines)\n"
         "  --results-max-bytes M  megabytes it holds at most, the oldest lines going\n"
         "                     first, when this worker makes it (default: no bound)\n"
         "  --trace FILE       also write every record screened to FILE\n"
         "  --quiet            no summary at the end\n";
}

struct counters {
  long handed = 0, dropped = 0, malformed = 0, lines = 0, events = 0;
  long waited = 0;      // messages that came before an earlier one of their station, and waited for it
  long missing = 0;     // messages waited for in vain: the later ones went on without them
  long gaps = 0;        // the times that happened
  long gap_filled = 0;  // messages taken from the stream by number, their delivery lost
  long late = 0;        // older than its link's last: said and left out
};

// Where a message stands in its station's count (publish numbers each
// station's messages): the series, by a hash of its name, and the number.
struct count_mark {
  uint64_t run = 0, n = 0;
};

// A message that came before an earlier one of its station: it waits, up
// to --order-wait seconds, for that one to come.
struct waiting_message {
  natsMsg* m = nullptr;
  uint64_t seq = 0;  // in the stream
  count_mark count;
  uint32_t station = 0;
  double since = 0;
};

// A record of the message being screened, with its text.
struct message_record {
  vantry::obs_record r;
  const char* text = nullptr;
  size_t len = 0;
};

struct worker {
  screen_options o;
  connection c;
  std::unique_ptr<publisher> out = std::make_unique<publisher>();
  vantry::filter_ptr filter;  // the filter, as one vantry holds it, with the sinks below
  // the record under way: its station, its message's stream sequence and
  // the index of its message's next event
  std::string station;
  uint64_t seq = 0;
  int* index = nullptr;
  // the records screened since the last checkpoint, acknowledged once a
  // checkpoint holds them
  std::vector<std::pair<natsMsg*, uint64_t>> held;  // with their stream sequences
  std::vector<message_record> batch;                // the records of one message
  double held_since = 0;                            // when the oldest of them came
  partition_progress prog;  // where a successor goes on, each link's last epoch, each station's count
  uint64_t taken = 0;       // the last message taken in the stream's order (screened, waiting or dropped)
  std::vector<waiting_message> waiting;
  // whether each station's count is known from its first message: the
  // worker started at the stream's first record, or from a checkpoint that
  // keeps the counts (otherwise a station's first message seen goes first)
  bool counts_from_start = false;
  std::string stream;  // the partition's stream
  checkpoint_store cs;
  checkpointer ckw;
  uint64_t ck_seq = 0;         // the last record the stored checkpoint holds
  uint64_t handed_seq = 0;     // the last record of the checkpoint handed to the writer
  double ck_at = 0;            // when that one was handed over
  std::string id_prefix;       // of every message id: P<N>-<the stream's creation>
  int64_t stream_created = 0;  // ns since 1970: the partition stream's creation
  std::string consumer;        // this worker's on the stream
  uint64_t stream_last = 0;    // the sequence of the last record the stream was given
  uint64_t stream_first = 0;   // and of the first it holds
  lease ls;
  std::string log_path;  // the copy of the filter's log
  int log_fd = -1;
  std::string log_buf;  // its lines not yet written
  bool log_failed = false;
  std::map<std::string, std::string> screened, events;  // station -> subject
  // the screened lines of the message being screened (one station's
  // epoch), published together as one message when it is done
  static constexpr size_t lines_cap = 20 * 1024;
  char lines[lines_cap];
  size_t lines_n = 0;
  int lines_count = 0, lines_batches = 0;
  int trace_fd = -1;
  counters n;
  bool output_ok = true;
  bool lost = false;  // the partition is no longer this worker's, or its lease could not be kept
};

int64_t epoch_key(const vantry::obs_record& r) { return (int64_t(r.iyy) * 1000 + r.idoy) * 1000000 + r.isod; }

uint64_t link_key(const vantry::obs_record& r) {
  uint32_t sta;
  std::memcpy(&sta, r.sta, 4);
  return uint64_t(sta) << 32 | uint32_t(r.iprn);
}

const std::string& subject_for(std::map<std::string, std::string>& cache, const names& nm, const std::string& station,
                               bool is_event) {
  auto it = cache.find(station);
  if (it != cache.end()) return it->second;
  std::string subject = is_event ? (station.empty() ? nm.prefix + ".events.unknown" : events_subject(nm, station))
                                 : screened_subject(nm, station);
  return cache.emplace(station, subject).first->second;
}

// The id of a result of the message of stream sequence seq at its place
// (kind "" for the event line index, "L" for the batch index of its
// screened lines): the same whichever worker screens the record, so that
// the server keeps one copy.
size_t result_id(const worker& w, uint64_t seq, const char* kind, int index, char* id) {
  int n =
      std::snprintf(id, publisher::id_cap, "%s.%llu.%s%d", w.id_prefix.c_str(), (unsigned long long)seq, kind, index);
  return size_t(std::clamp(n, 0, int(publisher::id_cap) - 1));
}

// The screened lines gathered for the message of stream sequence seq, as
// one message on their station's subject, with the id of the place
// L<batch> among the message's results (the same split whichever worker
// screens it: the lines are the same).
void publish_lines(worker& w, uint64_t seq) {
  if (w.lines_n == 0) return;
  std::string station(w.lines + 14, 4);  // every line of one message is one station's
  while (!station.empty() && station.back() == ' ') station.pop_back();
  const std::string& subject = subject_for(w.screened, w.o.server.n, station, false);
  char id[publisher::id_cap];
  size_t id_len = result_id(w, seq, "L", w.lines_batches++, id);
  if (!submit(*w.out, subject.data(), subject.size(), w.lines, w.lines_n, id, id_len)) w.output_ok = false;
  w.n.lines += w.lines_count;
  w.lines_n = 0;
  w.lines_count = 0;
}

void gather_line(worker& w, const char* text, uint64_t seq) {
  if (w.lines_n + vantry::out_line_len > worker::lines_cap) publish_lines(w, seq);
  std::memcpy(w.lines + w.lines_n, text, vantry::out_line_len);
  w.lines_n += vantry::out_line_len;
  ++w.lines_count;
}

void publish_event(worker& w, const std::string& station, const char* text, size_t n, uint64_t seq, int index) {
  const std::string& subject = subject_for(w.events, w.o.server.n, station, true);
  char id[publisher::id_cap];
  size_t id_len = result_id(w, seq, "", index, id);
  if (!submit(*w.out, subject.data(), subject.size(), text, std::min(n, publisher::line_cap), id, id_len))
    w.output_ok = false;
  ++w.n.events;
}

worker_status status_of(const worker& w) { return worker_status{w.prog.newest, w.n.handed, w.n.lines, w.n.events}; }

// Nothing is screened or published unless the lease surely holds: a worker
// that was stopped past it, or cut off from the server, renews it first,
// and ends when another worker took the partition meanwhile.
bool fence(worker& w) {
  if (lease_valid(w.ls)) return true;
  double since = now_s(), pause = 0.1;
  for (;;) {
    std::string err;
    if (!keep_lease(w.ls, status_of(w), err, true)) {
      std::fprintf(stderr, "%s: %s; stopping without publishing more\n", who, err.c_str());
      return !(w.lost = true);
    }
    if (lease_valid(w.ls)) {
      // (the writer idle first: the head's revision is its own while it
      // writes; it waits for the lines of its records to be stored, and
      // what failed of them is sent again only from here)
      while (w.ls.retaken && checkpoint_in_hand(w.ckw)) {
        if (!tend(*w.out)) return !(w.output_ok = false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (w.ls.retaken && !checkpoints_still_ours(w.cs)) {
        std::fprintf(stderr,
                     "%s: the lease lapsed and another worker has written the partition's checkpoint "
                     "since; stopping without publishing more\n",
                     who);
        return !(w.lost = true);
      }
      w.ls.retaken = false;
      return true;
    }
    if (stop_signal != 0 || now_s() - since > w.o.give_up) {
      std::fprintf(stderr, "%s: the lease could not be renewed for %.0f s; stopping without publishing more\n", who,
                   now_s() - since);
      return !(w.lost = true);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    pause = std::min(pause * 2, 2.0);
  }
}

// The copy of the log in the directory: its lines gathered and written
// out in large pieces; after a failed write the file is left as it is and
// the run goes on (every event is published).
bool write_out_log(worker& w) {
  if (w.log_failed || w.log_buf.empty()) return !w.log_failed;
  if (!vantry::write_fully(w.log_fd, w.log_buf.data(), w.log_buf.size())) {
    w.log_failed = true;
    std::fprintf(stderr, "%s: cannot write the copy of the event log %s: %s\n", who, w.log_path.c_str(),
                 std::strerror(errno));
  }
  w.log_buf.clear();
  return !w.log_failed;
}

// The filter's sinks: its accepted lines gathered into the message's
// results, its events published at once (every one of them the record's own
// station's) and kept in the copy of the log.
bool line_out(void* ctx, const char* text, size_t) {
  worker& w = *static_cast<worker*>(ctx);
  gather_line(w, text, w.seq);
  return true;
}

void event_out(void* ctx, const char* text, size_t n) {
  worker& w = *static_cast<worker*>(ctx);
  publish_event(w, w.station, text, n, w.seq, (*w.index)++);
  w.log_buf.append(text, n);
  if (w.log_buf.size() >= (1 << 16)) write_out_log(w);
}

void warning_out(void*, const char* text) { std::fprintf(stderr, "vantry: warning: %s\n", text); }

// The filter for the partition, as `vantry S` starts: its output lines
// gathered in memory, its log in a copy in the directory.
bool start_filter(worker& w, std::string& err) {
  vantry::filter_config cfg;
  if (!vantry::interval_of_argument(w.o.interval.c_str(), cfg.interval)) {
    err = "bad --interval '" + w.o.interval + "': its first four characters hold no real number";
    return false;
  }
  // VANTRY_CONFIRM chooses the rule, as it does vantry's
  const char* rule = std::getenv("VANTRY_CONFIRM");
  if (rule && *rule && std::strcmp(rule, "specified") != 0 && std::strcmp(rule, "persistent") != 0) {
    err = std::string("VANTRY_CONFIRM must be specified or persistent, not '") + rule + "'";
    return false;
  }
  bool persistent = rule && std::strcmp(rule, "persistent") == 0;
  cfg.confirm = persistent ? vantry::confirm_rule::persistent : vantry::confirm_rule::specified;
  w.filter = vantry::make_filter(cfg, vantry::filter_sinks{&w, line_out, event_out, warning_out});
  if (!w.filter) {
    err = "not enough memory for the filter's tables";
    return false;
  }
  w.log_fd = ::open(w.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.log_fd < 0) {
    err = "cannot open " + w.log_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Screen one record: its accepted line and its log lines go to the
// publisher at once.  False when the record stops the filter, as it would
// stop vantry.
bool screen_one(worker& w, const vantry::obs_record& r, uint64_t seq, int& index, std::string& err) {
  w.station.assign(r.sta, 4);
  while (!w.station.empty() && w.station.back() == ' ') w.station.pop_back();
  w.seq = seq;
  w.index = &index;
  vantry::verdict v = vantry::screen_record(*w.filter, r);
  if (v.kind == vantry::verdict_kind::stopped) {
    err = vantry::filter_stop_reason(*w.filter);
    return false;
  }
  return true;
}

// A checkpoint of the state as it stands, handed to the writer (see
// checkpointer.h) with the publisher's sequence after the last line of its
// records.  False when the worker must end.
bool checkpoint(worker& w) {
  if (w.prog.seq == w.handed_seq || checkpoint_in_hand(w.ckw)) return true;
  if (!fence(w)) return false;
  uint64_t need;
  {
    std::lock_guard<std::mutex> lock(w.out->m);
    need = w.out->next;
  }
  if (hand_checkpoint(w.ckw, save_partition(*w.filter, w.prog), w.prog.seq, need)) {
    w.handed_seq = w.prog.seq;
    w.ck_at = now_s();
  }
  return true;
}

bool checkpoint_due(const worker& w, double now) {
  return w.prog.seq != w.handed_seq &&
         (now - w.ck_at >= w.o.checkpoint_s || long(w.held.size()) >= w.o.checkpoint_messages ||
          (!w.held.empty() && now - w.held_since >= w.o.ack_wait / 2));
}

// What the writer has stored: the records a stored checkpoint holds are
// acknowledged.  False when the worker must end (another worker wrote the
// head, or the server took no checkpoint).
bool collect(worker& w, puller& pl) {
  uint64_t stored;
  int outcome;
  std::string err;
  {
    std::lock_guard<std::mutex> lock(w.ckw.m);
    stored = w.ckw.stored;
    outcome = w.ckw.outcome;
    err = w.ckw.err;
  }
  if (stored > w.ck_seq) {
    size_t done = 0;
    while (done < w.held.size() && w.held[done].second <= stored) {
      acknowledge(pl, w.held[done].first);
      natsMsg_Destroy(w.held[done].first);
      ++done;
    }
    w.held.erase(w.held.begin(), w.held.begin() + long(done));
    if (!w.held.empty()) w.held_since = now_s();
    w.ck_seq = stored;
  }
  if (outcome == 0) {
    std::fprintf(stderr, "%s: another worker has written the partition's checkpoint; stopping\n", who);
    return !(w.lost = true);
  }
  if (outcome < 0) {
    std::fprintf(stderr, "%s: no checkpoint could be stored (%s); giving up\n", who, err.c_str());
    return w.output_ok = false;
  }
  return true;
}

// Until the checkpoint in hand is stored, sending again meanwhile what
// failed; false as collect.
bool settle_checkpoint(worker& w, puller& pl) {
  while (checkpoint_in_hand(w.ckw)) {
    if (!tend(*w.out)) return w.output_ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return collect(w, pl);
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
    } else if (a == "--checkpoint-messages") {
      ok = value(v) && number_option(a, v, 1, max_held, o.checkpoint_messages, err);
    } else if (a == "--results-max-bytes") {
      ok = value(v) && number_option(a, v, 1, 100000000, o.results_max_mb, err);
    } else if (a == "--ack-wait" || a == "--events-every" || a == "--idle" || a == "--keep" ||
               a == "--results-max-age" || a == "--lease" || a == "--checkpoint" || a == "--give-up" ||
               a == "--order-wait") {
      double ignored = 0;  // --events-every, of older command lines: events go out at once
      double* to = a == "--ack-wait"                           ? &o.ack_wait
                   : a == "--idle"                             ? &o.idle
                   : a == "--keep" || a == "--results-max-age" ? &o.keep
                   : a == "--lease"                            ? &o.lease_ttl
                   : a == "--checkpoint"                       ? &o.checkpoint_s
                   : a == "--give-up"                          ? &o.give_up
                   : a == "--order-wait"                       ? &o.order_wait
                                                               : &ignored;
      ok = value(v) && seconds_option(a, v, *to, err);
      if (ok && (a == "--ack-wait" || a == "--lease" || a == "--give-up") && *to < 0.5)
        ok = false, err = "option " + a + " takes at least 0.5 s";
      if (ok && a == "--checkpoint" && *to < 0.1) ok = false, err = "option --checkpoint takes at least 0.1 s";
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

// The partition's records from the one after the checkpoint on, in the
// order stored, through a consumer of this worker's own: a predecessor's
// consumer goes first, so that one stopped and continued takes no record
// from this one (it would never be screened here), and the records the
// checkpoint holds leave the stream (a predecessor killed after its
// checkpoint but before its acknowledgements left them there).
bool bind_consumer(worker& w, puller& pl, std::string& err) {
  const std::string& stream = w.stream;
  jsErrCode e{};
  natsStatus s = NATS_OK;
  jsConsumerNamesList* old = nullptr;
  if (js_ConsumerNames(&old, w.c.js, stream.c_str(), nullptr, &e) == NATS_OK && old != nullptr) {
    for (int i = 0; i < old->Count; ++i) js_DeleteConsumer(w.c.js, stream.c_str(), old->List[i], nullptr, &e);
    jsConsumerNamesList_Destroy(old);
  }
  if (w.prog.seq > 0) {
    // a work queue's consumer takes every record the stream holds, from the first
    jsOptions po;
    jsOptions_Init(&po);
    po.Stream.Purge.Sequence = w.prog.seq + 1;
    s = js_PurgeStream(w.c.js, stream.c_str(), &po, &e);
    if (s != NATS_OK) {
      err = "the records of " + stream + " that the checkpoint holds cannot be taken out: " + failure_text(s, e);
      return false;
    }
  }
  std::string name = w.consumer = "screen_" + std::to_string(w.ls.revision);
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = name.c_str();
  cc.AckPolicy = js_AckExplicit;  // a work queue takes nothing else
  cc.AckWait = int64_t(w.o.ack_wait * 1e9);
  cc.DeliverPolicy = js_DeliverAll;
  cc.MaxAckPending = 2 * max_held;
  jsConsumerInfo* ci = nullptr;
  s = js_AddConsumer(&ci, w.c.js, stream.c_str(), &cc, nullptr, &e);
  jsConsumerInfo_Destroy(ci);
  if (s != NATS_OK) {
    err = "consumer of " + stream + ": " + failure_text(s, e);
    return false;
  }
  return open_puller(pl, w.c.nc, stream, name, err);
}

// The sequence of the last message the partition's stream holds, 0 when
// the server cannot be asked.  Messages after the last one taken are the
// worker's still to come: not yet delivered, or delivered to a request
// whose answer was lost with a connection (the server delivers those
// again only after the acknowledgement wait).
uint64_t stream_end(worker& w) {
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  if (js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e) != NATS_OK) return 0;
  uint64_t last = si->State.Msgs > 0 ? si->State.LastSeq : w.taken;  // none held: every one taken
  jsStreamInfo_Destroy(si);
  return last;
}

// The partition's stream as it is now: its creation, which a stream made
// anew (by an operator, or after a loss) does not share with the one before
// (its records are numbered from 1 again: the creation keeps the ids of its
// lines apart), and the sequence of the last record it was given.
bool look_at_stream(worker& w, std::string& err) {
  w.stream = partition_stream(w.o.server.n, int(w.o.partition));
  jsErrCode e{};
  jsStreamInfo* si = nullptr;
  natsStatus s = js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e);
  if (s != NATS_OK) {
    err = "stream " + w.stream + ": " + failure_text(s, e);
    return false;
  }
  w.stream_created = si->Created;
  w.stream_last = si->State.LastSeq;
  w.stream_first = si->State.FirstSeq;
  w.id_prefix = "P" + std::to_string(w.o.partition) + "-" + std::to_string(si->Created);
  jsStreamInfo_Destroy(si);
  return true;
}

// The checkpoint a predecessor left, claimed first so that it can write no
// other; the filter then stands where it stood.  Refused or unreadable: new
// arcs after the last record it names, said.  Of a stream made anew since
// (its creation differs, or the stream was never given the record it
// names): that stream's records from its first, with new arcs, said.
void resume(worker& w) {
  std::vector<unsigned char> bytes;
  std::string why;
  int r = read_checkpoint(w.cs, bytes, why);
  partition_place here{w.o.partition, w.stream_created};
  refusal got = r == 1 ? load_partition(*w.filter, w.prog, bytes, here, why) : refusal::unusable;
  bool anew = r != 0 && (got == refusal::other_stream || w.cs.seq > w.stream_last);
  if (anew) {
    if (got == refusal::none) {  // loaded, but its sequences are of another stream
      vantry::reset_filter(*w.filter);
      why = "the checkpoint names record " + std::to_string(w.cs.seq) + ", the stream was given records up to " +
            std::to_string(w.stream_last);
    }
    w.prog = partition_progress{};
    w.counts_from_start = w.stream_first <= 1;
    std::fprintf(stderr,
                 "%s: the stream of partition %ld was made anew since its checkpoint (%s): its records are "
                 "screened from its first, with new arcs\n",
                 who, w.o.partition, why.c_str());
  } else if (got == refusal::none) {
    w.counts_from_start = w.prog.order_kept;
    if (!w.o.quiet)
      std::fprintf(stderr, "%s: partition %ld goes on from its checkpoint after record %llu (%zu bytes)\n", who,
                   w.o.partition, (unsigned long long)w.prog.seq, bytes.size());
  } else {
    w.prog.seq = w.cs.seq;
    w.counts_from_start = w.prog.seq == 0 && w.stream_first <= 1;
    if (r != 0)
      std::fprintf(stderr, "%s: the checkpoint of partition %ld is refused: %s; new arcs start after record %llu\n",
                   who, w.o.partition, why.c_str(), (unsigned long long)w.prog.seq);
  }
  w.prog.partition = w.o.partition;
  w.prog.stream_created = w.stream_created;
  w.prog.order_kept = true;  // the counts from here on
  w.taken = w.ck_seq = w.prog.seq;
  w.ck_at = now_s();
}

// The message's records (a station's epoch, as publish sends them) into
// w.batch, each checked before any is screened; false when one is not a
// record (the message is then dropped whole, said).
bool read_message(worker& w, puller& pl, natsMsg* m) {
  const char* data = natsMsg_GetData(m);
  size_t len = size_t(natsMsg_GetDataLength(m));
  w.batch.clear();
  for (size_t at = 0; at < len;) {
    const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', len - at));
    size_t end = nl ? size_t(nl - data) + 1 : len;
    w.batch.push_back({});
    if (!parse_record(data + at, end - at, w.batch.back().r)) {
      std::fprintf(stderr, "%s: a message on %s holds no record at byte %zu; dropped whole: %.*s\n", who,
                   natsMsg_GetSubject(m), at, int(std::min<size_t>(end - at, 200)), data + at);
      terminate(pl, m);
      ++w.n.malformed;
      return false;
    }
    w.batch.back().text = data + at;
    w.batch.back().len = end - at;
    at = end;
  }
  return true;
}

uint32_t station_key(const vantry::obs_record& r) {
  uint32_t k;
  std::memcpy(&k, r.sta, 4);
  return k;
}

// The message's place in its station's count, if publish gave it one.
bool count_of(natsMsg* m, count_mark& c) {
  const char* v = nullptr;
  if (natsMsgHeader_Get(m, count_header, &v) != NATS_OK || v == nullptr) return false;
  const char* space = std::strrchr(v, ' ');
  if (space == nullptr || space == v) return false;
  char* end = nullptr;
  c.n = std::strtoull(space + 1, &end, 10);
  if (c.n == 0 || end == space + 1 || *end != '\0') return false;
  c.run = fnv1a_64(std::string_view(v, size_t(space - v))) | 1;
  return true;
}

// Where the stream sequence a successor goes on after stands: the last
// message taken, or before the first one still waiting.
void settle_resume_point(worker& w) {
  uint64_t at = w.taken;
  for (const waiting_message& q : w.waiting) at = std::min(at, q.seq - 1);
  w.prog.seq = at;
}

// Screen the records read into w.batch, of the message of stream sequence
// seq; the message is kept, held until a checkpoint holds them.
bool screen_message(worker& w, natsMsg* m, uint64_t seq, std::string& err) {
  if (w.held.empty()) w.held_since = now_s();
  w.held.emplace_back(m, seq != 0 ? seq : w.taken);
  int index = 0;  // of the event lines the message's records give
  w.lines_batches = 0;
  // the screened lines out when the message is done, or stops the filter
  struct lines_out {
    worker& w;
    uint64_t seq;
    ~lines_out() { publish_lines(w, seq); }
  } done{w, seq};
  for (const message_record& one : w.batch) {
    const vantry::obs_record& r = one.r;
    // A record earlier than the last one screened for its link would take
    // the link back in time: it cannot be screened in order, and that is
    // said, never passed over silently.
    int64_t epoch = epoch_key(r);
    auto [it, fresh] = w.prog.last_epoch.try_emplace(link_key(r), epoch);
    if (!fresh && epoch <= it->second) {
      // the same epoch again is a repeat, dropped as vantry drops it
      ++w.n.dropped;
      if (epoch < it->second && ++w.n.late <= 10)
        std::fprintf(stderr,
                     "%s: a record of %.4s satellite %d at %02d-%03d %05d came after a later one of its "
                     "link and cannot be screened in order: left out%s\n",
                     who, r.sta, r.iprn, r.iyy, r.idoy, r.isod, w.n.late == 10 ? " (no more such messages)" : "");
      continue;
    }
    // the trace before the lines: a worker killed in between leaves no line
    // published whose record the trace lacks
    if (w.trace_fd >= 0 && !vantry::write_fully(w.trace_fd, one.text, one.len)) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", who, w.o.trace.c_str(), std::strerror(errno));
      close(w.trace_fd);
      w.trace_fd = -1;
    }
    if (!screen_one(w, r, seq, index, err)) return false;
    it->second = epoch;
    w.prog.newest = std::max(w.prog.newest, epoch);
    ++w.n.handed;
  }
  return true;
}

// Whether a counted message is its station's next, a copy of one already
// screened, or one that came before an earlier one still to come.
enum class in_count { next, copy, early };

in_count place_in_count(const worker& w, uint32_t station, const count_mark& c) {
  auto it = w.prog.order.find(station);
  if (it == w.prog.order.end()) return c.n == 1 || !w.counts_from_start ? in_count::next : in_count::early;
  if (it->second.run != c.run) return c.n == 1 ? in_count::next : in_count::early;
  if (c.n <= it->second.last) return in_count::copy;
  return c.n == it->second.last + 1 ? in_count::next : in_count::early;
}

// The station's waiting messages that are now next in its count, in turn
// (and copies among them dropped).
bool release_waiting(worker& w, puller& pl, uint32_t station, std::string& err) {
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < w.waiting.size(); ++i) {
      waiting_message q = w.waiting[i];
      if (q.station != station) continue;
      in_count place = place_in_count(w, station, q.count);
      if (place == in_count::early) continue;
      w.waiting.erase(w.waiting.begin() + long(i));
      moved = true;
      if (!read_message(w, pl, q.m)) {
        natsMsg_Destroy(q.m);
      } else {
        if (place == in_count::next) w.prog.order[station] = station_order{q.count.run, q.count.n};
        if (!screen_message(w, q.m, q.seq, err)) return false;
      }
      break;
    }
  }
  return true;
}

// Messages that waited --order-wait seconds for an earlier one of their
// station: that one is taken as lost (said), and they go on without it.
bool release_overdue(worker& w, puller& pl, std::string& err) {
  double now = now_s();
  for (size_t i = 0; i < w.waiting.size(); ++i) {
    if (now - w.waiting[i].since < w.o.order_wait) continue;
    if (!fence(w)) return false;
    // the station's lowest number in the series of the one that waited longest
    waiting_message first = w.waiting[i];
    for (const waiting_message& q : w.waiting)
      if (q.station == first.station && q.count.run == first.count.run && q.count.n < first.count.n) first = q;
    auto it = w.prog.order.find(first.station);
    bool same = it != w.prog.order.end() && it->second.run == first.count.run;
    uint64_t from = same ? it->second.last + 1 : 1, lost = first.count.n - from;
    if (++w.n.gaps <= 10)
      std::fprintf(stderr,
                   "%s: station %.4s: %llu earlier message%s of its publisher%s did not come within %g s; "
                   "the later ones are screened without %s (left out if %s)%s\n",
                   who, reinterpret_cast<const char*>(&first.station), (unsigned long long)lost, lost > 1 ? "s" : "",
                   same ? "" : " (in a run not seen before)", w.o.order_wait, lost > 1 ? "them" : "it",
                   lost > 1 ? "they come" : "it comes", w.n.gaps == 10 ? " (no more such messages)" : "");
    w.n.missing += long(lost);
    w.prog.order[first.station] = station_order{first.count.run, first.count.n - 1};
    if (!release_waiting(w, pl, first.station, err)) return false;
    i = size_t(-1);  // the list changed: from its start again
  }
  settle_resume_point(w);
  return true;
}

// Screen the records of the message of stream sequence seq (0: not known),
// or let it wait for an earlier one of its station; kept tells whether the
// worker holds the message now.
bool take_at(worker& w, puller& pl, natsMsg* m, uint64_t seq, bool& kept, std::string& err) {
  if (seq != 0) w.taken = std::max(w.taken, seq);
  if (!read_message(w, pl, m)) {
    settle_resume_point(w);  // passed: no gap behind it
    return true;
  }
  if (!fence(w)) return false;
  kept = true;
  uint32_t station = w.batch.empty() ? 0 : station_key(w.batch.front().r);
  count_mark c;
  bool counted = seq != 0 && !w.batch.empty() && count_of(m, c);
  if (counted) {
    in_count place = place_in_count(w, station, c);
    if (place == in_count::early) {
      ++w.n.waited;
      w.waiting.push_back(waiting_message{m, seq, c, station, now_s()});
      settle_resume_point(w);
      return true;
    }
    // a copy of one screened (read again after a resume), or one that came
    // after the later ones stopped waiting for it: screened as any message,
    // its records no later than their link's last dropped or said
    if (place == in_count::next) w.prog.order[station] = station_order{c.run, c.n};
  }
  bool ok = screen_message(w, m, seq, err) && (!counted || release_waiting(w, pl, station, err));
  settle_resume_point(w);
  return ok;
}

// The records between the last one taken and the message of stream
// sequence seq.  A gap means messages the consumer delivered to a request
// whose answer never came (the connection was lost meanwhile, or the node
// it went through): they come again only after their acknowledgement wait,
// behind later ones, when taking those first would leave them out.  They
// are taken from the stream by their sequence numbers, in order; a number
// the stream no longer holds (removed by its limits) is passed over.  1
// when the gap is closed, 0 when the server cannot answer now (the message
// of seq then waits for its next delivery), -1 when a record stops the
// filter.
int fill_gap(worker& w, puller& pl, uint64_t seq, std::string& err) {
  jsErrCode e{};
  jsStreamInfo* si = nullptr;
  if (js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e) != NATS_OK) return 0;
  uint64_t from = std::max<uint64_t>(w.taken + 1, si->State.FirstSeq);
  jsStreamInfo_Destroy(si);
  for (uint64_t q = from; q < seq; ++q) {
    natsMsg* m = nullptr;
    e = jsErrCode{};
    natsStatus s = js_GetMsg(&m, w.c.js, w.stream.c_str(), q, nullptr, &e);
    if (s == NATS_NOT_FOUND || e == JSNoMessageFoundErr) continue;
    if (s != NATS_OK) return 0;
    ++w.n.gap_filled;
    // held as a delivery is, though its acknowledgement goes nowhere: its
    // delivery that comes again is acknowledged once a checkpoint holds it
    bool kept = false;
    bool ok = take_at(w, pl, m, q, kept, err);
    if (!kept) natsMsg_Destroy(m);
    if (!ok) return -1;
  }
  // numbers the stream no longer holds are passed
  w.taken = std::max(w.taken, seq - 1);
  settle_resume_point(w);
  return 1;
}

// Take one message: screen its records (or leave them out, or let it wait
// for an earlier one of its station); it is held until a checkpoint holds
// them.  False when a record stops the filter, or the worker must end.
bool take(worker& w, puller& pl, natsMsg* m, bool& kept, std::string& err) {
  kept = false;
  uint64_t seq = stream_sequence(m);
  if (seq != 0 && seq <= w.taken) {
    // taken already (a delivery again): acknowledged now when a stored
    // checkpoint holds it, else with the copy held
    if (seq <= w.ck_seq) acknowledge(pl, m);
    ++w.n.dropped;
    return true;
  }
  if (seq > w.taken + 1) {
    int filled = fill_gap(w, pl, seq, err);
    if (filled < 0) return false;
    if (filled == 0) return true;  // not taken: delivered again after its acknowledgement wait
  }
  return take_at(w, pl, m, seq, kept, err);
}

// A step of the start that the server may fail while a cluster node is
// away (a timeout, no responders): tried again with a growing pause, for
// --give-up seconds.
template <class Step>
bool with_retries(worker& w, std::string& err, Step step) {
  return keep_trying(
      w.o.give_up, [&] { return err.clear(), step(); },
      [&] { std::fprintf(stderr, "%s: %s; trying again\n", who, err.c_str()); });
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
  w->out->give_up_s = w->o.give_up;
  w->out->window = 1024;  // messages of a station-epoch's lines each
  w->out->cap = worker::lines_cap;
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
    close_checkpoints(w->cs);
    close_connection(w->c, code);
    return code;
  };
  // copies of lines come again from a successor within a checkpoint's
  // interval and a lease's time to live after the first: a window of four
  // times both, two minutes at least
  int64_t window = std::max<int64_t>(120, int64_t(4 * (w->o.checkpoint_s + w->o.lease_ttl + w->o.ack_wait)));
  if (!with_retries(*w, err, [&] {
        return ensure_output_stream(w->c.js, w->o.server.n, int64_t(w->o.keep), err, window,
                                    int64_t(w->o.results_max_mb) * 1000000);
      }))
    return fail(exit_server);

  // the partition's stream appears with its first station's records
  double since = now_s();
  bool told = false;
  for (;;) {
    bool exists = false;
    if (!with_retries(*w, err, [&] {
          exists = partition_stream_exists(w->c.js, w->o.server.n, int(w->o.partition), err);
          return err.empty();
        }))
      return fail(exit_server);
    if (exists) break;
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
  int took = -1;
  if (!with_retries(*w, err, [&] {
        took = take_lease(w->c.js, w->o.server.n, int(w->o.partition), w->o.lease_ttl, w->out->id, who, w->ls, err);
        return took >= 0;
      }))
    return fail(exit_server);
  if (took == 0) {
    close_connection(w->c);
    end_by_signal();
    return 0;
  }
  if (!prepare_dir(*w, err)) return fail(exit_io);
  if (!start_filter(*w, err)) return fail(exit_usage);
  if (!with_retries(*w, err, [&] {
        return (w->cs.kv != nullptr || open_checkpoints(w->c.js, w->o.server.n, int(w->o.partition), w->cs, err)) &&
               claim_checkpoints(w->cs, w->out->id, err);
      }))
    return fail(exit_server);
  if (!with_retries(*w, err, [&] { return look_at_stream(*w, err); })) return fail(exit_server);
  resume(*w);
  puller pl;
  if (!with_retries(*w, err, [&] { return bind_consumer(*w, pl, err); })) return fail(exit_server);
  w->handed_seq = w->ck_seq;
  w->ckw.out = w->out.get();
  w->ckw.cs = &w->cs;
  w->ckw.holder = w->out->id;
  w->ckw.give_up = w->o.give_up;
  w->ckw.stored = w->ck_seq;
  start_checkpointer(w->ckw);

  double last_record = now_s();
  bool filter_ok = true;
  while (stop_signal == 0 && filter_ok && w->output_ok && !w->lost) {
    // records as they come, up to a batch; a checkpoint when one is due
    long taken = 0;
    while (taken < w->o.batch && filter_ok) {
      natsMsg* m = nullptr;
      natsStatus s = next_message(pl, w->o.batch, request_life_ms, taken == 0 ? fetch_wait_ms : 1, &m);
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
    if (w->lost || !w->output_ok) break;
    double now = now_s();
    if (taken > 0) last_record = now;
    if (!w->waiting.empty() && !release_overdue(*w, pl, err)) {
      filter_ok = w->lost || !w->output_ok;
      break;
    }
    if (!collect(*w, pl) || (checkpoint_due(*w, now) && !checkpoint(*w))) break;
    if (!tend(*w->out)) {
      w->output_ok = false;
      break;
    }
    if (!keep_lease(w->ls, status_of(*w), err)) {
      std::fprintf(stderr, "%s: %s; stopping\n", who, err.c_str());
      w->lost = true;
      break;
    }
    if (w->o.idle > 0 && now - last_record > w->o.idle && w->waiting.empty()) {
      // idle only with nothing to come: messages the stream holds after the
      // last one taken that never came were lost on their way (or the
      // subscription is broken); they are taken from the stream by number
      uint64_t end = stream_end(*w);
      if (end != 0 && end <= w->taken) break;
      if (end > w->taken) {
        std::fprintf(stderr,
                     "%s: partition %ld's stream holds records up to %llu, and none after %llu came for "
                     "%g s: they are taken from the stream by number, and the subscription is made again\n",
                     who, w->o.partition, (unsigned long long)end, (unsigned long long)w->taken, w->o.idle);
        if (fill_gap(*w, pl, end + 1, err) < 0) {
          filter_ok = false;
          break;
        }
        close_puller(pl);
        if (!open_puller(pl, w->c.nc, w->stream, w->consumer, err))
          std::fprintf(stderr, "%s: %s; trying again\n", who, err.c_str());
      }
      last_record = now;  // the server away (or a gap it could not fill): another wait
    }
  }

  // the end: a last checkpoint, unless the partition is another worker's
  // now or the server took no result (the records held are then delivered
  // again to a successor)
  if (!w->lost && w->output_ok && filter_ok && settle_checkpoint(*w, pl) && checkpoint(*w)) settle_checkpoint(*w, pl);
  if (w->lost || !w->output_ok) {
    // the writer may wait for lines that will never be stored
    std::lock_guard<std::mutex> lock(w->out->m);
    w->out->gave_up = true;
  }
  stop_checkpointer(w->ckw);
  for (auto& [m, seq] : w->held) natsMsg_Destroy(m);
  w->held.clear();
  for (waiting_message& q : w->waiting) natsMsg_Destroy(q.m);  // delivered again to a successor
  w->waiting.clear();
  close_puller(pl);
  if (w->lost) {
    status = exit_server;
  } else if (!drain(*w->out) || !w->output_ok) {
    std::fprintf(stderr, "%s: stopped with results the server has not acknowledged\n", who);
    status = exit_server;
  } else if (w->prog.seq != w->ck_seq) {
    std::fprintf(stderr, "%s: stopped with records no checkpoint holds (a successor screens them again)\n", who);
    status = exit_server;
  }
  if (!filter_ok && !w->lost) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    if (status == 0) status = exit_input;
  }
  bool log_whole = write_out_log(*w);
  if (w->log_fd >= 0 && ::close(w->log_fd) != 0) log_whole = false;
  if (!log_whole) {
    std::fprintf(stderr, "%s: the copy of the event log in %s is incomplete (every event was published)\n", who,
                 w->log_path.c_str());
    if (status == 0) status = exit_io;
  }
  if (!w->o.quiet)
    std::fprintf(stderr,
                 "%s: partition %ld: %ld records screened, %ld delivered again (or older) and dropped, %ld "
                 "malformed; %ld lines and %ld events published; %ld checkpoints (the last %zu bytes, %.1f ms "
                 "each)\n",
                 who, w->o.partition, w->n.handed, w->n.dropped, w->n.malformed, w->n.lines, w->n.events, w->ckw.count,
                 w->ckw.last_bytes, w->ckw.count > 0 ? 1000 * w->ckw.spent / double(w->ckw.count) : 0.0);
  if (w->n.late > 0)
    std::fprintf(stderr, "%s: partition %ld: %ld records came after a later one of their link and were left out\n", who,
                 w->o.partition, w->n.late);
  if (w->n.waited > 0 && !w->o.quiet)
    std::fprintf(stderr,
                 "%s: partition %ld: %ld messages came before an earlier one of their station and waited "
                 "for it; %ld never came\n",
                 who, w->o.partition, w->n.waited, w->n.missing);
  if (w->n.gap_filled > 0 && !w->o.quiet)
    std::fprintf(stderr, "%s: partition %ld: %ld messages whose delivery was lost taken from the stream by number\n",
                 who, w->o.partition, w->n.gap_filled);
  give_up_lease(w->ls);  // only when still this worker's
  close_checkpoints(w->cs);
  close_connection(w->c, status);
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
