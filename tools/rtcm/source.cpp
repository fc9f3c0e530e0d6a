/*
 * Turns the text of a source into an address, opens it and reads its bytes into src.data.
 * open_source starts a file or standard input as streaming and a network source as connecting;
 * service_source then moves it on each time poll reports its descriptor, with an NTRIP source
 * passing through answering on the way. Both return false with the reason in src.problem, and
 * src.fatal is set where trying again would not help. drop_connection closes the source and sets
 * when it may be tried next.
 */
#include "source.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "naming.h"

namespace rtcm {

// Unmoved by changes to the machine's clock, so good for intervals and deadlines, but its values
// are no dates.
double monotonic_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool parse_source(const std::string& text, source_address& address, std::string& err) {
  // Nothing of an earlier parse may remain. After a failure the address can be partly filled and
  // must not be used.
  address = source_address{};
  address.text = text;
  if (text == "-") {
    address.kind = source_kind::standard_input;
    return true;
  }
  bool tcp = text.rfind("tcp://", 0) == 0, ntrip = text.rfind("ntrip://", 0) == 0;
  if (!tcp && !ntrip) {
    // An unknown scheme is refused here, or a mistyped one would be taken for a file name.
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
  // The last @ ends the user, so a user name may itself hold one: "me@site@host" gives the user
  // "me@site".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    if (!ntrip) return err = "no user in a tcp:// source: '" + text + "'", false;
    address.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (address.user.find(':') != std::string::npos)
      return err = "no password on the command line, where every user of the machine sees it: "
                   "give it with --password-file FILE or --password-env VAR",
             false;
  }
  size_t colon = authority.rfind(':');
  address.host = authority.substr(0, colon);
  // Only NTRIP has a usual port. For tcp the missing port stays empty and is refused just below.
  address.port = colon == std::string::npos ? (ntrip ? "2101" : "") : authority.substr(colon + 1);
  if (address.host.empty() || address.port.empty())
    return err = "a host and a port expected in '" + text + "'", false;
  for (char c : address.port)
    if (c < '0' || c > '9') return err = "a port number expected in '" + text + "'", false;
  return true;
}

std::string source_base_name(const source_address& address) {
  std::string s;
  switch (address.kind) {
    case source_kind::file: {
      size_t slash = address.path.find_last_of('/');
      // The part after the last slash: "/data/base.rtcm3" gives "base.rtcm3", and a path without a
      // slash is taken whole.
      s = address.path.substr(slash == std::string::npos ? 0 : slash + 1);
      break;
    }
    case source_kind::standard_input: s = "stdin"; break;
    case source_kind::tcp: s = address.host; break;
    case source_kind::ntrip: s = address.mount; break;
  }
  return stage::name_from(s);
}

namespace {

// For failures that may pass: src.fatal is left as it is. The false it returns lets callers tell
// the reason and leave in one statement.
bool lost(source& src, const std::string& why) {
  src.problem = why;
  return false;
}

// For failures that another try would only repeat, such as a refused password.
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
      // The socket is non-blocking, so a full buffer shows as EAGAIN; after a millisecond the rest
      // is tried again. The calling thread waits here meanwhile, which suits only a short request.
      usleep(1000);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool open_source(source& src, double now) {
  src.last_byte = now;
  // What a former connection left of its answer and chunk state is cleared, or the new stream
  // would be decoded from the middle of the old one.
  src.head.clear();
  src.chunked = false;
  src.chunks = chunk_decoder{};
  if (src.address.kind == source_kind::file || src.address.kind == source_kind::standard_input) {
    if (src.address.kind == source_kind::standard_input) {
      src.fd = 0;
    } else {
      src.fd = ::open(src.address.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (src.fd < 0) return lost(src, std::string("cannot open: ") + std::strerror(errno));
    }
    src.ph = phase::streaming;
    return true;
  }
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int rc = getaddrinfo(src.address.host.c_str(), src.address.port.c_str(), &hints, &res);
  if (rc != 0)
    return lost(src, std::string("cannot find host ") + src.address.host + ": " + gai_strerror(rc));
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // A non-blocking connect normally reports EINPROGRESS and is finished later. The first address
    // that gets this far is kept; whether it truly connects is learnt in service_source.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) break;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return lost(src, std::string("cannot connect: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  src.fd = fd;
  src.ph = phase::connecting;
  return true;
}

void drop_connection(source& src, double now) {
  // Descriptor 0 is standard input, which was not opened here and is left open.
  if (src.fd > 0) ::close(src.fd);
  src.fd = -1;
  src.ph = phase::idle;
  // Drops any half-received frame, which must not be joined to the first bytes of the next
  // connection.
  reset(src.fr);
  src.retry_at = now + src.backoff;
  // The wait doubles with each drop up to 60 s: from 1 it goes 1, 2, 4, 8, 16, 32, 60. This try
  // uses the value before the doubling.
  src.backoff = src.backoff * 2 > 60 ? 60 : src.backoff * 2;
}

// Does one step for what poll reported, with at most one read. True means carry on, also when
// nothing was ready or a file has ended, which src.ph tells.
bool service_source(source& src, const live_settings& live, double now, bool readable, bool writable) {
  if (src.ph == phase::connecting) {
    if (!writable) return true;
    int err = 0;
    socklen_t len = sizeof err;
    // A socket turns writable when the connect has ended either way; only SO_ERROR tells success
    // from failure.
    getsockopt(src.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return lost(src, std::string("cannot connect: ") + std::strerror(err));
    src.last_byte = now;
    if (src.address.kind == source_kind::tcp) {
      src.ph = phase::streaming;
      return true;
    }
    std::string req =
        ntrip_request(src.address.host, src.address.port, src.address.mount, src.address.user,
                      live.password, live.ntrip_version, live.agent);
    if (!send_all(src.fd, req)) return lost(src, std::string("cannot send the request: ") + std::strerror(errno));
    src.ph = phase::answering;
    return true;
  }
  if (!readable) return true;
  // a plain stream is read straight to where its frames are looked for
  bool direct = src.ph == phase::streaming && !src.chunked;
  uint8_t local[1 << 16];
  // The vector is grown by the full 65536 bytes, read into, and cut back to what came: with 100
  // bytes held and 500 read it ends at 600. The cut comes before the error checks, so a failed
  // read leaves no stray bytes behind. Answers and chunked data go through local, as they must be
  // decoded first.
  size_t had = src.data.size();
  if (direct) src.data.resize(had + sizeof local);
  uint8_t* buf = direct ? src.data.data() + had : local;
  ssize_t n = ::read(src.fd, buf, sizeof local);
  if (direct) src.data.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // A file that cannot be read will not get better by trying again; a live connection may.
    if (!src.live) return fatal(src, std::string("cannot read: ") + std::strerror(errno));
    return lost(src, std::string("connection lost: ") + std::strerror(errno));
  }
  if (n > 0) src.last_byte = now;
  if (src.ph == phase::answering) {
    src.head.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    // The answer can come in pieces, so it is gathered in src.head and judged anew after each
    // read. The second argument says that no more will follow.
    answer a = read_answer(src.head, n == 0);
    switch (a.kind) {
      case answer_kind::incomplete:
        if (n == 0) return lost(src, "the caster closed the connection without an answer");
        return true;
      case answer_kind::sourcetable: {
        std::string list;
        for (const std::string& m : mountpoints(src.head)) list += " " + m;
        return fatal(src, "the caster has no mountpoint " + src.address.mount +
                              (list.empty() ? " and lists none" : "; it offers:" + list));
      }
      case answer_kind::unauthorized:
        return fatal(src, "the caster refuses the user and password (" + a.status + ")");
      case answer_kind::refused: return fatal(src, "the caster refuses the request (" + a.status + ")");
      // Not fatal, unlike the refusals above: the caster may have the stream again later.
      case answer_kind::unavailable: return lost(src, "the caster answers '" + a.status + "'");
      case answer_kind::stream:
      case answer_kind::chunked: break;
    }
    src.ph = phase::streaming;
    src.chunked = a.kind == answer_kind::chunked;
    // The read that completes the answer may already hold the first bytes of the stream. They
    // start at a.head and must be kept, or the first frame would be cut.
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
    // For a file the end of data is the normal end; a live source that closes counts as lost.
    if (!src.live) {
      src.ph = phase::ended;
      return true;
    }
    return lost(src, "the connection was closed");
  }
  if (src.chunked) {
    if (!dechunk(src.chunks, buf, static_cast<size_t>(n), src.data)) return lost(src, "malformed chunked data");
    // Checked after dechunk has stored the data, so what came before the closing chunk is still in
    // src.data.
    if (src.chunks.phase == 3) return lost(src, "the caster ended the stream");
  }
  return true;
}

}  // namespace rtcm
