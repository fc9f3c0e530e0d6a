// vantry-nats subscribe: the screened lines of chosen stations on standard
// output, as vantry itself writes them, for the next stage of a pipeline.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "main/filter.h"
#include "puller.h"
#include "streams.h"

namespace nats_stage {

namespace {

constexpr const char* who = "vantry-nats subscribe";

const char* help() {
  return "usage: vantry-nats subscribe [options] [STATION ...]\n"
         "Writes the screened lines of the given stations (of every station when none is\n"
         "given) to standard output, each as vantry writes it, in the order each worker\n"
         "published them; from now on, or with --from-start from the oldest line the\n"
         "results stream still keeps. Lines are pulled as fast as standard output takes\n"
         "them: a slow reader slows the delivery down, and no line is dropped.\n"
         "\n"
         "Options:\n"
         "  --partition N    the stations of partition N (repeatable)\n"
         "  --events FILE    also write the stations' event lines (vantry.log lines) to FILE\n"
         "  --from-start     begin with the oldest line kept, not with the next one\n"
         "  --idle S         end when no line came for S seconds (default: never)\n";
}

constexpr long pull_batch = 256;       // messages of lines asked for at a time
constexpr size_t station_column = 14;  // where an accepted line names its station

struct feed {
  names n;
  std::set<std::string> stations;  // empty with no partition: every station
  std::set<long> partitions;
  bool all = true;
  std::map<std::string, bool> chosen;  // decided per station on its first line
  jsCtx* js = nullptr;
  placement pl;  // the stations' bucket, opened when first asked
  double last = 0;
  double wrote = 0;       // when a line was last written out
  uint64_t last_seq = 0;  // the stream sequence of the last line taken: each is taken once, in order
  bool failed = false;
  int fd_lines = 1, fd_events = -1;
};

// Whether a station's lines are wanted; the placement is read when a
// station of a chosen partition is first seen.
bool wanted(feed& f, const std::string& station) {
  if (f.all) return true;
  auto it = f.chosen.find(station);
  if (it != f.chosen.end()) return it->second;
  bool yes = f.stations.count(station) != 0;
  if (!yes && !f.partitions.empty()) {
    std::string err;
    int p = station_partition(f.js, f.n, f.pl, station, err);
    yes = p > 0 && f.partitions.count(p) != 0;
  }
  f.chosen[station] = yes;
  return yes;
}

// The lines of a worker's message of several stations that are wanted, to
// their file: accepted lines name their station in their columns, event
// lines come after their station's token and a blank.
void take_group(feed& f, natsMsg* msg, bool events) {
  const char* data = natsMsg_GetData(msg);
  size_t len = size_t(natsMsg_GetDataLength(msg));
  int fd = events ? f.fd_events : f.fd_lines;
  if (!events && f.all) {
    if (!vantry::write_fully(fd, data, len)) f.failed = true;
    f.last = f.wrote = now_s();
    return;
  }
  std::string out, station;
  for (size_t at = 0; at < len;) {
    const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', len - at));
    size_t end = nl ? size_t(nl - data) + 1 : len;
    std::string_view line(data + at, end - at);
    at = end;
    if (events) {
      size_t blank = line.find(' ');
      if (blank == std::string_view::npos || !token_station(line.substr(0, blank), station)) continue;
      if (wanted(f, station)) out.append(line.substr(blank + 1));
    } else if (line.size() >= station_column + 4) {
      station.assign(line.substr(station_column, 4));
      while (!station.empty() && station.back() == ' ') station.pop_back();
      if (wanted(f, station)) out.append(line);
    }
  }
  if (out.empty()) return;
  if (!vantry::write_fully(fd, out.data(), out.size())) f.failed = true;
  f.last = f.wrote = now_s();  // a wait on standard output is no idleness of the stream
}

// One message of lines from the stream to its file, when wanted.  A
// consumer made again after the server restarted (or one whose state the
// server lost) delivers again from where it starts: what was taken is
// passed over.
void take_line(feed& f, natsMsg* msg) {
  uint64_t seq = stream_sequence(msg);
  if (seq != 0 && seq <= f.last_seq) return;
  if (seq != 0) f.last_seq = seq;
  std::string subject = natsMsg_GetSubject(msg);
  std::string lines_head = f.n.prefix + ".screened.", events_head = f.n.prefix + ".events.";
  bool events = subject.rfind(events_head, 0) == 0;
  const std::string& head = events ? events_head : lines_head;
  f.last = now_s();
  if (events && f.fd_events < 0) return;
  if (subject.rfind(head, 0) == 0 && group_subject_tail(std::string_view(subject).substr(head.size())))
    return take_group(f, msg, events);
  // a message of one station (an earlier build's worker)
  std::string station;
  bool known = subject.rfind(head, 0) == 0 && token_station(subject.substr(head.size()), station);
  if (events && subject == head + "unknown") known = true, station = "";
  if (known && (station.empty() ? events && f.all : wanted(f, station))) {
    int fd = events ? f.fd_events : f.fd_lines;
    if (!vantry::write_fully(fd, natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg)))) f.failed = true;
    f.last = f.wrote = now_s();  // a wait on standard output is no idleness of the stream
  }
}

