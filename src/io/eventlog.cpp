#include "io/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/fdwrite.h"
#include "io/logline.h"

namespace vantry {

namespace {

void emit(const filter_sinks& out, event_kind kind, const log_values& v) {
  if (!out.event) return;
  char line[log_line_max];
  size_t n = lay_out_event(kind, v, line);
  out.event(out.ctx, line, n);
}

// the items shared by the three jump lines; each kind prints some of them
void log_jump(const filter_sinks& out, event_kind kind, const jump_items& j) {
  log_values v;
  v.real[lf_tobs] = j.tobs;
  v.text[lf_sta] = j.stanam;
  v.integer[lf_prn] = j.iprn;
  v.real[lf_resid] = j.dxi;
  v.real[lf_dxion] = j.dxion;
  v.real[lf_dmax_xi] = j.dmax_xi;
  v.real[lf_x1] = j.x1_scaled;
  v.real[lf_pred] = j.xi_pred;
  v.real[lf_dmw] = j.dmw;
  v.real[lf_dmw50] = j.dmw_50;
  v.real[lf_fac_sw] = j.fac_sw;
  v.real[lf_sw] = j.sw;
  v.real[lf_s_wide] = j.s_wide;
  v.real[lf_xi] = j.xi;
  v.integer[lf_ipend] = j.ipend;
  v.integer[lf_info_f] = j.info_f;
  v.integer[lf_info_i] = j.info_i;
  for (int s = 0; s < 5; ++s) v.integer[lf_t0 + s] = j.t0[s];
  emit(out, kind, v);
}

}  // namespace

size_t lay_out_event(event_kind kind, const log_values& v, char* text) {
  const log_layout& lay = log_layouts[static_cast<int>(kind)];
  log_line l;
  line_start(l);
  for (size_t i = 0; i < lay.n; ++i) {
    const log_item& it = lay.items[i];
    if (it.type == log_item_type::real)
      line_real(l, v.real[it.field]);
    else if (it.type == log_item_type::integer)
      line_int(l, v.integer[it.field]);
    else
      line_text(l, it.field == lf_label ? it.label : v.text[it.field], it.width);
  }
  line_end(l);
  std::memcpy(text, l.s, l.n);
  return l.n;
}

void log_append(event_log& log, const char* text, size_t n) {
  if (log.n + n > event_log::buf_cap) log_writeout(log);
  std::memcpy(log.buf + log.n, text, n);
  log.n += n;
}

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
    std::fprintf(stderr, "vantry: cannot write the event log %s: %s\n", log_name, std::strerror(saved));
  }
  log.n = 0;
  return !log.failed;
}

bool close_log(event_log& log) {
  bool ok = log_writeout(log);
  if (log.fd >= 0 && ::close(log.fd) != 0 && !log.failed) {
    log.failed = true;
    std::fprintf(stderr, "vantry: cannot close the event log %s: %s\n", log_name, std::strerror(errno));
    ok = false;
  }
  log.fd = -1;
  return ok;
}

void log_frequency(const filter_sinks& out, char csys, const char* stanam, int32_t iprn, int32_t isat, double f1,
                   double f2) {
  log_values v;
  v.text[lf_sys] = &csys;
  v.text[lf_sta] = stanam;
  v.integer[lf_prn] = iprn;
  v.integer[lf_isat] = isat;
  v.real[lf_f1] = f1;
  v.real[lf_f2] = f2;
  emit(out, event_kind::frequency, v);
}

void log_break(const filter_sinks& out, double tobs, const char* stanam, int32_t iprn, double dt, int32_t nobs,
               double dxi, double dmax_gf, int32_t iarc, int32_t iarc_in) {
  log_values v;
  v.real[lf_tobs] = tobs;
  v.text[lf_sta] = stanam;
  v.integer[lf_prn] = iprn;
  v.real[lf_dt] = dt;
  v.integer[lf_nobs] = nobs;
  v.real[lf_dxi] = dxi;
  v.real[lf_dmax_gf] = dmax_gf;
  v.integer[lf_iarc] = iarc;
  v.integer[lf_iarc_in] = iarc_in;
  emit(out, event_kind::arc_break, v);
}

void log_pending(const filter_sinks& out, const jump_items& j) { log_jump(out, event_kind::pending, j); }
void log_confirmed(const filter_sinks& out, const jump_items& j) { log_jump(out, event_kind::confirmed, j); }
void log_not_confirmed(const filter_sinks& out, const jump_items& j) { log_jump(out, event_kind::not_confirmed, j); }

}  // namespace vantry
