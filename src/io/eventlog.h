// The event log "vantry.log": five kinds of fixed-layout line, buffered and
// written out at the end of the run and at every stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/sinks.h"
#include "main/rules.h"

namespace vantry {

struct event_log {
  int fd = -1;
  bool truncated = false;  // the file has been emptied by the run's first line
  bool failed = false;     // a write-out failed; reported once, the run goes on
  // bytes of whole lines in the file: after a failed write-out the file is
  // cut back to them and nothing more is written to it
  long long kept = 0;
  static constexpr size_t buf_cap = 1 << 16;
  size_t n = 0;
  char buf[buf_cap];
};

constexpr const char log_name[] = "vantry.log";

// Open (or create) the log without emptying it; false with errno set on failure.
bool open_log(event_log& log, const char* path);

// Write the buffered lines out; false when the file could not take them.
bool log_writeout(event_log& log);

// Write out and close.
bool close_log(event_log& log);

// Add one line to the buffer (written out when it is full): vantry's sink
// of events.
void log_append(event_log& log, const char* text, size_t n);

// Items of the three jump lines, in the order the lines print them.
struct jump_items {
  double tobs;
  const char* stanam;  // 4 characters
  int32_t iprn;
  double dxi;    // prediction residual
  double dxion;  // xion slot 1 - slot 2
  double dmax_xi;
  double x1_scaled;  // x(1) * x1_times
  double xi_pred;    // xion slot 2 + pred
  double dmw;        // |mw - xw|
  double dmw_50;     // |mw - xw_50|
  double fac_sw;
  double sw;
  double s_wide;
  double xi;  // xion slot 1
  int32_t ipend;
  int32_t info_f, info_i;
  int32_t t0[5];  // t0 slots 1..5, rounded
};

// Lay out a line of a kind from its values (log_layouts); its length,
// with the line feed, at most log_line_max.
size_t lay_out_event(event_kind kind, const log_values& v, char* line);

// The five lines, laid out and handed to the sinks' event function.
void log_frequency(const filter_sinks& out, char csys, const char* stanam, int32_t iprn, int32_t isat, double f1,
                   double f2);
void log_break(const filter_sinks& out, double tobs, const char* stanam, int32_t iprn, double dt, int32_t nobs,
               double dxi, double dmax_gf, int32_t iarc, int32_t iarc_in);
void log_pending(const filter_sinks& out, const jump_items& j);
void log_confirmed(const filter_sinks& out, const jump_items& j);
void log_not_confirmed(const filter_sinks& out, const jump_items& j);

}  // namespace vantry
