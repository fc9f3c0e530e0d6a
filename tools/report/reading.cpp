/*
 * Turns descriptors into lines, and lines or whole descriptors into records, and feeds both to the
 * run. A complete run goes through read_whole, which opens its own sources, lets the log's times
 * pull the input forward record by record, and settles the run for good at the end. Input that is
 * still growing goes through read_new_records instead, where read_lines gathers text that is
 * handed to the record reader in chunks. A source must be opened before it is read, and
 * started_over compares against the offset and first bytes that earlier reads left in it.
 */
#include "reading.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace report {

line_source::~line_source() {
  // Standard input is not owned and stays open. In a record_source, rd is declared after lines, so
  // the reader is released before this closes its descriptor.
  if (own && fd >= 0) ::close(fd);
}

bool open_lines(line_source& s, const std::string& path, std::string& err) {
  s.path = path;
  s.fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) return err = "cannot open " + path + ": " + std::strerror(errno), false;
  s.own = path != "-";
  struct stat st;
  // Judged by the descriptor, not the name: "-" redirected from a regular file counts as a file.
  s.is_pipe = ::fstat(s.fd, &st) == 0 && !S_ISREG(st.st_mode);
  return true;
}

bool started_over(const line_source& s) {
  if (s.is_pipe || s.fd < 0) return false;
  struct stat now, named;
  if (::fstat(s.fd, &now) != 0) return false;
  off_t at = ::lseek(s.fd, 0, SEEK_CUR);
  if (at >= 0 && now.st_size < at) return true;  // cut back: written again from its start
  // Inode numbers are unique only within a device, so both are compared. A name that cannot be
  // looked up just now is not taken as a restart.
  if (::stat(s.path.c_str(), &named) == 0 && (named.st_ino != now.st_ino || named.st_dev != now.st_dev)) return true;
  // written again and grown past where it was read: its first bytes tell
  std::string first(s.head.size(), '\0');
  // pread leaves the read offset where it is, so the next read_lines goes on undisturbed. With
  // nothing read yet, head is empty and the answer is false.
  ssize_t n = s.head.empty() ? 0 : ::pread(s.fd, first.data(), first.size(), 0);
  return n >= 0 && static_cast<size_t>(n) == s.head.size() && first != s.head;
}

