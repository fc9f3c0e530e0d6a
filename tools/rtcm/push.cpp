// A station's screened stream pushed to an existing caster, as an NTRIP
// server does: NTRIP 2 POST (chunked), or NTRIP 1 SOURCE; a caster that
// goes away, refuses or stops answering is asked again after 1 s, doubling
// to 60 s, with one message per outage.  While there is no connection the
// frames are not kept: a rover has no use for them late.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "caster.h"
#include "outlet.h"
#include "rtcm_source.h"

namespace rtcm {

namespace {

constexpr double backoff_most = 60;  // s

// The common end of failures here: both descriptors are closed and set to -1, and the queue and
// answer are emptied so the next connection starts with nothing left over. The wait is taken
// before the backoff doubles, so failures in a row wait 1, 2, 4, 8, 16, 32 and then 60 s.
void fail(out_push& p, const std::string& why, double now) {
  if (p.fd >= 0) ::close(p.fd);
  if (p.lookup_fd >= 0) ::close(p.lookup_fd);
  p.fd = p.lookup_fd = -1;
  p.queue.clear(), p.sent = 0;
  p.answer.clear();
  if (!p.told_down) std::fprintf(stderr, "vantry-rtcm: push to %s: %s; trying again\n", p.text.c_str(), why.c_str());
  p.told_down = true;
  p.ph = push_phase::idle;
  p.retry_at = now + p.backoff;
  p.backoff = std::min(backoff_most, p.backoff * 2);
}

bool flush_push(out_push& p) { return send_queued(p.fd, p.queue, p.sent); }

// The next address of the host, connecting without waiting.
void try_connect(out_push& p, double now) {
  // next_endpoint moves on before the attempt, so a call after a failed connection goes on with
  // the following address. Only when the list has run out does the whole attempt fail and wait for
  // its retry.
  while (p.next_endpoint < p.endpoints.size()) {
    const endpoint& e = p.endpoints[p.next_endpoint++];
    int fd = ::socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // EINPROGRESS is the usual result on a non-blocking socket; push_service learns the outcome
    // once the descriptor is ready.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) == 0 || errno == EINPROGRESS) {
      p.fd = fd;
      p.ph = push_phase::connecting;
      p.phase_began = now;
      return;
    }
    ::close(fd);
  }
  fail(p, "no connection to " + url_host(p.host) + ":" + p.port, now);
}

// The version 2 header promises a chunked body, which push_frame must then keep to. Version 1
// carries the password in its first line and no user.
std::string request_of(const outlets& o, const out_push& p) {
  if (p.version == 1)
    return "SOURCE " + o.push_password + " /" + p.mount + "\r\nSource-Agent: NTRIP " + o.agent + "\r\n\r\n";
  std::string r = "POST /" + p.mount + " HTTP/1.1\r\nHost: " + url_host(p.host) + ":" + p.port +
                  "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP " + o.agent + "\r\n";
  if (!p.user.empty()) r += "Authorization: Basic " + base64(p.user + ":" + o.push_password) + "\r\n";
  return r + "Content-Type: gnss/data\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

}  // namespace

bool add_push(outlets& o, int station, const std::string& text, int version, std::string& err) {
  source_address a;
  size_t at = text.rfind('@');
  if (at != std::string::npos && text.substr(0, at).find(':', 8) != std::string::npos)
    return err = "--push: the password goes in --push-password-env, never in the address", false;
  if (!parse_source(text, a, err)) return err = "--push: " + err, false;
  if (a.kind != source_kind::ntrip)
    return err = "--push takes ntrip://USER@HOST[:PORT]/MOUNT, not '" + text + "'", false;
  out_push p;
  p.station = station;
  p.text = text;
  p.version = version;
  p.host = a.host, p.port = a.port, p.mount = a.mount, p.user = a.user;
  // Stored only after every check has passed. A new push is idle with retry_at 0, so the first
  // push_tend starts it at once.
  o.pushes.push_back(std::move(p));
  return true;
}

void push_tend(outlets& o, out_push& p, double now, double& wait) {
  if (p.ph == push_phase::idle) {
    if (now < p.retry_at) {
      wait = std::min(wait, p.retry_at - now);
      return;
    }
    ++p.connections;
    p.endpoints.clear();
    p.next_endpoint = 0;
    p.phase_began = now;
    // A numeric address fills the endpoints without a lookup, so the resolving phase is skipped.
    if (numeric_host(p.host, p.port, p.endpoints)) {
      try_connect(p, now);
    } else {
      std::string err;
      if (!start_lookup(p.host, p.port, p.lookup_fd, err)) return fail(p, err, now);
      p.lookup_answer.clear();
      p.ph = push_phase::resolving;
    }
  }
  if (p.ph == push_phase::resolving || p.ph == push_phase::connecting || p.ph == push_phase::answering) {
    // phase_began restarts with each connection attempt and with the request, so the stall time
    // bounds each of these steps, not their sum. A streaming push has no deadline here.
    if (now - p.phase_began > o.stall) return fail(p, "no answer within the stall time", now);
    wait = std::min(wait, p.phase_began + o.stall - now);
  }
}

void push_service(outlets& o, out_push& p, short revents, double now) {
  if (p.ph == push_phase::resolving) {
    std::string err;
    // Negative is a failed lookup, positive means the endpoints are ready, and zero leaves the
    // phase as it is until more comes.
    int r = finish_lookup(p.lookup_fd, p.lookup_answer, p.endpoints, err);
    if (r < 0) return fail(p, err, now);
    if (r > 0) try_connect(p, now);
    return;
  }
  if (p.ph == push_phase::connecting) {
    int e = 0;
    // SO_ERROR holds the result of the connect that was left in progress.
    socklen_t len = sizeof e;
    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &e, &len);
    if (e != 0) {
      ::close(p.fd);
      // Cleared before the next address is tried: if none is left, fail would otherwise close the
      // same descriptor twice.
      p.fd = -1;
      return try_connect(p, now);
    }
    std::string r = request_of(o, p);
    // The request goes through the same queue as the frames, so a part the kernel does not take
    // now leaves on a later POLLOUT. Frames cannot mix with it, as push_frame drops them until the
    // phase is streaming.
    p.queue.assign(r.begin(), r.end());
    p.sent = 0;
    p.ph = push_phase::answering;
    p.phase_began = now;
    if (!flush_push(p)) return fail(p, "the connection was closed", now);
    return;
  }
  if (revents & POLLOUT && !flush_push(p)) return fail(p, "the connection was closed", now);
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  char b[4096];
  for (;;) {
    ssize_t r = ::recv(p.fd, b, sizeof b, MSG_DONTWAIT);
    if (r == 0)
      return fail(
          p, p.ph == push_phase::streaming ? "the caster closed the connection" : "the caster closed without an answer",
          now);
    if (r < 0) {
      // Nothing more to read for now; the next poll reports the descriptor again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return fail(p, std::string("the connection failed: ") + std::strerror(errno), now);
    }
    // Read and discarded, but the reading must go on: it is how a close by the caster is noticed.
    if (p.ph != push_phase::answering) continue;  // what a caster says while it takes data
    p.answer.append(b, static_cast<size_t>(r));
    size_t eol = p.answer.find('\n');
    if (eol == std::string::npos) {
      // The cap applies while the first line is incomplete; it keeps a peer that never sends a
      // newline from growing the answer without end.
      if (p.answer.size() > request_cap) return fail(p, "the caster's answer is not NTRIP", now);
      continue;
    }
    std::string status = p.answer.substr(0, eol);
    if (!status.empty() && status.back() == '\r') status.pop_back();
    // "HTTP/1.1" is 8 characters long, so the status code's leading space must stand at index 8.
    // The rfind calls with position 0 test for a prefix.
    bool ok = status.rfind("ICY 200", 0) == 0 || (status.rfind("HTTP/1.", 0) == 0 && status.find(" 200") == 8);
    if (!ok) return fail(p, "the caster answered '" + status.substr(0, 80) + "'", now);
    if (p.told_down) std::fprintf(stderr, "vantry-rtcm: push to %s: connected again\n", p.text.c_str());
    p.told_down = false;
    // Reset only once the caster has accepted, not on connecting, so one that connects and then
    // refuses is still asked less and less often.
    p.backoff = 1;
    p.ph = push_phase::streaming;
  }
}

void push_frame(out_push& p, const uint8_t* data, size_t n) {
  if (p.ph != push_phase::streaming) return;
  queue_frame(p.queue, data, n, p.version == 2);
  ++p.frames;
  if (!flush_push(p)) return fail(p, "the connection was closed", monotonic_now());
  // Only unsent bytes count. Above 1048576 of them the connection is given up rather than let the
  // queue grow.
  if (p.queue.size() - p.sent > client_queue_cap) fail(p, "the caster does not take the data", monotonic_now());
}

}  // namespace rtcm
