// RTCM 3 made by hand for the tests: a bit writer, frames with their check,
// MSM4/5/7 messages from values, and a recording cut into its epochs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "message.h"

namespace vantry::test {

struct bit_writer {
  std::vector<uint8_t> b;
  size_t n = 0;
  void put(uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++n) {
      if (n % 8 == 0) b.push_back(0);
      if (i < 64 && ((v >> i) & 1)) b.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    }
  }
  void put_signed(int64_t v, int bits) { put(static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1), bits); }
};

// A frame around a message: 0xD3, the length, the message, the CRC-24Q.
inline std::string frame(const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> f{0xD3, static_cast<uint8_t>(msg.size() >> 8), static_cast<uint8_t>(msg.size() & 0xFF)};
  f.insert(f.end(), msg.begin(), msg.end());
  uint32_t crc = rtcm::crc24q(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 16));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return std::string(f.begin(), f.end());
}

constexpr double ms_m = 299792458.0 / 1000;  // m in one millisecond of range

struct cell_in {
  int sat, sig;       // satellite number, MSM signal number (2 = 1C, 10 = 2W, 24 = 5X ...)
  double pr, cp;      // m
  uint32_t lock = 0;  // the indicator as sent
  bool half = false;
  uint32_t cnr = 40;  // as sent (MSM7: 1/16 dB-Hz)
  bool bad_pr = false, bad_cp = false, bad_rough = false;
};

// An MSM4, MSM5 or MSM7 message (type ends in 4, 5 or 7) carrying the cells.
inline std::vector<uint8_t> msm(int type, uint32_t epoch, bool more, const std::vector<cell_in>& cells,
                                int station = 0) {
  int kind = type % 10;
  bool fine = kind == 7, ext = kind != 4;
  std::vector<int> sats, sigs;
  for (const cell_in& c : cells) {
    bool s = false, g = false;
    for (int x : sats) s |= x == c.sat;
    for (int x : sigs) g |= x == c.sig;
    if (!s) sats.push_back(c.sat);
    if (!g) sigs.push_back(c.sig);
  }
  std::sort(sats.begin(), sats.end());
  std::sort(sigs.begin(), sigs.end());
  bit_writer w;
  w.put(static_cast<uint64_t>(type), 12);
  w.put(static_cast<uint64_t>(station), 12);
  w.put(epoch, 30);
  w.put(more, 1);
  w.put(0, 3 + 7 + 2 + 2 + 1 + 3);
  uint64_t satmask = 0;
  for (int s : sats) satmask |= uint64_t{1} << (64 - s);
  uint32_t sigmask = 0;
  for (int g : sigs) sigmask |= 1u << (32 - g);
  w.put(satmask, 64);
  w.put(sigmask, 32);
  auto find = [&](int s, int g) -> const cell_in* {
    for (const cell_in& c : cells)
      if (c.sat == s && c.sig == g) return &c;
    return nullptr;
  };
  std::vector<const cell_in*> order;
  for (int s : sats)
    for (int g : sigs) {
      const cell_in* c = find(s, g);
      w.put(c != nullptr, 1);
      if (c) order.push_back(c);
    }
  // rough range of each satellite from its first cell's pseudorange, 1/1024 ms
  std::vector<double> rough(sats.size());
  std::vector<bool> bad(sats.size(), false);
  for (size_t i = 0; i < sats.size(); ++i)
    for (const cell_in& c : cells)
      if (c.sat == sats[i]) {
        rough[i] = std::floor(c.pr / ms_m * 1024) / 1024;
        bad[i] = bad[i] || c.bad_rough;
        break;
      }
  for (size_t i = 0; i < sats.size(); ++i) w.put(bad[i] ? 255 : static_cast<uint64_t>(rough[i]), 8);
  if (ext) w.put(0, 4 * static_cast<int>(sats.size()));
  for (size_t i = 0; i < sats.size(); ++i) w.put(static_cast<uint64_t>((rough[i] - std::floor(rough[i])) * 1024), 10);
  if (ext) w.put(0, 14 * static_cast<int>(sats.size()));
  auto rough_of = [&](int s) {
    for (size_t i = 0; i < sats.size(); ++i)
      if (sats[i] == s) return rough[i];
    return 0.0;
  };
  int prb = fine ? 20 : 15, cpb = fine ? 24 : 22;
  double pru = fine ? 0x1p-29 : 0x1p-24, cpu = fine ? 0x1p-31 : 0x1p-29;
  for (const cell_in* c : order)
    w.put_signed(c->bad_pr ? -(int64_t{1} << (prb - 1)) : std::llround((c->pr / ms_m - rough_of(c->sat)) / pru), prb);
  for (const cell_in* c : order)
    w.put_signed(c->bad_cp ? -(int64_t{1} << (cpb - 1)) : std::llround((c->cp / ms_m - rough_of(c->sat)) / cpu), cpb);
  for (const cell_in* c : order) w.put(c->lock, fine ? 10 : 4);
  for (const cell_in* c : order) w.put(c->half, 1);
  for (const cell_in* c : order) w.put(c->cnr, fine ? 10 : 6);
  if (ext) w.put(0, 15 * static_cast<int>(order.size()));
  return w.b;
}

