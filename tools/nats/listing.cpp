// vantry-nats partitions: which partition holds which station, in the form
// of the station table, so that the placement can be kept as one.
#include <cstdio>
#include <string>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "streams.h"

namespace nats_stage {

// The map of stations comes from load_placement, which also opens the bucket, makes it when it is
// missing and takes in stations that older streams list, so this listing can write to the server.
int run_partitions(int argc, char** argv) {
  server_options server;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err;
    int taken = take_server_option(argc, argv, i, server, err);
    if (taken < 0) return usage_error("partitions", err);
    if (taken > 0) continue;
    if (a == "-h" || a == "--help") {
      print_help(
          "usage: vantry-nats partitions [options]\n"
          "Lists the stations the partition streams hold, one \"station partition\" line\n"
          "each, ordered by partition and name: a station table that keeps the placement.\n"
          "A count per partition goes to standard error.\n");
      return 0;
    }
    return usage_error("partitions", (a.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + a);
  }
  connection c;
  std::string err;
  if (!open_connection(server, "vantry-nats partitions", nullptr, c, err)) {
    std::fprintf(stderr, "vantry-nats partitions: %s\n", err.c_str());
    return exit_server;
  }
  placement pl;
  // The connection is closed right after the load, on success and failure alike; what follows uses
  // only the copy in pl.
  bool ok = load_placement(c.js, server.n, pl, err);
  close_connection(c);
  if (!ok) {
    std::fprintf(stderr, "vantry-nats partitions: %s\n", err.c_str());
    return exit_server;
  }
  // The order by partition and name relies on both containers iterating by key. The count is of
  // the placements read, not the bucket's own count key, which still includes stations that moved
  // away.
  for (const auto& [p, count] : pl.count) {
    for (const auto& [station, q] : pl.partition_of)
      if (q == p) std::printf("%s %d\n", station.c_str(), p);
    std::fprintf(stderr, "partition %d: %d of %d stations\n", p, count, stations_per_partition);
  }
  // Output is buffered, so a full disk may show only at the flush; without this check a cut-off
  // table would end with status 0.
  if (std::fflush(stdout) != 0) {
    std::perror("vantry-nats partitions: standard output");
    return exit_io;
  }
  return 0;
}

}  // namespace nats_stage
