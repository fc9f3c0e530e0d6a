/*
 * Stop signals, a monotonic clock and strict parsing of numbers, shared by the subcommands. The
 * signal handler only records the first stop signal; waiting loops read stop_signal and wind up,
 * and end_by_signal then raises it again. The option parsers return false with the reason in err
 * and print nothing themselves.
 */
#include "common.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace nats_stage {

volatile sig_atomic_t stop_signal = 0;

namespace {
void on_stop(int sig) {
  if (stop_signal == 0) stop_signal = sig;
}
}  // namespace

void catch_stop_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A write to a closed pipe then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void end_by_signal() {
  if (stop_signal == 0) return;
  // The default action must be back first: with on_stop still installed the raise would just
  // return and the process would go on.
  std::signal(stop_signal, SIG_DFL);
  std::raise(stop_signal);
}

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool option_value(int argc, char** argv, int& i, std::string& v, std::string& err) {
  if (i + 1 >= argc) {
    err = std::string("option ") + argv[i] + " needs a value";
    return false;
  }
  v = argv[++i];
  return true;
}

bool number_option(const std::string& option, const std::string& text, long min, long max, long& v, std::string& err) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so p must reach the end: "12x" is
  // refused. An out-of-range number is already in v when this returns false.
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
    err = "option " + option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
          ", not '" + text + "'";
    return false;
  }
  return true;
}

bool seconds_option(const std::string& option, const std::string& text, double& v, std::string& err) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v < 0 || v > 1e7) {
    err = "option " + option + " takes a number of seconds, not '" + text + "'";
    return false;
  }
  return true;
}

bool stored_number(const char* text, int& v) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  return ec == std::errc() && p == end && p != text;
}

}  // namespace nats_stage
