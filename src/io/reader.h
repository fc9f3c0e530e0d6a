// The record reader: observation records in free form from a file descriptor.
#pragma once

#include <csignal>
#include <cstddef>

#include "io/freeform.h"
#include "io/record.h"

namespace vantry {

struct record_reader {
  int fd = 0;
  static constexpr size_t buf_cap = 1 << 16;
  // the bytes read, then a line feed as a sentinel at buf[len] (where the
  // one-pass reader stops: a line cut by the end of the buffer is then
  // left to the general reader), and room to look eight bytes ahead
  char buf[buf_cap + 16];
  size_t pos = 0, len = 0;
  bool eof = false;
  long line = 1;                                 // line of the next character
  static constexpr size_t tok_cap = number_max;  // a longer value cannot be a number
  char tok[tok_cap];
  char error[640] = {};  // what was wrong, when a read ends malformed or failed
  // When set: a stop requested by a signal ends a wait for input.  The
  // signals of stopset are blocked around the check so none is lost
  // between the check and the wait.
  const volatile sig_atomic_t* stop = nullptr;
  sigset_t stopset;
  // the one-pass path for the common one-line record; off, every record
  // goes through the general reader (the reference the fast path is
  // checked against)
  bool one_pass = true;
  // The start of the last line read in one pass, up to the signal code,
  // with the values it held.  All satellites of a station's epoch come
  // together, so the next line most often starts with the same bytes, and
  // the same bytes are the same values: they are taken over, not read
  // again.  A pure memo of the bytes: it never needs to be forgotten.
  struct line_start_memo {
    size_t len = 0;          // bytes compared; 0: none
    uint64_t bytes[3] = {};  // the bytes, those past len zero
    uint64_t mask[3] = {};   // all ones over the len bytes
    int32_t iyy = 0, idoy = 0, isod = 0;
    char sta[4] = {};
  } memo;
  // When set: called before every read of the descriptor and every wait
  // for it (batch output writes out what it gathered); false, with errno
  // set, when standard output refused it.
  bool (*before_read)(void* arg) = nullptr;
  void* before_read_arg = nullptr;
  // When set (with stop): called when the descriptor has nothing to read and
  // the reader is about to wait for it, not before a read that input is
  // ready for.  A live run writes its event log out here, so that every
  // event of the records before the wait is in the file; an archive run,
  // whose input is always ready, never comes here.
  void (*before_wait)(void* arg) = nullptr;
  void* before_wait_arg = nullptr;
};

void open_reader(record_reader& rd, int fd);

// Read from memory instead of the descriptor: the n bytes of p (at most
// buf_cap), after which the input ends until bytes are loaded again.  A
// reader of a growing file hands it whole lines this way.
void load_memory(record_reader& rd, const char* p, size_t n);

// Read the next record.  Returns as soon as the line holding its fifteenth
// value has been read up to its line end; never waits for more input.
read_status read_record(record_reader& rd, obs_record& rec);

}  // namespace vantry
