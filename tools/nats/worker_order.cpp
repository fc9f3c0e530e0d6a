// The worker takes each series of messages (a publisher's of the partition)
// in the order its publisher numbered them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker.h"

namespace nats_stage::screening {

// The message's records (a partition's epoch, as publish sends them) into
// w.batch, each checked before any is screened; false when one is not a
// record (the message is then dropped whole, said).
static bool read_message(worker& w, puller& pl, natsMsg* m) {
  const char* data = natsMsg_GetData(m);
  size_t len = size_t(natsMsg_GetDataLength(m));
  w.batch.clear();
  for (size_t at = 0; at < len;) {
    const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', len - at));
    size_t end = nl ? size_t(nl - data) + 1 : len;
    w.batch.push_back({});
    if (!parse_record(data + at, end - at, w.batch.back().r)) {
      std::fprintf(stderr, "%s: a message on %s holds no record at byte %zu; dropped whole: %.*s\n", who,
                   natsMsg_GetSubject(m), at, int(std::min<size_t>(end - at, 200)), data + at);
      terminate(pl, m);
      ++w.n.malformed;
      return false;
    }
    w.batch.back().text = data + at;
    w.batch.back().len = end - at;
    at = end;
  }
  return true;
}

// The message's place in its series, if publish gave it one, and the
// series' key in the order table: the publisher's series of the partition
// (series_header), or, from an earlier build (count_header), the station
// of its records.
static bool count_of(natsMsg* m, const std::vector<message_record>& batch, count_mark& c, uint64_t& series) {
  const char* v = nullptr;
  bool of_partition = natsMsgHeader_Get(m, series_header, &v) == NATS_OK && v != nullptr;
  if (!of_partition && (natsMsgHeader_Get(m, count_header, &v) != NATS_OK || v == nullptr)) return false;
  const char* space = std::strrchr(v, ' ');
  if (space == nullptr || space == v || batch.empty()) return false;
  char* end = nullptr;
  c.n = std::strtoull(space + 1, &end, 10);
  if (c.n == 0 || end == space + 1 || *end != '\0') return false;
  c.run = fnv1a_64(std::string_view(v, size_t(space - v))) | 1;
  uint32_t station;
  std::memcpy(&station, batch.front().r.sta, 4);
  series = of_partition ? c.run | order_series : station;
  return true;
}

// The series of a key, as a message begins: a station's (of an earlier
// build's publisher), or a publisher's.
static std::string series_lead(uint64_t series) {
  if (series & order_series) return "";
  char four[4];
  std::memcpy(four, &series, 4);
  return "station " + std::string(four, 4) + ": ";
}

// Where the stream sequence a successor goes on after stands: the last
// message taken, or before the first one still waiting.
static void settle_resume_point(worker& w) {
  uint64_t at = w.taken;
  for (const waiting_message& q : w.waiting) at = std::min(at, q.seq - 1);
  w.prog.seq = at;
}

// Screen the records read into w.batch, of the message of stream sequence
// seq; the message is kept, held until a checkpoint holds them.
static bool screen_message(worker& w, natsMsg* m, uint64_t seq, std::string& err) {
  if (w.held.empty()) w.held_since = now_s();
  w.held.emplace_back(m, seq != 0 ? seq : w.taken);
  w.lines_batches = 0;
  w.event_batches = 0;
  // the results out when the message is done, or stops the filter
  struct results_out {
    worker& w;
    uint64_t seq;
    ~results_out() { publish_results(w, seq); }
  } done{w, seq};
  for (const message_record& one : w.batch) {
    const vantry::obs_record& r = one.r;
    // A record earlier than the last one screened for its link would take
    // the link back in time: it cannot be screened in order, and that is
    // said, never passed over silently.
    int64_t epoch = epoch_key(r);
    auto [it, fresh] = w.prog.last_epoch.try_emplace(link_key(r), epoch);
    if (!fresh && epoch <= it->second) {
      // the same epoch again is a repeat, dropped as vantry drops it
      ++w.n.dropped;
      if (epoch < it->second && ++w.n.late <= 10)
        std::fprintf(stderr,
                     "%s: a record of %.4s satellite %d at %02d-%03d %05d came after a later one of its "
                     "link and cannot be screened in order: left out%s\n",
                     who, r.sta, r.iprn, r.iyy, r.idoy, r.isod, w.n.late == 10 ? " (no more such messages)" : "");
      continue;
    }
    // the trace before the lines: a worker killed in between leaves no line
    // published whose record the trace lacks
    if (w.trace_fd >= 0 && !vantry::write_fully(w.trace_fd, one.text, one.len)) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", who, w.o.trace.c_str(), std::strerror(errno));
      close(w.trace_fd);
      w.trace_fd = -1;
    }
    if (!screen_one(w, r, seq, err)) return false;
    it->second = epoch;
    w.prog.newest = std::max(w.prog.newest, epoch);
    ++w.n.handed;
  }
  return true;
}

