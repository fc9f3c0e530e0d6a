// Where the screened stream goes: clients of a TCP port, rovers of an
// NTRIP caster of our own (a mountpoint per station), casters we push each
// station to, and a file.  Nothing here ever holds the inputs up: a
// client's bytes wait in a bounded queue, and a client that lets it fill is
// dropped with a message; a pushed caster that goes away is asked again.
#pragma once

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "resolver.h"

namespace rtcm {

constexpr size_t client_queue_cap = 1 << 20;  // bytes waiting for one client before it is dropped
constexpr int client_sndbuf = 1 << 16;        // bytes of a client's kernel send buffer
constexpr size_t request_cap = 8192;          // bytes of a request before its data
constexpr double request_time = 10;           // s for a whole request
constexpr int max_clients = 256;

// One station as the source table and the pushes know it.
struct outlet_station {
  std::string name;    // its mountpoint
  double xyz[3] = {};  // ECEF m, from its 1005/1006
  bool position_known = false;
  long by_type[4096] = {};           // frames relayed, by message number
  double first_at = 0, last_at = 0;  // monotonic s of the first and last frame
};

struct out_client {
  int fd = -1;
  int station = -1;    // the station it gets; -1 every station (a plain TCP port)
  bool ntrip = false;  // it came to the caster, and must ask first
  bool streaming = false;
  bool chunked = false;      // NTRIP 2: the data in HTTP chunks
  bool close_after = false;  // the answer sent, then closed (a source table, a refusal)
  std::string request;
  std::vector<uint8_t> queue;
  size_t sent = 0;  // bytes of the queue already written
  double began = 0;
  std::string peer;
};

struct out_listener {
  int fd = -1;
  bool ntrip = false;
  std::string text;  // as given
};

enum class push_phase { idle, resolving, connecting, answering, streaming };

struct out_push {
  int station = 0;
  std::string text, host, port, mount, user;
  int version = 2;
  push_phase ph = push_phase::idle;
  int fd = -1, lookup_fd = -1;
  std::string lookup_answer;
  std::vector<endpoint> endpoints;
  size_t next_endpoint = 0;
  std::string answer;
  std::vector<uint8_t> queue;
  size_t sent = 0;
  double retry_at = 0, backoff = 1, phase_began = 0;
  bool told_down = false;
  long frames = 0, connections = 0;
};

struct outlets {
  std::vector<out_listener> listeners;
  std::vector<out_client> clients;
  std::vector<out_push> pushes;
  std::vector<outlet_station> stations;
  FILE* file = nullptr;   // --rtcm-out, made when the first frame comes
  std::string file_path;  // "" for none
  bool file_failed = false;
  std::string user, password;  // the caster's, when rovers must log in
  std::string push_password;   // for the casters pushed to
  std::string agent;
  double stall = 10;  // s without an answer from a pushed caster
  long clients_dropped = 0, clients_served = 0;
};

// Listen on tcp://[HOST]:PORT (plain) or [HOST]:PORT (caster); false with why.
bool listen_on(outlets& o, const std::string& text, bool ntrip, std::string& err);

// A push to ntrip://USER@HOST[:PORT]/MOUNT of a station; false with why.
bool add_push(outlets& o, int station, const std::string& text, int version, std::string& err);

// A frame of a station's screened stream, to everything that takes it.
void outlet_frame(void* o, int station, const uint8_t* p, size_t n);

// The descriptors to wait on (appended, with events), and then what came.
void outlet_fds(outlets& o, std::vector<pollfd>& fds);
void outlet_service(outlets& o, const pollfd* fds, size_t n, double now);
// Deadlines: a push's next attempt, a request's time; wait shrinks to the next.
void outlet_tend(outlets& o, double now, double& wait);

// The source table of the caster.
std::string source_table(const outlets& o);

// Close everything at the end of the run (queued bytes given a last try),
// the file made when no frame came unless make is false (a run refused
// before it began leaves it as it was); false when the file failed.
bool close_outlets(outlets& o, bool make);

// Write what waits in a queue without waiting (what the kernel does not
// take stays); false when the peer is gone.
bool send_queued(int fd, std::vector<uint8_t>& queue, size_t& sent);

// A frame onto a queue, in an HTTP chunk when chunked (NTRIP 2).
void queue_frame(std::vector<uint8_t>& queue, const uint8_t* p, size_t n, bool chunked);

// Pushes: start or go on with a connection (push.cpp).
void push_tend(outlets& o, out_push& p, double now, double& wait);
void push_service(outlets& o, out_push& p, short revents, double now);
void push_frame(out_push& p, const uint8_t* data, size_t n);

}  // namespace rtcm
