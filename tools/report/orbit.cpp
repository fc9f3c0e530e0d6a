#include "orbit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rinex.h"

namespace report {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double week_s = 604800;
constexpr double bdt_offset = 14;     // s: BeiDou time is GPS time minus 14 s
constexpr double bdt_week0 = 1356;    // the GPS week BeiDou's week 0 begins in
constexpr double max_age = 4 * 3600;  // s: an ephemeris is used within this of its toe

// the gravitational constant times the Earth's mass, and the Earth's rate
// of rotation, of each system's reference frame
double mu_of(char sys) { return sys == 'G' || sys == 'J' ? 3.986005e14 : 3.986004418e14; }
double earth_rate_of(char sys) { return sys == 'C' ? 7.292115e-5 : 7.2921151467e-5; }

// BeiDou's geostationary satellites (C01-C05, C59-C63) follow another rotation
bool beidou_geo(char sys, int prn) { return sys == 'C' && (prn <= 5 || prn >= 59); }

// "0.1D+03" and "1.0E-02" alike; a blank field is 0
double field(const std::string& line, size_t at, size_t n) {
  if (at >= line.size()) return 0;
  std::string f = line.substr(at, n);
  for (char& c : f)
    if (c == 'D' || c == 'd') c = 'E';
  char* end;
  double v = std::strtod(f.c_str(), &end);
  return end == f.c_str() ? 0 : v;
}

int orbit_lines(char sys) { return sys == 'R' || sys == 'S' ? 3 : 7; }

// The clock's reference epoch of an ephemeris' first line, as seconds since
// the GPS epoch on the system's own scale: "G01 2024 05 03 00 00 00" (RINEX 3
// and 4) or " 1 24  5  3  0  0  0.0" (RINEX 2, years 80-99 of the last century).
double toc_of(const std::string& line, bool v2) {
  double y = v2 ? field(line, 3, 2) : field(line, 4, 4);
  if (v2) y += y < 80 ? 2000 : 1900;
  size_t at = v2 ? 6 : 9;
  double mo = field(line, at, 2), d = field(line, at + 3, 2), h = field(line, at + 6, 2), mi = field(line, at + 9, 2);
  double sec = v2 ? field(line, 17, 5) : field(line, 21, 2);
  return gps_seconds(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h),
                     static_cast<int>(mi), sec);
}

}  // namespace

double gps_seconds(int year, int month, int day, int hour, int minute, double sec) {
  // days from 1970-01-01 by the proleptic Gregorian calendar, in eras of 400 years
  long y = year - (month <= 2 ? 1 : 0);
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = era * 146097 + doe - 719468 - 3657;  // to 1980-01-06
  return static_cast<double>(days) * 86400 + hour * 3600.0 + minute * 60.0 + sec;
}

bool plausible(const ephemeris& e, double week, rejection& why) {
  auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };  // false for NaN
  // every orbit of GPS, Galileo, QZSS and BeiDou (MEO, IGSO, GEO): a from
  // about 25 500 to 42 200 km, e below 0.1 (QZSS 0.075)
  constexpr double two_pi = 6.283185307179586;
  if (!within(week, 1, 10000) || !within(e.toe, 0, 604800)) return why = rejection::time, false;
  if (!within(e.sqrt_a, 4000, 8000) || !within(e.e, 0, 0.25) || !within(e.i0, -two_pi, two_pi) ||
      !within(e.omega0, -two_pi, two_pi) || !within(e.omega, -two_pi, two_pi) || !within(e.m0, -two_pi, two_pi))
    return why = rejection::orbit, false;
  // rad/s: the broadcast rates are some 1e-9 to 1e-8
  if (!within(e.delta_n, -1e-6, 1e-6) || !within(e.idot, -1e-6, 1e-6) || !within(e.omega_dot, -1e-6, 1e-6))
    return why = rejection::rates, false;
  // m and rad: a few hundred metres and some 1e-5 rad at most
  if (!within(e.crc, -5000, 5000) || !within(e.crs, -5000, 5000) || !within(e.cuc, -1e-3, 1e-3) ||
      !within(e.cus, -1e-3, 1e-3) || !within(e.cic, -1e-3, 1e-3) || !within(e.cis, -1e-3, 1e-3))
    return why = rejection::corrections, false;
  return true;
}

