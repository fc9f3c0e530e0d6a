/*
 * Rewrites observation messages as a callback decides, and wraps a message in its frame.
 * edit_observations picks the MSM or the legacy path by message number; each unpacks the fields
 * into arrays, asks the callback about each satellite's signals, and changes the raw values in
 * place. Only if something changed is a new message written to out, never longer than the one that
 * came. When changed stays false the result is len and out is untouched, so the caller must go on
 * with the original bytes. A result of 0 means the message is cut short or of a kind not edited
 * here.
 */
#include "reencode.h"

#include <algorithm>
#include <cstring>

#include "bits.h"
#include "frame.h"
#include "message.h"

namespace rtcm {

namespace {

// Fields written most significant bit first.
struct bit_writer {
  uint8_t* p;
  size_t pos = 0;
  explicit bit_writer(uint8_t* out) : p(out) {}
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++pos) {
      uint8_t& byte = p[pos >> 3];
      // Each byte is cleared as its first bit is reached, so out need not be zeroed beforehand and
      // the padding after the last field is zero.
      if ((pos & 7) == 0) byte = 0;
      if ((v >> i) & 1) byte = static_cast<uint8_t>(byte | (0x80 >> (pos & 7)));
    }
  }
  // Rounded up to whole bytes: 169 bits take 22.
  size_t bytes() const { return (pos + 7) / 8; }
};

// What an edit may do to a field: a range or phase can be made invalid and a lock lowered; half
// and other are copied as they came.
enum role : uint8_t { other, range, phase, lock, half };

struct field {
  int bits;
  role r;
};

// The fields of an MSM, satellite data and signal data, in the order they
// come (each field for all satellites, or all cells, before the next).
struct msm_layout {
  // The number of fields sent per satellite, not of satellites; nsig likewise counts the fields
  // per cell.
  int nsat;
  field sat[4];
  int nsig;
  field sig[6];
};

// Indexed by the last digit of the message number; entry 0 is a filler that edit_observations
// keeps from being used. The widths must match the message exactly, as one wrong width shifts
// every field after it. An MSM4 cell adds up to 15 + 22 + 4 + 1 + 6 = 48 bits.
constexpr msm_layout msm_layouts[8] = {
    {},
    {1, {{10, other}}, 1, {{15, range}}},                                                             // MSM1
    {1, {{10, other}}, 3, {{22, phase}, {4, lock}, {1, half}}},                                       // MSM2
    {2, {{8, other}, {10, other}}, 4, {{15, range}, {22, phase}, {4, lock}, {1, half}}},              // MSM3
    {2, {{8, other}, {10, other}}, 5, {{15, range}, {22, phase}, {4, lock}, {1, half}, {6, other}}},  // MSM4
    {4,
     {{8, other}, {4, other}, {10, other}, {14, other}},
     6,
     {{15, range}, {22, phase}, {4, lock}, {1, half}, {6, other}, {15, other}}},                        // MSM5
    {2, {{8, other}, {10, other}}, 5, {{20, range}, {24, phase}, {10, lock}, {1, half}, {10, other}}},  // MSM6
    {4,
     {{8, other}, {4, other}, {10, other}, {14, other}},
     6,
     {{20, range}, {24, phase}, {10, lock}, {1, half}, {10, other}, {15, other}}},  // MSM7
};

constexpr int msm_header_bits = 12 + 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3;  // through the smoothing interval

// As a raw pattern, the top bit alone: 16384 for a 15-bit field, which reads as -16384 when
// signed.
uint64_t invalid_of(int bits) { return uint64_t{1} << (bits - 1); }  // the most negative value

