// A source's stream relayed screened: every frame goes on in the order it
// came, as it came, except the observation messages of the screened
// systems, which wait for their epoch's verdicts and leave edited: the
// signals of a record that must not reach a rover taken out or sent as
// invalid, and the lock-time indicator of a phase that may have slipped
// set back to 0, counting up again from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "in_flight.h"
#include "inprocess.h"
#include "rinex_out.h"
#include "stream.h"

namespace rtcm {

// Where the relayed frames go (the servers, the pushed casters, a file).
struct relay_sink {
  void* ctx = nullptr;
  void (*frame)(void* ctx, int source, const uint8_t* p, size_t n) = nullptr;
};

struct relay_state;

// The records of every source go to one filter; the verdicts of the lines
// delivered go to the relay of the source whose epoch is being written
// (none when nothing is relayed).
struct screen_route {
  stage::inprocess* filter = nullptr;
  relay_state* to = nullptr;
  std::vector<vantry::verdict> verdicts;  // of one delivery
};

// A record writer's delivery to the filter, its lines and events written
// out at once as vantry's are, the verdicts to the relay.
bool deliver_to_relay(void* route, const char* p, size_t n, std::string& error);

// What the relay did, for the summary.
struct relay_counts {
  long frames_in = 0, frames_out = 0, edited = 0;
  long dropped = 0;  // observation messages in no epoch (late, wrongly dated)
  long withheld = 0, phases_invalid = 0, codes_invalid = 0, lock_resets = 0;  // records
  long cells_removed = 0;                                                     // cells taken out of the messages sent
  long unsettled = 0;  // frames given up waiting (the queue was full)
  // the delay each epoch's last message waited for its verdicts, in bins of
  // 10 us up to 0.1 s (the last bin: longer)
  static constexpr int delay_bins = 10001;
  static constexpr double delay_bin = 1e-5;  // s
  long delay[delay_bins] = {};
  long epochs = 0;
  double delay_max = 0;  // s
};

// The delay below which a share q (0 to 1) of the epochs left, in s.
double delay_quantile(const relay_counts& c, double q);

struct relay_state {
  int source = 0;  // its index, for the sink
  relay_sink sink;
  screen_route* route = nullptr;
  const stream_state* st = nullptr;
  double interval = 1;  // s: the filter's

  // frames waiting to leave, in the order they came
  enum class fate : uint8_t { unknown, pass, waits, joined, ready, drop };
  struct item {
    size_t at, len;  // bytes in the pool: the frame as it came, or edited
    long serial;
    fate f;
    int64_t t;       // GPS ms: its epoch
    double arrived;  // monotonic s
  };
  // a few tens of epochs of the richest streams (10 KB an epoch): more
  // waiting means epochs that never settle, and the oldest is given up
  static constexpr size_t max_items = 1024, pool_bytes = 1 << 18;
  std::vector<item> items;  // a queue from head on
  size_t head = 0;
  std::vector<uint8_t> pool;  // sized once
  size_t pool_used = 0;
  long next_serial = 0;

  // the verdicts of the records delivered to the filter, in order
  std::vector<vantry::verdict> verdicts;
  size_t verdicts_used = 0;

  // per chosen system and satellite: the decision of its latest screened
  // epoch, its state in flight, and the lock time restarted by a slip
  struct decision {
    int64_t t = INT64_MIN;
    uint8_t flight = 0;
    char codes[4][3] = {};
  };
  struct restart {
    char code[2][3] = {};
    int64_t since[2] = {INT64_MIN, INT64_MIN};  // GPS ms
  };
  decision decided[4][max_sat + 1];
  stage::judging::flight_link links[4][max_sat + 1];
  restart restarts[4][max_sat + 1];

  relay_counts counts;

  // --rinex: the station's screened RINEX, written from the same epochs
  rinex_out* rinex = nullptr;
  rinex_epoch building;
  // the observations of systems not screened, gathered as they come for
  // the epoch of their time (they do not wait for it, in the stream)
  rinex_epoch others;
  std::unique_ptr<obs_message> scratch = std::make_unique<obs_message>();
};

// Set up a source's relay and its stream's hooks; the stream then writes
// each epoch out whole, for its verdicts to come at once.
void start_relay(relay_state& r, stream_state& st, int source, const relay_sink& sink, screen_route& route,
                 double interval);

// A frame that came (msg and len as the framer gives them: the frame is
// the 3 bytes before msg, the message and its 3 check bytes); the message's
// serial for take_message.
long relay_take(relay_state& r, const uint8_t* msg, size_t len, double now);

// take_message is done with the frame: one it did not claim goes on as it came.
void relay_after(relay_state& r, long serial, double now);

}  // namespace rtcm
