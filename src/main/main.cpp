// Start-up, the main loop, and the road of one record through the stages.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "detect/classify.h"
#include "detect/fit.h"
#include "detect/intake.h"
#include "detect/widelane.h"
#include "io/descriptors.h"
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

// VANTRY_OUTPUT=batch gathers the records of each read of standard input
// and writes them together: for archives, where no one waits for a record.
bool output_mode(record_output& out) {
  int choice = environment_choice("VANTRY_OUTPUT", "record", "batch", "batch or record");
  out.batch = choice == 1;
  return choice >= 0;
}

bool write_out_batch(void* out) { return flush_output(*static_cast<record_output*>(out)); }

// A live run: the log's buffer goes to the file whenever vantry is about to
// wait for input, so the events of every record before the wait can be seen
// (the lines still reach the file through the buffer, never one by one).
void write_out_log(void* log) { log_writeout(*static_cast<event_log*>(log)); }

}  // namespace

void state_release::operator()(vantry_state* s) const {
  s->~vantry_state();
  std::free(s);
}

state_ptr new_state() {
  static_assert(alignof(vantry_state) <= alignof(std::max_align_t));
  void* p = std::calloc(1, sizeof(vantry_state));
  return state_ptr(p ? new (p) vantry_state : nullptr);
}

void init_state(vantry_state& s, const run_config& cfg) {
  s.cfg = cfg;
  s.day = day_origin{};
  clear_stations(s.st);
  clear_links(s.links);
}

// One record: station and frequency pair, intake and breaks, then (with a
// full window) fit, classification and output, and last the wide-lane
// statistics and the history.
record_result process_record(vantry_state& s, const obs_record& rec, char* err, size_t errcap) {
  int32_t ista = station_of_record(s.st, rec.sta, rec.iprn, rec.line);
  if (ista == 0) return record_result::next;  // refused: no place in the tables
  int32_t isat = frequency_slot(system_letter(rec.code), rec.iprn);
  const char* stanam = s.st.stanam[ista];
  epoch ep;
  if (!frequency_pair(s.st, s.cfg.freq, s.log, ista, isat, rec.code, rec.iprn, rec.line, ep.f1,
                      ep.f2, err, errcap))
    return record_result::stop_input;

  link_state& k = link_at(s.links, ista, rec.iprn);
  intake_outcome got = take_epoch(s.cfg, s.day, s.log, stanam, k, rec, ep);
  if (got == intake_outcome::dropped) return record_result::next;

  if (got == intake_outcome::window) {
    predict_xion(s.fit, k, s.cfg.ndeg, s.cfg.nwin);
    if (!classify_epoch(s.log, s.out, k, rec, stanam, ep, s.fit, s.cfg.confirm_persistent)) {
      if (errno == EINTR)  // a stop signal while the next stage did not read
        std::snprintf(err, errcap, "stopped while standard output was not read: line %ld not delivered", rec.line);
      else
        std::snprintf(err, errcap, "cannot write standard output: %s", std::strerror(errno));
      return record_result::stop_io;
    }
  }

  update_wide_lane(k, ep, s.cfg.nwin);
  return record_result::next;
}

[[gnu::flatten]] int screen_stream(vantry_state& s) {
  obs_record rec;
  char err[640];
  for (;;) {
    read_status got = read_record(s.reader, rec);
    if (got == read_status::end || got == read_status::interrupted) return exit_ok;
    if (got != read_status::record) {
      std::fprintf(stderr, "vantry: %s\n", s.reader.error);
      return got == read_status::malformed ? exit_input : exit_io;
    }
    record_result r = process_record(s, rec, err, sizeof err);
    if (r != record_result::next) {
      std::fprintf(stderr, "vantry: %s\n", err);
      return r == record_result::stop_input ? exit_input : exit_io;
    }
    if (s.reader.stop && *s.reader.stop != 0) return exit_ok;
  }
}

int vantry_main(int argc, char** argv) {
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
  run_config cfg;
  if (!read_config(argc > 1 ? argv[1] : nullptr, cfg)) {
    if (argc > 1)
      std::fprintf(stderr, "vantry: bad INTERVAL '%s': its first four characters hold no real number\n",
                   argv[1]);
    else
      std::fprintf(stderr, "vantry: missing INTERVAL\n");
    std::fprintf(stderr, "%s", usage_text);
    return exit_usage;
  }
  // a closed pipe shows as EPIPE on the write, which stops the run with a message
  std::signal(SIGPIPE, SIG_IGN);

  if (!confirm_mode(cfg)) return exit_usage;
  state_ptr s = new_state();
  if (!s) {
    std::fprintf(stderr, "vantry: not enough memory for the tables (%zu bytes)\n", sizeof(vantry_state));
    return exit_io;
  }
  init_state(*s, cfg);
  if (!output_mode(s->out)) return exit_usage;
  if (!open_log(s->log, log_name)) {
    std::fprintf(stderr, "vantry: cannot open the event log %s: %s\n", log_name,
                 std::strerror(errno));
    return exit_io;
  }
  open_reader(s->reader, 0);
  catch_stop_signals(s->reader);
  s->out.stop = &stop_signal;
  s->reader.before_wait = write_out_log;
  s->reader.before_wait_arg = &s->log;
  if (s->out.batch) {
    s->reader.before_read = write_out_batch;
    s->reader.before_read_arg = &s->out;
  }

  int status = screen_stream(*s);
  // what batch mode gathered is delivered before the log is closed
  if (!flush_output(s->out) && status != exit_io) {
    std::fprintf(stderr, "vantry: cannot write standard output: %s\n", std::strerror(errno));
    status = exit_io;
  }
  if (!close_log(s->log) && status == exit_ok) status = exit_io;
  if (stop_signal != 0) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}

}  // namespace vantry
