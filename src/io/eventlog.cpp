#include "io/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fdwrite.h"
#include "io/logline.h"

namespace vantry {

namespace {

void append(event_log& log, const log_line& l) {
  if (log.n + l.n > event_log::buf_cap) log_writeout(log);
  std::memcpy(log.buf + log.n, l.s, l.n);
  log.n += l.n;
}

void line_label(log_line& l, const char* t) { line_text(l, t, std::strlen(t)); }

// the layout shared by the three jump lines; each kind leaves out some items
void log_jump(event_log& log, event_kind kind, const jump_items& j) {
  log_line l;
  line_start(l);
  line_real(l, j.tobs);
  if (kind != event_kind::pending) line_text(l, j.stanam, 4);
  line_int(l, j.iprn);
  if (kind == event_kind::confirmed) {
    line_label(l, "** confirmed");
    line_label(l, "** ");
  } else if (kind == event_kind::pending) {
    line_label(l, "** ");
  } else {
    line_label(l, " not confirmed ");
  }
  line_real(l, j.dxi);
  line_real(l, j.dxion);
  line_label(l, " dmax_xi= ");
  line_real(l, j.dmax_xi);
  line_label(l, " x1_times*x(1)= ");
  line_real(l, j.x1_scaled);
  line_real(l, j.xi_pred);
  if (kind == event_kind::confirmed) line_label(l, " W ");
  line_real(l, j.dmw);
  line_real(l, j.dmw_50);
  line_label(l, " sw= ");
  line_real(l, j.fac_sw);
  line_real(l, j.sw);
  line_label(l, " s_wide= ");
  line_real(l, j.s_wide);
  line_real(l, j.xi);
  line_int(l, j.ipend);
  line_int(l, j.info_f);
  line_int(l, j.info_i);
  for (int32_t t : j.t0) line_int(l, t);
  line_end(l);
  append(log, l);
}

}  // namespace

bool open_log(event_log& log, const char* path) {
  log.fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  log.n = 0;
  log.truncated = false;
  log.failed = false;
  log.kept = 0;
  return log.fd >= 0;
}

namespace {

bool is_regular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A log that lost lines must not pretend to be whole: cut it back to the
// last whole line that reached it, so whoever reads it sees an exact prefix
// of the run's events.  False when the file refuses even that.
bool cut_to_whole_lines(event_log& log, const char* written, size_t n) {
  size_t whole = n;
  while (whole > 0 && written[whole - 1] != '\n') --whole;
  log.kept += static_cast<long long>(whole);
  return !is_regular(log.fd) || ::ftruncate(log.fd, log.kept) == 0;
}

}  // namespace

// The first write-out of the run replaces what the file held; a run that
// writes no line leaves an existing file as it was.  After a failed
// write-out the lines are dropped: a log with a gap in it would tell a
// wrong story.
bool log_writeout(event_log& log) {
  if (log.fd < 0 || log.failed) log.n = 0;  // no file, or no whole file, behind the log
  if (log.n == 0) return !log.failed;
  bool ok = true;
  if (!log.truncated) {
    if (is_regular(log.fd)) ok = ::ftruncate(log.fd, 0) == 0;
    log.truncated = true;
  }
  size_t done = 0;
  ok = ok && write_all(log.fd, log.buf, log.n, &done);
  if (ok) {
    log.kept += static_cast<long long>(log.n);
  } else {
    log.failed = true;
    int saved = errno;
    cut_to_whole_lines(log, log.buf, done);
    std::fprintf(stderr, "vantry: cannot write the event log %s: %s\n", log_name,
                 std::strerror(saved));
  }
  log.n = 0;
  return !log.failed;
}

bool close_log(event_log& log) {
  bool ok = log_writeout(log);
  if (log.fd >= 0 && ::close(log.fd) != 0 && !log.failed) {
    log.failed = true;
    std::fprintf(stderr, "vantry: cannot close the event log %s: %s\n", log_name,
                 std::strerror(errno));
    ok = false;
  }
  log.fd = -1;
  return ok;
}

void log_frequency(event_log& log, char csys, const char* stanam, int32_t iprn, int32_t isat,
                   double f1, double f2) {
  log_line l;
  line_start(l);
  line_label(l, "frecuencias:  ");
  line_text(l, &csys, 1);
  line_label(l, " ");
  line_text(l, stanam, 4);
  line_int(l, iprn);
  line_int(l, isat);
  line_real(l, f1);
  line_real(l, f2);
  line_end(l);
  append(log, l);
}

void log_break(event_log& log, double tobs, const char* stanam, int32_t iprn, double dt,
               int32_t nobs, double dxi, double dmax_gf, int32_t iarc, int32_t iarc_in) {
  log_line l;
  line_start(l);
  line_real(l, tobs);
  line_text(l, stanam, 4);
  line_int(l, iprn);
  line_label(l, "* ");
  line_real(l, dt);
  line_int(l, nobs);
  line_real(l, dxi);
  line_real(l, dmax_gf);
  line_int(l, iarc);
  line_int(l, iarc_in);
  line_end(l);
  append(log, l);
}

void log_pending(event_log& log, const jump_items& j) { log_jump(log, event_kind::pending, j); }
void log_confirmed(event_log& log, const jump_items& j) { log_jump(log, event_kind::confirmed, j); }
void log_not_confirmed(event_log& log, const jump_items& j) {
  log_jump(log, event_kind::not_confirmed, j);
}

}  // namespace vantry
