/*
 * Runs the record filter inside the calling program and writes what it accepts and logs to files
 * or stdout. start_filter comes first and only notes the paths; screen_lines hands over text,
 * reads records back and screens them, while the filter's sinks write the output; finish_filter
 * closes the files. A failed write in a sink is kept in write_failed, which the later calls turn
 * into an error text.
 */
#include "inprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace stage {

namespace {

bool line_to_file(void* ctx, const char* text, size_t n) {
  auto* p = static_cast<inprocess*>(ctx);
  if (!p->accepted) return true;
  if (std::fwrite(text, 1, n, p->accepted) == n) return true;
  p->write_failed = true;
  return false;
}

// Unlike line_to_file it has no result to stop the filter with, so a failed write is only noted
// here and screen_lines reports it after its records.
void event_to_file(void* ctx, const char* text, size_t n) {
  auto* p = static_cast<inprocess*>(ctx);
  if (p->log && std::fwrite(text, 1, n, p->log) != n) p->write_failed = true;
}

void warning_to_stderr(void* ctx, const char* text) {
  std::fprintf(stderr, "%s: warning: %s\n", static_cast<inprocess*>(ctx)->program.c_str(), text);
}

bool open_out(FILE*& f, const std::string& path, std::string& err) {
  if (path.empty()) return true;
  if (path == "-") return f = stdout, true;
  f = std::fopen(path.c_str(), "wb");
  if (!f) err = "cannot write " + path + ": " + std::strerror(errno);
  return f != nullptr;
}

// The files made when the first records come (or at the end of a run that
// had none), so that a run refused before it began leaves them as they were.
bool open_outputs(inprocess& p, std::string& err) {
  if (p.opened) return true;
  // Set before the attempt, so a failed open is not tried again; write_failed carries it on to
  // finish_filter.
  p.opened = true;
  if (open_out(p.accepted, p.accepted_path, err) && open_out(p.log, p.log_path, err)) return true;
  p.write_failed = true;
  return false;
}

}  // namespace

bool start_filter(inprocess& p, const vantry::filter_config& cfg, const std::string& accepted, const std::string& log,
                  std::string& err) {
  p.accepted_path = accepted, p.log_path = log;
  p.filter = vantry::make_filter(cfg, vantry::filter_sinks{&p, line_to_file, event_to_file, warning_to_stderr});
  p.source = vantry::open_records(-1);
  if (!p.filter || !p.source) return err = "not enough memory for the filter's tables", false;
  return true;
}

bool screen_lines(inprocess& p, const char* text, size_t len, size_t n, vantry::verdict* out, std::string& err) {
  if (!open_outputs(p, err)) return false;
  size_t done = 0, at = 0;
  vantry::obs_record rec;
  while (done < n) {
    // hand over whole lines, as many as the reader takes at a time
    size_t end = std::min(len, at + vantry::record_memory_cap);
    // Backs up to just after the last newline, so a line the cap splits goes whole into the next
    // turn: with a cap of 10 and lines of 4 bytes, end moves from 10 to 8.
    if (end < len)
      while (end > at && text[end - 1] != '\n') --end;
    vantry::hand_records(*p.source, text + at, end - at);
    at = end;
    vantry::read_status got;
    while (done < n && (got = vantry::next_record(*p.source, rec)) == vantry::read_status::record) {
      vantry::verdict v = vantry::screen_record(*p.filter, rec);
      if (out) out[done] = v;
      if (v.kind == vantry::verdict_kind::stopped) {
        err = p.write_failed || vantry::stopped_by_output(*p.filter)
                  ? "cannot write " + p.accepted_path + ": " + std::strerror(errno)
                  : vantry::filter_stop_reason(*p.filter);
        return false;
      }
      ++done;
    }
    // An end status means only that this piece is used up, and the next turn hands over more;
    // other results are errors.
    if (done < n && got != vantry::read_status::end)
      return err = std::string("a record line the filter cannot read: ") + vantry::record_error(*p.source), false;
    if (done < n && at >= len) return err = "fewer record lines than records", false;
  }
  if (p.write_failed) return err = "cannot write " + (p.log ? p.log_path : p.accepted_path), false;
  return true;
}

bool flush_filter(inprocess& p, std::string& err) {
  for (auto [f, path] : {std::pair<FILE*&, std::string&>{p.accepted, p.accepted_path}, {p.log, p.log_path}})
    if (f && std::fflush(f) != 0) return err = "cannot write " + path + ": " + std::strerror(errno), false;
  return true;
}

bool finish_filter(inprocess& p, std::string& err, bool make) {
  if (make && !open_outputs(p, err)) return false;
  bool ok = !p.write_failed;
  // The pairs hold references, so the null set below clears p's own pointer and a second call
  // cannot close a file twice.
  for (auto [f, path] : {std::pair<FILE*&, std::string&>{p.accepted, p.accepted_path}, {p.log, p.log_path}}) {
    if (!f) continue;
    // stdout stays open for the rest of the program, but is flushed so that a write error shows
    // here.
    int closed = f == stdout ? std::fflush(f) : std::fclose(f);
    if (closed != 0 && ok) err = "cannot write " + path + ": " + std::strerror(errno), ok = false;
    f = nullptr;
  }
  if (!ok && err.empty()) err = "cannot write " + (p.log_path.empty() ? p.accepted_path : p.log_path);
  return ok;
}

}  // namespace stage
