/*
 * Passes RTCM frames on to TCP clients, to a file and to pushes, as they come. outlet_frame counts
 * a frame for its station, writes it to the file and appends it to the queue of each client that
 * wants it; what the kernel does not take at once waits there. Around a poll, outlet_fds lists the
 * descriptors, outlet_service acts on the results and outlet_tend enforces time limits. A client
 * of a caster port must first send a request, which answer_request turns into a stream, a source
 * table or a refusal. A closed client keeps its place with fd -1 until outlet_service erases it.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "caster.h"
#include "message.h"
#include "outlet.h"
#include "rtcm_source.h"

namespace rtcm {

namespace {

// HOST:PORT, [HOST]:PORT or :PORT; false when there is no port.
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
  // The last colon parts host from port, so the colons of an IPv6 address stay in the host:
  // "[::1]:2101" gives "[::1]" and "2101", and the brackets come off below. ":2101" leaves the
  // host empty, which listen_on takes as every address.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Digits only, because listen_on resolves the port with AI_NUMERICSERV and a service name would
  // fail there.
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Marks the client closed but leaves it in o.clients, so loops over that vector may call this
// without upsetting their iteration. A second call does nothing.
void close_client(out_client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// True also when the socket is merely full and bytes remain queued; false means the connection has
// failed and the caller must close it.
bool flush_client(out_client& c) { return send_queued(c.fd, c.queue, c.sent); }

void queue_text(out_client& c, const std::string& s) { c.queue.insert(c.queue.end(), s.begin(), s.end()); }

std::string lower(std::string s) {
  // The cast to unsigned char is needed: tolower is undefined for the negative values a plain char
  // can hold.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// A header's value ("" for none), its name matched without case.
std::string header_value(const std::string& head, const std::string& name) {
  // The newline in front ties the name to the start of a line, so "Authorization" is not found
  // inside a longer header name or in the request line. Lowering keeps the length, so a position
  // found in low is good in head too, where the value is read with its case intact.
  std::string low = lower(head), want = "\n" + lower(name) + ":";
  size_t at = low.find(want);
  if (at == std::string::npos) return "";
  at += want.size();
  size_t end = head.find_first_of("\r\n", at);
  std::string v = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  return b == std::string::npos ? "" : v.substr(b, e - b + 1);
}

// Two texts compared in a time that does not tell where they differ.
bool same_secret(const std::string& a, const std::string& b) {
  // A difference in length is noted at once but does not end the loop, whose length follows a
  // alone. The modulo keeps the index within b when a is longer, and an empty b never matches.
  unsigned char d = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
  return d == 0 && !b.empty();
}

// A rover's request, whole: answered with the stream, the source table or
// a refusal.
void answer_request(outlets& o, out_client& c) {
  // A request is answered once. Each refusal and the source table return with close_after set, so
  // the client is closed when its queue has drained; only the way to the stream takes it back.
  size_t eol = c.request.find_first_of("\r\n");
  std::string line = c.request.substr(0, eol);
  std::string method = line.substr(0, line.find(' '));
  // For "GET /BASE HTTP/1.1" the spaces are at 3 and 9, so the path is the 9 - 3 - 1 = 5
  // characters from 4: "/BASE". Without a second space the path runs to the end of the line.
  size_t p1 = line.find(' '), p2 = line.find(' ', p1 == std::string::npos ? 0 : p1 + 1);
  std::string path = p1 == std::string::npos ? "" : line.substr(p1 + 1, p2 == std::string::npos ? p2 : p2 - p1 - 1);
  bool v2 = lower(header_value(c.request, "Ntrip-Version")).find("ntrip/2") != std::string::npos;
  std::string server = "Server: NTRIP " + o.agent + "\r\n";
  std::string http = v2 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string ntrip2 = v2 ? "Ntrip-Version: Ntrip/2.0\r\n" : "";
  c.close_after = true;
  if (method != "GET") {
    queue_text(c, http + "405 Method Not Allowed\r\n" + ntrip2 + server + "Connection: close\r\n\r\n");
    return;
  }
  std::string mount = !path.empty() && path[0] == '/' ? path.substr(1) : path;
  int station = -1;
  // An empty mount matches no station and so leads to the source table. Were two stations to share
  // a name, the last would be taken.
  for (size_t i = 0; i < o.stations.size(); ++i)
    if (!mount.empty() && o.stations[i].name == mount) station = static_cast<int>(i);
  if (station < 0) {
    std::string table = source_table(o);
    // An unknown mountpoint is a 404 for version 2 only; an older client gets the source table in
    // its place, as if it had asked for "/".
    if (!mount.empty() && v2) {
      queue_text(c, "HTTP/1.1 404 Not Found\r\n" + ntrip2 + server + "Connection: close\r\n\r\n");
    } else if (v2) {
      queue_text(c, "HTTP/1.1 200 OK\r\n" + ntrip2 + server + "Content-Type: gnss/sourcetable\r\nContent-Length: " +
                        std::to_string(table.size()) + "\r\nConnection: close\r\n\r\n" + table);
    } else {
      queue_text(c, "SOURCETABLE 200 OK\r\n" + server + "Content-Type: text/plain\r\nContent-Length: " +
                        std::to_string(table.size()) + "\r\n\r\n" + table);
    }
    return;
  }
  // An empty user means no password is asked. The check comes after the station is found, so the
  // source table is given without one.
  if (!o.user.empty()) {
    std::string auth = header_value(c.request, "Authorization");
    // The scheme is matched without case, the credentials exactly. A header shorter than six
    // characters fails here first, so the substr(6) below is never reached with a position past
    // its end.
    bool basic = lower(auth.substr(0, 6)) == "basic ";
    if (!basic || !same_secret(auth.substr(6), base64(o.user + ":" + o.password))) {
      queue_text(c, http + "401 Unauthorized\r\n" + ntrip2 + server + "WWW-Authenticate: Basic realm=\"/" + mount +
                        "\"\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  // From here outlet_frame sends to this client, and the station limits it to one mountpoint's
  // frames. The answer is queued before another frame can be, so it goes out ahead of them.
  c.close_after = false;
  c.streaming = true;
  c.station = station;
  c.chunked = v2;
  ++o.clients_served;
  if (v2)
    queue_text(c, "HTTP/1.1 200 OK\r\n" + ntrip2 + server +
                      "Content-Type: gnss/data\r\nCache-Control: no-store, no-cache, max-age=0\r\nPragma: "
                      "no-cache\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
  else
    queue_text(c, "ICY 200 OK\r\n");
}

void accept_clients(outlets& o, const out_listener& l, double now) {
  // Takes every waiting connection until accept4 fails. The listener must be non-blocking, as
  // listen_on makes it, or the last call would hold the whole thread.
  for (;;) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Counted by open descriptors and not by the vector's size, since closed clients stay in it
    // until outlet_service erases them.
    size_t live = 0;
    for (const out_client& c : o.clients) live += c.fd >= 0;
    if (live >= static_cast<size_t>(max_clients)) {
      ::close(fd);
      // One client too many is accepted and closed at once; left in the backlog, it would keep the
      // listener readable and poll would return without end.
      continue;
    }
    // a modest kernel buffer: what a client does not take waits in its
    // queue, where it is counted against the bound
    int sndbuf = client_sndbuf;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    out_client c;
    c.fd = fd;
    c.ntrip = l.ntrip;
    c.streaming = !l.ntrip;  // a plain port streams every station at once
    // outlet_tend measures the time allowed for a request from here.
    c.began = now;
    c.peer = std::string(host) + ":" + serv;
    if (c.streaming) ++o.clients_served;
    o.clients.push_back(std::move(c));
  }
}

// Bytes from a client: a rover's request, or what it sends while it
// streams (positions for a network, which a single station does not need).
bool read_client(outlets& o, out_client& c) {
  // Reads until the socket is empty. False tells the caller to close the client: it has ended its
  // side, the read failed, or its request grew past request_cap without a blank line.
  char b[4096];
  for (;;) {
    ssize_t r = ::recv(c.fd, b, sizeof b, MSG_DONTWAIT);
    if (r == 0) return false;
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // What comes after the request is read and thrown away. It must still be read, or poll would
    // go on reporting the socket and the client's leaving would go unseen.
    if (c.streaming || c.close_after) continue;
    c.request.append(b, static_cast<size_t>(r));
    // A blank line ends the request, with bare newlines accepted too. After the answer either
    // streaming or close_after is set, so the loop goes on by discarding.
    if (c.request.find("\r\n\r\n") != std::string::npos || c.request.find("\n\n") != std::string::npos) {
      answer_request(o, c);
    } else if (c.request.size() > request_cap) {
      return false;
    }
  }
}

// Metres of ECEF as degrees of latitude and longitude (WGS84).
void latitude_longitude(const double xyz[3], double& lat, double& lon) {
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  double p = std::hypot(xyz[0], xyz[1]);
  lon = std::atan2(xyz[1], xyz[0]);
  // The first guess is exact for a point on the ellipsoid; each round then corrects the latitude
  // for height, using the radius of curvature n at the last value. atan2 copes with p = 0 at the
  // poles, where a division would not.
  lat = std::atan2(xyz[2], p * (1 - e2));
  for (int i = 0; i < 8; ++i) {
    double s = std::sin(lat), n = a / std::sqrt(1 - e2 * s * s);
    lat = std::atan2(xyz[2] + e2 * n * s, p);
  }
  lat *= 180 / M_PI, lon *= 180 / M_PI;
}

// Opening with "wb" empties an existing file, so it must happen once in a run; file_failed keeps
// the callers from trying again after a failure.
bool open_file(outlets& o) {
  o.file = std::fopen(o.file_path.c_str(), "wb");
  if (!o.file) std::fprintf(stderr, "vantry-rtcm: cannot write %s: %s\n", o.file_path.c_str(), std::strerror(errno));
  return o.file != nullptr;
}

}  // namespace

// The bytes before sent have gone out and those from sent on still wait. Sends until the queue is
// empty or the kernel takes no more; false is for a connection that has failed.
bool send_queued(int fd, std::vector<uint8_t>& queue, size_t& sent) {
  while (sent < queue.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
    // default end the process.
    ssize_t w = ::send(fd, queue.data() + sent, queue.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      sent += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return false;
    }
  }
  if (sent == queue.size()) {
    // Sent bytes are removed when nothing is left or when more than 65536 have piled up, so a slow
    // reader does not cost a move of the queue at each call. With 100000 queued and 70000 sent,
    // 30000 remain and sent is 0 again; with 40000 sent nothing moves.
    queue.clear(), sent = 0;
  } else if (sent > (1u << 16)) {
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(sent));
    sent = 0;
  }
  return true;
}

// Chunked framing puts the length in hexadecimal on a line of its own and a line end after the
// data: 200 bytes go out as "c8", the frame, a line end. n must not be 0 here, as a chunk of size
// 0 ends the whole stream.
void queue_frame(std::vector<uint8_t>& queue, const uint8_t* p, size_t n, bool chunked) {
  if (chunked) {
    char head[16];
    int k = std::snprintf(head, sizeof head, "%zx\r\n", n);
    queue.insert(queue.end(), head, head + k);
  }
  queue.insert(queue.end(), p, p + n);
  if (chunked) queue.insert(queue.end(), {'\r', '\n'});
}

bool listen_on(outlets& o, const std::string& text, bool ntrip, std::string& err) {
  std::string rest = text, host, port;
  if (!ntrip) {
    // The comma sets err and returns false in one statement, as the refusals below do too.
    if (rest.rfind("tcp://", 0) != 0) return err = "--serve takes tcp://[HOST]:PORT, not '" + text + "'", false;
    rest = rest.substr(6);
  }
  if (!split_host_port(rest, host, port))
    return err = std::string(ntrip ? "--caster" : "--serve") + " needs a port: '" + text + "'", false;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return err = "cannot listen on " + text + ": " + gai_strerror(rc), false;
  std::string why;
  // A host can resolve to several addresses, often one IPv4 and one IPv6, and each that can be
  // bound becomes a listener. The call succeeds if at least one was added; otherwise the last bind
  // or listen error is told.
  size_t before = o.listeners.size();
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without this an IPv6 wildcard socket may claim the IPv4 port as well, and the two wildcard
    // binds would collide.
    if (ai->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
      // The reason is kept before close, which may change errno.
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    o.listeners.push_back(out_listener{fd, ntrip, text});
  }
  ::freeaddrinfo(res);
  if (o.listeners.size() == before) return err = "cannot listen on " + text + ": " + why, false;
  return true;
}

void outlet_frame(void* ctx, int station, const uint8_t* p, size_t n) {
  auto& o = *static_cast<outlets*>(ctx);
  if (station >= 0 && static_cast<size_t>(station) < o.stations.size()) {
    outlet_station& s = o.stations[static_cast<size_t>(station)];
    // The message type is the first 12 bits after the 3-byte frame header: bytes 0x3E and 0xD0
    // give 992 + 13 = 1005.
    int type = n >= 5 ? (p[3] << 4) | (p[4] >> 4) : 0;
    ++s.by_type[type & 4095];
    station_position pos;
    // The n - 6 bytes from p + 3 are the message without its 3-byte header and 3-byte CRC. The
    // position ends up in the source table.
    if ((type == 1005 || type == 1006) && decode_station(p + 3, n - 6, pos)) {
      std::memcpy(s.xyz, pos.xyz, sizeof s.xyz);
      s.position_known = true;
    }
    double now = monotonic_now();
    // Zero stands for no frame yet. source_table takes the span from first_at to last_at to work
    // out how often each type comes.
    if (s.first_at == 0) s.first_at = now;
    s.last_at = now;
  }
  // The file is opened by the first frame, whatever its station. One failure sets file_failed for
  // good, so neither the opening nor the message is repeated with each frame.
  if (!o.file && !o.file_failed && !o.file_path.empty() && !open_file(o)) o.file_failed = true;
  // each frame out at once: a reader of the file follows the stream
  if (o.file && !o.file_failed && (std::fwrite(p, 1, n, o.file) != n || std::fflush(o.file) != 0)) {
    o.file_failed = true;
    std::fprintf(stderr, "vantry-rtcm: cannot write %s: %s; the relay goes on without it\n", o.file_path.c_str(),
                 std::strerror(errno));
  }
  for (out_client& c : o.clients) {
    // A client with a negative station takes the frames of all stations; the others take only
    // their own.
    if (c.fd < 0 || !c.streaming || (c.station >= 0 && c.station != station)) continue;
    queue_frame(c.queue, p, n, c.chunked);
    bool alive = flush_client(c);
    // Measured after the flush, so only bytes the kernel would not take count against the bound.
    if (alive && c.queue.size() - c.sent > client_queue_cap) {
      std::fprintf(
          stderr, "vantry-rtcm: client %s%s%s stopped reading (%zu bytes waiting): dropped, the relay goes on\n",
          c.peer.c_str(), c.station >= 0 ? " of " : "",
          c.station >= 0 ? o.stations[static_cast<size_t>(c.station)].name.c_str() : "", c.queue.size() - c.sent);
      ++o.clients_dropped;
      alive = false;
    }
    if (!alive) close_client(c);
  }
  for (out_push& ps : o.pushes)
    if (ps.station == station) push_frame(ps, p, n);
}

void outlet_fds(outlets& o, std::vector<pollfd>& fds) {
  for (const out_listener& l : o.listeners) fds.push_back(pollfd{l.fd, POLLIN, 0});
  // POLLOUT is asked for only while something waits: an idle socket is nearly always writable, and
  // poll would return at once each time.
  for (const out_client& c : o.clients)
    if (c.fd >= 0) fds.push_back(pollfd{c.fd, static_cast<short>(POLLIN | (c.queue.size() > c.sent ? POLLOUT : 0)), 0});
  for (const out_push& p : o.pushes) {
    short ev = 0;
    int fd = p.fd;
    // While a push resolves its host there is no connection yet, so the lookup's descriptor is
    // watched. A push in a phase not named here adds nothing.
    if (p.ph == push_phase::resolving) fd = p.lookup_fd, ev = POLLIN;
    if (p.ph == push_phase::connecting) ev = POLLOUT;
    if (p.ph == push_phase::answering) ev = static_cast<short>(POLLIN | (p.queue.size() > p.sent ? POLLOUT : 0));
    if (p.ph == push_phase::streaming) ev = static_cast<short>(POLLIN | (p.queue.size() > p.sent ? POLLOUT : 0));
    if (fd >= 0 && ev) fds.push_back(pollfd{fd, ev, 0});
  }
}

// fds must begin with the listeners in their order, as outlet_fds lays them out, because they are
// matched by place; clients and pushes are found by descriptor.
void outlet_service(outlets& o, const pollfd* fds, size_t n, double now) {
  size_t k = 0;
  // Accepting may grow o.clients and move its elements, so it is done before the loop below holds
  // references into it.
  for (; k < n && k < o.listeners.size(); ++k)
    if (fds[k].revents & POLLIN) accept_clients(o, o.listeners[k], now);
  for (out_client& c : o.clients) {
    if (c.fd < 0) continue;
    const pollfd* f = nullptr;
    for (size_t j = o.listeners.size(); j < n; ++j)
      if (fds[j].fd == c.fd) f = &fds[j];
    if (!f || !f->revents) continue;
    bool alive = true;
    // A hangup or an error is read as well, so that recv reports it and the client is closed.
    if (f->revents & (POLLIN | POLLHUP | POLLERR)) alive = read_client(o, c);
    if (alive) alive = flush_client(c);
    // The refusal or the table has gone out whole, so the connection can end.
    if (alive && c.close_after && c.queue.empty()) alive = false;
    if (!alive) close_client(c);
  }
  for (out_push& p : o.pushes) {
    int fd = p.ph == push_phase::resolving ? p.lookup_fd : p.fd;
    if (fd < 0) continue;
    for (size_t j = o.listeners.size(); j < n; ++j)
      if (fds[j].fd == fd && fds[j].revents) push_service(o, p, fds[j].revents, now);
  }
  // Erased only here, once no loop holds a reference into the vector.
  o.clients.erase(std::remove_if(o.clients.begin(), o.clients.end(), [](const out_client& c) { return c.fd < 0; }),
                  o.clients.end());
}

// Closes clients that are finished or too slow with their request, and lowers wait, never raises
// it, so that the next poll wakes in time for the nearest deadline.
void outlet_tend(outlets& o, double now, double& wait) {
  for (out_client& c : o.clients) {
    if (c.fd < 0) continue;
    if (c.close_after && c.queue.empty()) {
      close_client(c);
    } else if (c.ntrip && !c.streaming && !c.close_after) {
      if (now - c.began > request_time)
        close_client(c);  // no whole request in time
      else
        wait = std::min(wait, c.began + request_time - now);
    }
  }
  for (out_push& p : o.pushes) push_tend(o, p, now, wait);
}

std::string source_table(const outlets& o) {
  std::string t;
  for (const outlet_station& s : o.stations) {
    std::string details, systems;
    // At least one second, so a station with no frames or a single one still gives a sensible
    // rate.
    double span = std::max(1.0, s.last_at - s.first_at);
    static const struct {
      int from, to;
      const char* name;
    } families[] = {{1001, 1004, "GPS"}, {1071, 1077, "GPS"}, {1009, 1012, "GLO"},
                    {1081, 1087, "GLO"}, {1091, 1097, "GAL"}, {1101, 1107, "SBAS"},
                    {1111, 1117, "QZS"}, {1121, 1127, "BDS"}, {1131, 1137, "IRS"}};
    for (int type = 0; type < 4096; ++type) {
      if (!s.by_type[type]) continue;
      // The mean interval in seconds: 30 messages over 300 s are listed as (10), and anything
      // faster than one a second as (1).
      double every = span / static_cast<double>(s.by_type[type]);
      if (!details.empty()) details += ",";
      details += std::to_string(type) + "(" + std::to_string(std::max(1L, std::lround(every))) + ")";
      // A system is named once even if several of its types are sent: 1004 and 1077 together give
      // one "GPS".
      for (const auto& f : families)
        if (type >= f.from && type <= f.to && systems.find(f.name) == std::string::npos)
          systems += std::string(systems.empty() ? "" : "+") + f.name;
    }
    double lat = 0, lon = 0;
    // Until a 1005 or 1006 message has been decoded the position is listed as 0.00;0.00.
    if (s.position_known) latitude_longitude(s.xyz, lat, lon);
    char pos[64];
    std::snprintf(pos, sizeof pos, "%.2f;%.2f", lat, lon);
    // STR;mountpoint;identifier;format;details;carrier;systems;network;country;lat;lon;nmea;
    // solution;generator;compression;authentication;fee;bitrate;misc
    t.append("STR;").append(s.name).append(";").append(s.name).append(";RTCM 3.3;").append(details);
    t.append(";2;").append(systems).append(";vantry;;").append(pos).append(";0;0;vantry-rtcm;none;");
    t.append(o.user.empty() ? "N" : "B").append(";N;0;screened by vantry\r\n");
  }
  return t + "ENDSOURCETABLE\r\n";
}

bool close_outlets(outlets& o, bool make) {
  for (out_client& c : o.clients) {
    // The chunk of size 0 tells a version 2 client that the stream ended properly. The flush is a
    // single try: what the kernel does not take now is lost with the connection.
    if (c.fd >= 0 && c.chunked && c.streaming) queue_text(c, "0\r\n\r\n");
    if (c.fd >= 0) flush_client(c);
    close_client(c);
  }
  for (out_listener& l : o.listeners)
    if (l.fd >= 0) ::close(l.fd), l.fd = -1;
  for (out_push& p : o.pushes) {
    if (p.fd >= 0) ::close(p.fd);
    if (p.lookup_fd >= 0) ::close(p.lookup_fd);
    p.fd = p.lookup_fd = -1;
  }
  // With make set, a run that brought no frame still leaves an empty file.
  if (!o.file && !o.file_failed && !o.file_path.empty() && make && !open_file(o)) o.file_failed = true;
  // fclose writes out what is still buffered, so it can fail too; a failure already told is not
  // told again. The result is false if the file failed at any time.
  if (o.file && std::fclose(o.file) != 0 && !o.file_failed) {
    std::fprintf(stderr, "vantry-rtcm: cannot write %s: %s\n", o.file_path.c_str(), std::strerror(errno));
    o.file_failed = true;
  }
  o.file = nullptr;
  return !o.file_failed;
}

}  // namespace rtcm
