// Where the stations stand, from the files that tell it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "model.h"
#include "naming.h"
#include "rinex.h"

namespace report {

namespace {

// A station's position for its name and the names of its other systems
// (ajac gives ajaE, ajaC, ajaJ), unless one of those was given already.
void place(run& r, const std::string& name, const double xyz[3], bool others) {
  r.geo.positions[name] = {xyz[0], xyz[1], xyz[2]};
  if (!others) return;
  for (char s : {'E', 'C', 'J'}) {
    std::string n = stage::system_name(name, s);
    if (n != name) r.geo.positions.try_emplace(n, std::vector<double>{xyz[0], xyz[1], xyz[2]});
  }
}

bool plausible(const double xyz[3]) {
  double rr = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
  return rr > 6.3e6 && rr < 6.5e6;  // on the Earth's surface, within 100 km
}

}  // namespace

bool position_from_obs(run& r, const std::string& path, std::string& err) {
  rinex::line_source src;
  if (!rinex::open_file(src, path)) return err = path + ": " + src.error, false;
  std::string_view v;
  std::string marker;
  double xyz[3] = {0, 0, 0};
  bool have = false;
  while (rinex::next_line(src, v)) {
    std::string line(v);
    std::string label = line.size() > 60 ? line.substr(60) : "";
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (label == "MARKER NAME") {
      marker = line.substr(0, 60);
      while (!marker.empty() && marker.back() == ' ') marker.pop_back();
      while (!marker.empty() && marker.front() == ' ') marker.erase(0, 1);
    } else if (label == "APPROX POSITION XYZ") {
      // NOLINTNEXTLINE(cert-err34-c): counted, and the position is checked as plausible
      have = std::sscanf(line.c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
    } else if (label == "END OF HEADER") {
      break;
    }
  }
  if (!have || !plausible(xyz))
    return err = path + ": no APPROX POSITION XYZ on the Earth's surface in its header", false;
  if (marker.empty()) {
    size_t slash = path.find_last_of('/');
    marker = path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  place(r, stage::name_from(marker), xyz, true);
  return true;
}

bool positions_from_station_info(run& r, const std::string& path, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return err = "cannot open " + path + ": " + std::strerror(errno), false;
  char buf[512];
  long n = 0, taken = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    ++n;
    if (buf[0] == '#' || buf[0] == '\n') continue;
    char name[16];
    int id;
    double xyz[3], h;
    // NOLINTNEXTLINE(cert-err34-c): counted, and the position is checked as plausible
    if (std::sscanf(buf, "%15s %d %lf %lf %lf %lf", name, &id, &xyz[0], &xyz[1], &xyz[2], &h) != 6 || !plausible(xyz)) {
      std::fclose(f);
      return err = path + ": line " + std::to_string(n) + " is not NAME ID X Y Z HEIGHT of a station on the Earth",
             false;
    }
    place(r, name, xyz, false);  // the file names every system's station itself
    ++taken;
  }
  std::fclose(f);
  if (taken == 0) return err = path + ": no station position in it", false;
  return true;
}

bool position_given(run& r, const std::string& given, std::string& err) {
  size_t eq = given.find('=');
  double xyz[3];
  char tail;
  bool three = false;
  if (eq != std::string::npos && eq > 0 && eq <= 4)
    // NOLINTNEXTLINE(cert-err34-c): counted, and the position is checked as plausible
    three = std::sscanf(given.c_str() + eq + 1, "%lf,%lf,%lf%c", &xyz[0], &xyz[1], &xyz[2], &tail) == 3;
  if (!three || !plausible(xyz))
    return err = "--position NAME=X,Y,Z (ECEF metres, on the Earth) expected, not '" + given + "'", false;
  place(r, given.substr(0, eq), xyz, true);
  return true;
}

}  // namespace report
