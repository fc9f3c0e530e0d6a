// The streams that hold a network's records and results.  Each partition
// has a stream of its own, NAME_P<N>, whose subjects are the record
// subjects of its stations: one stream per partition is what lets a
// worker's consumer take the whole partition, in order per station.  The
// records are kept until the partition's worker has taken them (work-queue
// retention) in files.  NAME_OUT keeps the screened lines and events for a
// while, for subscribers that start late.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <map>
#include <string>

#include "partitions.h"

namespace nats_stage {

// The stations the partition streams hold now, and how many each holds.
struct placement {
  std::map<std::string, int> partition_of;  // station -> partition
  std::map<int, int> count;                 // partition -> stations
};

// Read the stations of every partition stream; false with the reason.
bool load_placement(jsCtx* js, const names& n, placement& pl, std::string& err);

// Give a station to a partition's stream (making the stream when it is the
// first): 1 done, 0 when the partition already holds stations_per_partition
// stations, -1 failed (err).  Another publisher may have placed the station
// meanwhile; the placement is then reloaded and that partition kept.
int add_station(jsCtx* js, const names& n, int partition, const std::string& station, placement& pl,
                std::string& err);

// Make the results stream if it is missing; keep_s: seconds it keeps lines,
// window_s: seconds within which the server drops a message whose id it
// holds already (a stream with a shorter window has it widened).
// max_bytes: its size at most (the oldest lines go first), 0 no bound.
bool ensure_output_stream(jsCtx* js, const names& n, int64_t keep_s, std::string& err, int64_t window_s = 120,
                          int64_t max_bytes = 0);

// Whether the partition's stream exists (false with err empty: not yet).
bool partition_stream_exists(jsCtx* js, const names& n, int partition, std::string& err);

}  // namespace nats_stage
