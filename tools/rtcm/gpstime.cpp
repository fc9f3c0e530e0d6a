#include "gpstime.h"

#include <ctime>

#include "records.h"

namespace rtcm {

constexpr int64_t unix_to_gps_ms = 315964800000;  // 1970-01-01 to 1980-01-06
constexpr int64_t leap_ms = 18000;                // GPS - UTC since 2017

int64_t nearest_week(int64_t tow_ms, int64_t ref_ms) {
  int64_t d = ref_ms - tow_ms;
  int64_t k = d >= 0 ? (d + week_ms / 2) / week_ms : -((-d + week_ms / 2 - 1) / week_ms);
  return k * week_ms + tow_ms;
}

int64_t gps_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 - unix_to_gps_ms + leap_ms;
}

bool noon_of(int year, int month, int day, int64_t& ms) {
  static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1980 || year > 2200 || month < 1 || month > 12 || day < 1) return false;
  int last = mdays[month - 1] + (month == 2 && stage::leap_year(year) ? 1 : 0);
  if (day > last) return false;
  long days = stage::days_since_1980(year, stage::day_of_year(year, month, day));
  if (days < 0) return false;
  ms = days * day_ms + day_ms / 2;
  return true;
}

void calendar_of(int64_t gps_ms, int& year, int& doy, double& sod) {
  int64_t days = gps_ms >= 0 ? gps_ms / day_ms : -((-gps_ms + day_ms - 1) / day_ms);
  sod = static_cast<double>(gps_ms - days * day_ms) / 1000.0;
  // the year from the mean length of a Gregorian year (146 097 days in 400
  // years), then set right by the exact count of days to its first day
  year = static_cast<int>(1980 + (days + 5) * 400 / 146097);
  while (stage::days_since_1980(year, 1) > days) --year;
  while (stage::days_since_1980(year + 1, 1) <= days) ++year;
  doy = static_cast<int>(days - stage::days_since_1980(year, 1)) + 1;
}

}  // namespace rtcm
