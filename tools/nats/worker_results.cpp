// The worker's filter, through its sinks, and the results it publishes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker.h"

namespace nats_stage::screening {

int64_t epoch_key(const vantry::obs_record& r) { return (int64_t(r.iyy) * 1000 + r.idoy) * 1000000 + r.isod; }

uint64_t link_key(const vantry::obs_record& r) {
  uint32_t sta;
  std::memcpy(&sta, r.sta, 4);
  return uint64_t(sta) << 32 | uint32_t(r.iprn);
}

// The id of a result of the message of stream sequence seq at its place
// (kind "L" for a part of its screened lines, "E" for a part of its event
// lines): the same whichever worker screens the record, so that the server
// keeps one copy.
size_t result_id(const worker& w, uint64_t seq, const char* kind, int index, char* id) {
  int n =
      std::snprintf(id, publisher::id_cap, "%s.%llu.%s%d", w.id_prefix.c_str(), (unsigned long long)seq, kind, index);
  return size_t(std::clamp(n, 0, int(publisher::id_cap) - 1));
}

// The results gathered for the message of stream sequence seq: its lines as
// one message, its event lines as another, each with the id of its part
// (the same split whichever worker screens it: the results are the same).
void publish_results(worker& w, uint64_t seq) {
  char id[publisher::id_cap];
  if (w.lines_n > 0) {
    size_t id_len = result_id(w, seq, "L", w.lines_batches++, id);
    if (!submit(*w.out, w.lines_subject.data(), w.lines_subject.size(), w.lines, w.lines_n, id, id_len))
      w.output_ok = false;
    w.n.lines += w.lines_count;
  }
  if (!w.event_lines.empty()) {
    size_t id_len = result_id(w, seq, "E", w.event_batches++, id);
    if (!submit(*w.out, w.events_subject.data(), w.events_subject.size(), w.event_lines.data(), w.event_lines.size(),
                id, id_len))
      w.output_ok = false;
    w.n.events += w.event_count;
  }
  w.lines_n = 0;
  w.lines_count = 0;
  w.event_lines.clear();
  w.event_count = 0;
}

worker_status status_of(const worker& w) { return worker_status{w.prog.newest, w.n.handed, w.n.lines, w.n.events}; }

// The copy of the log in the directory: its lines gathered and written
// out in large pieces; after a failed write the file is left as it is and
// the run goes on (every event is published).
bool write_out_log(worker& w) {
  if (w.log_failed || w.log_buf.empty()) return !w.log_failed;
  if (!vantry::write_fully(w.log_fd, w.log_buf.data(), w.log_buf.size())) {
    w.log_failed = true;
    std::fprintf(stderr, "%s: cannot write the copy of the event log %s: %s\n", who, w.log_path.c_str(),
                 std::strerror(errno));
  }
  w.log_buf.clear();
  return !w.log_failed;
}

// The filter's sinks: its accepted lines gathered into the message's
// results, its events published at once (every one of them the record's own
// station's) and kept in the copy of the log.
static bool line_out(void* ctx, const char* text, size_t) {
  worker& w = *static_cast<worker*>(ctx);
  if (w.lines_n + vantry::out_line_len > worker::results_cap) publish_results(w, w.seq);
  std::memcpy(w.lines + w.lines_n, text, vantry::out_line_len);
  w.lines_n += vantry::out_line_len;
  ++w.lines_count;
  return true;
}

static void event_out(void* ctx, const char* text, size_t n) {
  worker& w = *static_cast<worker*>(ctx);
  n = std::min(n, publisher::line_cap);
  if (w.event_lines.size() + w.station.size() + 1 + n > worker::results_cap) publish_results(w, w.seq);
  w.event_lines.append(w.station).append(1, ' ').append(text, n);
  ++w.event_count;
  w.log_buf.append(text, n);
  if (w.log_buf.size() >= (1 << 16)) write_out_log(w);
}

static void warning_out(void*, const char* text) { std::fprintf(stderr, "vantry: warning: %s\n", text); }

// The filter for the partition, as `vantry S` starts: its output lines
// gathered in memory, its log in a copy in the directory.
bool start_filter(worker& w, std::string& err) {
  vantry::filter_config cfg;
  if (!vantry::interval_of_argument(w.o.interval.c_str(), cfg.interval)) {
    err = "bad --interval '" + w.o.interval + "': its first four characters hold no real number";
    return false;
  }
  // VANTRY_CONFIRM chooses the rule, as it does vantry's
  const char* rule = std::getenv("VANTRY_CONFIRM");
  if (rule && *rule && std::strcmp(rule, "specified") != 0 && std::strcmp(rule, "persistent") != 0) {
    err = std::string("VANTRY_CONFIRM must be specified or persistent, not '") + rule + "'";
    return false;
  }
  bool persistent = rule && std::strcmp(rule, "persistent") == 0;
  cfg.confirm = persistent ? vantry::confirm_rule::persistent : vantry::confirm_rule::specified;
  w.filter = vantry::make_filter(cfg, vantry::filter_sinks{&w, line_out, event_out, warning_out});
  if (!w.filter) {
    err = "not enough memory for the filter's tables";
    return false;
  }
  w.log_fd = ::open(w.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.log_fd < 0) {
    err = "cannot open " + w.log_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Screen one record: its accepted line and its log lines go to the
// publisher at once.  False when the record stops the filter, as it would
// stop vantry.
bool screen_one(worker& w, const vantry::obs_record& r, uint64_t seq, std::string& err) {
  if (w.station.empty() || std::memcmp(w.station_name, r.sta, 4) != 0) {
    std::memcpy(w.station_name, r.sta, 4);
    std::string name(r.sta, 4);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    w.station = station_token(name);
  }
  w.seq = seq;
  vantry::verdict v = vantry::screen_record(*w.filter, r);
  if (v.kind == vantry::verdict_kind::stopped) {
    err = vantry::filter_stop_reason(*w.filter);
    return false;
  }
  return true;
}

}  // namespace nats_stage::screening
