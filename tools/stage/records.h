// The record stream an upstream stage writes for vantry: one record a line,
// fifteen values, ordered by epoch, then by the chosen systems, then by
// satellite number.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "uncleared.h"

namespace stage {

// An epoch as vantry's records carry it: year, day of year, whole second.
struct epoch_stamp {
  int year = 0;  // four digits; the record carries the last two
  int doy = 0;
  long sod = 0;
};

bool leap_year(int y);
int day_of_year(int y, int m, int d);
// Days from 1980-01-06 (the start of GPS time) to a day of a year.
long days_since_1980(int year, int doy);

// The stamp of a time given as a day and seconds of that day (which may be
// a little beyond it): the nearest whole second, carried into the next day
// and year when it reaches 86400.
epoch_stamp stamp_of(int year, int doy, double sod);

// One satellite's record of an epoch.
struct sat_record {
  int sys = 0;  // index into the chosen systems: the order of the stream
  int prn = 0;
  double l1 = 0, l2 = 0, p1 = 0, p2 = 0;  // m
  long tag = 0;                           // upstream arc tag
  long pass[4] = {};                      // passed through by vantry
  int from = -1;                          // the stage's own index of what the record was made from
};

// Put the records of one epoch in stream order (by system, then number;
// records of one satellite keep their order).
void order_records(sat_record* recs, size_t n);

// Records waiting to be written, in one buffer sized once.
struct record_writer {
  int fd = 1;
  uncleared_vector<char> buf;  // sized once, at the first record
  size_t n = 0;
  std::string error;
  // How reals are written: -1 with the shortest digits that read back as
  // the same double, so vantry sees exactly the value converted; 6 with six
  // decimals (a micrometre), for values whose own resolution is far coarser.
  int decimals = -1;
  // Set by a stop signal's handler: a write that the next stage does not
  // take (it stopped reading) is given up, so that the signal ends the run.
  const volatile sig_atomic_t* stop = nullptr;
  // Where the lines go instead of fd, when set: a stage that screens in its
  // own process hands them to the filter, whole lines at a time; false
  // (with error set) stops the stage as a failed standard output does.
  bool (*deliver)(void* ctx, const char* p, size_t n, std::string& error) = nullptr;
  void* deliver_ctx = nullptr;
};

// Append one record; false when standard output failed (error set).
bool put_record(record_writer& w, const epoch_stamp& t, const std::string& station, const std::string& code,
                const sat_record& r);

// Write out what is waiting; false when standard output failed.
bool flush_records(record_writer& w);

}  // namespace stage
