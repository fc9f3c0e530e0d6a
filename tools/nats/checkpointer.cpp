/*
 * A single background thread stores checkpoints one at a time while the worker goes on. A handover
 * fills the job and sets busy under the lock; the thread takes the bytes, releases the lock, waits
 * for the publisher and writes, then records the result, clears busy and wakes whoever waits.
 * Stopping first waits for busy to clear, so a job already handed over is finished or given up
 * before the thread is joined.
 */
#include "checkpointer.h"

#include <algorithm>
#include <chrono>

#include "common.h"

namespace nats_stage {

namespace {

using namespace std::chrono_literals;

// Until the server holds every message before need; false when the
// publisher gave up or the writer is to end.
bool lines_stored(checkpointer& c, uint64_t need) {
  publisher& p = *c.out;
  std::unique_lock<std::mutex> lock(p.m);
  while (p.oldest < need) {
    if (p.gave_up) return false;
    // The wait lasts at most 50 ms, so a change to oldest or gave_up is seen even if no notify
    // comes.
    p.cv.wait_for(lock, 50ms);
  }
  return true;
}

void write_one(checkpointer& c, const std::vector<unsigned char>& bytes, uint64_t seq, uint64_t need) {
  double started = now_s(), pause = 0.1;
  int outcome = 1;
  std::string err;
  if (!lines_stored(c, need)) {
    outcome = -1;
    err = "the lines of the records it would hold were never stored";
  } else {
    for (;;) {
      int r = write_checkpoint(*c.cs, c.holder, seq, bytes, err);
      if (r == 1) break;
      if (r == 0) {
        outcome = 0;
        break;
      }
      // Time counts from before the wait for the lines, so that wait uses up give_up too. After a
      // stop signal the first failure is final.
      if (stop_signal != 0 || now_s() - started > c.give_up) {
        outcome = -1;
        err += ", for " + std::to_string(int(now_s() - started)) + " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
      // Pauses run 0.1, 0.2, 0.4, 0.8, 1.6 and then 2 s.
      pause = std::min(pause * 2, 2.0);
    }
  }
  std::lock_guard<std::mutex> lock(c.m);
  if (outcome == 1) {
    c.stored = seq;
    ++c.count;
    c.spent += now_s() - started;
    c.last_bytes = bytes.size();
  } else {
    c.outcome = outcome;
    c.err = err;
  }
  c.busy = false;
  c.cv.notify_all();
}

void run(checkpointer& c) {
  std::unique_lock<std::mutex> lock(c.m);
  for (;;) {
    c.cv.wait(lock, [&] { return c.quit || c.job; });
    if (!c.job) return;  // quit, nothing in hand
    std::vector<unsigned char> bytes = std::move(c.bytes);
    uint64_t seq = c.seq, need = c.need;
    c.job = false;
    lock.unlock();
    write_one(c, bytes, seq, need);
    lock.lock();
    if (c.quit) return;
  }
}

}  // namespace

void start_checkpointer(checkpointer& c) { c.thread = std::thread(run, std::ref(c)); }

bool hand_checkpoint(checkpointer& c, std::vector<unsigned char>&& bytes, uint64_t seq, uint64_t need) {
  std::lock_guard<std::mutex> lock(c.m);
  // A failed outcome is not reset here, so it refuses later handovers too. On refusal bytes is not
  // moved from.
  if (c.busy || c.outcome != 1) return false;
  c.bytes = std::move(bytes);
  c.seq = seq;
  c.need = need;
  c.busy = c.job = true;
  c.cv.notify_all();
  return true;
}

bool checkpoint_in_hand(checkpointer& c) {
  std::lock_guard<std::mutex> lock(c.m);
  return c.busy;
}

void stop_checkpointer(checkpointer& c) {
  if (!c.thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(c.m);
    c.cv.wait(lock, [&] { return !c.busy; });
    c.quit = true;
    c.cv.notify_all();
  }
  c.thread.join();
}

}  // namespace nats_stage
