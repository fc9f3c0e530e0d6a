// A partition's filter state on the server, so that a worker's successor
// goes on exactly where it stopped.  The bucket NAME_CHECKPOINTS holds, per
// partition, a head P<N> and the state's bytes in chunks P<N>.g<R>.<I> (a
// message of the server holds at most a megabyte; a full partition's state
// is several).  The head names the chunks, the stream sequence of the last
// record the state holds, and the worker that wrote it; it is written last,
// so a worker killed while writing leaves the previous checkpoint whole.
//
// Every write of the head names the revision the writer last saw: a worker
// that took the partition over first writes the head again (a claim), and
// from then on a write of its predecessor, stopped and continued, fails.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <string>
#include <vector>

#include "partitions.h"

namespace nats_stage {

struct checkpoint_store {
  jsCtx* js = nullptr;
  kvStore* kv = nullptr;
  std::string bucket, key;  // NAME_CHECKPOINTS, P<N>
  uint64_t revision = 0;    // of the head, as this worker last read or wrote it; 0 none
  std::string gen;          // the chunks the head names ("-" none)
  uint64_t seq = 0;         // the stream sequence the head names
  static constexpr size_t chunk_bytes = 256 * 1024;
};

bool open_checkpoints(jsCtx* js, const names& n, int partition, checkpoint_store& cs, std::string& err);
void close_checkpoints(checkpoint_store& cs);

// Read the newest checkpoint: 1 read into bytes (cs.seq its last record),
// 0 none stored, -1 the head or a chunk unreadable or damaged (why; cs.seq
// is still what the head names when it could be read).
int read_checkpoint(checkpoint_store& cs, std::vector<unsigned char>& bytes, std::string& why);

// Make the head this worker's (see above), and clear chunks that no head
// names (a writer killed between its chunks and its head leaves them).
bool claim_checkpoints(checkpoint_store& cs, const std::string& holder, std::string& err);

// Write a checkpoint holding the records up to stream sequence seq: 1
// stored, 0 another worker wrote the head since this one last did (the
// partition is no longer this worker's), -1 failed (err).
int write_checkpoint(checkpoint_store& cs, const std::string& holder, uint64_t seq,
                     const std::vector<unsigned char>& bytes, std::string& err);

// Whether the head is still as this worker last wrote or claimed it: false
// when another worker wrote it since, or when it cannot be read.
bool checkpoints_still_ours(checkpoint_store& cs);

}  // namespace nats_stage
