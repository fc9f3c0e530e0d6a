#include "message.h"

#include <algorithm>

#include "bits.h"
#include "main/rules.h"

namespace rtcm {

namespace {

constexpr double c_light = vantry::c_light;  // m/s
constexpr double ms_range = c_light / 1000;  // m travelled in one millisecond

// MSM signal numbers 1 to 32 as RINEX observation codes, per system ("" for
// a number with no signal assigned).
const char* const gps_signals[33] = {"",   "",   "1C", "1P", "1W", "",   "",   "", "2C", "2P", "2W",
                                     "",   "",   "",   "",   "2S", "2L", "2X", "", "",   "",   "",
                                     "5I", "5Q", "5X", "",   "",   "",   "",   "", "1S", "1L", "1X"};
const char* const gal_signals[33] = {"",   "",   "1C", "1A", "1B", "1X", "1Z", "",   "6C", "6A", "6B",
                                     "6X", "6Z", "",   "7I", "7Q", "7X", "",   "8I", "8Q", "8X", "",
                                     "5I", "5Q", "5X", "",   "",   "",   "",   "",   "",   "",   ""};
const char* const qzs_signals[33] = {"",   "",   "1C", "", "",   "",   "",   "", "",   "6S", "6L",
                                     "6X", "",   "",   "", "2S", "2L", "2X", "", "",   "",   "",
                                     "5I", "5Q", "5X", "", "",   "",   "",   "", "1S", "1L", "1X"};
const char* const bds_signals[33] = {"",   "",   "2I", "2Q", "2X", "",   "", "", "6I", "6Q", "6X",
                                     "",   "",   "",   "7I", "7Q", "7X", "", "", "",   "",   "",
                                     "5D", "5P", "5X", "7D", "",   "",   "", "", "1D", "1P", "1X"};

}  // namespace

const char* signal_code(char sys, int id) {
  if (id < 1 || id > 32) return "";
  switch (sys) {
    case 'G':
      return gps_signals[id];
    case 'E':
      return gal_signals[id];
    case 'J':
      return qzs_signals[id];
    case 'C':
      return bds_signals[id];
    default:
      return "";
  }
}

namespace {

void set_code(cell& c, const char* code) {
  c.code[0] = code[0];
  c.code[1] = code[0] ? code[1] : 0;
  c.code[2] = 0;
}

// MSM4 (kind 4), MSM5 (5) and MSM7 (7): header, satellite data, signal data
decoded decode_msm(bit_reader& b, obs_message& out, int kind, uint32_t wanted) {
  out.station = static_cast<int>(b.u(12));
  out.epoch = static_cast<uint32_t>(b.u(30));
  out.more = b.u(1);
  b.skip(3 + 7 + 2 + 2 + 1 + 3);  // IODS, reserved, clock steering, external clock, smoothing
  if (kind != 4 && kind != 5 && kind != 7) return b.over ? decoded::malformed : decoded::header_only;
  // a system the stream does not convert: its cells are checked to fit the
  // message, but none is decoded
  uint64_t satmask = b.u64(64);
  uint32_t sigmask = static_cast<uint32_t>(b.u(32));
  int sats[64], sigs[32], nsat = 0, nsig = 0;
  // the set bits, the most significant (satellite or signal 1) first
  for (uint64_t m = satmask; m != 0; m &= m - 1) sats[nsat++] = 64 - __builtin_ctzll(m);
  std::reverse(sats, sats + nsat);
  for (uint32_t m = sigmask; m != 0; m &= m - 1) sigs[nsig++] = 32 - __builtin_ctz(m);
  std::reverse(sigs, sigs + nsig);
  for (int j = 0; j < nsig; ++j) out.sent |= uint32_t{1} << (sigs[j] - 1);
  if (nsat * nsig > max_cells) return decoded::malformed;
  // The cell mask: a row of nsig bits per satellite, signal 1 of the
  // message in the row's highest bit.  Of each row the cells of wanted
  // signals are kept (with their place among all cells); a satellite with
  // none keeps its first, so that the epoch still counts it as a satellite
  // without the whole pair.
  const int nmask = nsat * nsig;  // at most 64 bits: read at once
  const uint64_t cellmask = nmask > 32 ? b.u64(nmask) : b.u(nmask);
  uint64_t wanted_row = 0;
  const char* code_of[32];
  for (int j = 0; j < nsig; ++j) {
    if ((wanted >> (sigs[j] - 1)) & 1) wanted_row |= uint64_t{1} << (nsig - 1 - j);
    code_of[j] = signal_code(out.sys, sigs[j]);
  }
  const uint64_t row_bits = (uint64_t{1} << nsig) - 1;
  int cell_sat[max_cells], cell_sig[max_cells], cell_at[max_cells], ncell = 0, nkept = 0;
  for (int i = 0; i < nsat; ++i) {
    const uint64_t row = (cellmask >> (nmask - (i + 1) * nsig)) & row_bits;
    if (row == 0) continue;
    uint64_t kept = row & wanted_row;
    if (kept == 0 && wanted != 0) kept = uint64_t{1} << (63 - __builtin_clzll(row));
    for (uint64_t m = row; m != 0; ++ncell) {  // the satellite's cells, signal by signal
      const int bit = 63 - __builtin_clzll(m);
      m &= ~(uint64_t{1} << bit);
      if (!((kept >> bit) & 1)) continue;
      cell_sat[nkept] = i;
      cell_sig[nkept] = nsig - 1 - bit;
      cell_at[nkept++] = ncell;
    }
  }
  const bool fine = kind == 7, extended = kind != 4;
  // Satellite data, field by field for all satellites, then signal data,
  // field by field for all cells: the message checked once to hold them
  // all, then each field of a kept cell read at its own place.
  const int pr_bits = fine ? 20 : 15, cp_bits = fine ? 24 : 22, lock_bits = fine ? 10 : 4, cnr_bits = fine ? 10 : 6;
  const int rate_bits = extended ? 15 : 0;
  const size_t ns = static_cast<size_t>(nsat), n = static_cast<size_t>(ncell);
  // the rough ranges' whole milliseconds (8 bits a satellite), in MSM5 and
  // MSM7 the extended information (4), the ranges' fractions (10), in MSM5
  // and MSM7 the rough phase-range rates (14); then the cells' fields
  const size_t ms_at = b.pos, frac_at = ms_at + ns * (extended ? 8 + 4 : 8);
  const size_t pr_at = frac_at + ns * (extended ? 10 + 14 : 10);
  const size_t cp_at = pr_at + n * pr_bits, lock_at = cp_at + n * cp_bits, half_at = lock_at + n * lock_bits,
               cnr_at = half_at + n, end = cnr_at + n * (cnr_bits + rate_bits);
  if (b.over || end > b.nbits) return decoded::malformed;
  double rough[64];
  bool rough_ok[64];
  for (size_t i = 0; i < ns; ++i) {
    uint32_t ms = static_cast<uint32_t>(b.at(ms_at + 8 * i, 8));
    rough_ok[i] = ms != 255;
    out.invalid_ranges += ms == 255;
    rough[i] = ms + static_cast<double>(b.at(frac_at + 10 * i, 10)) / 1024.0;
  }
  const double pr_unit = fine ? 0x1p-29 : 0x1p-24, cp_unit = fine ? 0x1p-31 : 0x1p-29;
  const int64_t pr_invalid = -(int64_t{1} << (pr_bits - 1)), cp_invalid = -(int64_t{1} << (cp_bits - 1));
  out.ncell = nkept;
  for (int k = 0; k < nkept; ++k) {
    cell& c = out.cells[k];
    const size_t at = static_cast<size_t>(cell_at[k]);
    const int i = cell_sat[k];
    c.sat = sats[i];
    set_code(c, code_of[cell_sig[k]]);
    int64_t v = b.signed_at(pr_at + at * pr_bits, pr_bits);
    c.pr_ok = v != pr_invalid && rough_ok[i];
    c.pr = (rough[i] + static_cast<double>(v) * pr_unit) * ms_range;
    v = b.signed_at(cp_at + at * cp_bits, cp_bits);
    c.cp_ok = v != cp_invalid && rough_ok[i];
    c.cp = (rough[i] + static_cast<double>(v) * cp_unit) * ms_range;
    uint32_t ind = static_cast<uint32_t>(b.at(lock_at + at * lock_bits, lock_bits));
    lock_range lr = fine ? lock_time_msm7(ind) : lock_time_msm(ind);
    c.lock_ms = lr.least;
    c.lock_below = lr.below;
    c.half = b.at(half_at + at, 1);
    const double cnr = static_cast<double>(b.at(cnr_at + at * cnr_bits, cnr_bits));
    c.cnr = fine ? cnr / 16.0 : cnr;
  }
  b.pos = end;
  out.resolution = kind;
  return decoded::observations;
}

// Legacy GPS 1004: L1 and L2, extended, with ambiguity and CNR
decoded decode_1004(bit_reader& b, obs_message& out) {
  out.station = static_cast<int>(b.u(12));
  out.epoch = static_cast<uint32_t>(b.u(30));
  out.more = b.u(1);
  int nsat = static_cast<int>(b.u(5));
  b.skip(1 + 3);  // smoothing indicator and interval
  out.ncell = 0;
  out.resolution = 1;
  for (int i = 0; i < nsat && out.ncell + 2 <= max_cells; ++i) {
    int sat = static_cast<int>(b.u(6));
    bool p_code = b.u(1);
    uint32_t pr1 = static_cast<uint32_t>(b.u(24));
    int64_t d1 = b.s(20);
    uint32_t lock1 = static_cast<uint32_t>(b.u(7));
    uint32_t amb = static_cast<uint32_t>(b.u(8));
    uint32_t cnr1 = static_cast<uint32_t>(b.u(8));
    uint32_t code2 = static_cast<uint32_t>(b.u(2));
    int64_t dp2 = b.s(14);
    int64_t d2 = b.s(20);
    uint32_t lock2 = static_cast<uint32_t>(b.u(7));
    uint32_t cnr2 = static_cast<uint32_t>(b.u(8));
    double p1 = static_cast<double>(pr1) * 0.02 + static_cast<double>(amb) * ms_range;
    cell& c1 = out.cells[out.ncell++];
    c1.sat = sat;
    set_code(c1, p_code ? "1W" : "1C");
    c1.pr = p1;
    c1.pr_ok = true;
    c1.cp = p1 + static_cast<double>(d1) * 0.0005;  // before the roll-over is undone
    c1.cp_ok = d1 != -(int64_t{1} << 19);
    lock_range lr1 = lock_time_legacy(lock1), lr2 = lock_time_legacy(lock2);
    c1.lock_ms = lr1.least;
    c1.lock_below = lr1.below;
    c1.cnr = static_cast<double>(cnr1) * 0.25;
    cell& c2 = out.cells[out.ncell++];
    c2.sat = sat;
    set_code(c2, code2 == 0 ? "2X" : code2 == 1 ? "2P" : "2W");
    c2.pr = p1 + static_cast<double>(dp2) * 0.02;
    c2.pr_ok = dp2 != -(int64_t{1} << 13);
    c2.cp = p1 + static_cast<double>(d2) * 0.0005;
    c2.cp_ok = d2 != -(int64_t{1} << 19);
    c2.lock_ms = lr2.least;
    c2.lock_below = lr2.below;
    c2.cnr = static_cast<double>(cnr2) * 0.25;
  }
  return b.over ? decoded::malformed : decoded::observations;
}

}  // namespace

lock_range lock_time_msm(uint32_t i) {
  if (i == 0) return {0, 32};
  if (i >= 15) return {524288, lock_unbounded};
  return {1u << (i + 4), 1u << (i + 5)};
}

lock_range lock_time_msm7(uint32_t i) {
  if (i < 64) return {i, i + 1};
  if (i >= 704) return {67108864, lock_unbounded};  // 704 and the reserved values above: the longest
  // 32 values at each scale from 64 on, the step doubling from one scale
  // to the next; scale k starts at 32 * 2^k ms
  uint32_t scale = (i - 64) / 32 + 1;
  uint32_t least = (32u << scale) + ((i - 64) % 32) * (1u << scale);
  return {least, least + (1u << scale)};
}

lock_range lock_time_legacy(uint32_t i) {
  uint32_t s, step;
  if (i < 24)
    s = i, step = 1;
  else if (i < 48)
    s = 2 * i - 24, step = 2;
  else if (i < 72)
    s = 4 * i - 120, step = 4;
  else if (i < 96)
    s = 8 * i - 408, step = 8;
  else if (i < 120)
    s = 16 * i - 1176, step = 16;
  else if (i < 127)
    s = 32 * i - 3096, step = 32;
  else
    return {937000, lock_unbounded};
  return {s * 1000, std::min(s + step, 937u) * 1000};  // 126 reaches only to 937 s
}

bool decode_station(const uint8_t* msg, size_t len, station_position& out) {
  bit_reader b(msg, len);
  int type = static_cast<int>(b.u(12));
  if (type != 1005 && type != 1006) return false;
  out.station = static_cast<int>(b.u(12));
  b.skip(6 + 4);  // ITRF realisation year, the systems' indicators
  out.xyz[0] = static_cast<double>(b.s(38)) * 1e-4;
  b.skip(2);  // single receiver oscillator, reserved
  out.xyz[1] = static_cast<double>(b.s(38)) * 1e-4;
  b.skip(2);  // quarter cycle indicator
  out.xyz[2] = static_cast<double>(b.s(38)) * 1e-4;
  out.height = type == 1006 ? static_cast<double>(b.u(16)) * 1e-4 : 0;
  return !b.over;
}

decoded decode_message(const uint8_t* msg, size_t len, obs_message& out, const uint32_t* wanted) {
  bit_reader b(msg, len);
  out.type = static_cast<int>(b.u(12));
  out.sys = system_of_type(out.type);
  out.ncell = 0;
  out.invalid_ranges = 0;
  out.sent = 0;
  out.more = false;
  if (b.over) return decoded::malformed;
  if (out.type >= 1071 && out.type <= 1137) {
    // cells only of the systems that can be converted; the others end epochs
    bool convertible = out.sys == 'G' || out.sys == 'E' || out.sys == 'J' || out.sys == 'C';
    uint32_t want = wanted ? wanted[out.sys - 'A'] : ~uint32_t{0};
    return decode_msm(b, out, convertible ? out.type % 10 : 0, want);
  }
  if (out.type == 1004) return decode_1004(b, out);
  if ((out.type >= 1001 && out.type <= 1003) || (out.type >= 1009 && out.type <= 1012)) {
    // GPS legacy without both bands, GLONASS legacy: only the epoch matters
    out.station = static_cast<int>(b.u(12));
    out.epoch = static_cast<uint32_t>(b.u(out.sys == 'R' ? 27 : 30));
    out.more = b.u(1);
    return b.over ? decoded::malformed : decoded::header_only;
  }
  return decoded::other;
}

}  // namespace rtcm
