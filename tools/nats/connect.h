// The connection to the NATS server and its JetStream context, from the
// options every subcommand takes.
#pragma once

#include <nats/nats.h>

#include <string>

#include "partitions.h"

namespace nats_stage {

struct server_options {
  std::string url = "nats://127.0.0.1:4222";  // or several, comma-separated
  std::string creds;                          // a credentials file (JWT and NKey seed)
  std::string tls_ca, tls_cert, tls_key;
  names n;
};

// Take one of the connection options at argv[i] (with its value, i moving
// past it): 1 taken, 0 not one of them, -1 bad (err says why).
int take_server_option(int argc, char** argv, int& i, server_options& o, std::string& err);
// A subcommand's help, then the server options, on standard output.
void print_help(const char* text);

// A server address fit to print: any user, password or token taken out.
std::string redacted(const std::string& url);

struct connection {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
};

// Connect (once; the connection then reconnects for ever, messages on
// standard error when it is lost and back) and open JetStream with the
// given options; false with the reason in err.
bool open_connection(const server_options& o, const char* who, jsOptions* jso, connection& c, std::string& err);
// Close it.  The client library can hang in its close when a message
// arrives while it stops its reader (seen at the end of a worker, about one
// run in a hundred); a close that has not ended after 10 s ends the
// process with status_if_hung, standard output flushed, every result of
// the run having been acknowledged by then.
void close_connection(connection& c, int status_if_hung = 5);

// How many times the connection was lost so far.
uint64_t times_disconnected();

// A failed call's status, the JetStream error code and the library's last
// error text, in one line.
std::string failure_text(natsStatus s, jsErrCode e = jsErrCode(0));

// Whether a JetStream call failed because the stream or consumer is not there.
bool not_found(natsStatus s, jsErrCode e);

}  // namespace nats_stage
