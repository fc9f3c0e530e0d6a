// vantry-nats: vantry for networks of more stations than one process holds.
// The records of each station go, through NATS JetStream, to the worker of
// the station's partition, whose vantry screens at most 120 stations; the
// accepted lines and events come back as messages that any machine can
// subscribe to.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "common.h"
#include "main/filter.h"

namespace nats_stage {

int usage_error(const char* subcommand, const std::string& message) {
  std::fprintf(stderr, "vantry-nats %s: %s\n(vantry-nats %s --help lists the options)\n", subcommand, message.c_str(),
               subcommand);
  return exit_usage;
}

}  // namespace nats_stage

namespace {

const char help[] =
    "usage: vantry-nats SUBCOMMAND [options]\n"
    "Screens networks of more stations than one vantry holds, over NATS JetStream.\n"
    "\n"
    "Subcommands:\n"
    "  publish      records from standard input onto the partitions' streams\n"
    "  screen       one partition's records through the filter; the accepted\n"
    "               lines and events back onto JetStream\n"
    "  subscribe    the screened lines of chosen stations on standard output\n"
    "  partitions   the stations each partition holds, as a station table\n"
    "  status       each partition's worker, waiting records and progress (--json)\n"
    "  move         a station to another partition, from its next epoch on\n"
    "\n"
    "vantry-nats SUBCOMMAND --help describes each.\n"
    "\n"
    "Exit status: 0 done; 2 bad command line; 3 malformed records or station table;\n"
    "4 standard input or output or a file failed; 5 the server\n"
    "failed or could not be reached; 6 records of a station beyond a full partition\n"
    "were refused. A stop signal (TERM, INT, HUP) ends the run cleanly: the records\n"
    "taken are finished and acknowledged first.\n";

}  // namespace

int main(int argc, char** argv) {
  vantry::keep_standard_descriptors();
  using namespace nats_stage;
  if (argc < 2) {
    std::fputs(help, stderr);
    return exit_usage;
  }
  std::string sub = argv[1];
  if (sub == "-h" || sub == "--help") return std::fputs(help, stdout), 0;
  if (sub == "--version") return std::printf("vantry-nats %s\n", VANTRY_VERSION), 0;
  if (sub == "publish") return run_publish(argc - 2, argv + 2);
  if (sub == "screen") return run_screen(argc - 2, argv + 2);
  if (sub == "subscribe") return run_subscribe(argc - 2, argv + 2);
  if (sub == "partitions") return run_partitions(argc - 2, argv + 2);
  if (sub == "status") return run_status(argc - 2, argv + 2);
  if (sub == "move") return run_move(argc - 2, argv + 2);
  std::fprintf(stderr, "vantry-nats: unknown subcommand %s\n%s", sub.c_str(), help);
  return exit_usage;
}
