// Lines of a RINEX file: plain or gzip-compressed (through zlib), or held in
// memory; every line numbered for the messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace rinex {

struct line_source {
  std::string name;  // the file, for messages
  gzFile gz = nullptr;
  const char* mem = nullptr;  // or the bytes themselves
  size_t mem_len = 0, mem_pos = 0;
  std::vector<char> buf;  // sized once
  size_t pos = 0, len = 0;
  bool eof = false;
  long line = 0;  // number of the line last returned
  std::string error;  // set when the file cannot be read
  std::vector<char> expanded;  // a Unix-compress (.Z) file, expanded in memory

  ~line_source();
};

// Expand the LZW data of a Unix-compress (.Z) file; false when it is not one
// or is corrupt (with the reason in err).
bool expand_lzw(const unsigned char* in, size_t n, std::vector<char>& out, std::string& err);

// Open a file (plain, gzip, or Unix compress); false with the reason in src.error.
bool open_file(line_source& src, const std::string& path);
// Read from bytes in memory (they must outlive the source).
void open_memory(line_source& src, const char* data, size_t n, const std::string& name);

// The next line without its line end; false at the end of the file or on a
// read error (then src.error is set).
bool next_line(line_source& src, std::string_view& out);

}  // namespace rinex
