// vantry-nats status: one line per partition, from the server alone: the
// worker holding it and since when, the records waiting for it and those it
// holds unacknowledged, the newest record it handed to its filter, and what
// it published.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "lease.h"
#include "partitions.h"
#include "streams.h"

namespace nats_stage {

namespace {

// One row of the report, gathered while the connection is open and printed after it is closed. The
// defaults are what a row shows when the server has no answer for it: not live, no worker, zero
// counters.
struct partition_status {
  int partition = 0;
  int stations = 0;
  bool live = false;
  std::string worker;
  double since = 0;
  worker_status st;
  // Without a consumer only unacknowledged is sure to stay -1: waiting then takes the stream's
  // message count, and keeps -1 when the stream cannot be read either.
  long long waiting = -1, unacknowledged = -1;  // -1: no consumer yet
};

std::string utc(double unix_s) {
  // Zero or less means no time was told, so it prints as a dash rather than as a date in 1970.
  if (unix_s <= 0) return "-";
  time_t t = static_cast<time_t>(unix_s);
  tm u{};
  gmtime_r(&t, &u);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &u);
  return b;
}

// a record's epoch as the worker keeps it (YYDDDSSSSSS) in words: 24-209 12:00:00
std::string epoch_text(int64_t k) {
  if (k <= 0) return "-";
  // For 24209043200 the divisions give yy 24, doy 209 and sod 43200, which prints as 24-209
  // 12:00:00: fifteen characters, the width of the table's column.
  long yy = static_cast<long>(k / 1000000000), doy = static_cast<long>(k / 1000000 % 1000),
       sod = static_cast<long>(k % 1000000);
  char b[40];
  std::snprintf(b, sizeof b, "%02ld-%03ld %02ld:%02ld:%02ld", yy % 100, doy, sod / 3600, sod / 60 % 60, sod % 60);
  return b;
}

}  // namespace

