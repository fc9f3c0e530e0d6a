/*
 * Turns the text that names an RTCM source into an address, and carries one source from opening to
 * its end or loss. A network source moves through resolving, connecting and, for NTRIP, answering
 * before it streams, while a file or standard input streams at once. The caller's loop polls the
 * descriptor from wait_fd, hands the result to service_source, and then takes the bytes gathered
 * in src.data. The state lives in the source struct, so one thread can serve several sources.
 * After a loss, drop_connection must run before open_source starts the next attempt.
 */
#include "rtcm_source.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "naming.h"

namespace rtcm {

// Seconds as a double, for differences and deadlines only: 5 s and 250000000 ns give 5.25. The
// clock does not jump when the wall time is set, so stalls and retries stay right.
double monotonic_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The address is cleared first, so nothing from an earlier parse survives, but after a failure it
// may be partly filled. The failing returns use the comma operator: err is assigned, then false is
// returned.
bool parse_source(const std::string& text, source_address& address, std::string& err) {
  address = source_address{};
  address.text = text;
  if (text == "-") {
    address.kind = source_kind::standard_input;
    return true;
  }
  bool tcp = text.rfind("tcp://", 0) == 0, ntrip = text.rfind("ntrip://", 0) == 0;
  if (!tcp && !ntrip) {
    // Text without "://" is taken as a path, so "host:2101" names a file; an unknown scheme is an
    // error rather than an odd file name.
    if (text.find("://") != std::string::npos)
      return err = "a file, -, tcp://HOST:PORT or ntrip://[USER@]HOST[:PORT]/MOUNTPOINT expected, not '" + text + "'",
             false;
    address.kind = source_kind::file;
    address.path = text;
    return true;
  }
  std::string rest = text.substr(tcp ? 6 : 8);
  address.kind = tcp ? source_kind::tcp : source_kind::ntrip;
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (ntrip) {
    if (slash == std::string::npos || slash + 1 >= rest.size())
      return err = "a mountpoint after the host expected in '" + text + "'", false;
    address.mount = rest.substr(slash + 1);
  } else if (slash != std::string::npos) {
    return err = "tcp://HOST:PORT expected, not '" + text + "'", false;
  }
  // The last @ divides user from host, so a user name may itself hold one: "a@b@host" is user
  // "a@b" on "host".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    if (!ntrip) return err = "no user in a tcp:// source: '" + text + "'", false;
    address.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (address.user.find(':') != std::string::npos)
      return err =
                 "no password on the command line, where every user of the machine sees it: "
                 "give it with --password-file FILE or --password-env VAR",
             false;
  }
  std::string port_part;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {  // an IPv6 address: [::1]:2101
    size_t close = authority.find(']');
    if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':'))
      return err = "an IPv6 address in brackets, [ADDRESS]:PORT, expected in '" + text + "'", false;
    // For "[::1]:2101" close is 4: the host is the 3 characters from 1, "::1", and the port starts
    // at close + 2 = 6. The brackets are not kept in the host, so messages and the request go
    // through url_host.
    address.host = authority.substr(1, close - 1);
    has_port = close + 1 < authority.size();
    if (has_port) port_part = authority.substr(close + 2);
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string::npos && authority.find(':', colon + 1) != std::string::npos)
      return err = "an IPv6 address goes in brackets ([::1]:2101) in '" + text + "'", false;
    address.host = authority.substr(0, colon);
    has_port = colon != std::string::npos;
    if (has_port) port_part = authority.substr(colon + 1);
  }
  address.port = has_port ? port_part : ntrip ? "2101" : "";
  if (address.host.empty() || address.port.empty()) return err = "a host and a port expected in '" + text + "'", false;
  for (char c : address.port)
    if (c < '0' || c > '9') return err = "a port number expected in '" + text + "'", false;
  return true;
}

