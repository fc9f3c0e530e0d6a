/*
 * Packs a partition's progress and its filter's state into one block of bytes, and reads such a
 * block back. save_partition appends fixed-size values in a set order, and load_partition must
 * take them in that same order. Loading works on copies: the progress goes into a local value and
 * the filter's part into a spare filter, and the caller's own are touched only after the last
 * check.
 */
#include "resume.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "partitions.h"

namespace nats_stage {

namespace {

// format 3 keeps the stations' message counts; format 2 (read still)
// names the partition and the stream; format 1 named neither
constexpr char magic[8] = {'V', 'N', 'W', 'O', 'R', 'K', 'R', '3'};
constexpr char magic_2[8] = {'V', 'N', 'W', 'O', 'R', 'K', 'R', '2'};
constexpr char magic_1[8] = {'V', 'N', 'W', 'O', 'R', 'K', 'R', '1'};

template <class T>
void put(std::vector<unsigned char>& out, const T& v) {
  // The bytes go out as they lie in memory, so a block reads back only where sizes and byte order
  // are the same.
  const auto* b = reinterpret_cast<const unsigned char*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

template <class T>
bool take(const std::vector<unsigned char>& in, size_t& at, size_t end, T& v) {
  // at must not be past end, as the unsigned difference would wrap; a refusal leaves at and v
  // alone.
  if (end - at < sizeof v) return false;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return true;
}

// the worker's part's own checksum: 64-bit FNV-1a over its bytes
uint64_t checksum(const unsigned char* p, size_t n) {
  return fnv1a_64(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace

// The worker's part first, with its own checksum, then the filter's
// checkpoint, which checks itself.
std::vector<unsigned char> save_partition(const vantry::filter& filter, const partition_progress& p) {
  std::vector<unsigned char> out(magic, magic + sizeof magic);
  put(out, p.partition);
  put(out, p.stream_created);
  put(out, p.seq);
  put(out, p.newest);
  put(out, uint64_t(p.last_epoch.size()));
  for (const auto& [link, epoch] : p.last_epoch) {
    put(out, link);
    put(out, epoch);
  }
  put(out, uint64_t(p.order.size()));
  for (const auto& [key, o] : p.order) {
    put(out, key);
    put(out, o.run);
    put(out, o.last);
  }
  // The sum covers everything before it, the magic included; it is computed before put appends to
  // out.
  put(out, checksum(out.data(), out.size()));
  std::vector<unsigned char> f = vantry::save_filter(filter);
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

refusal load_partition(vantry::filter& filter, partition_progress& p, const std::vector<unsigned char>& bytes,
                       const partition_place& here, std::string& why) {
  size_t at = sizeof magic, end = bytes.size();
  partition_progress got;
  uint64_t links = 0;
  if (end >= at && std::memcmp(bytes.data(), magic_1, sizeof magic_1) == 0) {
    why = "it was written by an earlier vantry-nats (format 1, naming neither its partition nor its stream)";
    return refusal::unusable;
  }
  bool format_2 = end >= at && std::memcmp(bytes.data(), magic_2, sizeof magic_2) == 0;
  // The length is tested first, so that memcmp never reads past a block shorter than the magic.
  if (end < at || (!format_2 && std::memcmp(bytes.data(), magic, sizeof magic) != 0)) {
    why = "not a checkpoint of a vantry-nats worker";
    return refusal::unusable;
  }
  const char* damaged = "the worker's part of the checkpoint is damaged (its checksum does not match)";
  // A link takes 16 bytes, so 40 bytes left allow at most 2. The count is not yet covered by a
  // checked sum; this bound stops a damaged one from running the loop long, and is why the takes
  // in the loop need no check. Dividing avoids the overflow that links * 16 could have.
  if (!take(bytes, at, end, got.partition) || !take(bytes, at, end, got.stream_created) ||
      !take(bytes, at, end, got.seq) || !take(bytes, at, end, got.newest) || !take(bytes, at, end, links) ||
      links > (end - at) / 16) {
    why = damaged;
    return refusal::unusable;
  }
  for (uint64_t i = 0; i < links; ++i) {
    uint64_t link = 0;
    int64_t epoch = 0;
    take(bytes, at, end, link);
    take(bytes, at, end, epoch);
    got.last_epoch[link] = epoch;
  }
  got.order_kept = !format_2;
  uint64_t stations = 0;
  bool wide_key = false;  // a key of more than four bytes that names no series
  // The same bound with 24 bytes a station. Format 2 has no such table, so stations stays 0 and
  // the checksum comes next.
  if (!format_2 && (!take(bytes, at, end, stations) || stations > (end - at) / 24)) {
    why = damaged;
    return refusal::unusable;
  }
  for (uint64_t i = 0; i < stations; ++i) {
    uint64_t key = 0;
    station_order o;
    take(bytes, at, end, key);
    take(bytes, at, end, o.run);
    take(bytes, at, end, o.last);
    // Only noted here and refused after the checksum, so that a damaged block is reported as
    // damaged.
    wide_key = wide_key || (key > UINT32_MAX && (key & order_series) == 0);
    got.order[key] = o;
  }
  uint64_t sum = 0;
  // at is already past the sum, so at - sizeof sum is the number of bytes it covers: with no links
  // and no stations in format 3, at is 64 and 56 bytes are hashed.
  if (!take(bytes, at, end, sum) || sum != checksum(bytes.data(), at - sizeof sum)) {
    why = damaged;
    return refusal::unusable;
  }
  if (wide_key) {
    why = "the checkpoint names a station key of more than four bytes";
    return refusal::unusable;
  }
  if (got.partition != here.partition) {
    why = "it is the checkpoint of partition " + std::to_string(got.partition);
    return refusal::unusable;
  }
  // A kind of its own, since the sequence numbers in the block count in a stream that is gone.
  if (got.stream_created != here.stream_created) {
    why = "it is of the partition's stream made at " + std::to_string(got.stream_created) +
          " ns, and the stream now was made at " + std::to_string(here.stream_created) + " ns";
    return refusal::other_stream;
  }
  const vantry::filter_config& mine = vantry::config_of(filter);
  // The spare filter has no sinks and takes the first load, so a bad filter part or another
  // configuration is found before the worker's filter changes.
  vantry::filter_ptr loaded = vantry::make_filter(mine, vantry::filter_sinks{});
  if (!loaded) {
    why = "no memory to read the checkpoint into";
    return refusal::unusable;
  }
  if (!vantry::load_filter(*loaded, bytes.data() + at, end - at, why)) return refusal::unusable;
  const vantry::filter_config& its = vantry::config_of(*loaded);
  // (the same bits: an interval of NaN is the same interval again)
  uint64_t its_bits, my_bits;
  std::memcpy(&its_bits, &its.interval, 8);
  std::memcpy(&my_bits, &mine.interval, 8);
  if (its_bits != my_bits || its.confirm != mine.confirm) {
    why = "the checkpoint was made with another interval or confirmation rule than this worker's";
    return refusal::unusable;
  }
  // only the tables: the sinks stay this worker's
  vantry::load_filter(filter, bytes.data() + at, end - at, why);
  p = std::move(got);
  return refusal::none;
}

}  // namespace nats_stage
