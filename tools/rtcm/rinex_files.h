// The files of the live RINEX writer (rinex_out.h), for its epochs' side.
#pragma once

#include <string>

#include "rinex_out.h"

namespace rtcm {

// Month and day of a day of year.
void month_day(int year, int doy, int& month, int& day);

// The header of a writer's file as it stands.
std::string rinex_header(const rinex_out& w);

// Begin the file of the period holding t (its body beside the final name);
// false when it cannot be written (said once).
bool open_period(rinex_out& w, int64_t t);

// The period's file made whole and renamed into place.
void close_period(rinex_out& w);

// A write of the body failed: said once, the file keeps what came before.
void body_failed(rinex_out& w);

// What the header needs, kept beside the body for a later start.
bool save_meta(rinex_out& w);

// Close the files a killed run of this station left in the directory; how
// many, or -1 (err) when the directory cannot be read.
int recover_files(rinex_out& w, std::string& err);

}  // namespace rtcm
