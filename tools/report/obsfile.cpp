/*
 * Reads an observation file in two passes that share one obs_header. The first takes the header's
 * text by its fixed columns and derives the station name; the second reopens the same path and
 * walks the epochs, tallying satellite-epochs per system. The second pass needs the path and
 * station left by the first, and takes bands, mask and time origin from the run. Both report
 * failure by filling err and returning false.
 */
#include "obsfile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "model.h"
#include "naming.h"
#include "outputs.h"
#include "rinex.h"

namespace report {

namespace {

std::string trimmed(const std::string& s, size_t at, size_t n) {
  // Header lines may be shorter than the field asked for, and substr throws when its start lies
  // past the end.
  if (at >= s.size()) return "";
  std::string v = s.substr(at, n);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  size_t b = v.find_first_not_of(' ');
  return b == std::string::npos ? "" : v.substr(b);
}

// "  2024     5     3     0     0    0.0000000     GPS" as "2024-05-03 00:00:00.000"
std::string obs_time(const std::string& line) {
  char* end = nullptr;
  long f[5];
  const char* p = line.c_str();
  for (long& v : f) {
    v = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no number, so a blank or cut-off field gives "" rather
    // than a date made of zeros.
    if (end == p) return "";
    p = end;
  }
  double sec = std::strtod(p, &end);
  if (end == p) return "";
  char b[64];
  std::snprintf(b, sizeof b, "%04ld-%02ld-%02ld %02ld:%02ld:%06.3f", f[0], f[1], f[2], f[3], f[4], sec);
  return b;
}

// The index is shared by name, bands, there and dual; a letter outside "GEJC", such as 'R', gives
// -1.
int system_slot(char letter) {
  for (int k = 0; k < obs_systems; ++k)
    if (obs_system_letters[k] == letter) return k;
  return -1;
}

}  // namespace

bool read_obs_header(const std::string& path, obs_header& h, std::string& err) {
  rinex::line_source src;
  if (!rinex::open_file(src, path)) return err = path + ": " + src.error, false;
  h.path = path;
  std::string_view v;
  while (rinex::next_line(src, v)) {
    std::string line(v);
    std::string label = trimmed(line, 60, 20);
    if (label == "MARKER NAME") {
      h.marker = trimmed(line, 0, 60);
    } else if (label == "MARKER NUMBER") {
      h.marker_number = trimmed(line, 0, 20);
    } else if (label == "REC # / TYPE / VERS") {
      h.receiver_number = trimmed(line, 0, 20), h.receiver_type = trimmed(line, 20, 20);
      h.receiver_version = trimmed(line, 40, 20);
    } else if (label == "ANT # / TYPE") {
      h.antenna_number = trimmed(line, 0, 20), h.antenna_type = trimmed(line, 20, 16);
      h.radome = trimmed(line, 36, 4);
    } else if (label == "APPROX POSITION XYZ") {
      // NOLINTNEXTLINE(cert-err34-c): counted
      h.have_xyz = std::sscanf(line.c_str(), "%lf %lf %lf", &h.xyz[0], &h.xyz[1], &h.xyz[2]) == 3;
    } else if (label == "ANTENNA: DELTA H/E/N") {
      // NOLINTNEXTLINE(cert-err34-c): counted
      h.have_delta = std::sscanf(line.c_str(), "%lf %lf %lf", &h.delta_hen[0], &h.delta_hen[1], &h.delta_hen[2]) == 3;
    } else if (label == "TIME OF FIRST OBS") {
      h.first_obs = obs_time(line);
    } else if (label == "TIME OF LAST OBS") {
      h.last_obs = obs_time(line);
    } else if (label == "INTERVAL") {
      // Only the first ten columns are parsed; a blank field gives 0, the same as an absent line.
      h.interval = std::strtod(line.substr(0, 10).c_str(), nullptr);
    } else if (label == "END OF HEADER") {
      break;
    }
  }
  // The loop also ends when reading fails, so the error text tells that from a normal end.
  if (!src.error.empty()) return err = path + ": " + src.error, false;
  // Without a marker the file's own name serves: "/data/nya1.obs" hands "nya1.obs" to name_from,
  // while h.marker stays empty.
  std::string m = h.marker;
  if (m.empty()) {
    size_t slash = path.find_last_of('/');
    m = path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  h.station = stage::name_from(m);
  return true;
}

// The counters are added to, never reset, so h must come with them at zero.
bool count_obs_epochs(run& r, obs_header& h, std::string& err) {
  auto rd = std::make_unique<rinex::reader>();
  if (!rinex::open_file(rd->src, h.path)) return err = h.path + ": " + rd->src.error, false;
  if (!rinex::read_header(*rd)) return err = h.path + ": " + rd->error, false;
  // the records' name of each system's station, and the bands of its pair
  std::string name[obs_systems];
  // Defaults in the order G, E, J, C, kept where no row of the station has a code for that system.
  char bands[obs_systems][2] = {{'1', '2'}, {'1', '5'}, {'1', '2'}, {'2', '7'}};
  for (int k = 0; k < obs_systems; ++k) {
    name[k] = stage::system_name(h.station, obs_system_letters[k]);
    for (const row* w : station_rows(r, name[k]))
      if (w->sys == obs_system_letters[k] && w->code[0]) {
        bands[k][0] = w->code[1], bands[k][1] = w->code[2];
        break;
      }
  }
  h.above_known = r.geo.eph && r.timing.origin_known;
  auto e = std::make_unique<rinex::epoch_data>();
  int got;
  while ((got = rinex::read_epoch(*rd, *e)) == 1) {
    double t = gps_seconds(e->year, e->month, e->day, e->hour, e->minute, e->sec);
    // Tested before the increment below, so only the first epoch sets first_t.
    if (h.epochs == 0) h.first_t = t;
    h.last_t = t;
    ++h.epochs;
    for (int s = 0; s < e->nsat; ++s) {
      const rinex::sat_obs& o = e->sat[s];
      char letter = rinex::sys_letters[o.sys];
      int k = system_slot(letter);
      if (k < 0) continue;
      bool any = false, phase[2] = {}, code[2] = {};
      for (int j = 0; j < rd->hdr.ntypes[o.sys]; ++j) {
        // A stored value of zero counts as no observation.
        if (!o.has[j] || o.val[j] == 0) continue;
        any = true;
        const char* ty = rd->hdr.types[o.sys][j];
        for (int b = 0; b < 2; ++b)
          if (ty[1] == bands[k][b]) {
            if (ty[0] == 'L') phase[b] = true;
            if (ty[0] == 'C' || ty[0] == 'P') code[b] = true;
          }
      }
      if (!any) continue;
      if (h.above_known) {
        double az, el;
        // With the mask in force, a satellite whose angles can't be had is left out of both
        // counts.
        if (!look_angles(r, name[k], letter, o.prn, t - r.timing.origin_s_gps, az, el)) continue;
        // Written as a negation so that a NaN elevation is dropped too; one exactly at the mask is
        // also out.
        if (!(el > r.geo.mask)) continue;
      }
      ++h.there[k];
      // For bands 1 and 2, L1C, C1C, L2W and C2W set all four flags; without L2W the satellite
      // counts in there alone.
      if (phase[0] && phase[1] && code[0] && code[1]) ++h.dual[k];
    }
  }
  // On a read error the partial tallies stay in h, but counted remains false.
  if (got < 0) return err = h.path + ": " + rd->error, false;
  h.counted = true;
  return true;
}

}  // namespace report
