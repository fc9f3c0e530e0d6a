// The child's event log followed as it grows, each line given the station
// it belongs to.  A pending line names no station: it is held until its
// verdict (the link's next jump line, which names the station) appears, and
// goes out just before it, unless the record it was written for is still
// among the recent ones: the verdict whose window holds the pending epoch
// and its geometry-free phase, or, after a break, the verdict of a
// satellite with one pending line only.  A pending line that no verdict
// settles goes out, at the end, as a line of no station.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/record.h"
#include "logfile.h"

namespace nats_stage {

// The last records handed to the child, per link: a pending line's epoch
// and geometry-free phase (xi = l1 - l2, printed to the last bit) find its
// record, hence its station, while the record is among them.
struct recent_records {
  static constexpr int depth = 16;  // epochs kept per link
  struct link {
    char sta[4];
    int32_t prn = 0;
    int32_t isod[depth] = {};
    double xi[depth] = {};
    int n = 0, next = 0;
  };
  std::unordered_map<uint64_t, link> links;
};

void note_record(recent_records& r, const vantry::obs_record& rec);

// The station of the one recent record of satellite prn at second of day
// sod with geometry-free phase xi; "" when none or several.
std::string station_of(const recent_records& r, int prn, long sod, double xi);

struct log_follower {
  std::string path;
  off_t offset = 0;     // bytes of the file already read
  std::string partial;  // a line not yet ended
  struct held {
    std::string text;
    report::log_line line;
  };
  std::vector<held> waiting;  // pending lines whose verdict has not come
  recent_records recent;
  // links whose pending line went out with its station from a recent
  // record: their next verdict is that line's, not a waiting one's
  std::vector<std::pair<std::string, int>> settled;
  static constexpr size_t waiting_cap = 10000;
};

// station "" for a line that names none (the unsettled ones)
using event_sink = std::function<void(const std::string& station, const char* text, size_t n)>;

// Read the lines the log gained since the last call.
void follow_log(log_follower& f, const event_sink& out);

// At the end: every pending line still waiting goes out with no station.
void flush_waiting(log_follower& f, const event_sink& out);

}  // namespace nats_stage