// A pull consumer of our own on the results stream: lines come only as
// fast as they are asked for, so a slow reader slows the delivery down and
// nothing is dropped (a push subscription drops what its client cannot
// hold).  No acknowledgements: the stream keeps its lines for every reader.
// The consumer goes when the subscriber ends, or a minute after it died.
bool open_feed(feed& f, natsConnection* nc, bool from_start, std::string& consumer, puller& pl, std::string& err) {
  std::string stream = output_stream(f.n);
  std::string filter = f.n.prefix + ".screened.>";
  consumer =
      "subscribe-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<long>(now_s() * 1000) % 1000000000);
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = consumer.c_str();
  cc.AckPolicy = js_AckNone;
  cc.DeliverPolicy = from_start ? js_DeliverAll : js_DeliverNew;
  if (f.last_seq > 0) {  // made again: on from the line after the last one taken
    cc.DeliverPolicy = js_DeliverByStartSequence;
    cc.OptStartSeq = f.last_seq + 1;
  }
  if (f.fd_events < 0) cc.FilterSubject = filter.c_str();  // the events too: every subject of the stream
  cc.InactiveThreshold = int64_t(60) * 1000000000;
  jsConsumerInfo* ci = nullptr;
  jsErrCode e{};
  natsStatus s = js_AddConsumer(&ci, f.js, stream.c_str(), &cc, nullptr, &e);
  jsConsumerInfo_Destroy(ci);
  if (s != NATS_OK) {
    err = "cannot read " + stream + ": " + failure_text(s, e);
    return false;
  }
  return open_puller(pl, nc, stream, consumer, err);
}

void close_feed(feed& f, const std::string& consumer, puller& pl) {
  close_puller(pl);
  if (consumer.empty()) return;
  jsErrCode e{};
  js_DeleteConsumer(f.js, output_stream(f.n).c_str(), consumer.c_str(), nullptr, &e);
}

}  // namespace

