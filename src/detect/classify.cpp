#include "detect/classify.h"

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "detect/intake.h"
#include "io/eventlog.h"
#include "io/writer.h"
#include "links/run_config.h"
#include "main/filter.h"

namespace vantry {

constexpr int32_t slow_average_from = 50;  // epochs: the slow average judges only after this
constexpr double slow_agree = 0.25;        // of s_wide: slow average and mean must agree

// A comparison with a NaN is false, so a criterion with a NaN never holds.
uint8_t jump_criteria(const fit_work& w, const link_state& k, const epoch& ep) {
  const epoch_limits& lim = ep.lim;
  double dmw = std::fabs(ep.mw - k.xw);
  double rsw = std::sqrt(k.sw);
  // (a) the geometry-free phase leaves the window's polynomial
  bool a = w.dxi > lim.dmax_xi && w.dxi > std::fabs(w.x[0] * lim.x1_times);
  // (b) the wide lane jumps by more than the fixed limit
  bool b = dmw > lim.s_wide * lim.fac_sw;
  // (c) the wide lane drifts away from the slow average
  bool c = std::fabs(ep.mw - k.xw_50) > lim.s_wide && k.nobs > slow_average_from &&
           slow_agree * lim.s_wide > std::fabs(k.xw_50 - k.xw);
  // (d) the wide lane jumps against the arc's own scatter, while that is small
  bool d = dmw > rsw * lim.fac_sw && lim.s_wide > rsw;
  return static_cast<uint8_t>((a ? jump_residual : 0) | (b ? jump_wide_lane : 0) | (c ? jump_drift : 0) |
                              (d ? jump_scatter : 0));
}

// Bytes waiting in a stream's buffer: what __fpending counts for a byte
// stream, read in place (two loads) rather than by a call per stream and
// record.
inline bool stdio_holds(FILE* f) {
#ifdef __GLIBC__
  return f->_IO_write_ptr > f->_IO_write_base;
#else
  return __fpending(f) != 0;
#endif
}

// Flush standard output, then standard error, after every output record.
// The records themselves go out by write(2), so stdio holds nothing as a
// rule; a flush of an empty stream is skipped, which costs a tenth of it.
void f77flush() {
  if (stdio_holds(stdout)) std::fflush(stdout);
  if (stdio_holds(stderr)) std::fflush(stderr);
}

// The persistent step (VANTRY_CONFIRM=persistent).  At the epoch after a
// held one, the fit measures every epoch from the held one, which it leaves
// out of the sums.  A slip at the held epoch moves all the earlier epochs
// by minus the step relative to it, so the fit's constant term x(1) takes
// the step up (x(1) = -S) and the new epoch, which lies at the new level,
// leaves the polynomial by +S: criterion (a) then fails on its second
// condition (|S| > 2|x(1)| cannot hold), and a slip of equal cycles on both
// frequencies, which the wide lane does not see, would be refuted.  An
// outlier at the held epoch also gives x(1) = -O, but the new epoch, back
// at the old level, fits the polynomial: its residual is near 0.  So the
// step persists when, all beyond the residual limit and each within half
// of it of the others: the new epoch's residual r, minus the constant term,
// and the held epoch's own residual agree.
constexpr double persist_agree = 0.5;   // of dmax_xi: how closely the three must agree
constexpr double persist_share = 0.25;  // of the step: the same for large steps, whose fit errs more

static bool step_persists(const fit_work& w, const link_state& k, const epoch& ep) {
  const double lim = ep.lim.dmax_xi;
  double r = (k.xion[1] - w.pred) - k.xion[2];  // signed, as dxi is |r|
  double step = -w.x[0];
  double tol = std::max(persist_agree * lim, persist_share * std::fabs(step));
  return std::fabs(r) > lim && std::fabs(step) > lim && std::fabs(k.pend_resid) > lim && std::fabs(r - step) < tol &&
         std::fabs(k.pend_resid - step) < tol;
}

namespace {

jump_items items_of(const link_state& k, const char* stanam, int32_t iprn, const epoch& ep, const fit_work& w) {
  jump_items j;
  j.tobs = ep.tobs;
  j.stanam = stanam;
  j.iprn = iprn;
  j.dxi = w.dxi;
  j.dxion = k.xion[1] - k.xion[2];
  j.dmax_xi = ep.lim.dmax_xi;
  j.x1_scaled = w.x[0] * ep.lim.x1_times;
  j.xi_pred = k.xion[2] + w.pred;
  j.dmw = std::fabs(ep.mw - k.xw);
  j.dmw_50 = std::fabs(ep.mw - k.xw_50);
  j.fac_sw = ep.lim.fac_sw;
  j.sw = k.sw;
  j.s_wide = ep.lim.s_wide;
  j.xi = k.xion[1];
  j.ipend = k.ipend;
  j.info_f = w.info_f;
  j.info_i = w.info_i;
  for (int s = 1; s <= 5; ++s) j.t0[s - 1] = nearest_int(k.t0[s]);
  return j;
}

}  // namespace

// A jump seen for the first time is not trusted: the epoch is held back and
// the link's next classified epoch decides.  A second jump confirms it and
// restarts the arc; a clean epoch refutes it, and the held epoch is lost as
// an outlier.  Each log line shows the link as the test saw it.
judgement classify_epoch(const filter_sinks& out, epoch_columns& memo, link_state& k, const obs_record& rec,
                         const char* stanam, const epoch& ep, const fit_work& w, bool persistent) {
  judgement j;
  j.criteria = jump_criteria(w, k, ep);
  if (!j.criteria && persistent && k.ipend == 1 && step_persists(w, k, ep)) j.criteria = jump_persists;
  if (j.criteria && k.ipend == 1) {
    log_confirmed(out, items_of(k, stanam, rec.iprn, ep, w));
    restart_jump(k, ep.tobs, ep.mw);
    j.kind = judged::confirmed;
    return j;
  }
  if (j.criteria) {
    log_pending(out, items_of(k, stanam, rec.iprn, ep, w));
    k.ipend = 1;
    k.pend_resid = (k.xion[1] - w.pred) - k.xion[2];
    j.kind = judged::held;
    return j;
  }
  if (k.ipend == 1) {
    log_not_confirmed(out, items_of(k, stanam, rec.iprn, ep, w));
    j.refuted = true;
  }
  j.lev1 = rec.l1 - (static_cast<double>(k.n1) * c_light) / ep.f1;
  j.lev2 = rec.l2 - (static_cast<double>(k.n2) * c_light) / ep.f2;
  j.arcno = count_up(k.narc);
  k.ipend = 0;
  if (out.line) {
    char line[out_line_len];
    format_output(line, rec, stanam, j.lev1, j.lev2, j.arcno, &memo);
    if (!out.line(out.ctx, line, out_line_len)) j.kind = judged::output_failed;
  }
  return j;
}

}  // namespace vantry
