// The lines of vantry.log read back: the five kinds by their fixed
// layouts, every item at its column.
#pragma once

#include <cstdint>
#include <string>

namespace stage {

// The filter's event kinds, in their order, and a line of none of them.
enum class line_kind { frequency, arc_break, pending, confirmed, not_confirmed, unknown };

const char* kind_name(line_kind k);  // "frequency", "break", "pending", "confirmed", "refuted"

// One line's values; only those of its kind are set.
struct log_line {
  line_kind kind = line_kind::unknown;
  long number = 0;  // line number in the file
  double tobs = 0;  // s since 0 h of the run's first day
  std::string sta;  // 4 characters; empty on a pending line
  int prn = 0;
  // frequency line
  char sys = 0;
  int isat = 0;
  double f1 = 0, f2 = 0;
  // break line
  double dt = 0, dxi = 0, dmax_gf = 0;
  int nobs = 0, iarc = 0, iarc_in = 0;
  // jump lines
  double resid = 0, dxion = 0, dmax_xi = 0, x1_times_x1 = 0, xi_pred = 0, dmw = 0, dmw_50 = 0, fac_sw = 0, sw = 0,
         s_wide = 0, xi = 0;
  int ipend = 0, info_f = 0, info_i = 0;
  int t0[5] = {};
};

// The largest epoch time a log line may carry, s (about 3 000 years): a
// line beyond it, or with a time that is not finite, is not read.
constexpr double max_time = 1e11;

// Read one line (without its line end) by its length; false for a line of
// no known kind or a value that does not read (kind stays unknown).
bool parse_line(const std::string& text, log_line& out);

// Whether a verdict line may be the one that settles a pending line: the
// window the verdict sees holds the pending epoch one slot further on, with
// the pending epoch's geometry-free phase.
bool verdict_follows(const log_line& pending, const log_line& verdict);

// What a jump line tells of the tests that held at its epoch (as far as
// its items show them): the geometry-free residual test, which a slip of
// the phases passes and a code outlier does not, and whether the wide lane
// lay so far off that the arc restarted silently after the epoch.
bool residual_test_held(const log_line& jump);
bool silent_restart_after(const log_line& jump);
// The tests as the filter's verdict names them (vantry::jump_criterion
// bits): the residual test, the wide lane's fixed limit and its scatter;
// its drift (whose other conditions are not on the line) where none of
// them held; a confirmation none of them can have made is the persistent
// step.
uint8_t jump_criteria_of(const log_line& jump);

}  // namespace stage
