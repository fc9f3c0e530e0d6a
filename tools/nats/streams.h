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
#include <memory>
#include <set>
#include <string>

#include "partitions.h"

namespace nats_stage {

// Where each station goes, kept in the bucket NAME_STATIONS: a key
// s.<station token> whose value is the station's partition, made once by
// whichever publisher comes first (a create fails when the key exists: the
// loser reads the winner's choice), and a count n.P<N> per partition,
// raised by compare-and-set on its revision before a station is given to
// it, so that several publishers at once never place more than one vantry
// holds.  The records of a station go to PREFIX.obs.P<N>.STATION, and a
// partition's stream takes PREFIX.obs.P<N>.> whatever stations it holds:
// placing a station never changes a stream.  (Streams of an earlier build
// listed their stations as subjects; those stations are taken into the
// bucket, and the streams given the partition's subject, when found.)
struct placement {
  std::map<std::string, int> partition_of;  // station -> partition
  std::map<int, int> count;                 // partition -> stations
  std::shared_ptr<kvStore> kv;              // the bucket, once opened
  std::set<int> streams_ready;              // partitions whose stream this run has seen
  // partitions this run found full: passed over without asking the server
  // (a count falls back only when a publisher that lost a race for a
  // station gives its place back, so a station is refused only once the
  // server has been asked again)
  std::set<int> full;
  int partitions = 0;  // the network's partition count, 0 not kept yet
};

// The network's partition count: the one kept since its first use, or
// wanted when none is kept yet (then kept from now on); -1 failed (err).
int settle_partitions(placement& pl, int wanted, std::string& err);

// Read where every station is; false with the reason.
bool load_placement(jsCtx* js, const names& n, placement& pl, std::string& err);

// A server that came back on an empty store (its streams and buckets
// lost): the stations' bucket made again with the placements this run
// knows and their counts, and every partition's stream made again; false
// with the reason.
bool restore_placement(jsCtx* js, const names& n, placement& pl, std::string& err);
// The partition a station was placed in, 0 none yet, -1 failed (err).
int station_partition(jsCtx* js, const names& n, placement& pl, const std::string& station, std::string& err);

// Move a placed station to another partition (an operator's choice): a
// place in the new partition first, then the station's key by
// compare-and-set.  Its place in the old one stays taken: that worker's
// filter still holds the station, and no worker may hold more than
// stations_per_partition.  1 moved, 0 the partition is full, 2 the station
// is not placed (or already there: err says which), -1 failed (err).
int move_station(jsCtx* js, const names& n, placement& pl, const std::string& station, int to, std::string& err);

// The partition's stream ready for this run's records: made, or given the
// partition's subject under this run's prefix, once a run (a station placed
// before may find its stream deleted since, or made for another prefix).
bool partition_stream_ready(jsCtx* js, const names& n, placement& pl, int partition, std::string& err);

// Give a station to a partition (making the partition's stream when it is
// the first): 1 done (pl.partition_of then tells where it went: another
// publisher may have placed it first, elsewhere), 0 when the partition
// holds stations_per_partition stations already, -1 failed (err).
int add_station(jsCtx* js, const names& n, int partition, const std::string& station, placement& pl, std::string& err);
// Make the results stream if it is missing; keep_s: seconds it keeps lines,
// window_s: seconds within which the server drops a message whose id it
// holds already (a stream with a shorter window has it widened).
// max_bytes: its size at most (the oldest lines go first), 0 no bound.
bool ensure_output_stream(jsCtx* js, const names& n, int64_t keep_s, std::string& err, int64_t window_s = 120,
                          int64_t max_bytes = 0);

// Whether the partition's stream exists (false with err empty: not yet).
bool partition_stream_exists(jsCtx* js, const names& n, int partition, std::string& err);

}  // namespace nats_stage
