// Messages into JetStream, at least once and in the order given.  Publishing
// runs ahead of the acknowledgements (a window of them in flight); when one
// fails, every later one is waited for, and from the first not
// acknowledged on they are sent again, one at a time and in order, until
// the server takes them.  Each carries a message id that the server uses to
// drop a copy it already holds, so a record sent twice is stored once.
#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nats_stage {

struct publisher {
  static constexpr size_t subject_cap = 96;  // a prefix of 64, a station token of 12
  static constexpr size_t line_cap = 640;    // a record or a log line
  static constexpr size_t id_cap = 96;       // a message id given by the caller
  // set before attach_publisher: messages in flight at most, and the
  // bytes of one message at most (the ring holds both, made once)
  size_t window = 4096;
  size_t cap = line_cap;
  struct slot {
    enum state_t : uint8_t { idle, in_flight, stored, failed } state = idle;
    uint64_t seq = 0;
    uint16_t subject_len = 0;
    uint32_t data_len = 0;
    uint8_t id_len = 0;     // 0: the run's id and the sequence number
    uint32_t count_of = 0;  // with count > 0: the series it counts in (a partition, say)
    uint64_t count = 0;     // the caller's count of the message, 0 none
    char id[id_cap];
    char subject[subject_cap];
  };

  jsCtx* js = nullptr;
  natsConnection* nc = nullptr;  // asked before each message: none goes out while it reconnects
  std::string id;                // unique per publishing run: message ids are ID.SEQ
  int64_t max_wait = 5000;       // ms for an acknowledgement
  const char* who = "vantry-nats";
  const volatile sig_atomic_t* stop = nullptr;  // gives up waiting for the server when set
  double give_up_s = 0;                         // s a message may go untaken before publishing fails for good; 0 never
  bool gave_up = false;

  std::unique_ptr<slot[]> ring;
  std::unique_ptr<char[]> store;  // cap bytes for each slot
  uint64_t next = 0;              // sequence number of the next message
  uint64_t oldest = 0;            // the first not yet acknowledged
  bool trouble = false;           // a message failed: resend from the oldest
  // After a loss of the connection the server may take messages before its
  // JetStream is ready to store them ("no responders"): the next message
  // goes alone, and running ahead resumes once one is stored, so that no
  // later record is stored before an earlier one that failed.
  bool probing = false;
  uint64_t disconnections = 0;  // the connection's losses seen so far
  // Called, now and then, while the server answers that no stream takes the
  // messages (one that came back on an empty store): the caller makes its
  // streams again.
  std::function<void()> remake_streams;
  std::string last_error;
  long resent = 0, duplicates = 0;
  std::mutex m;
  std::condition_variable cv;
};

// Make the ring, and point the JetStream options at the publisher's
// acknowledgement handler (before the context is made with them).
void attach_publisher(publisher& p, jsOptions& jso);

// Publish one message (copied); false only when a stop was asked for while
// the server could not be reached, or when the server took no message for
// give_up_s.  At most cap bytes.  A caller's message id (at most id_cap bytes) makes copies that
// other runs publish of the same message fall to the server's duplicate
// window too.  A count (> 0) goes with the message in the header
// series_header, as "RUN.POF COUNT": a reader that sees one count missing
// knows a message of that series is still to come (a message lost with a
// connection is sent again after later ones were stored).
bool submit(publisher& p, const char* subject, size_t subject_len, const char* data, size_t len,
            const char* id = nullptr, size_t id_len = 0, uint64_t count = 0, uint32_t count_of = 0);

constexpr const char* series_header = "Vantry-Series";
// The count of earlier builds, one series per station and move ("RUN.MOVES
// COUNT"): messages of theirs may still wait in a stream.
constexpr const char* count_header = "Vantry-Count";

// Wait until every message is acknowledged; false as submit.
bool drain(publisher& p);

// Send again what failed, when no new message would (a worker waiting
// for records); false as submit.
bool tend(publisher& p);

// A unique id for this run of a publisher: host, process and start time.
std::string run_id(const char* role);

}  // namespace nats_stage
