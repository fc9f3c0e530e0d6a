#include "slips.h"

#include <algorithm>
#include <cmath>

#include "main/rules.h"
#include "systems.h"

namespace report {

void take_history(row& w, const vantry::obs_record& rec, long t, double f1, double f2, int band) {
  double gf = rec.l1 - rec.l2;
  double mw = vantry::melbourne_wubbena(rec.l1, rec.l2, rec.p1, rec.p2, f1, f2);
  if (!std::isfinite(gf) || !std::isfinite(mw)) return;
  if (!w.hist.empty()) {
    const hist_point& last = w.hist[(w.hist_next + w.hist.size() - 1) % w.hist.size()];
    if (t <= last.t) return;  // the epoch again, or one out of order
  }
  if (w.hist.size() < hist_cap) {
    if (w.hist.empty()) w.hist.reserve(hist_cap);
    w.hist.push_back({static_cast<int32_t>(t), static_cast<int8_t>(band), false, gf, mw});
    w.hist_next = w.hist.size() % hist_cap;
  } else {
    w.hist[w.hist_next] = {static_cast<int32_t>(t), static_cast<int8_t>(band), false, gf, mw};
    w.hist_next = (w.hist_next + 1) % hist_cap;
  }
}

// Whole cycles (N1, N2) for a change of the geometry-free phase (m,
// lambda1 N1 - lambda2 N2) and of the wide lane (cycles of lambda_w, N1 -
// N2): N1 - N2 near the wide lane's, N1 then from the geometry-free change;
// of the neighbouring pairs the one both changes fit best, with
// the geometry-free change weighted by its own noise (sigma_gf) and the wide
// lane's by its (sigma_wl, cycles).
slip_size integer_slip(double gf, double wl, double f1, double f2, double sigma_gf, double sigma_wl) {
  const double c = stage::c_light, l1 = c / f1, l2 = c / f2;
  double nw0 = std::nearbyint(wl);
  slip_size best;
  double best_cost = 0, second_cost = 1e300;
  for (int k = 0; k < 9; ++k) {
    // the wide lane's nearest integers, and for each the geometry-free
    // change's nearest N1 and its neighbours (the same N1 - N2)
    double nw = nw0 + (k / 3 == 0 ? 0 : k / 3 == 1 ? -1 : 1);
    double n1 = std::nearbyint((gf - l2 * nw) / (l1 - l2)) + (k % 3 == 0 ? 0 : k % 3 == 1 ? -1 : 1), n2 = n1 - nw;
    slip_size s;
    s.known = true;
    s.n1 = static_cast<long>(n1);
    s.n2 = static_cast<long>(n2);
    s.gf_residual = gf - (l1 * n1 - l2 * n2);
    s.wl_residual = wl - nw;
    double cost = (s.gf_residual / sigma_gf) * (s.gf_residual / sigma_gf) +
                  (s.wl_residual / sigma_wl) * (s.wl_residual / sigma_wl);
    if (!best.known || cost < best_cost) {
      if (best.known) second_cost = best_cost;
      best = s, best_cost = cost;
    } else if (cost < second_cost) {
      second_cost = cost;
    }
  }
  // a neighbour that fits nearly as well (within three standard deviations)
  best.uncertain = second_cost - best_cost < 9;
  return best;
}

namespace {

// The median of a few values (reordered).
double median(double* v, int n) {
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The slip at a jump from the records around the held epoch tp: the
// slip's epoch is where a line with a step fits the geometry-free phase
// best, from eight epochs before the held epoch (vantry's window may have
// taken a small slip in before it saw it) to three after (an outlier may
// be held just before a slip); the geometry-free change is the step, the
// wide lane's the step between its levels before and after.
bool slip_from_records(const row& w, double tp, double f1, double f2, slip_size& out) {
  size_t n = w.hist.size();
  hist_point p[hist_cap];
  size_t first = n < hist_cap ? 0 : w.hist_next;
  int m = 0;  // the epochs in order, without those vantry dropped as outliers
  for (size_t k = 0; k < n; ++k) {
    const hist_point& h = w.hist[(first + k) % n];
    if (h.outlier || static_cast<double>(h.t) < w.prev_slip_at) continue;
    p[m] = h;
    if (static_cast<double>(h.t) < w.last_slip_at) p[m].gf += w.last_slip_gf, p[m].mw += w.last_slip_mw;
    ++m;
  }
  int ip = -1;
  for (int k = m - 1; k >= 0; --k)
    if (static_cast<double>(p[k].t) == tp) {
      ip = k;
      break;
    }
  if (ip < 2) return false;
  // the data's step here, and the stretch without a gap around the held epoch
  long step = 0;
  for (int k = std::max(1, ip - 8); k <= std::min(m - 1, ip + 8); ++k) {
    long d = p[k].t - p[k - 1].t;
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  if (step <= 0) return false;
  // the unbroken stretch: no gap longer than three steps, no step of the
  // geometry-free phase of a metre (where vantry breaks an arc) but at the held epoch's slip
  auto unbroken = [&](int a, int b) {
    return p[b].t - p[a].t <= 3 * step && (b == ip || b == ip + 1 || std::fabs(p[b].gf - p[a].gf) < 1.0);
  };
  int lo = ip, hi = ip;
  while (lo > 0 && unbroken(lo - 1, lo) && ip - lo < 34) --lo;
  while (hi + 1 < m && unbroken(hi, hi + 1) && hi - ip < 31) ++hi;
  // over one stretch of epochs around the held epoch, a line with a step
  // at each candidate in turn: the candidate it fits best is the slip's
  // epoch, its step the geometry-free change
  int w0 = std::max(lo, ip - 10), w1 = std::min(hi, ip + 3);
  // (or a spike at the held epoch alone: an outlier vantry took for a jump,
  // which moves nothing after it)
  double fit[3] = {};  // the last fit: level, rate, step
  auto step_fit = [&](int j, bool spike, double& gf_step) {
    // least squares of gf = a + b (t - tj) + c [t >= tj]: the normal equations
    auto stepped = [&](int k) { return spike ? k == j : k >= j; };
    double t0 = static_cast<double>(p[j].t), A[3][4] = {};
    for (int k = w0; k <= w1; ++k) {
      double x[3] = {1, static_cast<double>(p[k].t) - t0, stepped(k) ? 1.0 : 0.0};
      for (int u = 0; u < 3; ++u) {
        for (int v = 0; v < 3; ++v) A[u][v] += x[u] * x[v];
        A[u][3] += x[u] * p[k].gf;
      }
    }
    for (int c = 0; c < 3; ++c) {  // elimination, the pivots all positive (a Gram matrix)
      if (!(A[c][c] > 0)) return -1.0;
      for (int u = c + 1; u < 3; ++u) {
        double f = A[u][c] / A[c][c];
        for (int v = c; v < 4; ++v) A[u][v] -= f * A[c][v];
      }
    }
    double x[3];
    for (int c = 2; c >= 0; --c) {
      x[c] = A[c][3];
      for (int v = c + 1; v < 3; ++v) x[c] -= A[c][v] * x[v];
      x[c] /= A[c][c];
    }
    double rss = 0;
    for (int k = w0; k <= w1; ++k) {
      double e = p[k].gf - (x[0] + x[1] * (static_cast<double>(p[k].t) - t0) + (stepped(k) ? x[2] : 0));
      rss += e * e;
    }
    gf_step = spike ? 0 : x[2];
    std::copy(x, x + 3, fit);
    int dof = w1 - w0 + 1 - 3;
    return dof > 0 ? rss / dof : 0;
  };
  int best = -1;
  double best_rss = 0, gf = 0, best_fit[3] = {};
  bool outlier = false;
  for (int j = w1; j >= w0 + 2; --j) {
    double g;
    double rss = step_fit(j, false, g);
    if (rss < 0) continue;
    if (best < 0 || rss < best_rss) best = j, best_rss = rss, gf = g, std::copy(fit, fit + 3, best_fit);
  }
  if (best < 0) return false;
  if (ip < w1) {
    double g, rss = step_fit(ip, true, g);
    if (rss >= 0 && rss < best_rss) best = ip, best_rss = rss, gf = 0, outlier = true;
  }
  int j = best;
  // the wide lane's level over up to twelve epochs each side (in all at
  // most fifteen minutes), as far as the geometry-free phase keeps its
  // course (another slip ends them): the median, which an outlier does
  // not move; its scatter
  constexpr int mw_n = 12;
  constexpr double gf_course = 0.05;  // m: a second difference this large is a step
  auto d2 = [&](int k) { return std::fabs(p[k].gf - 2 * p[k - 1].gf + p[k - 2].gf); };
  int mw_side = static_cast<int>(std::clamp(450 / step, 4L, static_cast<long>(mw_n)));
  int mb = 0, ma = 0;
  while (mb < mw_side && j - mb - 1 >= lo && (j - mb - 1 + 2 > j - 1 || d2(j - mb - 1 + 2) < gf_course)) ++mb;
  while (ma < mw_side && j + ma <= hi && (j + ma < j + 2 || d2(j + ma) < gf_course)) ++ma;
  if (mb < 1 || ma < 1) return false;
  double vb[mw_n], va[mw_n];
  for (int k = 0; k < mb; ++k) vb[k] = p[j - mb + k].mw;
  for (int k = 0; k < ma; ++k) va[k] = p[j + k].mw;
  double sb = median(vb, mb), sa = median(va, ma), qb = 0, qa = 0;
  for (int k = 0; k < mb; ++k) qb += (vb[k] - sb) * (vb[k] - sb);
  for (int k = 0; k < ma; ++k) qa += (va[k] - sa) * (va[k] - sa);
  const double lw = stage::c_light / (f1 - f2);
  double scatter = mb + ma > 2 ? std::sqrt((qb + qa) / (mb + ma - 2)) : 0.3;
  double sigma_wl = std::max(0.05, 1.25 * scatter * std::sqrt(1.0 / mb + 1.0 / ma)) / lw;
  double sigma_gf = std::max(0.005, 2 * std::sqrt(best_rss));
  out = integer_slip(gf, outlier ? 0 : (sa - sb) / lw, f1, f2, sigma_gf, sigma_wl);
  if (mb < 4 || ma < 4) out.uncertain = true;  // too few epochs on one side to be sure
  // the slip's epoch: the first of the step, or an epoch just before it
  // that vantry dropped as an outlier and that stands at the level after
  out.at = static_cast<double>(p[j].t);
  double tj = static_cast<double>(p[j].t);
  for (size_t k = 0; !outlier && k < n; ++k) {
    const hist_point& h = w.hist[(first + k) % n];
    if (h.t <= p[j - 1].t || h.t >= p[j].t) continue;
    double level = best_fit[0] + best_fit[1] * (static_cast<double>(h.t) - tj);
    if (std::fabs(h.gf - level - best_fit[2]) < std::fabs(h.gf - level)) {
      out.at = static_cast<double>(h.t);
      break;
    }
  }
  return true;
}

}  // namespace

// The slip of a confirmed jump, from the records of the input. (The jump
// line alone cannot tell it: its wide-lane change has lost its sign, and
// is a single epoch's against an arc's mean.)
void estimate_slip(run& r, event& e) {
  if (e.sta.empty() || !r.in.have_input || e.sys == '?') return;
  int isat = vantry::frequency_slot(e.sys, e.line.prn);
  auto it = r.geo.link_freq.find({e.sta, isat});
  if (it == r.geo.link_freq.end()) return;
  double f1 = it->second.first, f2 = it->second.second;
  if (!(f1 > 0 && f2 > 0 && f1 != f2)) return;
  // the held epoch: from the pending line the verdict settled, else the epoch before
  double tp = e.held_known ? e.held_at : e.line.tobs - std::max(1.0, r.timing.interval);
  auto w = r.rows.find(row_key(e.sta, e.sys, e.line.prn));
  if (w != r.rows.end()) slip_from_records(w->second, tp, f1, f2, e.slip);
}

void note_slip(row& w, const slip_size& s, const std::pair<double, double>& freqs) {
  double f1 = freqs.first, f2 = freqs.second;
  if (!(f1 > 0 && f2 > 0 && f1 != f2)) return;
  const double c = stage::c_light;
  w.prev_slip_at = w.last_slip_at;
  w.last_slip_at = s.at;
  w.last_slip_gf = (c / f1) * static_cast<double>(s.n1) - (c / f2) * static_cast<double>(s.n2);
  w.last_slip_mw = c / (f1 - f2) * static_cast<double>(s.n1 - s.n2);
}

void mark_outlier(row& w, double t) {
  for (hist_point& h : w.hist)
    if (static_cast<double>(h.t) == t) h.outlier = true;
}

}  // namespace report
