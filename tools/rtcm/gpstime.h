// GPS time as milliseconds since 1980-01-06 00:00:00, and the week that
// MSM epoch times leave out.
#pragma once

#include <cstdint>

namespace rtcm {

constexpr int64_t week_ms = 604800000;
constexpr int64_t day_ms = 86400000;

// The time of a time of week: the week that puts it nearest to ref.
int64_t nearest_week(int64_t tow_ms, int64_t ref_ms);

// GPS time now, from the system clock (UTC plus the 18 leap seconds since
// 1980).
int64_t gps_now_ms();

// Noon GPS time of a date; false for a date that does not exist.
bool noon_of(int year, int month, int day, int64_t& ms);

// Year, day of year and seconds of day of a GPS time.
void calendar_of(int64_t gps_ms, int& year, int& doy, double& sod);

}  // namespace rtcm