bool same_source(const source_address& a, const source_address& b) {
  bool net_a = a.kind == source_kind::tcp || a.kind == source_kind::ntrip;
  bool net_b = b.kind == source_kind::tcp || b.kind == source_kind::ntrip;
  if (net_a || net_b) {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return s;
    };
    // the loopback host by any of its names is one host
    auto host = [&](const std::string& h) {
      std::string l = lower(h);
      return l == "localhost" || l == "::1" || l == "127.0.0.1" ? std::string("loopback") : l;
    };
    // The user is not compared: one mountpoint asked for under two users is still one source.
    // Differing kinds also make this false when only one side is a network source.
    return a.kind == b.kind && host(a.host) == host(b.host) && a.port == b.port && a.mount == b.mount;
  }
  if (a.kind == source_kind::standard_input && b.kind == source_kind::standard_input) return true;
  // a file by what it is, not by its name: /dev/stdin, links, ./x and x
  auto id = [](const source_address& x, struct stat& st) {
    // Descriptor 0 is examined directly, so a file redirected to standard input matches the same
    // file given by its path.
    return x.kind == source_kind::standard_input ? ::fstat(0, &st) == 0 : ::stat(x.path.c_str(), &st) == 0;
  };
  struct stat x, y;
  if (id(a, x) && id(b, y)) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  // Reached when either side cannot be examined, such as a path that does not exist; then only
  // equal text counts as the same.
  return a.kind == b.kind && a.path == b.path;
}

std::string source_base_name(const source_address& address) {
  std::string s;
  switch (address.kind) {
    case source_kind::file: {
      size_t slash = address.path.find_last_of('/');
      s = address.path.substr(slash == std::string::npos ? 0 : slash + 1);
      break;
    }
    case source_kind::standard_input:
      s = "stdin";
      break;
    case source_kind::tcp:
      s = address.host;
      break;
    case source_kind::ntrip:
      s = address.mount;
      break;
  }
  return stage::name_from(s);
}

namespace {

// A failure worth another attempt: the false goes back to run_sources, which reconnects a live
// source through lose.
bool lost(source& src, const std::string& why) {
  src.problem = why;
  return false;
}

// A failure that ends the run: run_sources prints the problem and stops instead of reconnecting.
bool fatal(source& src, const std::string& why) {
  src.fatal = true;
  src.problem = why;
  return false;
}

// a small request on a fresh connection: written whole, waiting if need be
bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t k = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (k > 0) {
      off += static_cast<size_t>(k);
    } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
      usleep(1000);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Connect to the next address of the host that takes a connection attempt;
// false (with the reasons of every address) when none is left.
bool connect_next(source& src, double now) {
  // next_endpoint stays on the address being tried, so when service_source later learns that it
  // failed, it must step past it before calling here again.
  for (; src.next_endpoint < src.endpoints.size(); ++src.next_endpoint) {
    const endpoint& e = src.endpoints[src.next_endpoint];
    int fd = ::socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      src.tried += std::string(src.tried.empty() ? "" : "; ") + std::strerror(errno);
      continue;
    }
    // The socket does not block, so EINPROGRESS is the usual good result; the real outcome is read
    // from SO_ERROR once the socket becomes writable.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) == 0 || errno == EINPROGRESS) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      src.fd = fd;
      src.ph = phase::connecting;
      src.phase_began = now;
      return true;
    }
    src.tried += std::string(src.tried.empty() ? "" : "; ") + std::strerror(errno);
    ::close(fd);
  }
  std::string n = std::to_string(src.endpoints.size());
  return lost(src, "cannot connect to " + url_host(src.address.host) + ":" + src.address.port +
                       (src.endpoints.size() == 1 ? ": " : " (" + n + " addresses): ") + src.tried);
}

}  // namespace

