// What the subcommands share: exit statuses, the stop signals, the clock,
// numbers from the command line.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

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

// Try a step of the server's (one that fails while a cluster chooses a
// leader) until it succeeds, pausing 0.1 s and then twice as long each
// time, 2 s at most, for give_up_s seconds or until a stop signal; told()
// is called at the first failure.  Whether the step succeeded.
template <class Step, class Told>
bool keep_trying(double give_up_s, Step step, Told told) {
  double since = now_s(), pause = 0.1;
  for (bool first = true;; first = false) {
    if (step()) return true;
    if (stop_signal != 0 || now_s() - since > give_up_s) return false;
    if (first) told();
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    pause = pause * 2 < 2 ? pause * 2 : 2;
  }
}

// The value of the option at argv[i] (i moves past it); false with the
// reason naming the option when there is none.
bool option_value(int argc, char** argv, int& i, std::string& v, std::string& err);

// A whole number from min to max, or a duration in seconds (a decimal);
// false with the reason naming the option.
bool number_option(const std::string& option, const std::string& text, long min, long max, long& v, std::string& err);
bool seconds_option(const std::string& option, const std::string& text, double& v, std::string& err);

// A value the network stores (a partition, a count, a status code): a
// whole decimal number of int's range and nothing else; false for any
// other text, which no part of the network writes.
bool stored_number(const char* text, int& v);

}  // namespace nats_stage