// cells of three GPS satellites on 1C and 2W, phases near their codes
inline std::vector<cell_in> gps_cells(double shift = 0) {
  std::vector<cell_in> v;
  for (int sat : {3, 17, 32})
    for (int sig : {2, 10}) {
      double pr = 20000000.0 + sat * 123456.789 + sig * 1.25 + shift;
      v.push_back(cell_in{sat, sig, pr, pr + 3.456 * sig, 9, false, 700});
    }
  return v;
}

// Galileo cells on 1C and 5Q of two satellites
inline std::vector<cell_in> gal_cells() {
  std::vector<cell_in> v;
  for (int sat : {3, 11})
    for (int sig : {2, 23}) v.push_back(cell_in{sat, sig, 24000000.0 + sat * 1000, 24000000.0 + sat * 1000 + 7});
  return v;
}

// A recording's bytes; false when it cannot be read.
inline bool read_recording(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char b[65536];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
  return std::fclose(f) == 0;
}

// The messages of the frames in a byte stream, in order.
inline std::vector<std::vector<uint8_t>> messages_of(const std::string& bytes) {
  std::vector<std::vector<uint8_t>> out;
  auto fr = std::make_unique<rtcm::framer>();
  size_t off = 0;
  const uint8_t* msg;
  size_t len;
  do {
    off += rtcm::feed(*fr, reinterpret_cast<const uint8_t*>(bytes.data()) + off, bytes.size() - off);
    while (rtcm::next_frame(*fr, msg, len, off == bytes.size())) out.emplace_back(msg, msg + len);
  } while (off < bytes.size());
  return out;
}

// The message number of a message.
inline int type_of(const std::vector<uint8_t>& m) { return m.size() < 2 ? 0 : (m[0] << 4) | (m[1] >> 4); }

// A message with its reference station ID (the 12 bits after the number)
// rewritten; its frame gets a new check.
inline std::vector<uint8_t> with_station(std::vector<uint8_t> m, int id) {
  m[1] = static_cast<uint8_t>((m[1] & 0xF0) | ((id >> 8) & 0x0F));
  m[2] = static_cast<uint8_t>(id & 0xFF);
  return m;
}

// A recording moved in time by delta_ms (modulo the week): the epoch field
// of every GPS-time observation message (MSM of GPS, Galileo, QZSS, BeiDou,
// legacy 1001-1004) shifted, each frame with a new check.  Recordings fed to
// a live source are moved to the clock's present, since a live source takes
// no epoch from the future.
inline std::string retimed(const std::string& bytes, int64_t delta_ms) {
  std::string out;
  auto fr = std::make_unique<rtcm::framer>();
  size_t off = 0;
  const uint8_t* msg;
  size_t len;
  do {
    off += rtcm::feed(*fr, reinterpret_cast<const uint8_t*>(bytes.data()) + off, bytes.size() - off);
    while (rtcm::next_frame(*fr, msg, len, off == bytes.size())) {
      std::vector<uint8_t> m(msg, msg + len);
      int type = len >= 2 ? (m[0] << 4) | (m[1] >> 4) : 0;
      char sys = rtcm::system_of_type(type);
      if (len >= 7 && (sys == 'G' || sys == 'E' || sys == 'J' || sys == 'C')) {
        // the 30 bits after the number (12) and the station ID (12)
        uint64_t w = 0;
        for (int k = 3; k < 7; ++k) w = (w << 8) | m[k];
        uint32_t tow = static_cast<uint32_t>(w >> 2) & 0x3FFFFFFF;
        int64_t moved = (static_cast<int64_t>(tow) + delta_ms) % 604800000;
        if (moved < 0) moved += 604800000;
        w = (w & 3) | (static_cast<uint64_t>(moved) << 2);
        for (int k = 6; k >= 3; --k, w >>= 8) m[k] = static_cast<uint8_t>(w);
      }
      out += frame(m);
    }
  } while (off < bytes.size());
  return out;
}