// the greatest indicator (of 0 to top) whose least lock time is at most ms
template <typename F>
uint32_t indicator_for(int64_t ms, uint32_t top, F least_of) {
  // A binary search, so least_of must not decrease as the indicator grows. mid is rounded up
  // because lo = mid would otherwise never advance when hi is lo + 1. Indicator 0 is the fallback
  // for any smaller ms, negative ones too. For 100 ms with the 4-bit table, 2 (64 ms) fits and 3
  // (128 ms) does not, so the result is 2.
  uint32_t lo = 0, hi = top;
  while (lo < hi) {
    uint32_t mid = (lo + hi + 1) / 2;
    if (static_cast<int64_t>(least_of(mid).least) <= ms)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// An MSM of a screened system, its cells edited.
size_t edit_msm(const uint8_t* msg, size_t len, int kind, char sys, cell_editor edit, void* ctx, uint8_t* out,
                bool& changed) {
  bit_reader b(msg, len);
  b.skip(msm_header_bits);
  uint64_t satmask = b.u64(64);
  uint32_t sigmask = static_cast<uint32_t>(b.u(32));
  int sats[64], sigs[32], nsat = 0, nsig = 0;
  for (int s = 1; s <= 64; ++s)
    if ((satmask >> (64 - s)) & 1) sats[nsat++] = s;
  for (int s = 1; s <= 32; ++s)
    if ((sigmask >> (32 - s)) & 1) sigs[nsig++] = s;
  // Checked before the cell mask is read: the mask must fit one 64-bit word, and the cell arrays
  // hold 64 entries.
  if (b.over || nsat * nsig > 64) return 0;
  const int nmask = nsat * nsig;
  uint64_t cellmask = nmask > 32 ? b.u64(nmask) : b.u(nmask);
  // Cells are listed satellite by satellite, in the order their values are sent. The writing loops
  // below rely on cell_sat never decreasing.
  int cell_sat[64], cell_sig[64], ncell = 0;
  for (int i = 0; i < nsat; ++i)
    for (int j = 0; j < nsig; ++j)
      if ((cellmask >> (nmask - 1 - (i * nsig + j))) & 1) cell_sat[ncell] = i, cell_sig[ncell++] = j;
  const msm_layout& lay = msm_layouts[kind];
  // Values are kept as raw bits, signed fields too, so an unedited one is written back exactly.
  uint64_t satv[4][64], cellv[6][64];
  for (int f = 0; f < lay.nsat; ++f)
    for (int i = 0; i < nsat; ++i) satv[f][i] = b.u(lay.sat[f].bits);
  for (int f = 0; f < lay.nsig; ++f)
    for (int k = 0; k < ncell; ++k) cellv[f][k] = b.u(lay.sig[f].bits);
  if (b.over) return 0;

  // Stays -1 for MSM1, which has no lock field; the callback is then given a lock time of 0.
  int lock_f = -1;
  for (int f = 0; f < lay.nsig; ++f)
    if (lay.sig[f].r == lock) lock_f = f;
  bool kept[64];
  for (int k = 0; k < ncell; ++k) {
    kept[k] = true;
    const char* code = signal_code(sys, sigs[cell_sig[k]]);
    if (!code[0]) continue;  // a signal number no signal has: nothing to screen
    uint32_t least = 0;
    if (lock_f >= 0) {
      auto ind = static_cast<uint32_t>(cellv[lock_f][k]);
      least = lay.sig[lock_f].bits == 10 ? lock_time_msm7(ind).least : lock_time_msm(ind).least;
    }
    cell_edit e = edit(ctx, sys, sats[cell_sat[k]], code, least);
    if (e.remove) {
      kept[k] = false, changed = true;
      continue;
    }
    for (int f = 0; f < lay.nsig; ++f) {
      const field& fd = lay.sig[f];
      uint64_t v = cellv[f][k];
      if ((fd.r == range && e.no_range) || (fd.r == phase && e.no_phase)) v = invalid_of(fd.bits);
      // A negative lock_most leaves the lock alone. Otherwise it can only be lowered: an MSM7
      // indicator of 100 (144 ms) with lock_most 50 becomes 50.
      if (fd.r == lock && e.lock_most >= 0)
        v = std::min<uint64_t>(v, fd.bits == 10 ? msm7_lock_indicator(e.lock_most) : msm_lock_indicator(e.lock_most));
      // Only a value that really differs counts, so invalidating an already invalid field does not
      // cause a rewrite.
      changed |= v != cellv[f][k];
      cellv[f][k] = v;
    }
  }
  if (!changed) return len;

  // the masks of what is left: a satellite, or a signal, without a cell goes
  bool sat_left[64] = {}, sig_left[32] = {};
  for (int k = 0; k < ncell; ++k)
    if (kept[k]) sat_left[cell_sat[k]] = sig_left[cell_sig[k]] = true;
  // Maps an old signal column to its new one: if the middle of three signals goes, columns 0 and 2
  // become 0 and 1. Entries of dropped signals are not set, and not read, since no kept cell
  // refers to them.
  int new_sig[32], nnew_sig = 0;
  uint64_t new_satmask = 0;
  uint32_t new_sigmask = 0;
  for (int i = 0; i < nsat; ++i)
    if (sat_left[i]) new_satmask |= uint64_t{1} << (64 - sats[i]);
  for (int j = 0; j < nsig; ++j)
    if (sig_left[j]) new_sigmask |= uint32_t{1} << (32 - sigs[j]), new_sig[j] = nnew_sig++;
  bit_writer w(out);
  bit_reader h(msg, len);
  // The 73 header bits are copied unchanged in pieces of 32, 32 and 9.
  for (int done = 0; done < msm_header_bits; done += 32) {
    int n = std::min(32, msm_header_bits - done);
    w.put(h.u(n), n);
  }
  w.put(new_satmask, 64);
  w.put(new_sigmask, 32);
  for (int i = 0, k = 0; i < nsat; ++i) {
    // The cells of a dropped satellite must still be stepped over, or k would stay on them and the
    // rows after it would come out empty.
    if (!sat_left[i]) {
      while (k < ncell && cell_sat[k] == i) ++k;
      continue;
    }
    uint64_t bits = 0;
    for (; k < ncell && cell_sat[k] == i; ++k)
      if (kept[k]) bits |= uint64_t{1} << (nnew_sig - 1 - new_sig[cell_sig[k]]);
    w.put(bits, nnew_sig);
  }
  for (int f = 0; f < lay.nsat; ++f)
    for (int i = 0; i < nsat; ++i)
      if (sat_left[i]) w.put(satv[f][i], lay.sat[f].bits);
  for (int f = 0; f < lay.nsig; ++f)
    for (int k = 0; k < ncell; ++k)
      if (kept[k]) w.put(cellv[f][k], lay.sig[f].bits);
  // With every cell removed a message still results: 73 header bits and 96 bits of empty masks, 22
  // bytes.
  return w.bytes();
}

// The legacy GPS messages: a satellite's block of fields, L1 then (1003,
// 1004) L2, whose code and phase are sent relative to the L1 code.
struct legacy_layout {
  int nfield;
  field f[13];
  int l2_from;  // the first field of L2 (nfield for none)
};

constexpr int legacy_header_bits = 12 + 12 + 30 + 1 + 5 + 1 + 3;

// roles: L1 range (DF011) cannot be sent invalid; `other` marks it too
constexpr legacy_layout legacy_layouts[4] = {
    {5, {{6, other}, {1, other}, {24, other}, {20, phase}, {7, lock}}, 5},                          // 1001
    {7, {{6, other}, {1, other}, {24, other}, {20, phase}, {7, lock}, {8, other}, {8, other}}, 7},  // 1002
    {9,
     {{6, other}, {1, other}, {24, other}, {20, phase}, {7, lock}, {2, other}, {14, range}, {20, phase}, {7, lock}},
     5},  // 1003
    {12,
     {{6, other},
      {1, other},
      {24, other},
      {20, phase},
      {7, lock},
      {8, other},
      {8, other},
      {2, other},
      {14, range},
      {20, phase},
      {7, lock},
      {8, other}},
     7},  // 1004
};

// Each band of a satellite is put to the callback as one cell. Satellites are dropped whole, and
// the count in the header is rewritten to match those left.
size_t edit_legacy(const uint8_t* msg, size_t len, int type, cell_editor edit, void* ctx, uint8_t* out, bool& changed) {
  const legacy_layout& lay = legacy_layouts[type - 1001];
  bit_reader b(msg, len);
  b.skip(12 + 12 + 30 + 1);
  int nsat = static_cast<int>(b.u(5));
  b.skip(4);
  // The count is a 5-bit field, at most 31, so 32 rows are enough.
  uint64_t v[32][13] = {};
  for (int i = 0; i < nsat; ++i)
    for (int f = 0; f < lay.nfield; ++f) v[i][f] = b.u(lay.f[f].bits);
  if (b.over) return 0;
  bool kept[32];
  int left = 0;
  for (int i = 0; i < nsat; ++i) {
    kept[i] = true;
    const int sat = static_cast<int>(v[i][0]);
    // Once L1 has dropped the satellite, the callback is not asked about L2.
    for (int band = 0; band < 2 && kept[i]; ++band) {
      int from = band == 0 ? 0 : lay.l2_from, to = band == 0 ? lay.l2_from : lay.nfield;
      // 1001 and 1002 have l2_from equal to nfield, so their second band is empty.
      if (from >= to) continue;
      char code[3] = {};
      if (band == 0) {
        std::memcpy(code, v[i][1] ? "1W" : "1C", 2);
      } else {
        uint64_t c2 = v[i][lay.l2_from];
        std::memcpy(code, c2 == 0 ? "2X" : c2 == 1 ? "2P" : "2W", 2);
      }
      // L2's lock comes three fields after its first: index 8 in 1003, where L2 starts at 5, and
      // 10 in 1004, where it starts at 7.
      int lock_f = band == 0 ? 4 : lay.l2_from == 5 ? 8 : 10;
      cell_edit e = edit(ctx, 'G', sat, code, lock_time_legacy(static_cast<uint32_t>(v[i][lock_f])).least);
      // L1's code carries the rest of the satellite: without it, nothing is left
      if (band == 0 && (e.remove || e.no_range)) {
        kept[i] = false, changed = true;
        continue;
      }
      // A satellite's block has a fixed set of fields, so L2 cannot be left out alone; its range
      // and phase are marked invalid instead.
      if (band == 1 && e.remove) e.no_range = e.no_phase = true;
      for (int f = from; f < to; ++f) {
        const field& fd = lay.f[f];
        uint64_t x = v[i][f];
        if ((fd.r == range && e.no_range) || (fd.r == phase && e.no_phase)) x = invalid_of(fd.bits);
        // A lock_most of 100000 ms gives indicator 55, whose range starts at 4 * 55 - 120 = 100 s.
        if (fd.r == lock && e.lock_most >= 0) x = std::min<uint64_t>(x, legacy_lock_indicator(e.lock_most));
        changed |= x != v[i][f];
        v[i][f] = x;
      }
    }
    left += kept[i];
  }
  if (!changed) return len;
  bit_writer w(out);
  bit_reader h(msg, len);
  // The 55 bits before the satellite count are copied in two pieces; the old count is then skipped
  // and the new one written in its place.
  w.put(h.u(32), 32);
  w.put(h.u(23), 23);
  h.skip(5);
  w.put(static_cast<uint64_t>(left), 5);
  w.put(h.u(4), 4);
  for (int i = 0; i < nsat; ++i)
    if (kept[i])
      for (int f = 0; f < lay.nfield; ++f) w.put(v[i][f], lay.f[f].bits);
  return w.bytes();
}

}  // namespace

uint32_t msm_lock_indicator(int64_t ms) { return indicator_for(ms, 15, lock_time_msm); }
// 704 is the top because lock_time_msm7 gives every higher value the same range.
uint32_t msm7_lock_indicator(int64_t ms) { return indicator_for(ms, 704, lock_time_msm7); }
uint32_t legacy_lock_indicator(int64_t ms) { return indicator_for(ms, 127, lock_time_legacy); }

size_t edit_observations(const uint8_t* msg, size_t len, cell_editor edit, void* ctx, uint8_t* out, bool& changed) {
  changed = false;
  // A legacy header alone takes 64 bits, so nothing shorter than 8 bytes can be edited.
  if (len < 8) return 0;
  bit_reader b(msg, len);
  int type = static_cast<int>(b.u(12));
  if (type >= 1001 && type <= 1004) return edit_legacy(msg, len, type, edit, ctx, out, changed);
  char sys = system_of_type(type);
  bool screened = sys == 'G' || sys == 'E' || sys == 'J' || sys == 'C';
  int kind = type % 10;
  // Also turns away numbers between the families, such as 1080 (kind 0) or 1078 (kind 8), for
  // which there is no layout.
  if (type < 1071 || type > 1137 || !screened || kind < 1 || kind > 7) return 0;
  return edit_msm(msg, len, kind, sys, edit, ctx, out, changed);
}

// out must have room for len + 6 bytes, and len must be at most 1023, as the length field has 10
// bits: 300 is sent as 0x01, 0x2C.
size_t frame_message(const uint8_t* msg, size_t len, uint8_t* out) {
  out[0] = 0xD3;
  out[1] = static_cast<uint8_t>((len >> 8) & 3);
  out[2] = static_cast<uint8_t>(len & 0xFF);
  // memmove because msg may already lie in out from its fourth byte on. The checksum covers the
  // three header bytes as well, so it is computed after both are in place.
  std::memmove(out + 3, msg, len);
  uint32_t crc = crc24q(out, len + 3);
  out[len + 3] = static_cast<uint8_t>(crc >> 16);
  out[len + 4] = static_cast<uint8_t>(crc >> 8);
  out[len + 5] = static_cast<uint8_t>(crc);
  return len + 6;
}

}  // namespace rtcm
