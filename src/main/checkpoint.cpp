/*
 * Turns the running state of a filter into a self-contained string of bytes and back. Saving
 * writes the fields in a fixed order, packs their zero runs, puts a header before them and a
 * checksum over both after them. Loading undoes this in reverse: checksum, version, unpacking,
 * then the fields, read into separate tables that replace the filter's only when everything has
 * passed. Nothing in the bytes names a field, so write_fields and read_fields must visit the same
 * fields in the same order and widths.
 */
#include "main/checkpoint.h"

#include <cstring>
#include <memory>

namespace vantry {

namespace {

// "VNTRYCK" and a format digit, then the version as a number.
constexpr char magic_stem[7] = {'V', 'N', 'T', 'R', 'Y', 'C', 'K'};
// Seven stem bytes and the digit make 8, the version 4. The header stays unpacked, so the version
// can be read before the body is touched.
constexpr size_t head_len = 8 + 4;

// FNV-1a: xor the byte in, then multiply, modulo 2^64. Another order or constant would make
// existing checkpoints fail their checksum.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ULL;
  return h;
}
constexpr uint64_t fnv_start = 0xCBF29CE484222325ULL;

// The fields, one after another, each little-endian in its own width.
struct field_writer {
  std::vector<unsigned char> b;
  void u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  // The bit pattern is written, not a rounded text, so negative zero and NaN come back exactly as
  // they were.
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u64(u);
  }
  void bytes(const char* p, size_t n) { b.insert(b.end(), p, p + n); }
};

