// The worker's directory, its partition's stream and its consumer on it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker.h"

namespace nats_stage::screening {

// The worker's directory, held by it alone, for the log's copy; an old log is kept aside.
bool prepare_dir(worker& w, std::string& err) {
  if (mkdir(w.o.dir.c_str(), 0777) != 0 && errno != EEXIST) {
    err = "cannot make " + w.o.dir + ": " + std::strerror(errno);
    return false;
  }
  std::string lock = w.o.dir + "/.vantry-nats.lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = w.o.dir + " is in use by another worker (" + std::strerror(errno) + ")";
    return false;
  }
  // fd stays open (and locked) until the worker ends
  w.log_path = w.o.dir + "/vantry.log";
  if (access(w.log_path.c_str(), F_OK) == 0 && rename(w.log_path.c_str(), (w.log_path + ".previous").c_str()) != 0) {
    err = "cannot move the old " + w.log_path + " aside: " + std::strerror(errno);
    return false;
  }
  if (!w.o.trace.empty()) {
    w.trace_fd = open(w.o.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (w.trace_fd < 0) {
      err = "cannot write " + w.o.trace + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The partition's records from the one after the checkpoint on, in the
// order stored, through a consumer of this worker's own: a predecessor's
// consumer goes first, so that one stopped and continued takes no record
// from this one (it would never be screened here), and the records the
// checkpoint holds leave the stream (a predecessor killed after its
// checkpoint but before its acknowledgements left them there).
bool bind_consumer(worker& w, puller& pl, std::string& err) {
  const std::string& stream = w.stream;
  jsErrCode e{};
  natsStatus s = NATS_OK;
  jsConsumerNamesList* old = nullptr;
  if (js_ConsumerNames(&old, w.c.js, stream.c_str(), nullptr, &e) == NATS_OK && old != nullptr) {
    for (int i = 0; i < old->Count; ++i) js_DeleteConsumer(w.c.js, stream.c_str(), old->List[i], nullptr, &e);
    jsConsumerNamesList_Destroy(old);
  }
  if (w.prog.seq > 0) {
    // a work queue's consumer takes every record the stream holds, from the first
    jsOptions po;
    jsOptions_Init(&po);
    po.Stream.Purge.Sequence = w.prog.seq + 1;
    s = js_PurgeStream(w.c.js, stream.c_str(), &po, &e);
    if (s != NATS_OK) {
      err = "the records of " + stream + " that the checkpoint holds cannot be taken out: " + failure_text(s, e);
      return false;
    }
  }
  std::string name = w.consumer = "screen_" + std::to_string(w.ls.revision);
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = name.c_str();
  cc.AckPolicy = js_AckExplicit;  // a work queue takes nothing else
  cc.AckWait = int64_t(w.o.ack_wait * 1e9);
  cc.DeliverPolicy = js_DeliverAll;
  cc.MaxAckPending = 2 * max_held;
  jsConsumerInfo* ci = nullptr;
  s = js_AddConsumer(&ci, w.c.js, stream.c_str(), &cc, nullptr, &e);
  jsConsumerInfo_Destroy(ci);
  if (s != NATS_OK) {
    err = "consumer of " + stream + ": " + failure_text(s, e);
    return false;
  }
  return open_puller(pl, w.c.nc, stream, name, err);
}

// The sequence of the last message the partition's stream holds, 0 when
// the server cannot be asked.  Messages after the last one taken are the
// worker's still to come: not yet delivered, or delivered to a request
// whose answer was lost with a connection (the server delivers those
// again only after the acknowledgement wait).
uint64_t stream_end(worker& w) {
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  if (js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e) != NATS_OK) return 0;
  uint64_t last = si->State.Msgs > 0 ? si->State.LastSeq : w.taken;  // none held: every one taken
  jsStreamInfo_Destroy(si);
  return last;
}

// The partition's stream as it is now: its creation, which a stream made
// anew (by an operator, or after a loss) does not share with the one before
// (its records are numbered from 1 again: the creation keeps the ids of its
// lines apart), and the sequence of the last record it was given.
bool look_at_stream(worker& w, std::string& err) {
  w.stream = partition_stream(w.o.server.n, int(w.o.partition));
  jsErrCode e{};
  jsStreamInfo* si = nullptr;
  natsStatus s = js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e);
  if (s != NATS_OK) {
    err = "stream " + w.stream + ": " + failure_text(s, e);
    return false;
  }
  w.stream_created = si->Created;
  w.stream_last = si->State.LastSeq;
  w.stream_first = si->State.FirstSeq;
  w.id_prefix = "P" + std::to_string(w.o.partition) + "-" + std::to_string(si->Created);
  jsStreamInfo_Destroy(si);
  return true;
}

}  // namespace nats_stage::screening
