// vantry-nats subscribe: the screened lines of chosen stations on standard
// output, as vantry itself writes them, for the next stage of a pipeline.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "io/fdwrite.h"
#include "streams.h"

namespace nats_stage {

namespace {

constexpr const char* who = "vantry-nats subscribe";

const char* help() {
  return "usage: vantry-nats subscribe [options] [STATION ...]\n"
         "Writes the screened lines of the given stations (of every station when none is\n"
         "given) to standard output, each as vantry writes it, in the order each worker\n"
         "published them; from now on, or with --from-start from the oldest line the\n"
         "results stream still keeps.\n"
         "\n"
         "Options:\n"
         "  --partition N    the stations of partition N (repeatable)\n"
         "  --events FILE    also write the stations' event lines (vantry.log lines) to FILE\n"
         "  --from-start     begin with the oldest line kept, not with the next one\n"
         "  --idle S         end when no line came for S seconds (default: never)\n";
}

struct feed {
  names n;
  std::set<std::string> stations;  // empty with no partition: every station
  std::set<long> partitions;
  bool all = true;
  std::map<std::string, bool> chosen;  // decided per station on its first line
  jsCtx* js = nullptr;
  std::mutex m;
  std::atomic<double> last{0};
  std::atomic<bool> failed{false};
  int fd_lines = 1, fd_events = -1;
};

struct channel {
  feed* f;
  bool events;
};

// Whether a station's lines are wanted; the placement is read when a
// station of a chosen partition is first seen.
bool wanted(feed& f, const std::string& station) {
  if (f.all) return true;
  auto it = f.chosen.find(station);
  if (it != f.chosen.end()) return it->second;
  bool yes = f.stations.count(station) != 0;
  if (!yes && !f.partitions.empty()) {
    placement pl;
    std::string err;
    if (load_placement(f.js, f.n, pl, err)) {
      auto p = pl.partition_of.find(station);
      yes = p != pl.partition_of.end() && f.partitions.count(p->second) != 0;
    }
  }
  f.chosen[station] = yes;
  return yes;
}

void on_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  channel& ch = *static_cast<channel*>(closure);
  feed& f = *ch.f;
  std::string subject = natsMsg_GetSubject(msg);
  std::string head = f.n.prefix + (ch.events ? ".events." : ".screened.");
  std::string station;
  bool known = subject.rfind(head, 0) == 0 && token_station(subject.substr(head.size()), station);
  if (ch.events && subject == head + "unknown") known = true, station = "";
  std::lock_guard<std::mutex> lock(f.m);
  f.last = now_s();
  if (known && (station.empty() ? ch.events && f.all : wanted(f, station))) {
    int fd = ch.events ? f.fd_events : f.fd_lines;
    if (!vantry::write_all(fd, natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg)))) f.failed = true;
  }
  natsMsg_Destroy(msg);
}

bool subscribe(feed& f, channel& ch, bool from_start, natsSubscription** sub, std::string& err) {
  std::string subject = f.n.prefix + (ch.events ? ".events.>" : ".screened.>");
  std::string stream = output_stream(f.n);
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = stream.c_str();
  so.Ordered = true;
  so.Config.DeliverPolicy = from_start ? js_DeliverAll : js_DeliverNew;
  jsErrCode e{};
  natsStatus s = js_Subscribe(sub, f.js, subject.c_str(), on_message, &ch, nullptr, &so, &e);
  if (s != NATS_OK) err = "cannot subscribe to " + subject + ": " + failure_text(s, e);
  return s == NATS_OK;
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
    } else if (a.rfind("-", 0) == 0 && a != "-") {
      return usage_error("subscribe", "unknown option " + a);
    } else {
      if (a.empty() || a.size() > 4) return usage_error("subscribe", "a station name has 1 to 4 characters: '" + a + "'");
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
  natsSubscription *lines = nullptr, *events = nullptr;
  channel line_channel{f.get(), false}, event_channel{f.get(), true};
  f->last = now_s();
  if (!ensure_output_stream(c.js, server.n, 3600, err) || !subscribe(*f, line_channel, from_start, &lines, err) ||
      (f->fd_events >= 0 && !subscribe(*f, event_channel, from_start, &events, err))) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    status = exit_server;
  }
  while (status == 0 && stop_signal == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (f->failed) {
      std::fprintf(stderr, "%s: cannot write the lines out\n", who);
      status = exit_io;
    }
    if (idle > 0 && now_s() - f->last > idle) break;
  }
  for (natsSubscription* sub : {lines, events}) {
    if (sub == nullptr) continue;
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
  close_connection(c);
  if (f->fd_events >= 0) close(f->fd_events);
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
