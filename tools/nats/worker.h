// The worker of vantry-nats screen: its options, its state, and the steps
// its files share (options, results, checkpoints and lease, the stream
// and its consumer, the order of a station's messages).
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checkpointer.h"
#include "checkpoints.h"
#include "commands.h"
#include "common.h"
#include "connect.h"
#include "lease.h"
#include "main/filter.h"
#include "publisher.h"
#include "puller.h"
#include "record_text.h"
#include "resume.h"
#include "streams.h"

namespace nats_stage::screening {

constexpr int64_t fetch_wait_ms = 20;     // the wait for a record between the worker's other duties
constexpr int64_t request_life_ms = 200;  // a pull request lasts this long on the server: records
                                          // that come within it are delivered at once
constexpr const char* who = "vantry-nats screen";
// messages held unacknowledged at most between checkpoints: the consumer lets
// twice as many be pending, so that fetching never stalls before one
constexpr long max_held = 100000;

struct screen_options {
  server_options server;
  long partition = 0;
  std::string interval;  // given to vantry unchanged
  std::string dir;
  double ack_wait = 30, idle = 0, keep = 3600, lease_ttl = 10;
  double checkpoint_s = 5, give_up = 60;
  double order_wait = 60;  // s a station's message waits for an earlier one
  long results_max_mb = 0;
  long batch = 256, checkpoint_messages = 2000;
  std::string trace;
  bool quiet = false;
};

struct counters {
  long handed = 0, dropped = 0, malformed = 0, lines = 0, events = 0;
  long waited = 0;      // messages that came before an earlier one of their series, and waited for it
  long missing = 0;     // messages waited for in vain: the later ones went on without them
  long gaps = 0;        // the times that happened
  long gap_filled = 0;  // messages taken from the stream by number, their delivery lost
  long late = 0;        // older than its link's last: said and left out
};

// Where a message stands in its series (publish numbers its messages of
// each partition; an earlier build numbered each station's): the series,
// by a hash of its name, and the number.
struct count_mark {
  uint64_t run = 0, n = 0;
};

// A message that came before an earlier one of its series: it waits, up to
// --order-wait seconds, for that one to come.
struct waiting_message {
  natsMsg* m = nullptr;
  uint64_t seq = 0;  // in the stream
  count_mark count;
  uint64_t series = 0;  // its key in the order table
  double since = 0;
};

// A record of the message being screened, with its text.
struct message_record {
  vantry::obs_record r;
  const char* text = nullptr;
  size_t len = 0;
};

struct worker {
  screen_options o;
  connection c;
  std::unique_ptr<publisher> out = std::make_unique<publisher>();
  vantry::filter_ptr filter;  // the filter, as one vantry holds it, with the sinks below
  // the record under way: its station's token, its message's stream
  // sequence
  std::string station;
  char station_name[4] = {};  // the four bytes it is of
  uint64_t seq = 0;
  // the records screened since the last checkpoint, acknowledged once a
  // checkpoint holds them
  std::vector<std::pair<natsMsg*, uint64_t>> held;  // with their stream sequences
  std::vector<message_record> batch;                // the records of one message
  double held_since = 0;                            // when the oldest of them came
  partition_progress prog;  // where a successor goes on, each link's last epoch, each station's count
  uint64_t taken = 0;       // the last message taken in the stream's order (screened, waiting or dropped)
  std::vector<waiting_message> waiting;
  // whether each station's count is known from its first message: the
  // worker started at the stream's first record, or from a checkpoint that
  // keeps the counts (otherwise a station's first message seen goes first)
  bool counts_from_start = false;
  std::string stream;  // the partition's stream
  checkpoint_store cs;
  checkpointer ckw;
  uint64_t ck_seq = 0;         // the last record the stored checkpoint holds
  uint64_t handed_seq = 0;     // the last record of the checkpoint handed to the writer
  double ck_at = 0;            // when that one was handed over
  std::string id_prefix;       // of every message id: P<N>-<the stream's creation>
  int64_t stream_created = 0;  // ns since 1970: the partition stream's creation
  std::string consumer;        // this worker's on the stream
  uint64_t stream_last = 0;    // the sequence of the last record the stream was given
  uint64_t stream_first = 0;   // and of the first it holds
  lease ls;
  std::string log_path;  // the copy of the filter's log
  int log_fd = -1;
  std::string log_buf;  // its lines not yet written
  bool log_failed = false;
  // the results of the message being screened, published as one message
  // of lines and one of events when it is done (or a part when one fills):
  // the server's work goes by messages
  static constexpr size_t results_cap = 96 * 1024;
  char lines[results_cap];
  size_t lines_n = 0;
  int lines_count = 0, lines_batches = 0;
  std::string event_lines;  // each after its station's token and a blank
  int event_count = 0, event_batches = 0;
  std::string lines_subject, events_subject;  // the partition's
  int trace_fd = -1;
  counters n;
  bool output_ok = true;
  bool lost = false;  // the partition is no longer this worker's, or its lease could not be kept
};

// --- options (screen_options.cpp)
// The options into o; false with the exit status to end with (0 after --help).
bool parse_options(int argc, char** argv, screen_options& o, int& status);

// --- the filter and its results (worker_results.cpp)
int64_t epoch_key(const vantry::obs_record& r);
uint64_t link_key(const vantry::obs_record& r);
size_t result_id(const worker& w, uint64_t seq, const char* kind, int index, char* id);
void publish_results(worker& w, uint64_t seq);
worker_status status_of(const worker& w);
bool write_out_log(worker& w);
bool start_filter(worker& w, std::string& err);
bool screen_one(worker& w, const vantry::obs_record& r, uint64_t seq, std::string& err);

// --- lease, checkpoints and the resume (worker_state.cpp)
bool fence(worker& w);
bool checkpoint(worker& w);
bool checkpoint_due(const worker& w, double now);
bool collect(worker& w, puller& pl);
bool settle_checkpoint(worker& w, puller& pl);
void resume(worker& w);

// --- the directory, the stream and the consumer (worker_stream.cpp)
bool prepare_dir(worker& w, std::string& err);
bool bind_consumer(worker& w, puller& pl, std::string& err);
uint64_t stream_end(worker& w);
bool look_at_stream(worker& w, std::string& err);

// --- messages in their station's order (worker_order.cpp)
bool take(worker& w, puller& pl, natsMsg* m, bool& kept, std::string& err);
bool release_overdue(worker& w, puller& pl, std::string& err);
int fill_gap(worker& w, puller& pl, uint64_t seq, std::string& err);

// A step of the start that the server may fail while a cluster node is
// away (a timeout, no responders): tried again with a growing pause, for
// --give-up seconds.
template <class Step>
bool with_retries(worker& w, std::string& err, Step step) {
  return keep_trying(
      w.o.give_up, [&] { return err.clear(), step(); },
      [&] { std::fprintf(stderr, "%s: %s; trying again\n", who, err.c_str()); });
}

}  // namespace nats_stage::screening
