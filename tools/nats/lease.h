// One worker per partition.  Two workers taking turns at one partition's
// records would split each station's epochs between two filters and break
// every arc, so a worker holds the partition's lease in a key-value bucket
// (NAME_WORKERS, key P<N>) while it runs, renewing it; a worker that dies
// stops renewing, and the server lets its lease lapse after the bucket's
// time to live, when a successor may take the partition.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <string>

#include "partitions.h"

namespace nats_stage {

struct lease {
  kvStore* kv = nullptr;
  std::string key, holder;
  uint64_t revision = 0;
  double ttl = 10;  // s: from the bucket, which the first worker made
  double renewed_at = 0;
  double since = 0;      // s since 1970: when the worker took the partition
  bool retaken = false;  // made anew after it lapsed while the server was away
};

// What a worker tells of itself in its lease, renewed with it: the newest
// record handed (its epoch as YYDDDSSSSS, 0 for none) and what it published.
struct worker_status {
  int64_t newest = 0;
  long handed = 0, lines = 0, events = 0;
};

// The lease's value: the holder, then the figures, blank-separated.
std::string lease_value(const lease& l, const worker_status& st);
// Read a lease's value back; false when it is not one.
bool read_lease_value(const std::string& v, std::string& holder, double& since, worker_status& st);

// Take the partition's lease, waiting while another worker holds it (a
// message names it once).  1 taken, 0 a stop came while waiting, -1 failed.
int take_lease(jsCtx* js, const names& n, int partition, double ttl, const std::string& holder, const char* who,
               lease& l, std::string& err);

// Renew when a third of the time to live has passed (at once with force);
// false when the lease was lost (another worker holds the partition now).
bool keep_lease(lease& l, const worker_status& st, std::string& err, bool force = false);

// Whether the lease surely still holds: renewed (the time taken as the
// renewal was sent, before the server started its clock) less than 0.8 of
// its time to live ago.  A worker publishes nothing while it does not.
bool lease_valid(const lease& l);

// Give it up at the end, so a successor need not wait.
void give_up_lease(lease& l);

}  // namespace nats_stage
