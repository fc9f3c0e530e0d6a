// The files of a run read as they are, or as they grow: whole lines handed
// on as they come, the part of a line not yet ended kept for the next read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/filter.h"
#include "model.h"

namespace report {

struct line_source {
  std::string path;
  int fd = -1;
  bool own = false;
  bool is_pipe = false;  // a pipe or terminal ends; a regular file may grow
  bool ended = false;    // a pipe's writer has gone
  std::string partial;
  std::string head;  // the file's first bytes as read (up to 4 KiB): a file written anew shows other ones
  std::string line;  // the line handed on, its storage kept from line to line
  std::string error;
  ~line_source();
};

// Open a file ("-" is standard input); false with the reason.
bool open_lines(line_source& s, const std::string& path, std::string& err);

// Whether a regular file being followed was cut shorter than what has been
// read of it, or its name now stands for another file (a program that
// writes it started again): false for pipes.
bool started_over(const line_source& s);

// Open the file anew from its first byte, what was read of the old one
// forgotten; false with the reason.
bool reopen_lines(line_source& s, std::string& err);

// Hand every whole line that has come to take (without its line end); at
// the end of a complete file (final) a last line without its end as well.
// Reads what is there without waiting; false on a read error (s.error).
bool read_lines(line_source& s, const std::function<void(const std::string&)>& take, bool final);

// The input stream as records: whole lines go through vantry's own reader.
struct record_source {
  line_source lines;
  vantry::record_source_ptr rd;
  bool direct = false;  // a complete file read through the reader itself (records over several lines too)
  bool fault = false;   // a record that cannot be read: the input stops there, as vantry's run did
};

bool open_records(record_source& s, const std::string& path, bool direct, std::string& err);

// The input opened anew from its first byte (see reopen_lines).
bool reopen_records(record_source& s, std::string& err);

// The next record of a complete input read directly: 1, 0 at its end, -1 at a fault.
int next_record(record_source& s, vantry::obs_record& rec);

// Every record that has come (whole lines), for a run that goes on; false
// on a read error.
bool read_new_records(record_source& s, run& r);

// The reading of a run's files, and the run under way (--follow).
struct files {
  std::string log, accepted, input;
};

// Read every file to its end and settle what it holds; false (with err)
// when a file cannot be read.
bool read_whole(run& r, const files& f, std::string& err);

}  // namespace report
