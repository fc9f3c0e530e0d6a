/*
 * Drives the filter for the tests in two ways: inside the test process, where a harness screens
 * records and gathers output in memory files, and as child processes with redirected streams. Of
 * the latter, run_program waits for the end and returns the output, live_run keeps pipes open for
 * an exchange line by line, and background leaves the child running with its output in files. All
 * three build the argument vector before fork and finish in exec_child. An exit is reported as the
 * program's code, or 128 plus the signal's number.
 */
#include "support/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vantry::test {

// The caller owns the descriptor and closes it. A short write counts as a failure.
int memory_fd(const std::string& content) {
  int fd = memfd_create("vantry-test", 0);
  if (fd < 0) throw std::runtime_error("memfd_create");
  if (!content.empty() && write(fd, content.data(), content.size()) != (ssize_t)content.size())
    throw std::runtime_error("write");
  // Writing left the offset at the end; a reader must start at the first byte.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads from the start wherever the offset stood and leaves it at the end, so a later write
// through the same descriptor goes on after the existing text.
std::string read_fd(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, n);
  return s;
}

obs_record make_rec(const char* sta, const char* code, int iprn, int isod, double l1, double l2, double p1, double p2,
                    int iarc_in, int idoy) {
  obs_record r;
  r.iyy = 24;
  r.idoy = idoy;
  r.isod = isod;
  // Fixed-width fields: short text is filled with blanks, longer text is cut, and no terminator is
  // stored. A code "G1" becomes 'G', '1', ' '.
  for (int i = 0; i < 4; ++i) r.sta[i] = i < (int)strlen(sta) ? sta[i] : ' ';
  for (int i = 0; i < 3; ++i) r.code[i] = i < (int)strlen(code) ? code[i] : ' ';
  r.iprn = iprn;
  r.l1 = l1;
  r.l2 = l2;
  r.p1 = p1;
  r.p2 = p2;
  r.iarc_in = iarc_in;
  r.line = 1;
  return r;
}

// The callbacks get this object back through ctx, so it must stay in place as long as the filter
// uses them. A stream that is not set leaves its callback unset.
filter_sinks file_outputs::sinks() {
  filter_sinks k;
  k.ctx = this;
  if (out) k.line = [](void* c, const char* t, size_t) { return write_line(*static_cast<file_outputs*>(c)->out, t); };
  if (log) k.event = [](void* c, const char* t, size_t n) { log_append(*static_cast<file_outputs*>(c)->log, t, n); };
  k.warning = [](void*, const char* t) { std::fprintf(stderr, "vantry: warning: %s\n", t); };
  return k;
}

filter_sinks harness::sinks() {
  filter_sinks k;
  k.ctx = this;
  k.line = [](void* c, const char* t, size_t) { return write_line(*static_cast<harness*>(c)->rout, t); };
  k.event = [](void* c, const char* t, size_t n) { log_append(*static_cast<harness*>(c)->elog, t, n); };
  // Warnings are kept one to a line, for a test to search, instead of going to stderr.
  k.warning = [](void* c, const char* t) { static_cast<harness*>(c)->warnings += std::string(t) + "\n"; };
  return k;
}

harness::harness(const char* arg) {
  filter_config given;
  if (!interval_of_argument(arg, given.interval)) throw std::runtime_error("bad argument");
  // The sinks look up rout and elog when they are called, so the descriptors can be put in after
  // the filter is made.
  s = make_filter(given, sinks());
  log_fd = memory_fd("");
  out_fd = memory_fd("");
  elog->fd = log_fd;
  rout->fd = out_fd;
}

harness::~harness() {
  close(log_fd);
  close(out_fd);
}

record_result harness::feed(const obs_record& rec) {
  last = screen(*s, rec);
  return result_of(*s, last, err, sizeof err);
}

// The log is written out first, since read_fd sees just what has reached the descriptor.
std::string harness::log() {
  log_writeout(*elog);
  return read_fd(log_fd);
}

