// The worker's lease, its checkpoints and where it goes on from.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker.h"

namespace nats_stage::screening {

// Nothing is screened or published unless the lease surely holds: a worker
// that was stopped past it, or cut off from the server, renews it first,
// and ends when another worker took the partition meanwhile.
bool fence(worker& w) {
  if (lease_valid(w.ls)) return true;
  double since = now_s(), pause = 0.1;
  for (;;) {
    std::string err;
    if (!keep_lease(w.ls, status_of(w), err, true)) {
      std::fprintf(stderr, "%s: %s; stopping without publishing more\n", who, err.c_str());
      return !(w.lost = true);
    }
    if (lease_valid(w.ls)) {
      // (the writer idle first: the head's revision is its own while it
      // writes; it waits for the lines of its records to be stored, and
      // what failed of them is sent again only from here)
      while (w.ls.retaken && checkpoint_in_hand(w.ckw)) {
        if (!tend(*w.out)) return !(w.output_ok = false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (w.ls.retaken && !checkpoints_still_ours(w.cs)) {
        std::fprintf(stderr,
                     "%s: the lease lapsed and another worker has written the partition's checkpoint "
                     "since; stopping without publishing more\n",
                     who);
        return !(w.lost = true);
      }
      w.ls.retaken = false;
      return true;
    }
    if (stop_signal != 0 || now_s() - since > w.o.give_up) {
      std::fprintf(stderr, "%s: the lease could not be renewed for %.0f s; stopping without publishing more\n", who,
                   now_s() - since);
      return !(w.lost = true);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    pause = std::min(pause * 2, 2.0);
  }
}

// A checkpoint of the state as it stands, handed to the writer (see
// checkpointer.h) with the publisher's sequence after the last line of its
// records.  False when the worker must end.
bool checkpoint(worker& w) {
  if (w.prog.seq == w.handed_seq || checkpoint_in_hand(w.ckw)) return true;
  if (!fence(w)) return false;
  uint64_t need;
  {
    std::lock_guard<std::mutex> lock(w.out->m);
    need = w.out->next;
  }
  if (hand_checkpoint(w.ckw, save_partition(*w.filter, w.prog), w.prog.seq, need)) {
    w.handed_seq = w.prog.seq;
    w.ck_at = now_s();
  }
  return true;
}

bool checkpoint_due(const worker& w, double now) {
  return w.prog.seq != w.handed_seq &&
         (now - w.ck_at >= w.o.checkpoint_s || long(w.held.size()) >= w.o.checkpoint_messages ||
          (!w.held.empty() && now - w.held_since >= w.o.ack_wait / 2));
}

// What the writer has stored: the records a stored checkpoint holds are
// acknowledged.  False when the worker must end (another worker wrote the
// head, or the server took no checkpoint).
bool collect(worker& w, puller& pl) {
  uint64_t stored;
  int outcome;
  std::string err;
  {
    std::lock_guard<std::mutex> lock(w.ckw.m);
    stored = w.ckw.stored;
    outcome = w.ckw.outcome;
    err = w.ckw.err;
  }
  if (stored > w.ck_seq) {
    size_t done = 0;
    while (done < w.held.size() && w.held[done].second <= stored) {
      acknowledge(pl, w.held[done].first);
      natsMsg_Destroy(w.held[done].first);
      ++done;
    }
    w.held.erase(w.held.begin(), w.held.begin() + long(done));
    if (!w.held.empty()) w.held_since = now_s();
    w.ck_seq = stored;
  }
  if (outcome == 0) {
    std::fprintf(stderr, "%s: another worker has written the partition's checkpoint; stopping\n", who);
    return !(w.lost = true);
  }
  if (outcome < 0) {
    std::fprintf(stderr, "%s: no checkpoint could be stored (%s); giving up\n", who, err.c_str());
    return w.output_ok = false;
  }
  return true;
}

// Until the checkpoint in hand is stored, sending again meanwhile what
// failed; false as collect.
bool settle_checkpoint(worker& w, puller& pl) {
  while (checkpoint_in_hand(w.ckw)) {
    if (!tend(*w.out)) return w.output_ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return collect(w, pl);
}

// The checkpoint a predecessor left, claimed first so that it can write no
// other; the filter then stands where it stood.  Refused or unreadable: new
// arcs after the last record it names, said.  Of a stream made anew since
// (its creation differs, or the stream was never given the record it
// names): that stream's records from its first, with new arcs, said.
void resume(worker& w) {
  std::vector<unsigned char> bytes;
  std::string why;
  int r = read_checkpoint(w.cs, bytes, why);
  partition_place here{w.o.partition, w.stream_created};
  refusal got = r == 1 ? load_partition(*w.filter, w.prog, bytes, here, why) : refusal::unusable;
  bool anew = r != 0 && (got == refusal::other_stream || w.cs.seq > w.stream_last);
  if (anew) {
    if (got == refusal::none) {  // loaded, but its sequences are of another stream
      vantry::reset_filter(*w.filter);
      why = "the checkpoint names record " + std::to_string(w.cs.seq) + ", the stream was given records up to " +
            std::to_string(w.stream_last);
    }
    w.prog = partition_progress{};
    w.counts_from_start = w.stream_first <= 1;
    std::fprintf(stderr,
                 "%s: the stream of partition %ld was made anew since its checkpoint (%s): its records are "
                 "screened from its first, with new arcs\n",
                 who, w.o.partition, why.c_str());
  } else if (got == refusal::none) {
    w.counts_from_start = w.prog.order_kept;
    if (!w.o.quiet)
      std::fprintf(stderr, "%s: partition %ld goes on from its checkpoint after record %llu (%zu bytes)\n", who,
                   w.o.partition, (unsigned long long)w.prog.seq, bytes.size());
  } else {
    w.prog.seq = w.cs.seq;
    w.counts_from_start = w.prog.seq == 0 && w.stream_first <= 1;
    if (r != 0)
      std::fprintf(stderr, "%s: the checkpoint of partition %ld is refused: %s; new arcs start after record %llu\n",
                   who, w.o.partition, why.c_str(), (unsigned long long)w.prog.seq);
  }
  w.prog.partition = w.o.partition;
  w.prog.stream_created = w.stream_created;
  w.prog.order_kept = true;  // the counts from here on
  w.taken = w.ck_seq = w.prog.seq;
  w.ck_at = now_s();
}

}  // namespace nats_stage::screening
