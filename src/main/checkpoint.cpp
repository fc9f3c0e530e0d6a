#include "main/checkpoint.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vantry {

namespace {

constexpr char magic[8] = {'V', 'N', 'T', 'R', 'Y', 'C', 'K', '1'};
constexpr uint32_t format_version = 1;

static_assert(std::is_trivially_copyable_v<run_config> && std::is_trivially_copyable_v<day_origin> &&
                  std::is_trivially_copyable_v<station_table> && std::is_trivially_copyable_v<link_table>,
              "the filter's state is plain values");

// The tables a checkpoint holds, in order.
constexpr size_t nparts = 4;
constexpr size_t part_size[nparts] = {sizeof(run_config), sizeof(day_origin), sizeof(station_table),
                                      sizeof(link_table)};

// What the bytes mean depends on the tables' layout: their sizes and the
// capacities that shape them, folded into one number.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ULL;
  return h;
}

uint64_t layout_fingerprint() {
  const uint64_t shape[] = {sizeof(run_config), sizeof(day_origin), sizeof(station_table), sizeof(link_table),
                            sizeof(link_state), static_cast<uint64_t>(max_stations), static_cast<uint64_t>(max_prn),
                            static_cast<uint64_t>(hist_slots), static_cast<uint64_t>(refused_memory)};
  return fnv(0xCBF29CE484222325ULL, shape, sizeof shape);
}

constexpr char build[] = VANTRY_VERSION;

void put(std::vector<unsigned char>& out, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  out.insert(out.end(), b, b + n);
}

// A byte range with its runs of zeros packed: a zero byte is followed by
// the run's length less one (up to 256 zeros a pair); any other byte is
// itself.
void pack(std::vector<unsigned char>& out, const unsigned char* p, size_t n) {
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

// Unpack exactly n bytes into dst from in[at..end); false when the data do
// not make exactly that.
bool unpack(const unsigned char* in, size_t end, size_t& at, unsigned char* dst, size_t n) {
  size_t k = 0;
  while (k < n) {
    if (at >= end) return false;
    unsigned char c = in[at++];
    if (c != 0) {
      dst[k++] = c;
      continue;
    }
    if (at >= end) return false;
    size_t run = static_cast<size_t>(in[at++]) + 1;
    if (k + run > n) return false;
    std::memset(dst + k, 0, run);
    k += run;
  }
  return true;
}

// Whether unpacked tables hold what the filter can have made: every count
// and slot within its table, every flag set or clear, the window one of
// the two the filter knows.  A checksum only tells a damaged checkpoint
// from a whole one; this keeps one made by anything else from indexing
// outside the tables or losing records.
bool within_limits(const unsigned char* cfg_bytes, const unsigned char* day_bytes, const unsigned char* st_bytes,
                   const unsigned char* link_bytes, std::string& why) {
  auto refuse = [&](const std::string& what) {
    why = "the checkpoint holds " + what + ", which the filter never has";
    return false;
  };
  // the flags as bytes first: a bool of another value is no value at all
  if (cfg_bytes[offsetof(run_config, confirm_persistent)] > 1 || day_bytes[offsetof(day_origin, set)] > 1)
    return refuse("a flag that is neither set nor clear");
  run_config cfg;
  std::memcpy(static_cast<void*>(&cfg), cfg_bytes, sizeof cfg);
  if (!((cfg.ndeg == 2 && cfg.nwin == 8) || (cfg.ndeg == 1 && cfg.nwin == 4)))
    return refuse("a window of " + std::to_string(cfg.nwin) + " epochs and degree " + std::to_string(cfg.ndeg));
  auto st = std::make_unique<station_table>();
  std::memcpy(static_cast<void*>(st.get()), st_bytes, sizeof *st);
  if (st->nsta < 0 || st->nsta > max_stations) return refuse(std::to_string(st->nsta) + " stations");
  if (st->last < 0 || st->last > st->nsta) return refuse("a last station slot " + std::to_string(st->last));
  if (st->refused_prn.n < 0 || st->refused_prn.n > refused_memory || st->refused_sta.n < 0 ||
      st->refused_sta.n > refused_memory)
    return refuse("a count of refused records beyond its table");
  for (const auto& row : st->ifset)
    for (int32_t f : row)
      if (f != 0 && f != 1) return refuse("a frequency pair neither fixed nor free");
  const auto* links = reinterpret_cast<const unsigned char*>(link_bytes);
  for (size_t k = 0; k < sizeof(link_table) / sizeof(link_state); ++k) {
    link_state l;
    std::memcpy(static_cast<void*>(&l), links + k * sizeof(link_state), sizeof l);
    if (l.nobs < 0) return refuse("an arc of " + std::to_string(l.nobs) + " epochs");
    if (l.narc < 0) return refuse(std::to_string(l.narc) + " arcs of a link");
    if (l.ipend != 0 && l.ipend != 1) return refuse("a pending jump flag " + std::to_string(l.ipend));
  }
  return true;
}

}  // namespace

