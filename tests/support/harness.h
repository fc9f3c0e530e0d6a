// Test seams: a run's state fed records directly, and the binary run whole.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/eventlog.h"
#include "io/reader.h"
#include "io/writer.h"
#include "main/state.h"

namespace vantry::test {

// A readable byte sequence in memory, as a file descriptor.
int memory_fd(const std::string& content);
std::string read_fd(int fd);

// An observation record built field by field.
obs_record make_rec(const char* sta, const char* code, int iprn, int isod, double l1, double l2, double p1, double p2,
                    int iarc_in = 0, int idoy = 100);

// A run's whole state with the event log and standard output in memory,
// through sinks that write them as vantry's do; warnings are kept.
struct harness {
  filter_ptr s;
  std::unique_ptr<event_log> elog = std::make_unique<event_log>();
  std::unique_ptr<record_output> rout = std::make_unique<record_output>();
  std::string warnings;  // one a line
  verdict last;          // of the last record fed
  int log_fd, out_fd;
  char err[640] = {};
  explicit harness(const char* arg = "30");
  ~harness();
  record_result feed(const obs_record& rec);
  filter_sinks sinks();
  link_state& link(int ista, int iprn) { return link_at(s->links, ista, iprn); }
  std::string log();  // every line written so far
  std::string out();  // standard output so far
};

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Sinks that write as vantry's do: lines to out (when given), events to log.
struct file_outputs {
  record_output* out = nullptr;
  event_log* log = nullptr;
  filter_sinks sinks();  // this struct as their context: it must outlive them
};

// The values of each record line of a converter's output (split at blanks).
std::vector<std::vector<std::string>> record_fields(const std::string& out);

struct run_result {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

// Run a program in directory dir with stdin from input; in_child, when
// given, runs in the child just before the program starts (to close a
// descriptor or set a limit).
run_result run_program(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                       const std::string& dir, const std::function<void()>& in_child = {});

// Run the vantry binary in directory dir with stdin from input.
inline run_result run_binary(const std::vector<std::string>& args, const std::string& input, const std::string& dir,
                             const std::function<void()>& in_child = {}) {
  return run_program(VANTRY_BIN, args, input, dir, in_child);
}

// vantry running in dir with its standard input and output on pipes.
struct live_run {
  int pid = -1;
  int in = -1;   // write end: vantry's standard input
  int out = -1;  // read end: vantry's standard output
  std::string err_path;
  // nonblocking: set O_NONBLOCK on the pipes' shared file descriptions, as
  // a neighbour in a shell pipeline may
  live_run(const std::vector<std::string>& args, const std::string& dir, bool nonblocking = false,
           const std::string& program = VANTRY_BIN);
  void send(const std::string& text);
  std::string read_line();  // the next line of standard output, blocking
  // the next line within timeout seconds; false when none came
  bool read_line(double timeout, std::string& line);
  int wait();  // exit status, or 128 + signal
  // as wait, but -1 (the program killed) when it has not ended within seconds
  int wait_for(double seconds);
};

// A program running in the background in dir, its standard input from
// in_path (/dev/null when empty), its output and errors in files of dir
// named after tag.
struct background {
  int pid = -1;
  int ended = -1;  // its exit status once reaped (-1 before)
  std::string out_path, err_path;
  int wait();  // exit status, or 128 + signal
  void signal(int sig);
  bool running();  // not ended yet
};
background start_program(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                         const std::string& tag, const std::string& in_path = "");

// A loopback TCP port free now; whether something listens on a port.
int free_port();
bool listening(int port);

// A fresh temporary directory, removed with its contents when the test
// process ends.
std::string temp_dir();

// A folder of the real data (VANTRY_DATA, by default ../shared/data beside
// the source tree), or "" when it is absent.
std::string data_dir(const std::string& sub);
std::string read_file(const std::string& path);

// Whether a program is on the PATH (the real components the tests use).
bool have_program(const char* program);
// A file of the real data in dir, expanded when it is compressed (rnx2rtkp
// reads plain files); "" when it cannot be made.
std::string plain_copy(const std::string& from, const std::string& dir);

}  // namespace vantry::test