// An MSM4, MSM5 or MSM7 message with metres added to the phase of one
// satellite's signal (its RINEX code, "1C"), the lock-time indicator left
// as it was: a slip its receiver did not see.  Unchanged when the message
// has no such cell, or when the step does not fit the field.
inline std::vector<uint8_t> with_phase_step(std::vector<uint8_t> m, int sat, const char* code, double metres) {
  int type = type_of(m), kind = type % 10;
  char sys = rtcm::system_of_type(type);
  if (type < 1071 || type > 1137 || (kind != 4 && kind != 5 && kind != 7)) return m;
  auto field = [&](size_t at, int bits) {
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | ((m[(at + i) / 8] >> (7 - (at + i) % 8)) & 1);
    return v;
  };
  size_t at = 12 + 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3;
  if (m.size() * 8 < at + 96) return m;
  uint64_t satmask = (field(at, 32) << 32) | field(at + 32, 32);
  uint32_t sigmask = static_cast<uint32_t>(field(at + 64, 32));
  at += 96;
  std::vector<int> sats, sigs;
  for (int i = 1; i <= 64; ++i)
    if ((satmask >> (64 - i)) & 1) sats.push_back(i);
  for (int i = 1; i <= 32; ++i)
    if ((sigmask >> (32 - i)) & 1) sigs.push_back(i);
  size_t nmask = sats.size() * sigs.size(), cell = 0, ncell = 0;
  bool found = false;
  for (size_t i = 0; i < sats.size(); ++i)
    for (size_t j = 0; j < sigs.size(); ++j)
      if (field(at + i * sigs.size() + j, 1)) {
        const char* c = rtcm::signal_code(sys, sigs[j]);
        if (sats[i] == sat && c[0] == code[0] && c[1] == code[1]) cell = ncell, found = true;
        ++ncell;
      }
  if (!found) return m;
  at += nmask + sats.size() * (kind == 4 ? 18 : 36);
  int pr_bits = kind == 7 ? 20 : 15, cp_bits = kind == 7 ? 24 : 22;
  at += ncell * static_cast<size_t>(pr_bits) + cell * static_cast<size_t>(cp_bits);
  uint64_t raw = field(at, cp_bits);
  int64_t v = static_cast<int64_t>(raw) - static_cast<int64_t>(((raw >> (cp_bits - 1)) & 1) << cp_bits);
  int64_t step = std::llround(metres / ms_m / std::ldexp(1.0, kind == 7 ? -31 : -29));
  int64_t top = (int64_t{1} << (cp_bits - 1)) - 1;
  if (v == -top - 1 || v + step > top || v + step < -top) return m;
  uint64_t out = static_cast<uint64_t>(v + step) & ((uint64_t{1} << cp_bits) - 1);
  for (int i = 0; i < cp_bits; ++i) {
    size_t bit = at + static_cast<size_t>(i);
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((out >> (cp_bits - 1 - i)) & 1)
      m[bit / 8] |= mask;
    else
      m[bit / 8] &= static_cast<uint8_t>(~mask);
  }
  return m;
}

// The frames of a recording, grouped into epochs: an epoch ends with an
// observation message whose multiple-message bit is 0.  sods, when given,
// receives each epoch's second of day from its GPS or Galileo messages (-1
// for an epoch off the whole second or without them).
inline std::vector<std::string> epochs_of(const std::string& bytes, std::vector<long>* sods = nullptr) {
  std::vector<std::string> out(1);
  std::vector<long> sod(1, -1);
  auto fr = std::make_unique<rtcm::framer>();
  auto m = std::make_unique<rtcm::obs_message>();
  size_t off = 0;
  const uint8_t* msg;
  size_t len;
  do {
    off += rtcm::feed(*fr, reinterpret_cast<const uint8_t*>(bytes.data()) + off, bytes.size() - off);
    while (rtcm::next_frame(*fr, msg, len, off == bytes.size())) {
      out.back() += frame(std::vector<uint8_t>(msg, msg + len));
      rtcm::decoded k = rtcm::decode_message(msg, len, *m);
      if (k == rtcm::decoded::observations && (m->sys == 'G' || m->sys == 'E') && m->epoch % 1000 == 0)
        sod.back() = static_cast<long>(m->epoch / 1000 % 86400);
      if ((k == rtcm::decoded::observations || k == rtcm::decoded::header_only) && !m->more) {
        out.emplace_back();
        sod.push_back(-1);
      }
    }
  } while (off < bytes.size());
  if (out.back().empty()) out.pop_back(), sod.pop_back();
  if (sods) *sods = sod;
  return out;
}

}  // namespace vantry::test