std::vector<unsigned char> save_state(const vantry_state& s) {
  std::vector<unsigned char> out;
  put(out, magic, sizeof magic);
  put(out, &format_version, sizeof format_version);
  uint64_t layout = layout_fingerprint();
  put(out, &layout, sizeof layout);
  uint32_t build_len = sizeof build - 1;
  put(out, &build_len, sizeof build_len);
  put(out, build, build_len);
  const void* from[nparts] = {&s.cfg, &s.day, &s.st, &s.links};
  for (size_t i = 0; i < nparts; ++i) pack(out, static_cast<const unsigned char*>(from[i]), part_size[i]);
  uint64_t sum = fnv(0xCBF29CE484222325ULL, out.data(), out.size());
  put(out, &sum, sizeof sum);
  return out;
}

uint64_t checksum64(const void* p, size_t n) { return fnv(0xCBF29CE484222325ULL, p, n); }

bool load_state(vantry_state& s, const unsigned char* data, size_t n, std::string& why) {
  size_t head = sizeof magic + sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t);
  if (n < head + sizeof(uint64_t) || std::memcmp(data, magic, sizeof magic) != 0) {
    why = "not a vantry checkpoint";
    return false;
  }
  uint64_t sum;
  std::memcpy(&sum, data + n - sizeof sum, sizeof sum);
  if (fnv(0xCBF29CE484222325ULL, data, n - sizeof sum) != sum) {
    why = "the checkpoint is damaged (its checksum does not match)";
    return false;
  }
  uint32_t version, build_len;
  uint64_t layout;
  std::memcpy(&version, data + sizeof magic, sizeof version);
  std::memcpy(&layout, data + sizeof magic + sizeof version, sizeof layout);
  std::memcpy(&build_len, data + sizeof magic + sizeof version + sizeof layout, sizeof build_len);
  if (version != format_version) {
    why = "the checkpoint has format " + std::to_string(version) + ", this build reads " +
          std::to_string(format_version);
    return false;
  }
  if (head + build_len > n - sizeof sum ||
      std::string(reinterpret_cast<const char*>(data + head), build_len) != build || layout != layout_fingerprint()) {
    why = "the checkpoint comes from another build (" +
          std::string(reinterpret_cast<const char*>(data + head), std::min<size_t>(build_len, n - head)) +
          ", tables laid out differently) than this one (" + build + ")";
    return false;
  }
  // into a copy first: a checkpoint that does not unpack leaves s as it was
  struct tables {
    unsigned char cfg[sizeof(run_config)], day[sizeof(day_origin)], st[sizeof(station_table)],
        links[sizeof(link_table)];
  };
  auto t = std::make_unique<tables>();
  unsigned char* into[] = {t->cfg, t->day, t->st, t->links};
  size_t at = head + build_len, end = n - sizeof sum;
  for (size_t i = 0; i < nparts; ++i)
    if (!unpack(data, end, at, into[i], part_size[i])) {
      why = "the checkpoint is damaged (its tables do not unpack to their sizes)";
      return false;
    }
  if (at != end) {
    why = "the checkpoint is damaged (bytes after its tables)";
    return false;
  }
  if (!within_limits(t->cfg, t->day, t->st, t->links, why)) return false;
  void* to[nparts] = {&s.cfg, &s.day, &s.st, &s.links};
  for (size_t i = 0; i < nparts; ++i) std::memcpy(to[i], into[i], part_size[i]);
  return true;
}

}  // namespace vantry
