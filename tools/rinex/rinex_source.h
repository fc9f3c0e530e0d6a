// Lines of a RINEX file, read once from its descriptor (a file, a pipe, a
// FIFO or standard input) and expanded on the way when it is compressed:
// gzip and bzip2 through their libraries, Unix compress by our own LZW
// decoder.  Memory stays bounded whatever the size of the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rinex {

// How a file's bytes are packed, told by its first bytes.
enum class packing { plain, gzip, unix_compress, bzip2 };

struct lzw_state;      // the Unix-compress decoder
struct library_state;  // the gzip or bzip2 decoder of its library

struct line_source {
  std::string name;  // the file, for messages
  int fd = -1;
  bool own_fd = false;  // false for standard input
  packing kind = packing::plain;

  // bytes as they come from the descriptor
  std::vector<unsigned char> raw;
  size_t raw_pos = 0, raw_len = 0;
  bool raw_eof = false;

  // the decoders; only the one of the file's packing is made
  library_state* lib = nullptr;
  lzw_state* lzw = nullptr;
  bool member_open = false;  // gzip or bzip2: inside a member, its end not yet seen
  bool done = false;         // every byte of the file has been expanded

  // expanded bytes, cut into lines
  std::vector<char> buf;
  size_t pos = 0, len = 0;
  bool eof = false;
  long line = 0;  // number of the line last returned

  std::string error;      // why the file could not be read to its end
  bool io_error = false;  // the error is the system's (exit 4), not the file's (exit 3)

  ~line_source();
};

// Open a file by path ("-" is standard input) and tell its packing from its
// first bytes; false with the reason in src.error (and src.io_error when the
// file cannot be opened or read at all).
bool open_file(line_source& src, const std::string& path);

// Take an open descriptor (not closed at the end); as open_file.
bool open_fd(line_source& src, int fd, const std::string& name);

// The next line without its line end; false at the end of the file or when
// it cannot be read further (then src.error is set).
bool next_line(line_source& src, std::string_view& out);

// Expand the next bytes of a Unix-compress stream into dst: the count, 0 at
// its end, -1 when the data is corrupt (src.error).  Reads src.raw.
long lzw_expand(line_source& src, char* dst, size_t cap);
void lzw_free(lzw_state* s);

// More raw bytes from the descriptor after those not yet used: false at the
// end of the file, or on a read error (src.error, src.io_error).
bool read_raw(line_source& src);

}  // namespace rinex