bool read_navigation(const std::string& path, ephemerides& eph, std::string& err) {
  rinex::line_source src;
  if (!rinex::open_file(src, path)) return err = path + ": " + src.error, false;
  std::string_view v;
  double version = 0;
  bool header = true;
  char file_sys = 'G';
  std::vector<std::string> rec;
  long before = eph.records, skipped_before = eph.skipped;
  auto take = [&](char sys, int prn, const std::string& first, const std::vector<std::string>& orbit, bool v2) {
    // RINEX 2: the values start at column 4 of the orbit lines; RINEX 3/4: at 5
    size_t ob = v2 ? 3 : 4;
    auto val = [&](int line, int k) {
      return field(orbit[static_cast<size_t>(line)], ob + 19 * static_cast<size_t>(k), 19);
    };
    ephemeris e;
    e.sys = sys;
    e.prn = prn;
    e.crs = val(0, 1), e.delta_n = val(0, 2), e.m0 = val(0, 3);
    e.cuc = val(1, 0), e.e = val(1, 1), e.cus = val(1, 2), e.sqrt_a = val(1, 3);
    e.toe = val(2, 0), e.cic = val(2, 1), e.omega0 = val(2, 2), e.cis = val(2, 3);
    e.i0 = val(3, 0), e.crc = val(3, 1), e.omega = val(3, 2), e.omega_dot = val(3, 3);
    e.idot = val(4, 0);
    // the clock's polynomial on the first line, after the epoch
    size_t cb = v2 ? 22 : 23;
    e.af0 = field(first, cb, 19), e.af1 = field(first, cb + 19, 19), e.af2 = field(first, cb + 38, 19);
    e.toc_gps = toc_of(first, v2) + (sys == 'C' ? bdt_offset : 0);
    e.ura = val(5, 0);
    double week_field = val(4, 2);
    double health = val(5, 1);
    e.healthy = health == 0 || sys == 'E';  // Galileo's health word has bits of its own; taken as it comes
    rejection why = rejection::unreadable;
    if (prn <= 0 || !plausible(e, week_field, why)) {
      ++eph.rejected[static_cast<int>(why)];
      return;
    }
    e.week = static_cast<int>(week_field);
    double week = e.week;
    if (sys == 'C') week += bdt_week0;  // BDT week to GPS week
    e.toe_gps = week * week_s + e.toe + (sys == 'C' ? bdt_offset : 0);
    eph.by_sat[{sys, prn}].push_back(e);
    ++eph.records;
  };
  char pending_sys = 0;
  int pending_prn = 0, pending_left = -1;
  bool pending_keep = false;
  std::vector<std::string> orbit;
  std::string first_line;
  while (rinex::next_line(src, v)) {
    std::string line(v);
    if (header) {
      if (line.size() > 60 && line.find("RINEX VERSION / TYPE", 60) != std::string::npos) {
        version = field(line, 0, 9);
        char type = line.size() > 20 ? line[20] : ' ';
        if (type == 'O' || type == 'M' || type == 'C')
          return err = path + ": an observation or meteorological file, not a navigation file", false;
        file_sys = version < 3 ? (type == 'N' ? 'G' : type == 'E' ? 'E' : type) : (line.size() > 40 ? line[40] : 'M');
      }
      if (line.size() > 60 && line.find("END OF HEADER", 60) != std::string::npos) header = false;
      continue;
    }
    if (pending_left > 0) {
      orbit.push_back(line);
      if (--pending_left == 0) {
        if (pending_keep)
          take(pending_sys, pending_prn, first_line, orbit, version < 3);
        else
          ++eph.skipped;
        pending_left = -1;
      }
      continue;
    }
    if (line.empty()) continue;
    if (version >= 4) {
      if (line[0] != '>') continue;  // the lines of a record other than an ephemeris
      // "> EPH G27 LNAV": the legacy messages have the Keplerian layout
      char sys = line.size() > 6 ? line[6] : ' ';
      std::string type = line.size() > 10 ? line.substr(10) : "";
      while (!type.empty() && type.back() == ' ') type.pop_back();
      bool eph_rec = line.compare(0, 5, "> EPH") == 0;
      pending_keep = eph_rec && ((sys == 'G' && type == "LNAV") || (sys == 'J' && type == "LNAV") ||
                                 (sys == 'E' && (type == "INAV" || type == "FNAV")) ||
                                 (sys == 'C' && (type == "D1" || type == "D2")));
      if (!pending_keep) continue;
      if (!rinex::next_line(src, v)) break;
      line.assign(v);
      first_line = line;
      pending_sys = sys;
      pending_prn = static_cast<int>(field(line, 1, 2));
      orbit.clear();
      pending_left = orbit_lines(sys);
      continue;
    }
    char sys = version < 3 ? file_sys : line[0];
    int prn = static_cast<int>(version < 3 ? field(line, 0, 2) : field(line, 1, 2));
    first_line = line;
    pending_sys = sys;
    pending_prn = prn;
    pending_keep = sys == 'G' || sys == 'E' || sys == 'J' || sys == 'C';
    orbit.clear();
    pending_left = orbit_lines(sys);
  }
  if (!src.error.empty()) return err = path + ": " + src.error, false;
  if (version <= 0) return err = path + ": not a RINEX navigation file (no RINEX VERSION / TYPE line)", false;
  if (header) return err = path + ": the header has no END OF HEADER", false;
  if (eph.records == before && eph.skipped > skipped_before) {
    eph.other_files.push_back(path);  // GLONASS or SBAS alone: nothing of it is used
    return true;
  }
  if (eph.records == before)
    return err = path + ": no GPS, Galileo, QZSS or BeiDou ephemeris that can be read in it", false;
  for (auto& [k, list] : eph.by_sat)
    std::stable_sort(list.begin(), list.end(),
                     [](const ephemeris& a, const ephemeris& b) { return a.toe_gps < b.toe_gps; });
  return true;
}