std::string harness::out() { return read_fd(out_fd); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Splits at single spaces, so a doubled space shows up as an empty field: "a  b" gives "a", "" and
// "b". A space at the end of a line adds no field.
std::vector<std::vector<std::string>> record_fields(const std::string& out) {
  std::vector<std::vector<std::string>> v;
  for (const std::string& l : lines_of(out)) {
    std::vector<std::string> f;
    size_t p = 0;
    while (p < l.size()) {
      size_t q = l.find(' ', p);
      if (q == std::string::npos) q = l.size();
      f.push_back(l.substr(p, q - p));
      p = q + 1;
    }
    v.push_back(f);
  }
  return v;
}

namespace {

// The argument vector of a program, made before fork: a child of a process
// with threads must not allocate.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  // The pointers lead into program and args, which must outlive the vector; execvp needs the null
  // pointer at the end.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In a child: in, out and err become 0, 1 and 2 and nothing else stays open
// (a test's pipe or FIFO held by a child, a server started from a test
// thread say, would never see its end); then the program runs, looked up on
// PATH when its name has no slash.
[[noreturn]] void exec_child(int in, int out, int err, std::vector<char*>& argv,
                             const std::function<void()>& before = {}) {
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close_range(3, ~0U, 0);
  // Runs after the redirection, so whatever it prints lands in the child's own streams.
  if (before) before();
  execvp(argv[0], argv.data());
  // _exit skips static destructors; a plain exit here would run the copied ~temp_dirs and delete
  // the parent's directories.
  _exit(127);
}

}  // namespace

live_run::live_run(const std::vector<std::string>& args, const std::string& dir, bool nonblocking,
                   const std::string& program) {
  int pin[2], pout[2];
  if (pipe(pin) != 0 || pipe(pout) != 0) throw std::runtime_error("pipe");
  // The flag belongs to the open pipe end, so it survives dup2 and exec in the child. The test's
  // own ends stay blocking.
  if (nonblocking)
    for (int fd : {pin[0], pout[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  err_path = dir + "/.stderr";
  std::vector<char*> argv = argv_of(program, args);
  pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    exec_child(pin[0], pout[1], open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), argv);
  }
  // While the parent held the child's write end, reading out would never meet the end of the
  // stream.
  close(pin[0]);
  close(pout[1]);
  in = pin[1];
  out = pout[0];
}

void live_run::send(const std::string& text) {
  if (write(in, text.data(), text.size()) != (ssize_t)text.size()) throw std::runtime_error("send");
}

// Reads byte by byte, so nothing after the newline is taken from the pipe. The end of the stream
// looks the same as an empty line.
std::string live_run::read_line() {
  std::string l;
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') l += c;
  return l;
}

// The timeout covers the whole line, not the wait for one byte. On false, line holds what came
// before the time or the stream ran out.
bool live_run::read_line(double timeout, std::string& line) {
  line.clear();
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    pollfd p{out, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char c;
    if (read(out, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// Leaves the child's input open while it waits, so a program that reads to the end of its input
// will not finish by itself here. Past the deadline the child is killed and reaped, and -1 tells
// this from an exit.
int live_run::wait_for(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(10000);
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  in = out = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Closing in first gives the child the end of its input. Output is not drained here, so a child
// with more left to write than the pipe holds would block: read it beforehand.
int live_run::wait() {
  if (in >= 0) close(in);
  in = -1;
  int st = 0;
  waitpid(pid, &st, 0);
  if (out >= 0) close(out);
  out = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The directories this test process made; removed, with what they hold, when
// it ends.
struct temp_dirs {
  std::vector<std::string> made;
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS removes a symbolic link itself and does not walk into its target.
  ~temp_dirs() {
    for (const std::string& d : made) nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

temp_dirs& made_dirs() {
  static temp_dirs dirs;
  return dirs;
}

}  // namespace

// An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so t then holds the real
// path.
std::string temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/vantry-test-XXXXXX";
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  made_dirs().made.push_back(t);
  return t;
}

// An empty string means that the path does not exist.
std::string data_dir(const std::string& sub) {
  const char* env = std::getenv("VANTRY_DATA");
  std::string d = env && *env ? env : std::string(VANTRY_SOURCE_DIR) + "/../shared/data";
  d += "/" + sub;
  struct stat st;
  return stat(d.c_str(), &st) == 0 ? d : std::string();
}

bool have_program(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// Unpacks a name ending in .gz and drops the ending, "a.rnx.gz" to "a.rnx"; other files are copied
// as they are. The paths stand in single quotes in a shell command, so they must not contain one.
// A failed command gives "".
std::string plain_copy(const std::string& from, const std::string& dir) {
  std::string name = from.substr(from.find_last_of('/') + 1);
  bool gz = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
  std::string to = dir + "/" + (gz ? name.substr(0, name.size() - 3) : name);
  std::string cmd = (gz ? "gzip -dc '" : "cat '") + from + "' > '" + to + "'";
  return std::system(cmd.c_str()) == 0 ? to : "";
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Streams go through files rather than pipes, so neither side can block on a full pipe, however
// long the text. dir should be absolute, since the child opens these paths after its chdir.
run_result run_program(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                       const std::string& dir, const std::function<void()>& in_child) {
  std::string in_path = dir + "/.stdin", out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  {
    // The inner block closes the stream, so the input is on disk before the child opens it.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    exec_child(open(in_path.c_str(), O_RDONLY), open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
               open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), argv, in_child);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  run_result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

// Returns at once and leaves the output files in place. Programs running together in one dir need
// different tags, or they would truncate each other's files.
background start_program(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                         const std::string& tag, const std::string& in_path) {
  background b;
  b.out_path = dir + "/" + tag + ".out";
  b.err_path = dir + "/" + tag + ".err";
  std::vector<char*> argv = argv_of(path, args);
  b.pid = fork();
  if (b.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    exec_child(open(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY),
               open(b.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
               open(b.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), argv);
  }
  return b;
}

// A pid of -1 marks a child already reaped, so a second call returns the stored status instead of
// waiting again.
int background::wait() {
  int st = 0;
  if (pid < 0) return ended;
  waitpid(pid, &st, 0);
  pid = -1;
  return ended = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void background::signal(int sig) {
  // After reaping, pid is -1, and kill with -1 would signal every process the user may reach.
  if (pid > 0) ::kill(pid, sig);
}

// Reaps a child that has ended and keeps its status, so a later wait() still returns it.
bool background::running() {
  if (pid < 0) return false;
  int st = 0;
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == 0) return true;
  pid = -1;
  if (r > 0) ended = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

// Binding to port 0 lets the kernel pick one, which getsockname reads back. The socket is closed
// before the return, so the port is not reserved and should be used soon.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Probes with a real connection on loopback, which the server sees open and close at once.
bool listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace vantry::test
