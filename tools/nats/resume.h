// What a worker's successor needs to go on exactly where the worker
// stopped: the filter's whole state, the stream sequence of the last record
// it holds, and the worker's own table of each link's last epoch (which
// decides whether a record comes too late to be screened), and where each
// station's messages stand in its publisher's count.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/filter.h"

namespace nats_stage {

// Where a series of messages stands: the publisher run (and partition, or
// with an earlier build a station's move) they are counted in, by a hash of
// its name, and the last number screened.
struct station_order {
  uint64_t run = 0;
  uint64_t last = 0;
};

struct partition_progress {
  int64_t partition = 0;       // the partition it is of
  int64_t stream_created = 0;  // the creation (ns since 1970) of the stream its sequences count in
  uint64_t seq = 0;            // stream sequence of the last record screened
  int64_t newest = 0;          // the newest epoch screened, YYDDDSSSSSS
  std::unordered_map<uint64_t, int64_t> last_epoch;  // link -> its last epoch screened
  // series -> its messages' count: a station's four bytes (the messages of
  // one station, from an earlier build's publisher), or a publisher's
  // series of a partition's messages (order_series set)
  std::unordered_map<uint64_t, station_order> order;
  // whether order holds every station of the stream's records: false for a
  // checkpoint of the earlier format, which kept none
  bool order_kept = true;
};

// The key of a publisher's series of a partition's messages in the order
// table: its hash with the top bit set, never a station's four bytes.
constexpr uint64_t order_series = uint64_t{1} << 63;

std::vector<unsigned char> save_partition(const vantry::filter& filter, const partition_progress& p);

// What a loaded checkpoint is checked against: the partition and the
// stream the worker screens.
struct partition_place {
  int64_t partition = 0;
  int64_t stream_created = 0;
};

// Why a checkpoint was not loaded: unusable (damaged, another build or
// format, another partition, interval or rule: the records it names are
// passed), or of another stream (one made anew since: its sequences name
// other records).
enum class refusal { none, unusable, other_stream };

// Load both, or neither: refusal::none, or the kind with why (a checkpoint
// of another build or format, a damaged one, one of another partition or
// stream, or one made with another interval or confirmation rule than this
// worker's), filter and p as they were.
refusal load_partition(vantry::filter& filter, partition_progress& p, const std::vector<unsigned char>& bytes,
                       const partition_place& here, std::string& why);

}  // namespace nats_stage
