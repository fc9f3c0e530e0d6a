/*
 * Reads what the child's log gained, cuts it into lines and passes each to the sink with its
 * station. follow_log does the reading and hands whole lines to route, which sends a line on at
 * once or holds a pending one in waiting until a verdict settles it. note_record has to be fed the
 * records for station_of to name a pending line's station directly. flush_waiting empties what is
 * left at the end.
 */
#include "events.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nats_stage {

namespace {

std::string trimmed(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The verdict's window still holds the pending epoch's geometry-free phase
// (an outlier stays in the history), one slot down: xi - dxion.
bool settles(const report::log_line& pending, const report::log_line& verdict) {
  if (pending.prn != verdict.prn || !report::verdict_follows(pending, verdict)) return false;
  double slot2 = verdict.xi - verdict.dxion;
  return std::fabs(slot2 - pending.xi) <= 1e-6 * std::fmax(1.0, std::fabs(pending.xi));
}

// the pending epoch's record among the recent ones
std::string recent_station(const log_follower& f, const report::log_line& l) {
  double day = 86400;
  // Second of the day, to compare with isod of the recent records: a tobs of 259230 lies in day 3
  // and gives 30.
  long sod = long(l.tobs - day * std::floor(l.tobs / day));
  return station_of(f.recent, l.prn, sod, l.xi);
}

void route(log_follower& f, const std::string& text, const event_sink& out) {
  report::log_line l;
  std::string line = text.substr(0, text.size() - 1);  // without the line end
  if (!report::parse_line(line, l)) return out("", text.data(), text.size());
  switch (l.kind) {
    case report::line_kind::pending:
      if (std::string st = recent_station(f, l); !st.empty()) {
        f.settled.emplace_back(st, l.prn);
        return out(st, text.data(), text.size());
      }
      // A full list sends its oldest line out with no station, so waiting never grows past the
      // cap.
      if (f.waiting.size() == log_follower::waiting_cap) {
        out("", f.waiting.front().text.data(), f.waiting.front().text.size());
        f.waiting.erase(f.waiting.begin());
      }
      f.waiting.push_back({text, l});
      return;
    case report::line_kind::confirmed:
    case report::line_kind::not_confirmed: {
      std::string station = trimmed(l.sta);
      auto own = std::find(f.settled.begin(), f.settled.end(), std::make_pair(station, l.prn));
      if (own != f.settled.end()) {
        f.settled.erase(own);
        return out(station, text.data(), text.size());
      }
      // match is the waiting line whose phase fits, only the satellite's first waiting line older
      // than the verdict. With two fits, or no fit and two older lines, the choice is ambiguous:
      // nothing is released and the verdict goes out alone.
      size_t match = f.waiting.size(), matches = 0, earlier = 0, only = f.waiting.size();
      for (size_t i = 0; i < f.waiting.size(); ++i) {
        const report::log_line& p = f.waiting[i].line;
        if (settles(p, l)) match = matches++ == 0 ? i : match;
        if (p.prn == l.prn && p.tobs < l.tobs) only = earlier++ == 0 ? i : only;
      }
      // a verdict after a break no longer sees the pending epoch in its
      // window; it is still the verdict of the satellite's only pending line
      if (matches == 0 && earlier == 1) match = only, matches = 1;
      if (matches == 1) {
        out(station, f.waiting[match].text.data(), f.waiting[match].text.size());
        f.waiting.erase(f.waiting.begin() + long(match));
      }
      return out(station, text.data(), text.size());
    }
    default:
      return out(trimmed(l.sta), text.data(), text.size());
  }
}

}  // namespace

void follow_log(log_follower& f, const event_sink& out) {
  int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // not written yet
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < f.offset) f.offset = 0, f.partial.clear();  // a new log
  char buf[1 << 16];
  for (;;) {
    // An error ends the loop just as the end of the file does; offset counts only bytes taken, so
    // the next call resumes there.
    ssize_t n = pread(fd, buf, sizeof buf, f.offset);
    if (n <= 0) break;
    f.offset += n;
    f.partial.append(buf, size_t(n));
    size_t from = 0;
    for (size_t nl; (nl = f.partial.find('\n', from)) != std::string::npos; from = nl + 1)
      route(f, f.partial.substr(from, nl + 1 - from), out);
    f.partial.erase(0, from);
  }
  close(fd);
}

void note_record(recent_records& r, const vantry::obs_record& rec) {
  uint32_t sta;
  std::memcpy(&sta, rec.sta, 4);
  // The key has the four station bytes in its upper half and the satellite in its lower; a new key
  // makes an empty link.
  recent_records::link& k = r.links[uint64_t(sta) << 32 | uint32_t(rec.iprn)];
  std::memcpy(k.sta, rec.sta, 4);
  k.prn = rec.iprn;
  // The second remainder keeps negative times within 0 to 86399 too: -30 gives 86370, and 86430
  // gives 30.
  k.isod[k.next] = ((rec.isod % 86400) + 86400) % 86400;  // as the pending line's time of day
  k.xi[k.next] = rec.l1 - rec.l2;  // as the filter forms it
  // next is the slot to overwrite: once 16 epochs are kept, another replaces the oldest.
  k.next = (k.next + 1) % recent_records::depth;
  if (k.n < recent_records::depth) ++k.n;
}

std::string station_of(const recent_records& r, int prn, long sod, double xi) {
  std::string found;
  int matches = 0;
  for (const auto& [key, k] : r.links) {
    if (k.prn != prn) continue;
    for (int i = 0; i < k.n; ++i)
      if (k.isod[i] == sod && k.xi[i] == xi) {
        // A link counts once however many of its epochs fit, so matches counts stations, not
        // records.
        if (matches++ == 0) found = trimmed(std::string(k.sta, 4));
        break;
      }
  }
  return matches == 1 ? found : std::string();
}

void flush_waiting(log_follower& f, const event_sink& out) {
  for (const log_follower::held& h : f.waiting) {
    // Looked up once more: a line with several candidates when it was held may have just one now
    // that older epochs are overwritten.
    std::string st = recent_station(f, h.line);
    out(st, h.text.data(), h.text.size());
  }
  f.waiting.clear();
}

}  // namespace nats_stage
