// vantry-nats screen: one partition's records through the filter, its
// accepted lines and events back onto JetStream.
#include <unistd.h>

#include "worker.h"

namespace nats_stage {

using namespace screening;

namespace {

// The end of a start that failed: said, the lease and the checkpoints let
// go, the connection closed; the status.
int fail(worker& w, const std::string& err, int code) {
  std::fprintf(stderr, "%s: %s\n", who, err.c_str());
  give_up_lease(w.ls);
  close_checkpoints(w.cs);
  close_connection(w.c, code);
  return code;
}

// The connection, the publisher of the results on it, and the results'
// stream; false with the status to end with.
bool connect_worker(worker& w, std::string& err, int& status) {
  w.out->who = who;
  w.out->id = run_id(("screen-P" + std::to_string(w.o.partition)).c_str());
  w.out->stop = &stop_signal;
  w.out->give_up_s = w.o.give_up;
  w.out->window = 64;  // messages of a partition-epoch's lines or events each
  w.out->cap = worker::results_cap;
  w.lines_subject = screened_group_subject(w.o.server.n, int(w.o.partition));
  w.events_subject = events_group_subject(w.o.server.n, int(w.o.partition));
  jsOptions jso;
  jsOptions_Init(&jso);
  attach_publisher(*w.out, jso);
  if (!open_connection(w.o.server, who, &jso, w.c, err)) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    status = exit_server;
    return false;
  }
  w.out->js = w.c.js;
  w.out->nc = w.c.nc;
  // copies of lines come again from a successor within a checkpoint's
  // interval and a lease's time to live after the first: a window of four
  // times both, two minutes at least
  int64_t window = std::max<int64_t>(120, int64_t(4 * (w.o.checkpoint_s + w.o.lease_ttl + w.o.ack_wait)));
  if (!with_retries(w, err, [&] {
        return ensure_output_stream(w.c.js, w.o.server.n, int64_t(w.o.keep), err, window,
                                    int64_t(w.o.results_max_mb) * 1000000);
      })) {
    status = fail(w, err, exit_server);
    return false;
  }
  return true;
}

// Wait for the partition's stream, which appears with its first station's
// records: 1 when it is there, 0 when the worker ends first (a stop signal,
// or --idle), -1 when the server failed.
int wait_for_stream(worker& w, std::string& err) {
  double since = now_s();
  bool told = false;
  for (;;) {
    bool exists = false;
    if (!with_retries(w, err, [&] {
          exists = partition_stream_exists(w.c.js, w.o.server.n, int(w.o.partition), err);
          return err.empty();
        }))
      return -1;
    if (exists) return 1;
    if (!told && !w.o.quiet)
      std::fprintf(stderr, "%s: waiting for stream %s (no record published to partition %ld yet)\n", who,
                   partition_stream(w.o.server.n, int(w.o.partition)).c_str(), w.o.partition);
    told = true;
    if (stop_signal != 0 || (w.o.idle > 0 && now_s() - since > w.o.idle)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The partition made this worker's: its directory and filter, the
// predecessor's checkpoint, the consumer, the checkpoint writer; 0, or the
// status to end with.
int start_partition(worker& w, puller& pl, std::string& err) {
  if (!prepare_dir(w, err)) return fail(w, err, exit_io);
  if (!start_filter(w, err)) return fail(w, err, exit_usage);
  if (!with_retries(w, err, [&] {
        return (w.cs.kv != nullptr || open_checkpoints(w.c.js, w.o.server.n, int(w.o.partition), w.cs, err)) &&
               claim_checkpoints(w.cs, w.out->id, err);
      }))
    return fail(w, err, exit_server);
  if (!with_retries(w, err, [&] { return look_at_stream(w, err); })) return fail(w, err, exit_server);
  resume(w);
  if (!with_retries(w, err, [&] { return bind_consumer(w, pl, err); })) return fail(w, err, exit_server);
  w.handed_seq = w.ck_seq;
  w.ckw.out = w.out.get();
  w.ckw.cs = &w.cs;
  w.ckw.holder = w.out->id;
  w.ckw.give_up = w.o.give_up;
  w.ckw.stored = w.ck_seq;
  start_checkpointer(w.ckw);
  return 0;
}

// Records as they come, a checkpoint when one is due, the lease kept,
// until a stop, the end of --idle, a record that stops the filter, a
// result the server did not take, or the partition lost; false when the
// filter stopped (err says why).
bool screen_records(worker& w, puller& pl, std::string& err) {
  double last_record = now_s();
  bool filter_ok = true;
  while (stop_signal == 0 && filter_ok && w.output_ok && !w.lost) {
    // records as they come, up to a batch; a checkpoint when one is due
    long taken = 0;
    while (taken < w.o.batch && filter_ok) {
      natsMsg* m = nullptr;
      natsStatus s = next_message(pl, w.o.batch, request_life_ms, taken == 0 ? fetch_wait_ms : 1, &m);
      if (s == NATS_OK) {
        bool kept = false;
        filter_ok = take(w, pl, m, kept, err);
        if (!kept) natsMsg_Destroy(m);
        ++taken;
        continue;
      }
      if (s != NATS_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server is away
      break;
    }
    if (w.lost || !w.output_ok) break;
    double now = now_s();
    if (taken > 0) last_record = now;
    if (!w.waiting.empty() && !release_overdue(w, pl, err)) {
      filter_ok = w.lost || !w.output_ok;
      break;
    }
    if (!collect(w, pl) || (checkpoint_due(w, now) && !checkpoint(w))) break;
    if (!tend(*w.out)) {
      w.output_ok = false;
      break;
    }
    if (!keep_lease(w.ls, status_of(w), err)) {
      std::fprintf(stderr, "%s: %s; stopping\n", who, err.c_str());
      w.lost = true;
      break;
    }
    if (w.o.idle > 0 && now - last_record > w.o.idle && w.waiting.empty()) {
      // idle only with nothing to come: messages the stream holds after the
      // last one taken that never came were lost on their way (or the
      // subscription is broken); they are taken from the stream by number
      uint64_t end = stream_end(w);
      if (end != 0 && end <= w.taken) break;
      if (end > w.taken) {
        std::fprintf(stderr,
                     "%s: partition %ld's stream holds records up to %llu, and none after %llu came for "
                     "%g s: they are taken from the stream by number, and the subscription is made again\n",
                     who, w.o.partition, (unsigned long long)end, (unsigned long long)w.taken, w.o.idle);
        if (fill_gap(w, pl, end + 1, err) < 0) {
          filter_ok = false;
          break;
        }
        close_puller(pl);
        if (!open_puller(pl, w.c.nc, w.stream, w.consumer, err))
          std::fprintf(stderr, "%s: %s; trying again\n", who, err.c_str());
      }
      last_record = now;  // the server away (or a gap it could not fill): another wait
    }
  }

  return filter_ok;
}

// The end: a last checkpoint, the results drained, the log's copy closed,
// what was done said; the status.
int finish(worker& w, puller& pl, bool filter_ok, const std::string& err) {
  int status = 0;
  // the end: a last checkpoint, unless the partition is another worker's
  // now or the server took no result (the records held are then delivered
  // again to a successor)
  if (!w.lost && w.output_ok && filter_ok && settle_checkpoint(w, pl) && checkpoint(w)) settle_checkpoint(w, pl);
  if (w.lost || !w.output_ok) {
    // the writer may wait for lines that will never be stored
    std::lock_guard<std::mutex> lock(w.out->m);
    w.out->gave_up = true;
  }
  stop_checkpointer(w.ckw);
  for (auto& [m, seq] : w.held) natsMsg_Destroy(m);
  w.held.clear();
  for (waiting_message& q : w.waiting) natsMsg_Destroy(q.m);  // delivered again to a successor
  w.waiting.clear();
  close_puller(pl);
  if (w.lost) {
    status = exit_server;
  } else if (!drain(*w.out) || !w.output_ok) {
    std::fprintf(stderr, "%s: stopped with results the server has not acknowledged\n", who);
    status = exit_server;
  } else if (w.prog.seq != w.ck_seq) {
    std::fprintf(stderr, "%s: stopped with records no checkpoint holds (a successor screens them again)\n", who);
    status = exit_server;
  }
  if (!filter_ok && !w.lost) {
    std::fprintf(stderr, "%s: %s\n", who, err.c_str());
    if (status == 0) status = exit_input;
  }
  bool log_whole = write_out_log(w);
  if (w.log_fd >= 0 && ::close(w.log_fd) != 0) log_whole = false;
  if (!log_whole) {
    std::fprintf(stderr, "%s: the copy of the event log in %s is incomplete (every event was published)\n", who,
                 w.log_path.c_str());
    if (status == 0) status = exit_io;
  }
  if (!w.o.quiet)
    std::fprintf(stderr,
                 "%s: partition %ld: %ld records screened, %ld delivered again (or older) and dropped, %ld "
                 "malformed; %ld lines and %ld events published; %ld checkpoints (the last %zu bytes, %.1f ms "
                 "each)\n",
                 who, w.o.partition, w.n.handed, w.n.dropped, w.n.malformed, w.n.lines, w.n.events, w.ckw.count,
                 w.ckw.last_bytes, w.ckw.count > 0 ? 1000 * w.ckw.spent / double(w.ckw.count) : 0.0);
  if (w.n.late > 0)
    std::fprintf(stderr, "%s: partition %ld: %ld records came after a later one of their link and were left out\n", who,
                 w.o.partition, w.n.late);
  if (w.n.waited > 0 && !w.o.quiet)
    std::fprintf(stderr,
                 "%s: partition %ld: %ld messages came before an earlier one of their series and waited "
                 "for it; %ld never came\n",
                 who, w.o.partition, w.n.waited, w.n.missing);
  if (w.n.gap_filled > 0 && !w.o.quiet)
    std::fprintf(stderr, "%s: partition %ld: %ld messages whose delivery was lost taken from the stream by number\n",
                 who, w.o.partition, w.n.gap_filled);
  return status;
}

}  // namespace

int run_screen(int argc, char** argv) {
  auto w = std::make_unique<worker>();
  int status = 0;
  if (!parse_options(argc, argv, w->o, status)) return status;
  catch_stop_signals();
  std::string err;
  if (!connect_worker(*w, err, status)) return status;
  int stream = wait_for_stream(*w, err);
  if (stream < 0) return fail(*w, err, exit_server);
  int took = 0;
  if (stream > 0 && !with_retries(*w, err, [&] {
        took = take_lease(w->c.js, w->o.server.n, int(w->o.partition), w->o.lease_ttl, w->out->id, who, w->ls, err);
        return took >= 0;
      }))
    return fail(*w, err, exit_server);
  if (took == 0) {  // nothing to screen yet, or the partition is another worker's
    close_connection(w->c);
    end_by_signal();
    return 0;
  }
  puller pl;
  if (int failed = start_partition(*w, pl, err)) return failed;
  bool filter_ok = screen_records(*w, pl, err);
  status = finish(*w, pl, filter_ok, err);
  give_up_lease(w->ls);  // only when still this worker's
  close_checkpoints(w->cs);
  close_connection(w->c, status);
  if (status == 0) end_by_signal();
  return status;
}

}  // namespace nats_stage
