// vantry-nats move: an operator moves a station to another partition.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "connect.h"
#include "streams.h"

namespace nats_stage {

// Options may stand before, between or after the two words, since the words are gathered first and
// checked only after the loop. The command line is checked in full before a connection is opened.
int run_move(int argc, char** argv) {
  server_options server;
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err;
    int taken = take_server_option(argc, argv, i, server, err);
    if (taken < 0) return usage_error("move", err);
    if (taken > 0) continue;
    if (a == "-h" || a == "--help") {
      print_help(
          "usage: vantry-nats move [options] STATION PARTITION\n"
          "Moves a station to another partition. Running publishers take the move up\n"
          "within a second and send the station's records to the new partition from its\n"
          "next epoch on; the new partition's worker starts new arcs for it (its old\n"
          "worker's state of the station is not carried over). The station keeps its place\n"
          "in the old partition (that worker's filter still holds it, and none holds more\n"
          "than 120). A move into a full partition is refused (status 6).\n");
      return 0;
    }
    // A negative partition such as -3 ends here as an unknown option and never reaches the number
    // check.
    if (a.rfind('-', 0) == 0) return usage_error("move", "unknown option " + a);
    words.push_back(a);
  }
  if (words.size() != 2) return usage_error("move", "give a STATION and a PARTITION");
  long to = 0;
  std::string err;
  // The range 1 to 100000 also makes the later narrowing of the long to int lossless.
  if (!number_option("PARTITION", words[1], 1, 100000, to, err)) return usage_error("move", err);
  std::string station = words[0];
  if (station.empty() || station.size() > 4) return usage_error("move", "a station name has 1 to 4 characters");
  connection c;
  if (!open_connection(server, "vantry-nats move", nullptr, c, err)) {
    std::fprintf(stderr, "vantry-nats move: %s\n", err.c_str());
    return exit_server;
  }
  int status = 0;
  {
    // The block ends before close_connection, so pl and the bucket handle it holds are released
    // while the connection is still open.
    placement pl;
    // 1 is moved and 0 is a full target. 2 is a request that does not fit the placement (station
    // not placed, or in that partition already) and ends as exit_input; -1 ends as exit_server.
    int r = move_station(c.js, server.n, pl, station, int(to), err);
    if (r == 1) {
      std::fprintf(stderr, "vantry-nats move: station %s now goes to partition %ld\n", station.c_str(), to);
    } else if (r == 0) {
      std::fprintf(stderr, "vantry-nats move: partition %ld holds %d stations already (one vantry's limit): %s stays\n",
                   to, stations_per_partition, station.c_str());
      status = exit_refused;
    } else {
      std::fprintf(stderr, "vantry-nats move: %s\n", err.c_str());
      status = r == 2 ? exit_input : exit_server;
    }
  }
  close_connection(c, status);
  return status;
}

}  // namespace nats_stage
