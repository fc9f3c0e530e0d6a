// The subcommands of vantry-nats, each given the arguments after its name.
#pragma once

#include <string>

namespace nats_stage {

int run_publish(int argc, char** argv);
int run_screen(int argc, char** argv);
int run_subscribe(int argc, char** argv);
int run_partitions(int argc, char** argv);
int run_status(int argc, char** argv);
int run_move(int argc, char** argv);

// A bad command line: the message, a pointer to the help, status 2.
int usage_error(const char* subcommand, const std::string& message);

}  // namespace nats_stage
