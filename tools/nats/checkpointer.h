// Checkpoints written beside the screening, so that a worker never stops
// to wait for one.  The worker hands over the state's bytes with the last
// record they hold and the publisher's sequence after that record's last
// line; the writer waits until the server holds every line up to there (a
// checkpoint never holds a record whose lines could still be lost), writes
// the checkpoint, trying again with a growing pause, and tells the worker
// which record a stored checkpoint now holds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checkpoints.h"
#include "publisher.h"

namespace nats_stage {

struct checkpointer {
  publisher* out = nullptr;
  checkpoint_store* cs = nullptr;
  std::string holder;
  double give_up = 60;  // s a checkpoint is tried again

  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool busy = false, quit = false;
  bool job = false;  // handed over, not yet taken by the writer
  std::vector<unsigned char> bytes;
  uint64_t seq = 0, need = 0;
  // what the writer tells, under the lock
  uint64_t stored = 0;  // the last record a stored checkpoint holds
  int outcome = 1;      // 1 fine, 0 another worker has written the head, -1 the server took none
  std::string err;
  long count = 0;
  double spent = 0;  // s from handing over to stored, summed
  size_t last_bytes = 0;
};

void start_checkpointer(checkpointer& c);
// Hand a checkpoint over; false while the one before is still being written.
bool hand_checkpoint(checkpointer& c, std::vector<unsigned char>&& bytes, uint64_t seq, uint64_t need);
// Whether one is being written.
bool checkpoint_in_hand(checkpointer& c);
// Wait for the one in hand, then end the writer.
void stop_checkpointer(checkpointer& c);

}  // namespace nats_stage
