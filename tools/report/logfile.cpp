#include "logfile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace report {

const char* kind_name(line_kind k) {
  switch (k) {
    case line_kind::frequency: return "frequency";
    case line_kind::arc_break: return "break";
    case line_kind::pending: return "pending";
    case line_kind::confirmed: return "confirmed";
    case line_kind::not_confirmed: return "refuted";
    default: return "unknown";
  }
}

namespace {

// An item of a line: a real of 25 columns, an integer of 11, or a text of
// fixed width; lines are a blank, then the items, each after a blank unless
// it is a text that follows a text.
enum item_type { real, integer, text };

struct item {
  item_type type;
  int width;
  int field;  // what it is, below; -1 for a label
};

enum field_id {
  f_tobs, f_sta, f_prn, f_sys, f_isat, f_f1, f_f2, f_dt, f_nobs, f_dxi, f_dmax_gf, f_iarc, f_iarc_in,
  f_resid, f_dxion, f_dmax_xi, f_x1, f_pred, f_dmw, f_dmw50, f_fac_sw, f_sw, f_s_wide, f_xi,
  f_ipend, f_info_f, f_info_i, f_t0
};

std::vector<item> layout(line_kind k) {
  if (k == line_kind::frequency)
    return {{text, 14, -1}, {text, 1, f_sys}, {text, 1, -1}, {text, 4, f_sta}, {integer, 11, f_prn},
            {integer, 11, f_isat}, {real, 25, f_f1}, {real, 25, f_f2}};
  if (k == line_kind::arc_break)
    return {{real, 25, f_tobs}, {text, 4, f_sta}, {integer, 11, f_prn}, {text, 2, -1}, {real, 25, f_dt},
            {integer, 11, f_nobs}, {real, 25, f_dxi}, {real, 25, f_dmax_gf}, {integer, 11, f_iarc},
            {integer, 11, f_iarc_in}};
  std::vector<item> v{{real, 25, f_tobs}};
  if (k != line_kind::pending) v.push_back({text, 4, f_sta});
  v.push_back({integer, 11, f_prn});
  if (k == line_kind::confirmed) v.push_back({text, 12, -1}), v.push_back({text, 3, -1});
  else v.push_back({text, k == line_kind::pending ? 3 : 15, -1});
  for (item i : {item{real, 25, f_resid}, item{real, 25, f_dxion}, item{text, 10, -1}, item{real, 25, f_dmax_xi},
                 item{text, 16, -1}, item{real, 25, f_x1}, item{real, 25, f_pred}})
    v.push_back(i);
  if (k == line_kind::confirmed) v.push_back({text, 3, -1});
  for (item i : {item{real, 25, f_dmw}, item{real, 25, f_dmw50}, item{text, 5, -1}, item{real, 25, f_fac_sw},
                 item{real, 25, f_sw}, item{text, 9, -1}, item{real, 25, f_s_wide}, item{real, 25, f_xi},
                 item{integer, 11, f_ipend}, item{integer, 11, f_info_f}, item{integer, 11, f_info_i}})
    v.push_back(i);
  for (int s = 0; s < 5; ++s) v.push_back({integer, 11, f_t0 + s});
  return v;
}

line_kind kind_of_length(size_t n) {
  switch (n) {
    case 97: return line_kind::frequency;
    case 160: return line_kind::arc_break;
    case 468: return line_kind::pending;
    case 489: return line_kind::confirmed;
    case 485: return line_kind::not_confirmed;
    default: return line_kind::unknown;
  }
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
  for (const item& i : layout(k)) {
    if (!first && !(i.type == text && prev_text)) {
      if (t[at] != ' ') return false;
      ++at;
    }
    first = false;
    prev_text = i.type == text;
    std::string v = t.substr(at, static_cast<size_t>(i.width));
    at += static_cast<size_t>(i.width);
    double d = 0;
    int n = 0;
    if (i.type == real && !read_real(v, d)) return false;
    if (i.type == integer && !read_int(v, n)) return false;
    switch (i.field) {
      case -1: break;
      case f_tobs: out.tobs = d; break;
      case f_sta: out.sta = v; break;
      case f_prn: out.prn = n; break;
      case f_sys: out.sys = v[0]; break;
      case f_isat: out.isat = n; break;
      case f_f1: out.f1 = d; break;
      case f_f2: out.f2 = d; break;
      case f_dt: out.dt = d; break;
      case f_nobs: out.nobs = n; break;
      case f_dxi: out.dxi = d; break;
      case f_dmax_gf: out.dmax_gf = d; break;
      case f_iarc: out.iarc = n; break;
      case f_iarc_in: out.iarc_in = n; break;
      case f_resid: out.resid = d; break;
      case f_dxion: out.dxion = d; break;
      case f_dmax_xi: out.dmax_xi = d; break;
      case f_x1: out.x1_times_x1 = d; break;
      case f_pred: out.xi_pred = d; break;
      case f_dmw: out.dmw = d; break;
      case f_dmw50: out.dmw_50 = d; break;
      case f_fac_sw: out.fac_sw = d; break;
      case f_sw: out.sw = d; break;
      case f_s_wide: out.s_wide = d; break;
      case f_xi: out.xi = d; break;
      case f_ipend: out.ipend = n; break;
      case f_info_f: out.info_f = n; break;
      case f_info_i: out.info_i = n; break;
      default: out.t0[i.field - f_t0] = n; break;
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

}  // namespace report