void position_from(const ephemeris& e, double t_gps, double xyz[3], double* ek_out) {
  double mu = mu_of(e.sys), we = earth_rate_of(e.sys);
  double a = e.sqrt_a * e.sqrt_a;
  double tk = t_gps - e.toe_gps;  // the time from the ephemeris' reference epoch
  double n = std::sqrt(mu / (a * a * a)) + e.delta_n;
  double m = e.m0 + n * tk;
  double ek = m;
  for (int k = 0; k < 30; ++k) {  // Kepler's equation
    double d = (ek - e.e * std::sin(ek) - m) / (1 - e.e * std::cos(ek));
    ek -= d;
    if (std::fabs(d) < 1e-14) break;
  }
  if (ek_out) *ek_out = ek;
  double nu = std::atan2(std::sqrt(1 - e.e * e.e) * std::sin(ek), std::cos(ek) - e.e);
  double phi = nu + e.omega;
  double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
  double u = phi + e.cus * s2 + e.cuc * c2;
  double r = a * (1 - e.e * std::cos(ek)) + e.crs * s2 + e.crc * c2;
  double i = e.i0 + e.cis * s2 + e.cic * c2 + e.idot * tk;
  double xp = r * std::cos(u), yp = r * std::sin(u);
  if (beidou_geo(e.sys, e.prn)) {
    // in an inertial frame, then turned by -5 degrees about x and by the
    // Earth's rotation since toe about z
    double om = e.omega0 + e.omega_dot * tk - we * e.toe;
    double xg = xp * std::cos(om) - yp * std::cos(i) * std::sin(om);
    double yg = xp * std::sin(om) + yp * std::cos(i) * std::cos(om);
    double zg = yp * std::sin(i);
    double f = -5.0 * pi / 180, z = we * tk;
    double cf = std::cos(f), sf = std::sin(f), cz = std::cos(z), sz = std::sin(z);
    double y1 = yg * cf + zg * sf, z1 = -yg * sf + zg * cf;
    xyz[0] = xg * cz + y1 * sz;
    xyz[1] = -xg * sz + y1 * cz;
    xyz[2] = z1;
    return;
  }
  double om = e.omega0 + (e.omega_dot - we) * tk - we * e.toe;
  xyz[0] = xp * std::cos(om) - yp * std::cos(i) * std::sin(om);
  xyz[1] = xp * std::sin(om) + yp * std::cos(i) * std::cos(om);
  xyz[2] = yp * std::sin(i);
}