int run_subscribe(int argc, char** argv) {
  server_options server;
  auto f = std::make_unique<feed>();
  std::string events_path;
  bool from_start = false;
  double idle = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err, v;
    int taken = take_server_option(argc, argv, i, server, err);
    if (taken < 0) return usage_error("subscribe", err);
    if (taken > 0) continue;
    auto value = [&](std::string& to) { return option_value(argc, argv, i, to, err); };
    long p = 0;
    if (a == "-h" || a == "--help") {
      print_help(help());
      return 0;
    } else if (a == "--partition") {
      if (!value(v) || !number_option(a, v, 1, 100000, p, err)) return usage_error("subscribe", err);
      f->partitions.insert(p);
    } else if (a == "--events") {
      if (!value(events_path)) return usage_error("subscribe", err);
    } else if (a == "--from-start") {
      from_start = true;
    } else if (a == "--idle") {
      if (!value(v) || !seconds_option(a, v, idle, err)) return usage_error("subscribe", err);
    } else if (a.rfind('-', 0) == 0 && a != "-") {
      return usage_error("subscribe", "unknown option " + a);
    } else {
      if (a.empty() || a.size() > 4)
        return usage_error("subscribe", "a station name has 1 to 4 characters: '" + a + "'");
      f->stations.insert(a);
    }
  }
  f->all = f->stations.empty() && f->partitions.empty();
  f->n = server.n;
  if (!events_path.empty()) {
    f->fd_events = open(events_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f->fd_events < 0) {
      std::perror(("vantry-nats subscribe: " + events_path).c_str());
      return exit_io;
    }
  }
  catch_stop_signals();
  connection c;
  std::string err;
  if (!open_connection(server, who, nullptr, c, err)) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    return exit_server;
  }
  f->js = c.js;
  int status = 0;
  std::string consumer;
  puller pl;
  f->last = now_s();
  if (!ensure_output_stream(c.js, server.n, 3600, err) || !open_feed(*f, c.nc, from_start, consumer, pl, err)) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    status = exit_server;
  }
  // stations named that the network never placed: no line of theirs can
  // come until a record of theirs is published, said once
  for (const std::string& st : f->stations) {
    std::string why;
    if (status == 0 && station_partition(f->js, f->n, f->pl, st, why) == 0)
      std::fprintf(stderr,
                   "%s: station %s is not in the network (no record of it was published yet): its lines "
                   "come once one is\n",
                   who, st.c_str());
  }
  // a while without a line is said, once until lines come again
  const double quiet_after = idle > 0 ? std::min(10.0, idle / 2) : 10.0;
  bool quiet_said = false;
  f->wrote = now_s();
  double checked = now_s();
  while (status == 0 && stop_signal == 0) {
    if (now_s() - f->wrote < quiet_after) {
      quiet_said = false;
    } else if (!quiet_said) {
      quiet_said = true;
      std::fprintf(stderr, "%s: no line for %g s (%s)\n", who, quiet_after,
                   from_start ? "the results stream keeps no more of them, and none came since"
                              : "lines come from now on; --from-start takes those the results stream keeps");
    }
    natsMsg* m = nullptr;
    natsStatus s = next_message(pl, pull_batch, 1000, 200, &m);
    if (s == NATS_OK) {
      take_line(*f, m);
      natsMsg_Destroy(m);
      checked = now_s();
    } else if (s != NATS_TIMEOUT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server is away
    }
    // nothing for a while: the consumer may be gone with a server that
    // restarted on another store; made again after the last line taken
    if (s != NATS_OK && now_s() - checked > 3) {
      checked = now_s();
      jsConsumerInfo* ci = nullptr;
      jsErrCode e{};
      natsStatus q = js_GetConsumerInfo(&ci, f->js, output_stream(f->n).c_str(), consumer.c_str(), nullptr, &e);
      jsConsumerInfo_Destroy(ci);
      if (q == NATS_NOT_FOUND || e == JSConsumerNotFoundErr) {
        close_puller(pl);
        if (!open_feed(*f, c.nc, from_start, consumer, pl, err))
          std::fprintf(stderr, "%s: %s; trying again\n", who, err.c_str());
      }
    }
    if (f->failed) {
      std::fprintf(stderr, "%s: cannot write the lines out\n", who);
      status = exit_io;
    }
    if (idle > 0 && now_s() - f->last > idle) break;
  }
  close_feed(*f, consumer, pl);
  close_connection(c);
  if (f->fd_events >= 0) close(f->fd_events);
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
