#include "logfile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/filter.h"

namespace stage {

const char* kind_name(line_kind k) {
  switch (k) {
    case line_kind::frequency:
      return "frequency";
    case line_kind::arc_break:
      return "break";
    case line_kind::pending:
      return "pending";
    case line_kind::confirmed:
      return "confirmed";
    case line_kind::not_confirmed:
      return "refuted";
    default:
      return "unknown";
  }
}

namespace {

// The layouts are the filter's own (its rules header): a line of a kind
// is known by its length, and taken apart item by item.
line_kind kind_of_length(size_t n) {
  for (int k = 0; k < vantry::event_kinds; ++k)
    if (vantry::log_layouts[k].length == n) return static_cast<line_kind>(k);
  return line_kind::unknown;
}

bool read_real(const std::string& s, double& v) {
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  char* end;
  errno = 0;
  v = std::strtod(p, &end);
  while (*end == ' ') ++end;
  return end != p && *end == '\0';
}

bool read_int(const std::string& s, int& v) {
  const char* p = s.c_str();
  char* end;
  errno = 0;
  long x = std::strtol(p, &end, 10);
  v = static_cast<int>(x);
  return end != p && *end == '\0' && errno == 0;
}

}  // namespace

bool parse_line(const std::string& t, log_line& out) {
  line_kind k = kind_of_length(t.size());
  out = log_line{};  // a pending line names no station: nothing of the line before stays
  if (k == line_kind::unknown || t[0] != ' ') return false;
  size_t at = 1;
  bool prev_text = false, first = true;
  const vantry::log_layout& lay = vantry::log_layouts[static_cast<int>(k)];
  for (size_t j = 0; j < lay.n; ++j) {
    const vantry::log_item& i = lay.items[j];
    bool is_text = i.type == vantry::log_item_type::text;
    if (!first && !(is_text && prev_text)) {
      if (t[at] != ' ') return false;
      ++at;
    }
    first = false;
    prev_text = is_text;
    std::string v = t.substr(at, static_cast<size_t>(i.width));
    at += static_cast<size_t>(i.width);
    double d = 0;
    int n = 0;
    if (i.type == vantry::log_item_type::real && !read_real(v, d)) return false;
    if (i.type == vantry::log_item_type::integer && !read_int(v, n)) return false;
    switch (i.field) {
      case vantry::lf_label:
        break;
      case vantry::lf_tobs:
        out.tobs = d;
        break;
      case vantry::lf_sta:
        out.sta = v;
        break;
      case vantry::lf_prn:
        out.prn = n;
        break;
      case vantry::lf_sys:
        out.sys = v[0];
        break;
      case vantry::lf_isat:
        out.isat = n;
        break;
      case vantry::lf_f1:
        out.f1 = d;
        break;
      case vantry::lf_f2:
        out.f2 = d;
        break;
      case vantry::lf_dt:
        out.dt = d;
        break;
      case vantry::lf_nobs:
        out.nobs = n;
        break;
      case vantry::lf_dxi:
        out.dxi = d;
        break;
      case vantry::lf_dmax_gf:
        out.dmax_gf = d;
        break;
      case vantry::lf_iarc:
        out.iarc = n;
        break;
      case vantry::lf_iarc_in:
        out.iarc_in = n;
        break;
      case vantry::lf_resid:
        out.resid = d;
        break;
      case vantry::lf_dxion:
        out.dxion = d;
        break;
      case vantry::lf_dmax_xi:
        out.dmax_xi = d;
        break;
      case vantry::lf_x1:
        out.x1_times_x1 = d;
        break;
      case vantry::lf_pred:
        out.xi_pred = d;
        break;
      case vantry::lf_dmw:
        out.dmw = d;
        break;
      case vantry::lf_dmw50:
        out.dmw_50 = d;
        break;
      case vantry::lf_fac_sw:
        out.fac_sw = d;
        break;
      case vantry::lf_sw:
        out.sw = d;
        break;
      case vantry::lf_s_wide:
        out.s_wide = d;
        break;
      case vantry::lf_xi:
        out.xi = d;
        break;
      case vantry::lf_ipend:
        out.ipend = n;
        break;
      case vantry::lf_info_f:
        out.info_f = n;
        break;
      case vantry::lf_info_i:
        out.info_i = n;
        break;
      default:
        out.t0[i.field - vantry::lf_t0] = n;
        break;
    }
  }
  if (at != t.size()) return false;
  // vantry's epoch times are days of year and seconds of a day: a time that
  // is not finite, or of more than a few centuries, is no time of a run
  if (k != line_kind::frequency && !(std::fabs(out.tobs) <= max_time)) return false;
  if (k == line_kind::arc_break && !(std::fabs(out.dt) <= 2 * max_time)) return false;
  out.kind = k;
  return true;
}

bool verdict_follows(const log_line& pending, const log_line& verdict) {
  for (int s = 0; s < 4; ++s)
    if (verdict.t0[s + 1] != pending.t0[s]) return false;
  // The verdict's window holds the pending epoch in slot 2: its geometry-free
  // phase, xi - (xi - xion slot 2), is the pending line's own xi but for the
  // rounding of the difference.  Stations observing a satellite at the same
  // epochs give windows of the same times; their phases differ.
  double held = verdict.xi - verdict.dxion;
  if (std::isfinite(held) && std::isfinite(pending.xi))
    return std::fabs(held - pending.xi) <= 1e-9 * (1 + std::fabs(pending.xi));
  return true;
}

bool residual_test_held(const log_line& l) { return l.resid > l.dmax_xi && l.resid > std::fabs(l.x1_times_x1); }

bool silent_restart_after(const log_line& l) {
  // the wide lane ten limits off while its scatter is small, or twenty off;
  // a jump line's window is full, so the arc holds more than two epochs
  return (l.dmw > 10 * l.s_wide && l.s_wide > l.sw) || l.dmw > 20 * l.s_wide;
}

uint8_t jump_criteria_of(const log_line& l) {
  uint8_t b = 0;
  double sq = std::sqrt(l.sw);
  if (residual_test_held(l)) b |= vantry::jump_residual;
  if (l.dmw > l.s_wide * l.fac_sw) b |= vantry::jump_wide_lane;
  if (l.dmw > sq * l.fac_sw && l.s_wide > sq) b |= vantry::jump_scatter;
  // the drift test's other conditions are not on the line: it is taken to
  // have held only where nothing else can have made the jump
  if (b == 0 && l.dmw_50 > l.s_wide) b = vantry::jump_drift;
  if (l.kind == line_kind::confirmed && b == 0) b = vantry::jump_persists;
  return b;
}

}  // namespace stage
