// The output record: one line of 109 fixed columns per accepted observation.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "io/record.h"
#include "main/rules.h"

namespace vantry {

// Integer right-justified in width columns; asterisks when it does not fit.
void put_int(char* dst, int width, int32_t v);

// Real in 14 columns, fixed with four decimals, rounded from its exact value
// with ties to even; NaN, Infinity, -Infinity as words; asterisks when too wide.
void put_real14(char* dst, double v);

// The epoch's columns of the last line laid out (year, day, second of day):
// the lines of one station's epoch follow each other, so the next line most
// often has the same epoch, and then the same columns.
struct epoch_columns {
  int32_t iyy = 0, idoy = 0, isod = 0;
  bool set = false;
  char cols[16] = {};  // columns 0 to 15; those past the epoch are blanks
};

// Lay out the output record in line (out_line_len bytes); with memo, the
// epoch's columns are taken from it when they are the same.
void format_output(char* line, const obs_record& rec, const char* stanam, double lev1, double lev2, int32_t arcno,
                   epoch_columns* memo = nullptr);

// Standard output.  Records are written one write(2) each, at once, unless
// batch is set (VANTRY_OUTPUT=batch, for reprocessing archives): then the
// records from one read of standard input are gathered and written
// together before the next read or wait.  A negative fd takes the lines
// and writes nothing.
struct record_output {
  int fd = 1;
  bool batch = false;
  const volatile sig_atomic_t* stop = nullptr;  // a stop signal gives up a write not taken
  static constexpr size_t cap = 1 << 18;        // the lines of one read of input, as a rule
  size_t n = 0;
  char buf[cap];
};

// Write one laid-out line (or gather it, in batch mode); false with errno
// set when standard output refuses it.
bool write_line(record_output& out, const char* line);

// Write out what batch mode has gathered; false with errno set on failure.
bool flush_output(record_output& out);

}  // namespace vantry
