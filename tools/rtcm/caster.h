// The client side of NTRIP 1 and 2: the request for a mountpoint, the
// caster's answer, its source table, and HTTP chunked transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uncleared.h"

namespace rtcm {

// The request for a mountpoint; user empty for none.  Version 2 adds
// Ntrip-Version and speaks HTTP/1.1; version 1 is plain HTTP/1.0.
std::string ntrip_request(const std::string& host, const std::string& port, const std::string& mount,
                          const std::string& user, const std::string& password, int version, const std::string& agent);

enum class answer_kind {
  incomplete,    // more bytes are needed to tell
  stream,        // the data follow the answer's head
  chunked,       // the data follow in HTTP chunks
  sourcetable,   // the mountpoint does not exist: the caster lists what it has
  unauthorized,  // 401: the credentials are wrong
  refused,       // another 4xx: asking again will not help
  unavailable,   // 5xx or an answer that is not NTRIP: try again later
};

struct answer {
  answer_kind kind = answer_kind::incomplete;
  size_t head = 0;     // bytes of the answer before the data
  std::string status;  // the status line, for messages
};

// What the bytes received so far say; closed: the caster has closed the
// connection (a source table may end so).  The ends of the head and of a
// source table are searched for from `from` on (the bytes before it were
// searched before), so an answer that grows costs no more than its size.
answer read_answer(const std::string& bytes, bool closed, size_t from = 0);

// The mountpoints of a source table (its STR lines).
std::vector<std::string> mountpoints(const std::string& table);

// Bytes received: a read fills them at once.
using byte_buffer = stage::uncleared_vector<uint8_t>;

// HTTP/1.1 chunked transfer, undone as the bytes come.
struct chunk_decoder {
  int phase = 0;      // 0 size line, 1 data, 2 line end after data, 3 ended
  uint64_t left = 0;  // data bytes of the current chunk still to come
  std::string line;   // the size line so far
};

// Append the data in n received bytes to out; false on a malformed chunk.
bool dechunk(chunk_decoder& d, const uint8_t* p, size_t n, byte_buffer& out);

std::string base64(const std::string& s);

}  // namespace rtcm
