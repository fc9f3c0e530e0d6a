#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nats_stage {

std::string vantry_program() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    std::string beside = dir + "vantry";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "vantry";
}

bool start_child(child& c, const std::string& program, const std::string& interval, const std::string& dir,
                 std::string& err) {
  int in[2], out[2], report[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    err = std::string("cannot make pipes: ") + std::strerror(errno);
    return false;
  }
  // made before the fork: the worker has threads, so the child may only
  // make async-signal-safe calls until it execs
  char* argv[3] = {const_cast<char*>(program.c_str()), const_cast<char*>(interval.c_str()), nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    err = std::string("cannot start vantry: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the worker died before this line
    // a terminal's interrupt goes to the worker alone, which ends the child
    // by closing its input, so no record handed to it is lost
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    // the server connection and the worker's files stay the worker's; fd 3
    // tells the worker why the start failed, and closes on exec
    dup2(report[1], 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    close_range(4, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0) {
      int e = errno;
      (void)!write(3, &e, sizeof e);
      _exit(127);
    }
    execvp(argv[0], argv);
    int e = errno;
    (void)!write(3, &e, sizeof e);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(report[1]);
  int e = 0;
  ssize_t got;
  while ((got = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == sizeof e) {
    err = "cannot start " + program + " in " + dir + ": " + std::strerror(e);
    close(in[1]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return false;
  }
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  c.pid = pid;
  c.to = in[1];
  c.from = out[0];
  return true;
}

long read_some(child& c, char* buf, size_t cap) {
  for (;;) {
    ssize_t n = read(c.from, buf, cap);
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return 0;
  }
}

int end_child(child& c) {
  if (c.to >= 0) close(c.to);
  c.to = -1;
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  c.pid = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace nats_stage
