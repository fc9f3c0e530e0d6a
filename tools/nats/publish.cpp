// vantry-nats publish: vantry's records from standard input onto the
// partition streams, each record on its station's subject.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "main/filter.h"
#include "publisher.h"
#include "record_text.h"
#include "streams.h"

namespace nats_stage {

namespace {

struct publish_options {
  server_options server;
  std::string table_path;
  long partitions = 0;  // 0: the highest partition of the table, or 1
  double max_wait = 5;  // s for an acknowledgement
  bool quiet = false;
};

// The records of one partition travel together, in input order, as one
// message per epoch: the server's work goes by messages, not by bytes, and
// a partition's stations give some 1 800 records an epoch.  A partition's
// group goes out when a record of a later epoch comes for it, when it is
// full, before publish waits for input (so a live stream's epoch leaves at
// once), and at the end.  A record of an earlier epoch than its group's (a
// station that lags the others) joins the group: the partition's worker
// screens its records in the order they came, as one vantry would.
constexpr size_t group_cap = 60 * 1024;

// A partition's open group, and its count of messages: its worker screens
// them in order even where the server stored one sent again after a later
// one.
struct partition_group {
  int partition = 0;
  std::string subject;
  int64_t epoch = -1;  // the latest of the group, YYDDDSSSSSS
  size_t len = 0;      // bytes in the group
  uint64_t sent = 0;
  std::unique_ptr<char[]> bytes;
};

// Where a station goes, known once its first record came.
struct station_state {
  int partition = 0;  // 0: refused
  partition_group* group = nullptr;
};

// The open groups go out in the order they began: a group's records are in
// input order, and so are a partition's messages.
struct groups {
  publisher* pub = nullptr;
  std::unordered_map<int, partition_group> of;  // by partition (its elements stay where they are)
  std::deque<partition_group*> open;            // groups with records, oldest first
  bool failed = false;                          // a stop came while the server could not be reached
};

partition_group& group_of(groups& g, const names& n, int partition) {
  auto [it, fresh] = g.of.try_emplace(partition);
  partition_group& pg = it->second;
  if (fresh) {
    pg.partition = partition;
    pg.subject = obs_group_subject(n, partition);
    pg.bytes.reset(new char[group_cap]);
  }
  return pg;
}

// Send the groups begun before pg's, and pg's.
void send_through(groups& g, const partition_group* pg) {
  while (!g.open.empty()) {
    partition_group* q = g.open.front();
    g.open.pop_front();
    if (!submit(*g.pub, q->subject.data(), q->subject.size(), q->bytes.get(), q->len, nullptr, 0, ++q->sent,
                uint32_t(q->partition)))
      g.failed = true;
    q->len = 0;
    if (q == pg) return;
  }
}

void send_all(void* arg) { send_through(*static_cast<groups*>(arg), nullptr); }

// Stations an operator moved (vantry-nats move) since the last look, from a
// watch of the placement keys: the open group of a moved station's old
// partition goes out, and its records from the next epoch on go to the new
// one.
void take_moves(kvWatcher* w, std::unordered_map<uint32_t, station_state>& stations, groups& g, const names& n) {
  kvEntry* e = nullptr;
  while (w != nullptr && kvWatcher_Next(&e, w, 1) == NATS_OK) {
    if (e == nullptr) continue;  // the end of the values there were at the start
    std::string key = kvEntry_Key(e), name;
    int p = 0;
    if (!stored_number(kvEntry_ValueString(e), p)) p = 0;  // no partition: not a move
    kvEntry_Destroy(e);
    if (key.rfind("s.", 0) != 0 || !token_station(key.substr(2), name) || p <= 0) continue;
    char four[4] = {' ', ' ', ' ', ' '};
    std::memcpy(four, name.data(), std::min<size_t>(name.size(), 4));
    uint32_t k;
    std::memcpy(&k, four, 4);
    auto it = stations.find(k);
    if (it == stations.end() || it->second.partition == 0 || it->second.partition == p) continue;
    if (it->second.group->len > 0) send_through(g, it->second.group);
    std::fprintf(stderr, "vantry-nats publish: station %s moved from partition %d to %d\n", name.c_str(),
                 it->second.partition, p);
    it->second.partition = p;
    it->second.group = &group_of(g, n, p);
  }
}

const char* help() {
  return "usage: vantry-nats publish [options] < records\n"
         "Publishes vantry's records from standard input (what vantry-rinex, vantry-rtcm or\n"
         "vantry-sim write) to JetStream, each into its station's partition's stream\n"
         "(subject PREFIX.obs.P<N>.stations), waiting for the server's acknowledgement\n"
         "of every message (one not acknowledged is sent again, in order). The records\n"
         "of one partition and epoch go as one message, in input order (sent when the\n"
         "partition's next epoch begins, when 60 KiB are gathered, before publish waits\n"
         "for input, and at the end). Records are checked as vantry reads them; a\n"
         "malformed one ends the run (status 3) after the records before it.\n"
         "\n"
         "Partitions: a station goes to the partition it was placed in before, else\n"
         "to the one the --table gives, else to partition FNV-1a(name) mod N + 1 (FNV-1a\n"
         "over the four characters of the name, blank-filled, 32 bits; N from\n"
         "--partitions). A partition holds at most 120 stations (one vantry's limit): a\n"
         "hashed station whose partition is full goes to the next partition with room\n"
         "(said); the records of a station no partition has room for, or whose table\n"
         "partition is full, are refused, with a message, the run goes on, and it ends\n"
         "with status 6. Placements are kept in the bucket NAME_STATIONS, shared safely\n"
         "by several publishers at once.\n"
         "\n"
         "Options:\n"
         "  --table FILE       station table: lines \"station partition\", # comments\n"
         "  --partitions N     number of partitions for stations not in the table; the\n"
         "                     network keeps the count of its first use, and a later\n"
         "                     publish takes it (a different N is refused) (default at\n"
         "                     the first use: the highest partition in the table, or 1)\n"
         "  --ack-wait S       seconds to wait for an acknowledgement before sending again\n"
         "                     (default 5)\n"
         "  --quiet            no summary at the end\n";
}

// One run of publish: its options and table, the publisher and its
// connection, the placement, and what was done.
struct publish_run {
  publish_options o;
  partition_table table;
  long given = 0;  // --partitions, 0 when not given
  std::unique_ptr<publisher> pub = std::make_unique<publisher>();
  connection c;
  placement pl;
  groups g;
  // by the four bytes of the name as read: nothing is made per record
  std::unordered_map<uint32_t, station_state> stations;
  long published = 0, refused = 0, refused_stations = 0;
  std::string err;
};

// The options; false with the exit status (0 after --help).
bool parse_publish(int argc, char** argv, publish_options& o, int& status) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err;
    int taken = take_server_option(argc, argv, i, o.server, err);
    if (taken < 0) return status = usage_error("publish", err), false;
    if (taken > 0) continue;
    auto value = [&](std::string& v) { return option_value(argc, argv, i, v, err); };
    std::string v;
    if (a == "-h" || a == "--help") {
      print_help(help());
      return status = 0, false;
    } else if (a == "--table") {
      if (!value(o.table_path)) return status = usage_error("publish", err), false;
    } else if (a == "--partitions") {
      if (!value(v) || !number_option(a, v, 1, 100000, o.partitions, err))
        return status = usage_error("publish", err), false;
    } else if (a == "--ack-wait") {
      if (!value(v) || !seconds_option(a, v, o.max_wait, err) || o.max_wait < 0.01)
        return status = usage_error("publish", err.empty() ? "option --ack-wait takes at least 0.01 s" : err), false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else {
      return status = usage_error("publish", (a.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + a),
             false;
    }
  }
  return true;
}

// The table of stations' partitions, and the partition count it asks for;
// 0, or the exit status.
int read_partition_table(publish_run& r) {
  publish_options& o = r.o;
  if (!o.table_path.empty() && !read_table(o.table_path, r.table, r.err)) {
    std::fprintf(stderr, "vantry-nats publish: %s\n", r.err.c_str());
    return exit_input;
  }
  r.given = o.partitions;
  if (o.partitions == 0) o.partitions = r.table.highest > 0 ? r.table.highest : 1;
  if (r.table.highest > o.partitions) {
    std::fprintf(stderr, "vantry-nats publish: the table names partition %d, but --partitions is %ld\n",
                 r.table.highest, o.partitions);
    return exit_usage;
  }
  return 0;
}

// The connection, the placement the network keeps and its partition
// count; 0, or the exit status (the connection then closed).
int connect_and_place(publish_run& r) {
  publisher& pub = *r.pub;
  pub.window = 256;  // messages of a partition's epoch each, up to group_cap bytes
  pub.cap = group_cap;
  pub.who = "vantry-nats publish";
  pub.id = run_id("pub");
  pub.max_wait = int64_t(r.o.max_wait * 1000);
  pub.stop = &stop_signal;
  jsOptions jso;
  jsOptions_Init(&jso);
  attach_publisher(pub, jso);
  if (!open_connection(r.o.server, "vantry-nats publish", &jso, r.c, r.err)) {
    std::fprintf(stderr, "vantry-nats publish: %s\n", r.err.c_str());
    return exit_server;
  }
  pub.js = r.c.js;
  pub.nc = r.c.nc;
  auto failed = [&](int code) {
    std::fprintf(stderr, "vantry-nats publish: %s\n", r.err.c_str());
    close_connection(r.c);
    return code;
  };
  // tried again for a minute, as a placement is
  if (!keep_trying(
          60, [&] { return load_placement(r.c.js, r.o.server.n, r.pl, r.err); }, [] {}))
    return failed(exit_server);
  // the network keeps the partition count of its first use; one placed by
  // an earlier build, which kept none, has at least the partitions it uses
  int wanted = int(r.o.partitions);
  if (r.given == 0 && !r.pl.count.empty()) wanted = std::max(wanted, r.pl.count.rbegin()->first);
  int kept = -1;
  if (!keep_trying(
          60, [&] { return (kept = settle_partitions(r.pl, wanted, r.err)) > 0; }, [] {}))
    return failed(exit_server);
  if (r.given != 0 && r.given != kept) {
    std::fprintf(stderr,
                 "vantry-nats publish: --partitions %ld, but the network has %d partitions (kept since "
                 "its first use); leave --partitions out, or give %d\n",
                 r.given, kept, kept);
    close_connection(r.c);
    return exit_usage;
  }
  r.o.partitions = kept;  // hashed stations only: the table may name a partition beyond it
  pub.remake_streams = [&r] {
    std::string why;
    if (restore_placement(r.c.js, r.o.server.n, r.pl, why))
      std::fprintf(stderr,
                   "vantry-nats publish: no stream took the records (a server on an empty store): the "
                   "stations' placements and the partitions' streams made again\n");
  };
  return 0;
}

// A station's first record: where it goes (where it was placed before, its
// partition in the table, or its hashed one, the next with room when that
// one is full); false when the server failed (err set).  A station no
// partition has room for is refused, said.
bool place_station(publish_run& r, const vantry::obs_record& rec, station_state& st) {
  publish_options& o = r.o;
  std::string name(rec.sta, 4);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  auto held = r.pl.partition_of.find(name);
  auto listed = r.table.of.find(name);
  int p = held != r.pl.partition_of.end() ? held->second
          : listed != r.table.of.end()    ? listed->second
                                          : hashed_partition(std::string_view(rec.sta, 4), int(o.partitions));
  // a step of the placement (-1 failed) tried again while the server
  // cannot answer (a cluster choosing a leader), for up to a minute
  auto retried = [&](auto step) {
    int got = -1;
    keep_trying(
        60, [&] { return (got = step()) >= 0; },
        [&] { std::fprintf(stderr, "vantry-nats publish: %s; trying again\n", r.err.c_str()); });
    return got;
  };
  auto place = [&](int partition) {
    return retried([&] { return add_station(r.c.js, o.server.n, partition, name, r.pl, r.err); });
  };
  // a station placed before: its partition's stream made ready all the same
  auto ready = [&](int partition) {
    return retried([&] { return partition_stream_ready(r.c.js, o.server.n, r.pl, partition, r.err) ? 1 : -1; });
  };
  // a hashed station whose partition is full goes to the next one with
  // room, in turn (the same for every publisher), and that is said; the
  // partitions found full before are asked again before it is refused
  bool hashed = held == r.pl.partition_of.end() && listed == r.table.of.end();
  int added = 0;
  for (int pass = 0; pass < 2 && added == 0; ++pass) {
    bool skipped = !r.pl.full.empty();
    if (pass == 1 && !skipped) break;
    if (pass == 1) r.pl.full.clear();
    added = held != r.pl.partition_of.end() ? ready(held->second) : place(p);
    for (int k = 1; hashed && added == 0 && k < o.partitions; ++k) {
      int q = int((p - 1 + k) % o.partitions) + 1;
      added = place(q);
      if (added > 0)
        std::fprintf(stderr, "vantry-nats publish: station %s: partition %d is full; placed in partition %d\n",
                     name.c_str(), p, r.pl.partition_of[name]);
    }
  }
  if (added < 0) return false;
  if (added == 0) {
    std::fprintf(stderr,
                 "vantry-nats publish: station %s (line %ld) would be station %d of partition %d, "
                 "which holds %d already (one vantry's limit)%s: its records are refused; give it "
                 "another partition in the table\n",
                 name.c_str(), rec.line, stations_per_partition + 1, p, stations_per_partition,
                 hashed && o.partitions > 1 ? ", as does every other partition" : "");
    ++r.refused_stations;
  } else {
    st.partition = r.pl.partition_of[name];
    st.group = &group_of(r.g, o.server.n, st.partition);
  }
  return true;
}

// Standard input's records into their partitions' groups, sent as each
// partition's epoch ends and before every wait for input; the exit status.
int publish_records(publish_run& r) {
  r.g.pub = r.pub.get();
  vantry::record_source_options ro;
  ro.stop = &stop_signal;
  sigemptyset(&ro.stopset);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ro.stopset, sig);
  ro.before_wait = send_all;
  ro.before_wait_arg = &r.g;
  vantry::record_source_ptr rd = vantry::open_records(0, ro);
  if (!rd) {
    std::fprintf(stderr, "vantry-nats publish: not enough memory for the reader\n");
    return exit_io;
  }
  int status = 0;
  vantry::obs_record rec;
  char text[record_text_cap];
  kvWatcher* moves = nullptr;
  kvWatchOptions wo;
  kvWatchOptions_Init(&wo);
  wo.IgnoreDeletes = true;
  if (r.pl.kv && kvStore_Watch(&moves, r.pl.kv.get(), "s.>", &wo) != NATS_OK) moves = nullptr;
  double moves_looked = now_s();
  for (;;) {
    vantry::read_status rs = vantry::next_record(*rd, rec);
    if (rs == vantry::read_status::end || rs == vantry::read_status::interrupted) break;
    if (double now = now_s(); now - moves_looked >= 1) {  // moves, once a second
      take_moves(moves, r.stations, r.g, r.o.server.n);
      moves_looked = now;
    }
    if (rs != vantry::read_status::record) {
      std::fprintf(stderr, "vantry-nats publish: %s\n", vantry::record_error(*rd));
      status = rs == vantry::read_status::malformed ? exit_input : exit_io;
      break;
    }
    uint32_t key;
    std::memcpy(&key, rec.sta, 4);
    auto [it, fresh] = r.stations.try_emplace(key);
    station_state& st = it->second;
    if (fresh && !place_station(r, rec, st)) {
      std::fprintf(stderr, "vantry-nats publish: %s\n", r.err.c_str());
      status = exit_server;
      break;
    }
    if (st.partition == 0) {
      ++r.refused;
      continue;
    }
    size_t n = format_record(rec, text);
    int64_t epoch = (int64_t(rec.iyy) * 1000 + rec.idoy) * 1000000 + rec.isod;
    partition_group& pg = *st.group;
    if (pg.len > 0 && (epoch > pg.epoch || pg.len + n > group_cap)) send_through(r.g, &pg);
    if (pg.len == 0) r.g.open.push_back(&pg), pg.epoch = epoch;
    pg.epoch = std::max(pg.epoch, epoch);
    std::memcpy(pg.bytes.get() + pg.len, text, n);
    pg.len += n;
    ++r.published;
    if (r.g.failed) break;
  }
  if (moves != nullptr) kvWatcher_Destroy(moves);
  return status;
}

// What was published and acknowledged, on standard error.
void say_published(const publish_run& r, bool drained) {
  const publisher& pub = *r.pub;
  size_t stations = r.stations.size() - size_t(r.refused_stations);
  if (drained)
    std::fprintf(stderr,
                 "vantry-nats publish: %ld records of %zu stations published and acknowledged in %llu messages "
                 "(%ld sent again, %ld of them already held by the server)",
                 r.published, stations, (unsigned long long)pub.next, pub.resent, pub.duplicates);
  else
    std::fprintf(stderr,
                 "vantry-nats publish: %ld records of %zu stations taken; the last %llu of %llu messages were "
                 "not acknowledged",
                 r.published, stations, (unsigned long long)(pub.next - pub.oldest), (unsigned long long)pub.next);
  if (r.refused > 0) std::fprintf(stderr, "; %ld records of %ld stations refused", r.refused, r.refused_stations);
  std::fputs("\n", stderr);
}

}  // namespace

int run_publish(int argc, char** argv) {
  auto r = std::make_unique<publish_run>();
  int status = 0;
  if (!parse_publish(argc, argv, r->o, status)) return status;
  if ((status = read_partition_table(*r)) != 0) return status;
  catch_stop_signals();
  if ((status = connect_and_place(*r)) != 0) return status;
  status = publish_records(*r);
  if (!r->g.failed) send_all(&r->g);
  bool drained = !r->g.failed && drain(*r->pub);
  if (!drained && status == 0) {
    std::fprintf(stderr, "vantry-nats publish: stopped with records not acknowledged by the server\n");
    status = exit_server;
  }
  if (!r->o.quiet) say_published(*r, drained);
  close_connection(r->c);
  if (status == 0 && r->refused > 0) status = exit_refused;
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
