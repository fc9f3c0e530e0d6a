// What a worker's successor needs to go on exactly where the worker
// stopped: the filter's whole state, the stream sequence of the last record
// it holds, and the worker's own table of each link's last epoch (which
// decides whether a record comes too late to be screened).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/state.h"

namespace nats_stage {

struct partition_progress {
  uint64_t seq = 0;     // stream sequence of the last record screened
  int64_t newest = 0;   // the newest epoch screened, YYDDDSSSSSS
  std::unordered_map<uint64_t, int64_t> last_epoch;  // link -> its last epoch screened
};

std::vector<unsigned char> save_partition(const vantry::vantry_state& filter, const partition_progress& p);

// Load both, or neither: false with why (a checkpoint of another build or
// format, a damaged one, or one made with another interval or confirmation
// rule than this worker's), filter and p as they were.
bool load_partition(vantry::vantry_state& filter, partition_progress& p, const std::vector<unsigned char>& bytes,
                    std::string& why);

}  // namespace nats_stage
