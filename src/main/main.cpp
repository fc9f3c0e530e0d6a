// vantry itself: start-up, the loop over standard input, and its sinks,
// which write the output lines to standard output, the events to
// vantry.log and the warnings to standard error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "detect/classify.h"
#include "io/descriptors.h"
#include "io/eventlog.h"
#include "io/reader.h"
#include "io/writer.h"
#include "main/state.h"

namespace vantry {

namespace {

// The signal that asked the run to stop, 0 while none has.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
  if (stop_signal == 0) stop_signal = sig;
}

// A supervisor stopping the filter must not lose what was decided: the
// record under way is finished and the event log written out before the
// signal takes its usual effect.
void catch_stop_signals(record_reader& rd) {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait for input ends at once
  sigemptyset(&rd.stopset);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&rd.stopset, sig);
  }
  rd.stop = &stop_signal;
}

// What vantry holds besides the filter: standard input, standard output
// and the event log file.
struct program {
  record_reader reader;
  record_output out;
  event_log log;
};

// The output line of an accepted record goes to standard output at once
// (or is gathered, in batch mode), and then standard output and standard
// error are flushed.
bool line_to_output(void* ctx, const char* text, size_t) {
  bool ok = write_line(static_cast<program*>(ctx)->out, text);
  int saved = errno;
  f77flush();
  errno = saved;
  return ok;
}

void event_to_log(void* ctx, const char* text, size_t n) { log_append(static_cast<program*>(ctx)->log, text, n); }

void warning_to_stderr(void*, const char* text) { std::fprintf(stderr, "vantry: warning: %s\n", text); }

bool write_out_batch(void* out) { return flush_output(*static_cast<record_output*>(out)); }

// A live run: the log's buffer goes to the file whenever vantry is about to
// wait for input, so the events of every record before the wait can be seen
// (the lines still reach the file through the buffer, never one by one).
void write_out_log(void* log) { log_writeout(*static_cast<event_log*>(log)); }

// Read and screen records until the input ends, a stop is requested, or a
// record stops the run; the exit status so far.
[[gnu::flatten]] int screen_stream(vantry_state& s, record_reader& rd) {
  obs_record rec;
  char err[640];
  for (;;) {
    read_status got = read_record(rd, rec);
    if (got == read_status::end || got == read_status::interrupted) return exit_ok;
    if (got != read_status::record) {
      std::fprintf(stderr, "vantry: %s\n", rd.error);
      return got == read_status::malformed ? exit_input : exit_io;
    }
    record_result r = process_record(s, rec, err, sizeof err);
    if (r != record_result::next) {
      std::fprintf(stderr, "vantry: %s\n", err);
      return r == record_result::stop_input ? exit_input : exit_io;
    }
    if (rd.stop && *rd.stop != 0) return exit_ok;
  }
}

}  // namespace

int vantry_main(int argc, char** argv, const char* confirm_env, const char* output_env) {
  keep_standard_descriptors();
  // the only words among the arguments; every other argument is an interval
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vantry %s\n", VANTRY_VERSION);
    return exit_ok;
  }
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage_text, stdout);
    return exit_ok;
  }
  filter_config given;
  if (!interval_of_argument(argc > 1 ? argv[1] : nullptr, given.interval)) {
    if (argc > 1)
      std::fprintf(stderr, "vantry: bad INTERVAL '%s': its first four characters hold no real number\n", argv[1]);
    else
      std::fprintf(stderr, "vantry: missing INTERVAL\n");
    std::fprintf(stderr, "%s", usage_text);
    return exit_usage;
  }
  // a closed pipe shows as EPIPE on the write, which stops the run with a message
  std::signal(SIGPIPE, SIG_IGN);

  // VANTRY_CONFIRM=persistent adds the persistent rule to the default one
  int confirm = environment_choice(confirm_env, "VANTRY_CONFIRM", "specified", "persistent", "specified or persistent");
  if (confirm < 0) return exit_usage;
  given.confirm = confirm == 1 ? confirm_rule::persistent : confirm_rule::specified;
  auto p = std::make_unique<program>();
  filter_sinks sinks{p.get(), line_to_output, event_to_log, warning_to_stderr};
  filter_ptr s = make_filter(given, sinks);
  if (!s) {
    std::fprintf(stderr, "vantry: not enough memory for the tables (%zu bytes)\n", sizeof(filter));
    return exit_io;
  }
  // VANTRY_OUTPUT=batch gathers the records of each read of standard input
  // and writes them together: for archives, where no one waits for a record.
  int batch = environment_choice(output_env, "VANTRY_OUTPUT", "record", "batch", "batch or record");
  if (batch < 0) return exit_usage;
  s->given.output = batch == 1 ? output_mode::batch : output_mode::record;
  p->out.batch = batch == 1;
  if (!open_log(p->log, log_name)) {
    std::fprintf(stderr, "vantry: cannot open the event log %s: %s\n", log_name, std::strerror(errno));
    return exit_io;
  }
  open_reader(p->reader, 0);
  catch_stop_signals(p->reader);
  p->out.stop = &stop_signal;
  p->reader.before_wait = write_out_log;
  p->reader.before_wait_arg = &p->log;
  if (p->out.batch) {
    p->reader.before_read = write_out_batch;
    p->reader.before_read_arg = &p->out;
  }

  int status = screen_stream(*s, p->reader);
  // what batch mode gathered is delivered before the log is closed
  if (!flush_output(p->out) && status != exit_io) {
    std::fprintf(stderr, "vantry: cannot write standard output: %s\n", std::strerror(errno));
    status = exit_io;
  }
  if (!close_log(p->log) && status == exit_ok) status = exit_io;
  if (stop_signal != 0) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}

}  // namespace vantry
