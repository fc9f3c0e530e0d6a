/*
 * Builds the request text and interprets what comes back, without touching a socket: the caller
 * sends, receives and passes the bytes in. read_answer is called again on the growing buffer until
 * its kind is no longer incomplete. The data then start at head, and for a chunked answer they go
 * through dechunk, whose state carries over from one read to the next.
 */
#include "caster.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace rtcm {

// Three bytes become four characters of six bits each; one or two left over are padded with "=":
// "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". The uint8_t casts keep a negative
// char from spreading its sign into the other bits.
std::string base64(const std::string& s) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == s.size()) {
    uint32_t v = uint8_t(s[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The mountpoint comes without its slash, which is added here. With an empty user the password is
// ignored and no Authorization line is sent.
std::string ntrip_request(const std::string& host, const std::string& port, const std::string& mount,
                          const std::string& user, const std::string& password, int version, const std::string& agent) {
  std::string r = "GET /" + mount + (version == 2 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  r += "Host: " + host + ":" + port + "\r\n";
  r += "User-Agent: NTRIP " + agent + "\r\n";
  if (version == 2) r += "Ntrip-Version: Ntrip/2.0\r\n";
  if (!user.empty()) r += "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
  r += "Connection: close\r\n\r\n";
  return r;
}

namespace {

bool starts_with(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// a source table is whole once its end line has come, or the caster closed
bool table_ends(const std::string& bytes, bool closed, size_t from) {
  constexpr size_t mark = sizeof "ENDSOURCETABLE" - 1;
  // The search backs up by the mark's 14 characters, so one split between two reads is still
  // found: from 20 it starts at 6.
  return closed || bytes.find("ENDSOURCETABLE", from > mark ? from - mark : 0) != std::string::npos;
}

}  // namespace

answer read_answer(const std::string& bytes, bool closed, size_t from) {
  answer a;
  size_t eol = bytes.find("\r\n");
  if (eol == std::string::npos) eol = bytes.find('\n');
  if (eol == std::string::npos) {
    // No line end after 4096 bytes, or none before the close, cannot become a status line, so
    // waiting stops.
    if (closed || bytes.size() > 4096) a.kind = answer_kind::unavailable;
    a.status = bytes.substr(0, 80);
    return a;
  }
  a.status = bytes.substr(0, eol);
  size_t line_end = bytes.compare(eol, 2, "\r\n") == 0 ? eol + 2 : eol + 1;
  // Here the data follow the status line at once; no header block is looked for.
  if (starts_with(bytes, "ICY 200")) {
    a.kind = answer_kind::stream;
    a.head = line_end;
    return a;
  }
  if (starts_with(bytes, "SOURCETABLE 200")) {
    if (table_ends(bytes, closed, from)) a.kind = answer_kind::sourcetable;
    return a;
  }
  if (!starts_with(bytes, "HTTP/1.")) {
    // NTRIP 1 casters may answer a refusal in words of their own
    bool auth = a.status.find("401") != std::string::npos || lower(a.status).find("password") != std::string::npos;
    a.kind = auth ? answer_kind::unauthorized : answer_kind::unavailable;
    return a;
  }
  int code = 0;
  // "HTTP/1.1 404 Not Found" gives 404. A line without a space leaves the code at 0, which ends as
  // unavailable.
  size_t sp = a.status.find(' ');
  if (sp != std::string::npos) code = static_cast<int>(std::strtol(a.status.c_str() + sp + 1, nullptr, 10));
  // a refusal is told by its status line alone (some casters send no more)
  if (code == 401) return a.kind = answer_kind::unauthorized, a;
  if (code >= 400 && code < 500) return a.kind = answer_kind::refused, a;
  if (code != 200) return a.kind = answer_kind::unavailable, a;
  // Three bytes back are enough for a blank line split between reads, since at least one of its
  // four bytes is new.
  size_t end = bytes.find("\r\n\r\n", from > 3 ? from - 3 : 0);
  if (end == std::string::npos) {
    if (closed || bytes.size() > 16384) a.kind = answer_kind::unavailable;
    return a;
  }
  a.head = end + 4;
  std::string headers = lower(bytes.substr(0, end));
  bool chunked = headers.find("transfer-encoding: chunked") != std::string::npos;
  bool table = headers.find("content-type: gnss/sourcetable") != std::string::npos;
  if (table) {
    // head is already set here, but the kind stays incomplete until the whole table has come.
    if (table_ends(bytes, closed, from)) a.kind = answer_kind::sourcetable;
  } else {
    a.kind = chunked ? answer_kind::chunked : answer_kind::stream;
  }
  return a;
}

std::vector<std::string> mountpoints(const std::string& table) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < table.size()) {
    size_t e = table.find('\n', p);
    if (e == std::string::npos) e = table.size();
    std::string line = table.substr(p, e - p);
    if (starts_with(line, "STR;")) {
      size_t q = line.find(';', 4);
      v.push_back(line.substr(4, q == std::string::npos ? std::string::npos : q - 4));
    }
    p = e + 1;
  }
  return v;
}

// A return of true may leave a chunk half read, to be continued by the next call. On false, data
// from earlier chunks may already be in out. Once phase 3 is reached, further bytes are ignored.
bool dechunk(chunk_decoder& d, const uint8_t* p, size_t n, byte_buffer& out) {
  size_t i = 0;
  while (i < n && d.phase != 3) {
    if (d.phase == 0) {  // the size in hexadecimal, perhaps extensions, then CRLF
      char c = static_cast<char>(p[i++]);
      if (c != '\n') {
        // The size line is kept across calls, so its length is bounded here.
        if (d.line.size() > 256) return false;
        d.line += c;
        continue;
      }
      if (!d.line.empty() && d.line.back() == '\r') d.line.pop_back();
      size_t k = 0;
      uint64_t size = 0;
      for (; k < d.line.size() && std::isxdigit(static_cast<unsigned char>(d.line[k])); ++k) {
        // Below 2^56 another hexadecimal digit still fits in 64 bits, so the product cannot
        // overflow.
        if (size >> 56) return false;
        char h = d.line[k];
        // Setting bit 0x20 makes a letter lower case, so "1A" and "1a" both give 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<uint64_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (k == 0 || (k < d.line.size() && d.line[k] != ';' && d.line[k] != ' ')) return false;
      d.line.clear();
      d.left = size;
      d.phase = size == 0 ? 3 : 1;
    } else if (d.phase == 1) {
      // At most the rest of the chunk is copied; what follows in the same input belongs to the
      // line end and the next size line.
      size_t k = n - i < d.left ? n - i : static_cast<size_t>(d.left);
      out.insert(out.end(), p + i, p + i + k);
      i += k;
      d.left -= k;
      if (d.left == 0) d.phase = 2;
    } else {  // the CRLF after a chunk's data
      char c = static_cast<char>(p[i++]);
      if (c == '\n')
        d.phase = 0;
      else if (c != '\r')
        return false;
    }
  }
  return true;
}

}  // namespace rtcm
