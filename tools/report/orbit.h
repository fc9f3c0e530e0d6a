// Where the satellites were: broadcast ephemerides read from RINEX
// navigation files (versions 2, 3 and 4; GPS, Galileo, QZSS and BeiDou),
// satellite positions by the interface documents' Keplerian algorithm, and
// the azimuth and elevation a station saw them at.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace report {

// One broadcast ephemeris: the Keplerian elements and their corrections.
struct ephemeris {
  char sys = 0;
  int prn = 0;
  double toe = 0;      // s of the week of its own time scale (GPS, GST, BDT)
  int week = 0;        // its time scale's week
  double toe_gps = 0;  // toe as seconds since the GPS epoch (1980-01-06), for choosing
  double sqrt_a = 0, e = 0, i0 = 0, omega0 = 0, omega = 0, m0 = 0;
  double delta_n = 0, idot = 0, omega_dot = 0;
  double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
  // the satellite's clock: its offset, drift and drift rate at toc (s, s/s,
  // s/s^2), toc as seconds since the GPS epoch, and the user range accuracy (m)
  double af0 = 0, af1 = 0, af2 = 0, toc_gps = 0, ura = 0;
  bool healthy = true;
};

// Why an ephemeris was not taken: values no broadcast orbit has.
enum class rejection : int { unreadable, time, orbit, rates, corrections, count };
constexpr const char* rejection_words[static_cast<int>(rejection::count)] = {
    "have values that cannot be read", "have a week or time of week that no ephemeris has",
    "have a semi-major axis, eccentricity or angle that no satellite's orbit has",
    "have rates of the orbit (mean motion, inclination, node) that no satellite's orbit has",
    "have harmonic corrections far beyond any satellite's"};

struct ephemerides {
  std::map<std::pair<char, int>, std::vector<ephemeris>> by_sat;  // by system and number, toe ascending
  long records = 0, skipped = 0;                                  // ephemerides taken; of other systems or messages
  long rejected[static_cast<int>(rejection::count)] = {};         // passed over, by why
  std::vector<std::string> other_files;                           // files with ephemerides of other systems only
};

// Seconds since the GPS epoch (1980-01-06) of a date and time on the
// calendar, with no leap seconds (a GNSS time scale's own).
double gps_seconds(int year, int month, int day, int hour, int minute, double sec);

// Whether an ephemeris holds values a satellite's broadcast orbit can have;
// false with the kind of fault.
bool plausible(const ephemeris& e, double week, rejection& why);

// Read a navigation file (plain, gzip, bzip2 or Unix-compressed); false
// with the reason.  A file of other systems' ephemerides alone (GLONASS,
// SBAS) is noted in other_files and passed over.
bool read_navigation(const std::string& path, ephemerides& eph, std::string& err);

// A satellite's position (ECEF, m) at a GPS time (s since 1980-01-06); false
// when no ephemeris is within four hours of it.
bool satellite_position(const ephemerides& eph, char sys, int prn, double t_gps, double xyz[3]);

// The position from one ephemeris, at a GPS time; with ek, the eccentric
// anomaly there (for the clock's relativistic term).
void position_from(const ephemeris& e, double t_gps, double xyz[3], double* ek = nullptr);

// The ephemeris a satellite's position at a GPS time is taken from: the
// healthy one nearest in toe, within four hours; null when there is none.
const ephemeris* ephemeris_at(const ephemerides& eph, char sys, int prn, double t_gps);

// A satellite's clock offset (s) at a GPS time by its broadcast polynomial,
// without the relativistic term (which needs the orbit).
double clock_offset(const ephemeris& e, double t_gps);

// A station's place for its look angles: the position (ECEF, m) and the
// sines and cosines of its geodetic latitude and longitude on WGS84.
struct station_frame {
  double xyz[3];
  double sl, cl, so, co;
  double lat = 0, height = 0;  // rad, m above the ellipsoid
};
station_frame frame_of(const double station[3]);

// Azimuth and elevation (degrees) of a satellite seen from a station; the
// elevation alone.
void azimuth_elevation(const station_frame& f, const double sat[3], double& az, double& el);
double elevation_of(const station_frame& f, const double sat[3]);
void azimuth_elevation(const double station[3], const double sat[3], double& az, double& el);

}  // namespace report