bool open_source(source& src, double now) {
  // Silence is measured from the start of this attempt. With the time of the last real byte kept,
  // a reconnection after a long outage would look stalled at once.
  src.last_byte = now;
  src.head.clear();
  // The answer and chunk state of the previous connection must go, or the new answer would be
  // searched from an old offset and its data decoded from the middle of an old chunk.
  src.head_scanned = 0;
  src.chunked = false;
  src.chunks = chunk_decoder{};
  if (src.address.kind == source_kind::file || src.address.kind == source_kind::standard_input) {
    if (src.address.kind == source_kind::standard_input) {
      // Descriptor 0 is borrowed, not opened here, which is why the closing code tests for fd > 0.
      src.fd = 0;
    } else {
      src.fd = ::open(src.address.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (src.fd < 0) return lost(src, std::string("cannot open: ") + std::strerror(errno));
    }
    src.ph = phase::streaming;
    return true;
  }
  src.endpoints.clear();
  src.next_endpoint = 0;
  src.tried.clear();
  src.phase_began = now;
  // A numeric address needs no name lookup, so the connection starts within this call.
  if (numeric_host(src.address.host, src.address.port, src.endpoints)) return connect_next(src, now);
  std::string err;
  if (!start_lookup(src.address.host, src.address.port, src.lookup_fd, err)) return lost(src, err);
  src.ph = phase::resolving;
  return true;
}

// Idle and ended sources give -1 and leave events untouched, so the caller sets it beforehand.
// Connecting waits for POLLOUT because that is how a finished connect shows itself.
int wait_fd(const source& src, short& events) {
  switch (src.ph) {
    case phase::resolving:
      events = POLLIN;
      return src.lookup_fd;
    case phase::connecting:
      events = POLLOUT;
      return src.fd;
    case phase::answering:
    case phase::streaming:
      events = POLLIN;
      return src.fd;
    default:
      return -1;
  }
}

void drop_connection(source& src, double now) {
  if (src.fd > 0) ::close(src.fd);
  if (src.lookup_fd >= 0) ::close(src.lookup_fd);  // a lookup still under way answers into nothing
  src.fd = src.lookup_fd = -1;
  src.lookup_answer.clear();
  src.ph = phase::idle;
  reset(src.fr);
  // The delay is used before it is doubled: losses in a row wait 1, 2, 4, 8, 16, 32 and then 60 s.
  // tell_epochs sets it back to 1 when an epoch arrives after an outage.
  src.retry_at = now + src.backoff;
  src.backoff = src.backoff * 2 > 60 ? 60 : src.backoff * 2;
}

// Takes one step per call and returns true when the awaited event has not come. Bytes already in
// src.data stay valid when it returns false: run_sources decodes them before it calls lose, unless
// the failure is fatal.
bool service_source(source& src, const live_settings& live, double now, bool readable, bool writable) {
  if (src.ph == phase::resolving) {
    if (!readable) return true;
    std::string err;
    int got = finish_lookup(src.lookup_fd, src.lookup_answer, src.endpoints, err);
    if (got == 0) return true;
    if (got < 0) return lost(src, "cannot find host " + src.address.host + ": " + err);
    src.next_endpoint = 0;
    return connect_next(src, now);
  }
  if (src.ph == phase::connecting) {
    if (!writable) return true;
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(src.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {  // this address refuses: the next one
      src.tried += std::string(src.tried.empty() ? "" : "; ") + std::strerror(err);
      ::close(src.fd);
      // Cleared before the next try: if no address is left, drop_connection would otherwise close
      // this number a second time.
      src.fd = -1;
      ++src.next_endpoint;
      return connect_next(src, now);
    }
    src.last_byte = now;
    src.phase_began = now;
    // A plain TCP port needs no request, so its first byte is already data.
    if (src.address.kind == source_kind::tcp) {
      src.ph = phase::streaming;
      return true;
    }
    std::string req = ntrip_request(url_host(src.address.host), src.address.port, src.address.mount, src.address.user,
                                    live.password, live.ntrip_version, live.agent);
    if (!send_all(src.fd, req)) return lost(src, std::string("cannot send the request: ") + std::strerror(errno));
    src.ph = phase::answering;
    return true;
  }
  if (!readable) return true;
  // a plain stream is read straight to where its frames are looked for
  bool direct = src.ph == phase::streaming && !src.chunked;
  uint8_t local[1 << 16];
  size_t had = src.data.size();
  // The buffer grows by a whole read and is cut back to what came: with 100 bytes held and 500
  // read it goes to 65636, then 600. On an error or end of file it returns to 100.
  if (direct) src.data.resize(had + sizeof local);
  uint8_t* buf = direct ? src.data.data() + had : local;
  ssize_t n = ::read(src.fd, buf, sizeof local);
  if (direct) src.data.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // Reading a file again would not help, so this ends the run, while a live connection is simply
    // made anew.
    if (!src.live) return fatal(src, std::string("cannot read: ") + std::strerror(errno));
    return lost(src, std::string("connection lost: ") + std::strerror(errno));
  }
  if (n > 0) src.last_byte = now;
  if (src.ph == phase::answering) {
    src.head.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    bool full = src.head.size() >= answer_cap;  // no caster answers with more
    // The second argument says that no more will be added to head, because the caster closed or
    // the cap is reached. The third spares searching the same bytes again on each read.
    answer a = read_answer(src.head, n == 0 || full, src.head_scanned);
    src.head_scanned = src.head.size();
    switch (a.kind) {
      case answer_kind::incomplete:
        if (n == 0) return lost(src, "the caster closed the connection without an answer");
        if (full) return lost(src, "the caster's answer runs past 1 MiB before any data");
        return true;
      case answer_kind::sourcetable: {
        std::vector<std::string> offered = mountpoints(src.head);
        std::string list;
        // At most 20 names are shown, to keep the message readable on a caster with a long table;
        // the full count follows when there are more.
        for (size_t k = 0; k < offered.size() && k < 20; ++k) list += " " + offered[k];
        if (offered.size() > 20) list += " ... (" + std::to_string(offered.size()) + " in all)";
        std::string why = "the caster has no mountpoint " + src.address.mount +
                          (list.empty() ? " and lists none" : "; it offers:" + list);
        // A mountpoint that has streamed went away with its base (a caster
        // lists only the mountpoints whose source is connected): an outage
        // of this source, retried.  Never offered at all: a wrong name.
        return src.delivered ? lost(src, why) : fatal(src, why);
      }
      case answer_kind::unauthorized:
        return fatal(src, "the caster refuses the user and password (" + a.status + ")");
      case answer_kind::refused:
        return fatal(src, "the caster refuses the request (" + a.status + ")");
      case answer_kind::unavailable:
        return lost(src, "the caster answers '" + a.status + "'");
      case answer_kind::stream:
      case answer_kind::chunked:
        break;
    }
    src.ph = phase::streaming;
    src.chunked = a.kind == answer_kind::chunked;
    // One read can bring the end of the answer and the first data together. What lies beyond
    // a.head is stream data and is copied out before head is cleared.
    std::string rest = src.head.substr(a.head);
    src.head.clear();
    if (src.chunked) {
      if (!dechunk(src.chunks, reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), src.data))
        return lost(src, "malformed chunked data");
    } else {
      src.data.insert(src.data.end(), rest.begin(), rest.end());
    }
    return true;
  }
  if (n == 0) {
    if (!src.live) {
      // A file's end is a success: run_sources then writes the last epoch and closes the
      // descriptor.
      src.ph = phase::ended;
      return true;
    }
    return lost(src, "the connection was closed");
  }
  if (src.chunked) {
    // src.chunks carries the decoder's position from one read to the next, as a chunk may be split
    // anywhere between them.
    if (!dechunk(src.chunks, buf, static_cast<size_t>(n), src.data)) return lost(src, "malformed chunked data");
    if (src.chunks.phase == 3) return lost(src, "the caster ended the stream");
  }
  return true;
}

}  // namespace rtcm