// A read past the end clears ok for good; from then on reads give 0 and move nothing. A caller can
// therefore read a group of fields and test ok once after it.
struct field_reader {
  const unsigned char* p;
  size_t n, at = 0;
  bool ok = true;
  // The position advances only over bytes granted here, so at never passes n and the subtraction
  // cannot wrap.
  bool has(size_t k) {
    if (ok && n - at >= k) return true;
    ok = false;
    return false;
  }
  unsigned u8() { return has(1) ? p[at++] : 0; }
  uint32_t u32() {
    if (!has(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[at++]) << (8 * i);
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() {
    if (!has(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[at++]) << (8 * i);
    return v;
  }
  double f64() {
    uint64_t u = u64();
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  void bytes(char* dst, size_t k) {
    if (!has(k)) return;
    std::memcpy(dst, p + at, k);
    at += k;
  }
};

// A byte range with its runs of zeros packed: a zero byte is followed by
// the run's length less one (up to 256 zeros a pair); any other byte is
// itself.
void pack(std::vector<unsigned char>& out, const unsigned char* p, size_t n) {
  // For example 5 0 0 0 7 becomes 5 0 2 7, and 300 zeros become 0 255 0 43 (256 and then 44). A
  // lone zero grows to two bytes, 0 0.
  size_t i = 0;
  while (i < n) {
    if (p[i] != 0) {
      out.push_back(p[i++]);
      continue;
    }
    size_t run = 1;
    while (i + run < n && run < 256 && p[i + run] == 0) ++run;
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(run - 1));
    i += run;
  }
}

// Unpack in[0..n); false when a pair is cut off or the result would pass
// limit bytes.
bool unpack(const unsigned char* in, size_t n, std::vector<unsigned char>& out, size_t limit) {
  for (size_t at = 0; at < n;) {
    unsigned char c = in[at++];
    if (c != 0) {
      out.push_back(c);
    } else {
      if (at >= n) return false;
      out.insert(out.end(), static_cast<size_t>(in[at++]) + 1, 0);
    }
    // Tested after every step, so out passes the limit by at most one run of 256 bytes before the
    // input is refused, however long it is.
    if (out.size() > limit) return false;
  }
  return true;
}

// 7 * 4 + 6 * 8 + 2 * 20 * 8 = 396 bytes. A field added here must also be added to read_fields and
// to link_bytes in load_state. Slot 0 of the histories is not kept, as the window starts at slot
// 1.
void write_link(field_writer& w, const link_state& l) {
  for (int32_t v : {l.nobs, l.narc, l.iarc, l.ipend, l.n1, l.n2, l.ncause}) w.i32(v);
  for (double v : {l.pend_resid, l.xcyc1, l.xcyc2, l.xw, l.sw, l.xw_50}) w.f64(v);
  for (int h = 1; h <= hist_slots; ++h) w.f64(l.t0[h]);
  for (int h = 1; h <= hist_slots; ++h) w.f64(l.xion[h]);
}

// a link still as it started: its fields are a fresh link's, bit for bit
bool is_initial(const link_state& k, field_writer& scratch) {
  static const std::vector<unsigned char> fresh = [] {
    field_writer w;
    write_link(w, link_state{});
    return w.b;
  }();
  // The scratch writer is left holding this link's fields; write_fields appends them from there
  // instead of writing the link twice.
  scratch.b.clear();
  write_link(scratch, k);
  return scratch.b == fresh;
}

// Version 2: the configuration's interval and rule (the rest follows from
// them), the day origin, the stations with their frequency pairs and
// refusals, then every link of those stations: a byte 0 for one still as
// it started, else 1 and its fields.
void write_fields(field_writer& w, const vantry_state& s) {
  w.f64(s.cfg.interval);
  w.u8(s.cfg.confirm_persistent ? 1 : 0);
  w.i32(s.day.iday0);
  w.u8(s.day.set ? 1 : 0);
  const station_table& st = s.st;
  w.i32(st.nsta);
  w.i32(st.last);
  for (int32_t k = 1; k <= st.nsta; ++k) {
    w.bytes(st.stanam[k], 4);
    for (int32_t f = 1; f <= max_freq_slots; ++f) {
      // A pair not yet fixed has no frequencies to keep, so its flag byte stands alone.
      w.u8(st.ifset[k][f] ? 1 : 0);
      if (st.ifset[k][f]) w.f64(st.f_sat[k][f][1]), w.f64(st.f_sat[k][f][2]);
    }
  }
  for (const refused_keys* r : {&st.refused_prn, &st.refused_sta}) {
    w.i32(r->n);
    for (int i = 0; i < r->n; ++i) w.u32(r->key[i]);
  }
  field_writer one;
  for (int32_t k = 1; k <= st.nsta; ++k)
    for (int32_t p = 1; p <= max_prn; ++p) {
      if (is_initial(s.links.rec[k][p], one)) {
        w.u8(0);
        continue;
      }
      w.u8(1);
      w.b.insert(w.b.end(), one.b.begin(), one.b.end());
    }
}

// What a checkpoint holds, read into tables of its own before any of it
// reaches the filter.
struct loaded {
  double interval = 0;
  bool persistent = false;
  day_origin day;
  station_table st;
  link_table links;
};

// Read version 2 into t; false with why for values the filter never has.
bool read_fields(field_reader& r, loaded& t, std::string& why) {
  auto refuse = [&](const std::string& what) {
    why = "the checkpoint holds " + what + ", which the filter never has";
    return false;
  };
  auto damaged = [&] {
    why = "the checkpoint is damaged (its fields end early)";
    return false;
  };
  // False for a byte other than 0 or 1. A byte cut off reads as 0 and passes as clear; the later
  // tests of r.ok catch it.
  auto flag = [&](bool& v) {
    unsigned b = r.u8();
    v = b == 1;
    return b <= 1;
  };
  t.interval = r.f64();
  if (!flag(t.persistent)) return refuse("a flag that is neither set nor clear");
  t.day.iday0 = r.i32();
  if (!flag(t.day.set)) return refuse("a flag that is neither set nor clear");
  station_table& st = t.st;
  clear_stations(st);
  st.nsta = r.i32();
  st.last = r.i32();
  if (!r.ok) return damaged();
  // These counts bound the loops and index the tables below, so they are checked before use. A
  // last slot of 0 is valid: no previous record.
  if (st.nsta < 0 || st.nsta > max_stations) return refuse(std::to_string(st.nsta) + " stations");
  if (st.last < 0 || st.last > st.nsta) return refuse("a last station slot " + std::to_string(st.last));
  for (int32_t k = 1; k <= st.nsta; ++k) {
    r.bytes(st.stanam[k], 4);
    for (int32_t f = 1; f <= max_freq_slots; ++f) {
      unsigned set = r.u8();
      if (set > 1) return refuse("a frequency pair neither fixed nor free");
      st.ifset[k][f] = static_cast<int32_t>(set);
      // The comma fixes the order of the two reads: first frequency, then second.
      if (set) st.f_sat[k][f][1] = r.f64(), st.f_sat[k][f][2] = r.f64();
    }
    if (!r.ok) return damaged();
  }
  for (refused_keys* rk : {&st.refused_prn, &st.refused_sta}) {
    rk->n = r.i32();
    if (rk->n < 0 || rk->n > refused_memory) return refuse("a count of refused records beyond its table");
    for (int i = 0; i < rk->n; ++i) rk->key[i] = r.u32();
  }
  clear_links(t.links);
  for (int32_t k = 1; k <= st.nsta; ++k)
    for (int32_t p = 1; p <= max_prn; ++p) {
      unsigned present = r.u8();
      if (present > 1) return refuse("a link neither fresh nor kept");
      // A link not kept stays as clear_links left it.
      if (!present) continue;
      link_state& l = t.links.rec[k][p];
      for (int32_t* v : {&l.nobs, &l.narc, &l.iarc, &l.ipend, &l.n1, &l.n2, &l.ncause}) *v = r.i32();
      for (double* v : {&l.pend_resid, &l.xcyc1, &l.xcyc2, &l.xw, &l.sw, &l.xw_50}) *v = r.f64();
      for (int h = 1; h <= hist_slots; ++h) l.t0[h] = r.f64();
      for (int h = 1; h <= hist_slots; ++h) l.xion[h] = r.f64();
      if (!r.ok) return damaged();
      if (l.nobs < 0) return refuse("an arc of " + std::to_string(l.nobs) + " epochs");
      if (l.narc < 0) return refuse(std::to_string(l.narc) + " arcs of a link");
      if (l.ipend != 0 && l.ipend != 1) return refuse("a pending jump flag " + std::to_string(l.ipend));
      // Only the two bits that restart_jump and restart_silent set may be present.
      if (l.ncause & ~(arc_confirmed | arc_wide_lane)) return refuse("an arc restart of no known cause");
    }
  // Input that ends at a link's leading byte reads as 0, a fresh link, and is noticed only here.
  if (!r.ok) return damaged();
  if (r.at != r.n) {
    why = "the checkpoint is damaged (bytes after its fields)";
    return false;
  }
  return true;
}

}  // namespace

std::vector<unsigned char> save_state(const vantry_state& s) {
  field_writer body;
  write_fields(body, s);
  std::vector<unsigned char> out(magic_stem, magic_stem + sizeof magic_stem);
  out.push_back(static_cast<unsigned char>('0' + checkpoint_version));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(checkpoint_version >> (8 * i)));
  pack(out, body.b.data(), body.b.size());
  // Covers the header and the packed body, everything before the sum itself.
  uint64_t sum = fnv(fnv_start, out.data(), out.size());
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(sum >> (8 * i)));
  return out;
}

