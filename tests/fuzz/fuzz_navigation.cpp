// The navigation reader fed arbitrary bytes as a file, and every ephemeris
// it takes used for positions and look angles from a station: nothing it
// accepts may give a value no index or table can take.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orbit.h"
#include "quality.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/fuzz-navXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(tmpl);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  report::ephemerides eph;
  std::string err;
  if (!report::read_navigation(path, eph, err)) return 0;
  const double station[3] = {4075580.3, 931854.0, 4801568.2};
  report::station_frame fr = report::frame_of(station);
  for (const auto& [sat, list] : eph.by_sat)
    for (const report::ephemeris& e : list)
      for (double dt : {0.0, 3600.0, -7200.0}) {
        double xyz[3], az, el;
        if (!report::satellite_position(eph, sat.first, sat.second, e.toe_gps + dt, xyz)) continue;
        for (double x : xyz)
          if (!std::isfinite(x)) std::abort();
        report::azimuth_elevation(fr, xyz, az, el);
        int band = report::band_of(el);
        if (band < 0 || band > 9) std::abort();
      }
  return 0;
}