// Whether a counted message is its series' next, a copy of one already
// screened, or one that came before an earlier one still to come.
enum class in_count { next, copy, early };

static in_count place_in_count(const worker& w, uint64_t series, const count_mark& c) {
  auto it = w.prog.order.find(series);
  if (it == w.prog.order.end()) return c.n == 1 || !w.counts_from_start ? in_count::next : in_count::early;
  if (it->second.run != c.run) return c.n == 1 ? in_count::next : in_count::early;
  if (c.n <= it->second.last) return in_count::copy;
  return c.n == it->second.last + 1 ? in_count::next : in_count::early;
}

// The series' waiting messages that are now next in its count, in turn
// (and copies among them dropped).
static bool release_waiting(worker& w, puller& pl, uint64_t series, std::string& err) {
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < w.waiting.size(); ++i) {
      waiting_message q = w.waiting[i];
      if (q.series != series) continue;
      in_count place = place_in_count(w, series, q.count);
      if (place == in_count::early) continue;
      w.waiting.erase(w.waiting.begin() + long(i));
      moved = true;
      if (!read_message(w, pl, q.m)) {
        natsMsg_Destroy(q.m);
      } else {
        if (place == in_count::next) w.prog.order[series] = station_order{q.count.run, q.count.n};
        if (!screen_message(w, q.m, q.seq, err)) return false;
      }
      break;
    }
  }
  return true;
}

// Messages that waited --order-wait seconds for an earlier one of their
// series: that one is taken as lost (said), and they go on without it.
bool release_overdue(worker& w, puller& pl, std::string& err) {
  double now = now_s();
  for (size_t i = 0; i < w.waiting.size(); ++i) {
    if (now - w.waiting[i].since < w.o.order_wait) continue;
    if (!fence(w)) return false;
    // the lowest number in the series of the one that waited longest
    waiting_message first = w.waiting[i];
    for (const waiting_message& q : w.waiting)
      if (q.series == first.series && q.count.run == first.count.run && q.count.n < first.count.n) first = q;
    auto it = w.prog.order.find(first.series);
    bool same = it != w.prog.order.end() && it->second.run == first.count.run;
    uint64_t from = same ? it->second.last + 1 : 1, lost = first.count.n - from;
    if (++w.n.gaps <= 10)
      std::fprintf(stderr,
                   "%s: %s%llu earlier message%s of %s%s did not come within %g s; "
                   "the later ones are screened without %s (left out if %s)%s\n",
                   who, series_lead(first.series).c_str(), (unsigned long long)lost, lost > 1 ? "s" : "",
                   first.series & order_series ? "a publisher" : "its publisher",
                   same ? "" : " (in a run not seen before)", w.o.order_wait, lost > 1 ? "them" : "it",
                   lost > 1 ? "they come" : "it comes", w.n.gaps == 10 ? " (no more such messages)" : "");
    w.n.missing += long(lost);
    w.prog.order[first.series] = station_order{first.count.run, first.count.n - 1};
    if (!release_waiting(w, pl, first.series, err)) return false;
    i = size_t(-1);  // the list changed: from its start again
  }
  settle_resume_point(w);
  return true;
}

