// What the subcommands share: exit statuses, the stop signals, the clock,
// numbers from the command line.
#pragma once

#include <csignal>
#include <string>

namespace nats_stage {

constexpr int exit_usage = 2;    // bad command line
constexpr int exit_input = 3;    // malformed records or station table
constexpr int exit_io = 4;       // standard input or output, a file
constexpr int exit_server = 5;   // the server refused or could not be reached
constexpr int exit_refused = 6;  // records of stations beyond a full partition were refused

// The first of SIGTERM, SIGINT, SIGHUP received; 0 while none.
extern volatile sig_atomic_t stop_signal;
void catch_stop_signals();
// End the process as the stop signal would have, when one came.
void end_by_signal();

double now_s();  // monotonic clock, seconds

// The value of the option at argv[i] (i moves past it); false with the
// reason naming the option when there is none.
bool option_value(int argc, char** argv, int& i, std::string& v, std::string& err);

// A whole number from min to max, or a duration in seconds (a decimal);
// false with the reason naming the option.
bool number_option(const std::string& option, const std::string& text, long min, long max, long& v,
                   std::string& err);
bool seconds_option(const std::string& option, const std::string& text, double& v, std::string& err);

}  // namespace nats_stage