uint64_t checksum64(const void* p, size_t n) { return fnv(fnv_start, p, n); }

bool load_state(vantry_state& s, const unsigned char* data, size_t n, std::string& why) {
  // At least 12 + 8 = 20 bytes, which also keeps the subtractions from n below from wrapping.
  if (n < head_len + 8 || std::memcmp(data, magic_stem, sizeof magic_stem) != 0) {
    why = "not a vantry checkpoint";
    return false;
  }
  uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) sum |= static_cast<uint64_t>(data[n - 8 + i]) << (8 * i);
  // Compared before the version is read, so a damaged version number is reported as damage and not
  // as another format.
  if (fnv(fnv_start, data, n - 8) != sum) {
    why = "the checkpoint is damaged (its checksum does not match)";
    return false;
  }
  uint32_t version = 0;
  for (int i = 0; i < 4; ++i) version |= static_cast<uint32_t>(data[8 + i]) << (8 * i);
  if (version == 1) {
    why =
        "the checkpoint has format 1, an image of one build's tables in memory, which this build no longer "
        "reads (it reads format " +
        std::to_string(checkpoint_version) + "); start from the stream again";
    return false;
  }
  if (version != checkpoint_version) {
    why = "the checkpoint has format " + std::to_string(version) + ", this build reads " +
          std::to_string(checkpoint_version);
    return false;
  }
  // the largest body: every station with every pair and every link kept
  constexpr size_t link_bytes = 1 + 7 * 4 + 6 * 8 + 2 * hist_slots * 8;
  // Per station 4 bytes of name, 17 per pair (a flag and two doubles) and 397 per link; per
  // refusal list a count and its keys. The 64 leaves room for the 22 bytes of single fields at the
  // start.
  constexpr size_t limit =
      64 + max_stations * (4 + max_freq_slots * 17 + max_prn * link_bytes) + 2 * (4 + refused_memory * 4);
  std::vector<unsigned char> body;
  if (!unpack(data + head_len, n - head_len - 8, body, limit)) {
    why = "the checkpoint is damaged (its fields do not unpack)";
    return false;
  }
  auto t = std::make_unique<loaded>();
  field_reader r{body.data(), body.size()};
  if (!read_fields(r, *t, why)) return false;
  // Settings other than the interval and the rule stay as the filter was given them; the run
  // configuration is then worked out anew from the result.
  filter_config given = s.given;
  given.interval = t->interval;
  given.confirm = t->persistent ? confirm_rule::persistent : confirm_rule::specified;
  run_config cfg;
  config_of_filter(given, cfg);
  s.given = given;
  s.cfg = cfg;
  s.day = t->day;
  s.st = t->st;
  s.links = t->links;
  return true;
}

// The filter's own checkpoint, for a program around it.
std::vector<unsigned char> save_filter(const filter& f) { return save_state(f); }
// On false the filter keeps the state it had, and why tells the reason.
bool load_filter(filter& f, const unsigned char* data, size_t n, std::string& why) {
  return load_state(f, data, n, why);
}

}  // namespace vantry