bool reopen_lines(line_source& s, std::string& err) {
  if (s.own && s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  // An old half line would otherwise be joined to the new file's first line, and an old head would
  // make started_over report the same restart again.
  s.partial.clear();
  s.head.clear();
  s.ended = false;
  return open_lines(s, s.path, err);
}

bool read_lines(line_source& s, const std::function<void(const std::string&)>& take, bool final) {
  char buf[1 << 16];
  for (;;) {
    if (s.is_pipe && !final) {  // take what has come, never wait for more
      pollfd p{s.fd, POLLIN, 0};
      // A writer that has gone also wakes poll, so the read below gets 0 and sets ended. A failed
      // poll just leaves the data for the next call.
      if (::poll(&p, 1, 0) <= 0) break;
    }
    ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return s.error = "cannot read " + s.path + ": " + std::strerror(errno), false;
    if (n == 0) {
      if (s.is_pipe) s.ended = true;
      break;
    }
    if (!s.is_pipe && s.head.size() < 4096)
      s.head.append(buf, std::min<size_t>(4096 - s.head.size(), static_cast<size_t>(n)));
    size_t from = 0;
    // If one read brings "ab\ncd" and the next "e\n", take gets "ab", "cd" waits in partial, and
    // then take gets "cde". The string passed is reused, so take must copy what it wants to keep.
    for (const char* nl;
         (nl = static_cast<const char*>(std::memchr(buf + from, '\n', static_cast<size_t>(n) - from)));) {
      size_t i = static_cast<size_t>(nl - buf);
      if (s.partial.empty()) {
        s.line.assign(buf + from, i - from);
        take(s.line);
      } else {
        s.partial.append(buf + from, i - from);
        take(s.partial);
        s.partial.clear();
      }
      from = i + 1;
    }
    s.partial.append(buf + from, static_cast<size_t>(n) - from);
    // Bounds the memory a stream without line ends can use: past 1 MiB, the first 1024 bytes are
    // handed on and the gathered text is dropped.
    if (s.partial.size() > (1u << 20)) {  // no line of vantry's is so long: it is not one
      take(s.partial.substr(0, 1 << 10));
      s.partial.clear();
    }
  }
  if ((final || s.ended) && !s.partial.empty()) {
    take(s.partial);
    s.partial.clear();
  }
  return true;
}

bool open_records(record_source& s, const std::string& path, bool direct, std::string& err) {
  if (!open_lines(s.lines, path, err)) return false;
  s.direct = direct;
  s.rd = vantry::open_records(s.lines.fd);
  if (!s.rd) err = "not enough memory for the record reader";
  return s.rd != nullptr;
}

bool reopen_records(record_source& s, std::string& err) {
  s.fault = false;
  if (!reopen_lines(s.lines, err)) return false;
  s.rd = vantry::open_records(s.lines.fd);
  if (!s.rd) err = "not enough memory for the record reader";
  return s.rd != nullptr;
}

int next_record(record_source& s, vantry::obs_record& rec) {
  // A fault is lasting: until reopen_records clears it, the reader is not asked again.
  if (s.fault) return -1;
  vantry::read_status st = vantry::next_record(*s.rd, rec);
  if (st == vantry::read_status::record) return 1;
  if (st == vantry::read_status::end || st == vantry::read_status::interrupted) return 0;
  s.fault = true;
  return -1;
}

bool read_new_records(record_source& s, run& r) {
  std::string chunk;
  vantry::obs_record rec;
  auto flush = [&] {
    vantry::hand_records(*s.rd, chunk.data(), chunk.size());
    chunk.clear();
    while (!s.fault && next_record(s, rec) == 1) take_input_record(r, rec);
  };
  bool ok = read_lines(
      s.lines,
      [&](const std::string& line) {
        if (s.fault) return;
        // The 1 counts the line end put back below, which read_lines had removed.
        if (chunk.size() + line.size() + 1 > vantry::record_memory_cap) flush();
        chunk += line;
        chunk += '\n';
      },
      false);
  if (!chunk.empty()) flush();
  if (s.lines.ended) r.in.input_ended = true;
  return ok;
}

namespace {

// the epoch time of a log line that has one, for reading the input along
bool line_time(const std::string& text, double& t) {
  if (text.size() == 97 || text.size() < 26) return false;  // a frequency line, or none
  char* end;
  // The copy keeps strtod from running on into the text after column 25.
  std::string f = text.substr(1, 25);
  t = std::strtod(f.c_str(), &end);
  return end != f.c_str() && std::isfinite(t) && std::fabs(t) <= max_time;
}

}  // namespace

bool read_whole(run& r, const files& f, std::string& err) {
  // Without the input, the day origin comes from the output records of the
  // refuted jumps: read them first, so that every event has its date.
  if (f.input.empty() && !f.accepted.empty()) {
    line_source log, acc;
    if (!open_lines(log, f.log, err) || !open_lines(acc, f.accepted, err)) return false;
    // The log is opened and read a second time below, which a pipe could not give.
    if (log.is_pipe || acc.is_pipe)
      return err = "without --input, the log and the accepted output must be files", false;
    if (!read_lines(
            log, [&](const std::string& l) { note_refuted(r, l); }, true) ||
        !read_lines(
            acc, [&](const std::string& l) { take_accepted_line(r, l); }, true))
      return err = log.error.empty() ? acc.error : log.error, false;
    r.out.have_accepted = true;
    settle(r, false);
  }
  line_source log;
  if (!open_lines(log, f.log, err)) return false;
  // the input is read along with the log, a minute ahead of it, so that
  // the log's questions find their records among the last ones read
  record_source in;
  bool have_in = !f.input.empty();
  if (have_in && !open_records(in, f.input, true, err)) return false;
  if (have_in) r.in.have_input = true;
  vantry::obs_record rec;
  bool more = have_in;
  auto input_until = [&](double t) {
    // With t = 1000 and a lead of 60, records are read until input_time reaches 1060. Until any
    // time is known, reading goes on regardless.
    while (more &&
           (!r.in.any_time || static_cast<double>(r.in.input_time) < t + static_cast<double>(r.in.input_lead))) {
      int got = next_record(in, rec);
      if (got == 1)
        take_input_record(r, rec);
      else
        more = false;
    }
    if (!more) r.in.input_ended = have_in;
  };
  if (!read_lines(
          log,
          [&](const std::string& l) {
            double t;
            if (have_in && line_time(l, t)) input_until(t);
            take_log_line(r, l);
            settle(r, false);
          },
          true))
    return err = log.error, false;
  // No input time reaches this bound, so it drains what follows the log's last time, up to the end
  // or a fault.
  input_until(1e300);
  if (have_in && in.fault)
    r.warnings.push_back(std::string("the input stops at a fault (") + vantry::record_error(*in.rd) +
                         "), as vantry's run would have: records are counted up to it");
  if (!f.accepted.empty() && !f.input.empty()) {
    line_source acc;
    if (!open_lines(acc, f.accepted, err)) return false;
    if (!read_lines(
            acc, [&](const std::string& l) { take_accepted_line(r, l); }, true))
      return err = acc.error, false;
    r.out.have_accepted = true;
  }
  settle(r, true);
  return true;
}

}  // namespace report
