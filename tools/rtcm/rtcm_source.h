// Where a stream of RTCM 3 comes from: a file, standard input, a TCP port,
// or a mountpoint of an NTRIP caster; and, for the live ones, the
// connection with its reconnection after an outage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "caster.h"
#include "frame.h"
#include "inprocess.h"
#include "outlet.h"
#include "relay.h"
#include "resolver.h"
#include "stream.h"

namespace rtcm {

enum class source_kind { file, standard_input, tcp, ntrip };

struct source_address {
  source_kind kind = source_kind::file;
  std::string text;  // as given
  std::string path;  // file
  std::string host, port, mount, user;
};

// Read a source: a path, "-", tcp://HOST:PORT or ntrip://[USER@]HOST[:PORT]/MOUNT;
// false with the reason in err.
bool parse_source(const std::string& text, source_address& address, std::string& err);

// Whether two sources are one: the same file (by device and inode, so
// /dev/stdin is -), standard input twice, or the same host, port and
// mountpoint.
bool same_source(const source_address& a, const source_address& b);

// The base station name a source gives when none is named: a file's base
// name, a mountpoint, a host.
std::string source_base_name(const source_address& address);

struct live_settings {
  double stall = 10;           // s without a byte (or without an answer) before the connection counts as lost
  double epoch_timeout = 0.1;  // s after an epoch's last message before it is written anyway
  int ntrip_version = 2;
  std::string password;          // for sources with a user; never printed
  std::string agent;             // "vantry-rtcm/VERSION"
  double status_every = 0;       // s between status lines of the live sources (0: none)
  int out_fd = 1;                // where the records go
  FILE* station_info = nullptr;  // --station-info: the stations' positions as they are sent
  // --screen: the records go to the filter in the process (and its
  // verdicts to the sources' relays, when the screened stream is relayed
  // or written as RINEX)
  screen_route* route = nullptr;
  outlets* out = nullptr;  // where a relayed stream goes
  double interval = 1;     // s: the filter's
};

// What a caster may send before its data: its answer head, or a source
// table.  More is not an answer but a misbehaving server.
constexpr size_t answer_cap = 1 << 20;

enum class phase { idle, resolving, connecting, answering, streaming, ended };

struct source {
  std::string name;  // the base station name
  source_address address;
  bool live = false;
  phase ph = phase::idle;
  int fd = -1;
  std::unique_ptr<stream_state> st;
  std::unique_ptr<relay_state> relay;  // when the screened stream is relayed or written
  std::unique_ptr<rinex_out> rinex;    // --rinex: its screened RINEX files
  framer fr;
  // the addresses of the host, tried in order, and the lookup under way
  std::vector<endpoint> endpoints;
  size_t next_endpoint = 0;
  int lookup_fd = -1;
  std::string lookup_answer;
  std::string tried;       // what each address said, for the message when all fail
  double phase_began = 0;  // when resolving, connecting or answering began
  // the caster's answer, and chunked data
  std::string head;
  size_t head_scanned = 0;  // bytes of head already searched for its end
  bool chunked = false;
  chunk_decoder chunks;
  byte_buffer data;
  // timing, on the monotonic clock, in seconds
  double last_byte = 0, last_message = 0, retry_at = 0;
  double backoff = 1;
  bool in_outage = false;
  double outage_began = 0;     // the last byte before the outage
  int64_t step_at_outage = 0;  // ms between the epochs written before it
  long epochs_at_outage = 0;   // epochs written before it
  long outages = 0;
  double outage_seconds = 0;
  bool delivered = false;  // a first epoch has come
  long epochs_at_status = 0, records_at_status = 0, outages_at_status = 0;
  double newest_epoch_at = 0;  // monotonic time when the newest epoch was written
  double position[3] = {};     // the reference station's, as its last 1005/1006 gave it
  bool position_known = false;
  bool fatal = false;   // an answer that asking again cannot mend (exit 2)
  std::string problem;  // what went wrong, for the message
};

// Open a file or standard input (without blocking: a FIFO without a writer
// must not hold the other sources up), or start looking up or connecting to
// a live source; false (with src.problem) when it cannot even be tried.
bool open_source(source& src, double now);

// The descriptor and the events the loop waits on for a source, -1 for none.
int wait_fd(const source& src, short& events);

// Go on with a connection: connecting, sending the request, reading the
// answer.  Returns the data bytes that arrived (in src.data), or false when
// the connection is lost (src.problem) or fatal (src.fatal).
bool service_source(source& src, const live_settings& live, double now, bool readable, bool writable);

// Close a live source's connection and plan the next attempt.
void drop_connection(source& src, double now);

double monotonic_now();

}  // namespace rtcm