const ephemeris* ephemeris_at(const ephemerides& eph, char sys, int prn, double t_gps) {
  auto it = eph.by_sat.find({sys, prn});
  if (it == eph.by_sat.end()) return nullptr;
  const ephemeris* best = nullptr;
  for (const ephemeris& e : it->second) {
    double d = std::fabs(t_gps - e.toe_gps);
    if (d > max_age) continue;
    if (!best || (e.healthy && !best->healthy) || (e.healthy == best->healthy && d < std::fabs(t_gps - best->toe_gps)))
      best = &e;
  }
  return best;
}

double clock_offset(const ephemeris& e, double t_gps) {
  // the polynomial is in the satellite's time, which it gives: a turn or
  // two of the offset on its own argument
  double t = t_gps - e.toc_gps;
  for (int k = 0; k < 2; ++k) t = t_gps - e.toc_gps - (e.af0 + e.af1 * t + e.af2 * t * t);
  return e.af0 + e.af1 * t + e.af2 * t * t;
}

bool satellite_position(const ephemerides& eph, char sys, int prn, double t_gps, double xyz[3]) {
  const ephemeris* best = ephemeris_at(eph, sys, prn, t_gps);
  if (!best) return false;
  position_from(*best, t_gps, xyz);
  return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
}

station_frame frame_of(const double sta[3]) {
  // the geodetic latitude by a few turns of the usual iteration
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  double p = std::hypot(sta[0], sta[1]);
  double lon = std::atan2(sta[1], sta[0]);
  double lat = std::atan2(sta[2], p * (1 - e2));
  for (int k = 0; k < 6; ++k) {
    double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    double h = p / std::cos(lat) - n;
    lat = std::atan2(sta[2], p * (1 - e2 * n / (n + h)));
  }
  double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  double h = std::fabs(std::cos(lat)) > 1e-9 ? p / std::cos(lat) - n : std::fabs(sta[2]) - n * (1 - e2);
  return {{sta[0], sta[1], sta[2]}, std::sin(lat), std::cos(lat), std::sin(lon), std::cos(lon), lat, h};
}

void azimuth_elevation(const station_frame& fr, const double sat[3], double& az, double& el) {
  double d[3] = {sat[0] - fr.xyz[0], sat[1] - fr.xyz[1], sat[2] - fr.xyz[2]};
  double east = -fr.so * d[0] + fr.co * d[1];
  double north = -fr.sl * fr.co * d[0] - fr.sl * fr.so * d[1] + fr.cl * d[2];
  double up = fr.cl * fr.co * d[0] + fr.cl * fr.so * d[1] + fr.sl * d[2];
  az = std::atan2(east, north) * 180 / pi;
  if (az < 0) az += 360;
  el = std::atan2(up, std::hypot(east, north)) * 180 / pi;
}

double elevation_of(const station_frame& fr, const double sat[3]) {
  double d[3] = {sat[0] - fr.xyz[0], sat[1] - fr.xyz[1], sat[2] - fr.xyz[2]};
  double up = fr.cl * fr.co * d[0] + fr.cl * fr.so * d[1] + fr.sl * d[2];
  double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return std::asin(up / range) * 180 / pi;
}

void azimuth_elevation(const double sta[3], const double sat[3], double& az, double& el) {
  azimuth_elevation(frame_of(sta), sat, az, el);
}

}  // namespace report