// Screen the records of the message of stream sequence seq (0: not known),
// or let it wait for an earlier one of its series; kept tells whether the
// worker holds the message now.
static bool take_at(worker& w, puller& pl, natsMsg* m, uint64_t seq, bool& kept, std::string& err) {
  if (seq != 0) w.taken = std::max(w.taken, seq);
  if (!read_message(w, pl, m)) {
    settle_resume_point(w);  // passed: no gap behind it
    return true;
  }
  if (!fence(w)) return false;
  kept = true;
  count_mark c;
  uint64_t series = 0;
  bool counted = seq != 0 && count_of(m, w.batch, c, series);
  if (counted) {
    in_count place = place_in_count(w, series, c);
    if (place == in_count::early) {
      ++w.n.waited;
      w.waiting.push_back(waiting_message{m, seq, c, series, now_s()});
      settle_resume_point(w);
      return true;
    }
    // a copy of one screened (read again after a resume), or one that came
    // after the later ones stopped waiting for it: screened as any message,
    // its records no later than their link's last dropped or said
    if (place == in_count::next) w.prog.order[series] = station_order{c.run, c.n};
  }
  bool ok = screen_message(w, m, seq, err) && (!counted || release_waiting(w, pl, series, err));
  settle_resume_point(w);
  return ok;
}

// The records between the last one taken and the message of stream
// sequence seq.  A gap means messages the consumer delivered to a request
// whose answer never came (the connection was lost meanwhile, or the node
// it went through): they come again only after their acknowledgement wait,
// behind later ones, when taking those first would leave them out.  They
// are taken from the stream by their sequence numbers, in order; a number
// the stream no longer holds (removed by its limits) is passed over.  1
// when the gap is closed, 0 when the server cannot answer now (the message
// of seq then waits for its next delivery), -1 when a record stops the
// filter.
int fill_gap(worker& w, puller& pl, uint64_t seq, std::string& err) {
  jsErrCode e{};
  jsStreamInfo* si = nullptr;
  if (js_GetStreamInfo(&si, w.c.js, w.stream.c_str(), nullptr, &e) != NATS_OK) return 0;
  uint64_t from = std::max<uint64_t>(w.taken + 1, si->State.FirstSeq);
  jsStreamInfo_Destroy(si);
  for (uint64_t q = from; q < seq; ++q) {
    natsMsg* m = nullptr;
    e = jsErrCode{};
    natsStatus s = js_GetMsg(&m, w.c.js, w.stream.c_str(), q, nullptr, &e);
    if (s == NATS_NOT_FOUND || e == JSNoMessageFoundErr) continue;
    if (s != NATS_OK) return 0;
    ++w.n.gap_filled;
    // held as a delivery is, though its acknowledgement goes nowhere: its
    // delivery that comes again is acknowledged once a checkpoint holds it
    bool kept = false;
    bool ok = take_at(w, pl, m, q, kept, err);
    if (!kept) natsMsg_Destroy(m);
    if (!ok) return -1;
  }
  // numbers the stream no longer holds are passed
  w.taken = std::max(w.taken, seq - 1);
  settle_resume_point(w);
  return 1;
}

// Take one message: screen its records (or leave them out, or let it wait
// for an earlier one of its series); it is held until a checkpoint holds
// them.  False when a record stops the filter, or the worker must end.
bool take(worker& w, puller& pl, natsMsg* m, bool& kept, std::string& err) {
  kept = false;
  uint64_t seq = stream_sequence(m);
  if (seq != 0 && seq <= w.taken) {
    // taken already (a delivery again): acknowledged now when a stored
    // checkpoint holds it, else with the copy held
    if (seq <= w.ck_seq) acknowledge(pl, m);
    ++w.n.dropped;
    return true;
  }
  if (seq > w.taken + 1) {
    int filled = fill_gap(w, pl, seq, err);
    if (filled < 0) return false;
    if (filled == 0) return true;  // not taken: delivered again after its acknowledgement wait
  }
  return take_at(w, pl, m, seq, kept, err);
}

}  // namespace nats_stage::screening