int run_status(int argc, char** argv) {
  server_options server;
  bool json = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err;
    // Server options are tried first: a negative result is a refusal with its reason in err, a
    // positive one means the argument was taken, and zero leaves it to the tests below.
    int taken = take_server_option(argc, argv, i, server, err);
    if (taken < 0) return usage_error("status", err);
    if (taken > 0) continue;
    if (a == "-h" || a == "--help") {
      print_help(
          "usage: vantry-nats status [--json] [options]\n"
          "One line per partition, from the server: the worker that holds its lease and\n"
          "since when, the records waiting for it, those delivered to it and not yet\n"
          "acknowledged, the epoch of the newest record it handed to its vantry, and the\n"
          "records, screened lines and events it has published (as its lease last told,\n"
          "renewed every third of the lease's time). --json writes one object a line.\n"
          "Exit status: 0 every partition has a live worker; 1 one has none; 5 the\n"
          "server cannot be reached.\n");
      return 0;
    }
    if (a == "--json") {
      json = true;
      continue;
    }
    return usage_error("status", (a.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + a);
  }
  connection c;
  std::string err;
  if (!open_connection(server, "vantry-nats status", nullptr, c, err)) {
    std::fprintf(stderr, "vantry-nats status: %s\n", err.c_str());
    return exit_server;
  }
  placement pl;
  if (!load_placement(c.js, server.n, pl, err)) {
    close_connection(c);
    std::fprintf(stderr, "vantry-nats status: %s\n", err.c_str());
    return exit_server;
  }
  kvStore* kv = nullptr;
  std::string bucket = server.n.stream + "_WORKERS";
  // A failure here does not end the command: with kv null no lease is looked up, so every row
  // stays not live and the exit status is 1.
  if (js_KeyValue(&kv, c.js, bucket.c_str()) != NATS_OK) kv = nullptr;  // no worker ever ran
  std::vector<partition_status> rows;
  // The map is ordered by partition number, so the rows come out in ascending order; a partition
  // with no entry in the count gets no row.
  for (const auto& [p, count] : pl.count) {
    partition_status s;
    s.partition = p;
    s.stations = count;
    std::string stream = partition_stream(server.n, p);
    jsConsumerInfo* ci = nullptr;
    jsErrCode e{};
    // the consumer of the partition's worker, whatever its name
    jsConsumerNamesList* names_of = nullptr;
    // The name asked for when the list of consumers is empty or cannot be read.
    std::string consumer = "screen";
    if (js_ConsumerNames(&names_of, c.js, stream.c_str(), nullptr, &e) == NATS_OK && names_of != nullptr) {
      // Copied into the string because the list, and the names in it, are destroyed on the next
      // line.
      if (names_of->Count > 0) consumer = names_of->List[0];
      jsConsumerNamesList_Destroy(names_of);
    }
    if (js_GetConsumerInfo(&ci, c.js, stream.c_str(), consumer.c_str(), nullptr, &e) == NATS_OK && ci) {
      // NumPending counts the records not delivered yet and NumAckPending those delivered but not
      // acknowledged, so no record waiting for its first delivery is in both.
      s.waiting = static_cast<long long>(ci->NumPending);
      s.unacknowledged = static_cast<long long>(ci->NumAckPending);
    } else {
      jsStreamInfo* si = nullptr;
      // With no consumer nothing has been taken, so all the stream holds is waiting: 500 messages
      // show as 500 waiting and -1 unacknowledged.
      if (js_GetStreamInfo(&si, c.js, stream.c_str(), nullptr, &e) == NATS_OK && si)
        s.waiting = static_cast<long long>(si->State.Msgs);
      jsStreamInfo_Destroy(si);
    }
    jsConsumerInfo_Destroy(ci);
    kvEntry* entry = nullptr;
    // The key is P and the number, P3 for partition 3. A row becomes live only when the entry is
    // found and read_lease_value accepts its value, which must be read before the entry is
    // destroyed.
    if (kv && kvStore_Get(&entry, kv, ("P" + std::to_string(p)).c_str()) == NATS_OK && entry)
      s.live = read_lease_value(kvEntry_ValueString(entry), s.worker, s.since, s.st);
    kvEntry_Destroy(entry);
    rows.push_back(s);
  }
  // Made from the connection's JetStream context, so it goes before the connection does.
  if (kv) kvStore_Destroy(kv);
  close_connection(c);

  // No rows at all counts as not live, so a network with no partition placed exits with 1, not 0.
  bool all_live = !rows.empty();
  if (!json)
    std::printf("%-9s %8s %-44s %-20s %9s %9s %-15s %10s %10s %10s\n", "partition", "stations", "worker", "since",
                "waiting", "unacked", "newest handed", "records", "lines", "events");
  for (const partition_status& s : rows) {
    all_live = all_live && s.live;
    if (json) {
      // Worker, since and newest_handed are null when the row is not live, while the counts are
      // always numbers, -1 included. The strings built here last until printf returns, which keeps
      // their c_str pointers valid.
      std::printf(
          "{\"partition\":%d,\"stations\":%d,\"live\":%s,\"worker\":%s,\"since\":%s,\"waiting\":%lld,"
          "\"unacknowledged\":%lld,\"newest_handed\":%s,\"records\":%ld,\"lines\":%ld,\"events\":%ld}\n",
          s.partition, s.stations, s.live ? "true" : "false", s.live ? ("\"" + s.worker + "\"").c_str() : "null",
          s.live && s.since > 0 ? ("\"" + utc(s.since) + "\"").c_str() : "null", s.waiting, s.unacknowledged,
          s.live && s.st.newest > 0 ? ("\"" + epoch_text(s.st.newest) + "\"").c_str() : "null", s.st.handed, s.st.lines,
          s.st.events);
    } else {
      std::printf("%-9d %8d %-44s %-20s %9lld %9lld %-15s %10ld %10ld %10ld\n", s.partition, s.stations,
                  s.live ? s.worker.c_str() : "(none)", s.live ? utc(s.since).c_str() : "-", s.waiting,
                  s.unacknowledged, s.live ? epoch_text(s.st.newest).c_str() : "-", s.st.handed, s.st.lines,
                  s.st.events);
    }
  }
  // Output is buffered, so a full disk or a closed pipe may show only at this flush; it is tested
  // before the verdict on the workers so that lost output does not end with 0 or 1.
  if (std::fflush(stdout) != 0) {
    std::perror("vantry-nats status: standard output");
    return exit_io;
  }
  return all_live ? 0 : 1;
}

}  // namespace nats_stage
