/*
 * Turns the server options into an open NATS connection with its JetStream context, and closes it
 * again. take_server_option fills server_options one argument at a time; open_connection splits
 * the address list, applies credentials and TLS, and connects. The library's callbacks are
 * registered without a closure, so they share the file-wide context that open_connection sets,
 * which describes one connection at a time. close_connection marks that context as closing first,
 * so that the disconnection it causes is not reported as a loss.
 */
#include "connect.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "helptext.h"

namespace nats_stage {

int take_server_option(int argc, char** argv, int& i, server_options& o, std::string& err) {
  std::string a = argv[i];
  std::string* target = a == "--server"     ? &o.url
                        : a == "--creds"    ? &o.creds
                        : a == "--tls-ca"   ? &o.tls_ca
                        : a == "--tls-cert" ? &o.tls_cert
                        : a == "--tls-key"  ? &o.tls_key
                        : a == "--stream"   ? &o.n.stream
                        : a == "--prefix"   ? &o.n.prefix
                                            : nullptr;
  if (a == "--replicas") {
    std::string v;
    if (!option_value(argc, argv, i, v, err)) return -1;
    long r = 0;
    if (!number_option(a, v, 1, 5, r, err)) return -1;
    o.n.replicas = int(r);
    return 1;
  }
  // Nothing has been consumed here: i still points at the option, and the caller can try it
  // against its own.
  if (target == nullptr) return 0;
  if (!option_value(argc, argv, i, *target, err)) return -1;
  // The value is already in o when it is checked, so after -1 o may hold the bad one and must not
  // be used.
  if (a == "--stream" && !valid_stream_name(*target, err)) return -1;
  if (a == "--prefix" && (!valid_prefix(*target, err))) return -1;
  if (a == "--prefix" && target->size() > 64) {
    err = "a subject prefix has at most 64 characters";
    return -1;
  }
  if (a == "--server" && target->empty()) {
    err = "option --server needs a server address";
    return -1;
  }
  return 1;
}

namespace {
const char server_help[] =
    "Server options (every subcommand):\n"
    "  --server URL      the NATS server, nats://HOST:PORT or tls://HOST:PORT; several\n"
    "                    separated by commas (default nats://127.0.0.1:4222). A user and\n"
    "                    password or a token may stand in the URL; they are never printed.\n"
    "  --creds FILE      a credentials file (user JWT and NKey seed)\n"
    "  --tls-ca FILE     certificates of the authorities that sign the server's; TLS is\n"
    "                    used whenever the server asks for it, and the server's name and\n"
    "                    certificate are always checked\n"
    "  --tls-cert FILE   a client certificate, with --tls-key FILE its key\n"
    "  --stream NAME     root of the stream names (default VANTRY): NAME_P1, NAME_P2, ...\n"
    "                    hold the records of each partition, NAME_OUT the results\n"
    "  --prefix P        first token(s) of every subject (default vantry)\n"
    "  --replicas N      copies a cluster keeps of each stream and bucket this run\n"
    "                    makes, 1 to 5 (default 1); existing ones keep theirs (said)\n";
}  // namespace

void print_help(const char* text) { stage::put_help(std::string(text) + "\n" + server_help, stdout); }

// Each comma-separated address is handled alone: what stands between the scheme, if there is one,
// and the first '@' becomes ***. So u:p@a,b gives ***@a,b; an address without '@' passes
// unchanged.
std::string redacted(const std::string& url) {
  std::string out;
  size_t from = 0;
  while (from <= url.size()) {
    size_t comma = url.find(',', from);
    std::string one = url.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    size_t scheme = one.find("://");
    size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = one.find('@', host);
    if (at != std::string::npos) one = one.substr(0, host) + "***@" + one.substr(at + 1);
    out += (out.empty() ? "" : ",") + one;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string failure_text(natsStatus s, jsErrCode e) {
  std::string t = natsStatus_GetText(s);
  natsStatus last = NATS_OK;
  const char* detail = nats_GetLastError(&last);
  // The detail is added only when it differs from the status text, so a message is not said twice;
  // an e of 0 means no JetStream code and adds no suffix.
  if (detail != nullptr && *detail != '\0' && t != detail) t += std::string(": ") + detail;
  if (e != 0) t += " (JetStream error " + std::to_string(int(e)) + ")";
  return t;
}

bool not_found(natsStatus s, jsErrCode e) {
  return s == NATS_NOT_FOUND || e == JSStreamNotFoundErr || e == JSConsumerNotFoundErr;
}

namespace {

struct who_and_where {
  const char* who;
  std::string where;
  bool closing = false;  // a close of our own is no loss
};
who_and_where context;

std::atomic<uint64_t> disconnections{0};

void on_disconnected(natsConnection*, void*) {
  // Counted before the closing test, so a close of our own that triggers this callback counts too.
  // The library calls it on a thread of its own, hence the atomic counter.
  ++disconnections;
  if (context.closing) return;
  std::fprintf(stderr, "%s: connection to %s lost; reconnecting\n", context.who, context.where.c_str());
}
void on_reconnected(natsConnection*, void*) {
  std::fprintf(stderr, "%s: reconnected to %s\n", context.who, context.where.c_str());
}
void on_async_error(natsConnection*, natsSubscription*, natsStatus err, void*) {
  std::fprintf(stderr, "%s: %s\n", context.who, natsStatus_GetText(err));
}

}  // namespace

uint64_t times_disconnected() { return disconnections.load(); }

bool open_connection(const server_options& o, const char* who, jsOptions* jso, connection& c, std::string& err) {
  context = {who, redacted(o.url), false};
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  // Reads s by reference, so s must hold the failed call's status before this is called. It also
  // frees opts, so it serves only until opts is destroyed below.
  auto fail = [&](const std::string& what) {
    err = what + ": " + failure_text(s);
    natsOptions_Destroy(opts);
    return false;
  };
  if (s != NATS_OK) return fail("cannot set up the connection");
  // several servers (the nodes of a cluster) as a list of their own: the
  // client tries them in turn, at the start and whenever one is lost
  std::vector<std::string> urls;
  // A missing comma counts as the end of the text, so the last address is taken as well: "a, b,"
  // yields a, b and an empty piece, which is dropped.
  for (size_t from = 0; from <= o.url.size();) {
    size_t comma = std::min(o.url.find(',', from), o.url.size());
    std::string one = o.url.substr(from, comma - from);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) urls.push_back(one);
    from = comma + 1;
  }
  std::vector<const char*> list;
  list.reserve(urls.size());
  // These pointers lead into the strings of urls, which must stay unchanged until
  // natsOptions_SetServers has read them.
  for (const std::string& u : urls) list.push_back(u.c_str());
  if (list.empty()) {
    err = "no server address in --server";
    natsOptions_Destroy(opts);
    return false;
  }
  if ((s = natsOptions_SetServers(opts, list.data(), int(list.size()))) != NATS_OK)
    return fail("server " + context.where);
  // A negative limit means reconnecting without end; the wait between attempts and the connect
  // timeout below are in milliseconds.
  natsOptions_SetMaxReconnect(opts, -1);
  natsOptions_SetReconnectWait(opts, 250);
  natsOptions_SetTimeout(opts, 3000);
  // Nothing is held back while the connection is down: a record published
  // then fails at once, and the publisher sends it again, in order, once
  // the server is back (a buffer sent after reconnecting could store later
  // records before the earlier ones that were lost with the connection).
  natsOptions_SetReconnectBufSize(opts, 1);
  // Data the client still holds unsent when the connection is lost go out
  // first on the next connection, ahead of the messages sent again: a later
  // record of a station would be stored before an earlier one.  Each
  // message goes to the socket at once instead.
  natsOptions_SetSendAsap(opts, true);
  natsOptions_SetDisconnectedCB(opts, on_disconnected, nullptr);
  natsOptions_SetReconnectedCB(opts, on_reconnected, nullptr);
  natsOptions_SetErrorHandler(opts, on_async_error, nullptr);
  if (!o.creds.empty() && (s = natsOptions_SetUserCredentialsFromFiles(opts, o.creds.c_str(), nullptr)) != NATS_OK)
    return fail("credentials " + o.creds);
  if (!o.tls_ca.empty() && (s = natsOptions_LoadCATrustedCertificates(opts, o.tls_ca.c_str())) != NATS_OK)
    return fail("certificate authorities " + o.tls_ca);
  if (!o.tls_cert.empty() || !o.tls_key.empty()) {
    if (o.tls_cert.empty() || o.tls_key.empty()) {
      err = "--tls-cert and --tls-key go together";
      natsOptions_Destroy(opts);
      return false;
    }
    if ((s = natsOptions_LoadCertificatesChain(opts, o.tls_cert.c_str(), o.tls_key.c_str())) != NATS_OK)
      return fail("client certificate " + o.tls_cert);
  }
  if (o.url.rfind("tls://", 0) == 0 || !o.tls_ca.empty() || !o.tls_cert.empty()) natsOptions_SetSecure(opts, true);
  if ((s = natsConnection_Connect(&c.nc, opts)) != NATS_OK) return fail("cannot connect to " + context.where);
  natsOptions_Destroy(opts);
  jsErrCode e{};
  if ((s = natsConnection_JetStream(&c.js, c.nc, jso)) != NATS_OK) {
    // opts is already destroyed and the connection is open, so fail would free opts twice and
    // leave c.nc open; close_connection cleans up instead.
    err = "JetStream: " + failure_text(s, e);
    close_connection(c);
    return false;
  }
  return true;
}

void close_connection(connection& c, int status_if_hung) {
  if (c.nc != nullptr) {
    context.closing = true;
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    // A watchdog for the close below. It uses m, cv and closed of this call by reference, so it
    // must be joined before the function returns.
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(m);
      // The predicate is tested before any waiting, so a close that finishes before this thread
      // gets going is not missed.
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return closed; })) return;
      std::fprintf(stderr, "%s: closing the connection to %s hung; ending without it\n", context.who,
                   context.where.c_str());
      // _exit does not flush the stdio buffers as exit would, so all output streams are flushed
      // first.
      std::fflush(nullptr);
      _exit(status_if_hung);
    });
    natsConnection_Close(c.nc);
    {
      std::lock_guard<std::mutex> lock(m);
      closed = true;
    }
    cv.notify_all();
    guard.join();
  }
  // The context was made from the connection, so it is destroyed before it.
  if (c.js != nullptr) jsCtx_Destroy(c.js);
  if (c.nc != nullptr) natsConnection_Destroy(c.nc);
  // Both pointers are null again, so a second call does nothing.
  c = {};
}

}  // namespace nats_stage
