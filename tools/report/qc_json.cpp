// The quality control as one JSON document, for a station database: per
// station its header, single point and clock, per system the counts,
// completeness, cycle slips, multipath and signal strength.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "naming.h"
#include "outputs.h"

namespace report {

namespace {

// Builds the JSON as strings in small helpers and writes them out with stdio. write_qc_json
// gathers the systems' figures and the list of stations, decides which station each system belongs
// to, then prints per station the results of header_json, single_point_json and system_json. num,
// count and text turn an unknown value into null, so that a reader can tell it from a measured
// zero. They return bare values: the keys, commas and braces around them are up to the caller.
std::string num(double v, int decimals, bool known = true) { return figure(v, decimals, known, "null"); }
std::string count(long v) { return count_text(v, "null"); }
std::string text(const std::string& s) { return s.empty() ? "null" : json_string(s); }
// Has no way to say unknown: callers test have_delta, have_xyz or known first and write null, or
// leave the key out, themselves.
std::string triple(const double v[3], int decimals) {
  return "[" + num(v[0], decimals) + "," + num(v[1], decimals) + "," + num(v[2], decimals) + "]";
}

// The path goes through json_string and so stays a string even when empty, while the other texts
// become null. delta_hen_m keeps the array's order: height, east, north. The duration runs from
// the first epoch to the last, in hours: 86370 s gives 23.9917. It needs a counted file with at
// least one epoch, or the two times mean nothing.
std::string header_json(const obs_header* h) {
  if (!h) return "null";
  std::string s = "{\"file\":" + json_string(h->path) + ",\"marker\":" + text(h->marker) +
                  ",\"marker_number\":" + text(h->marker_number) + ",\"receiver\":{\"type\":" + text(h->receiver_type) +
                  ",\"serial\":" + text(h->receiver_number) + ",\"firmware\":" + text(h->receiver_version) +
                  "},\"antenna\":{\"type\":" + text(h->antenna_type) + ",\"radome\":" + text(h->radome) +
                  ",\"serial\":" + text(h->antenna_number) +
                  ",\"delta_hen_m\":" + (h->have_delta ? triple(h->delta_hen, 4) : "null") +
                  "},\"position_xyz_m\":" + (h->have_xyz ? triple(h->xyz, 4) : "null") +
                  ",\"first_obs\":" + text(h->first_obs) + ",\"last_obs\":" + text(h->last_obs) +
                  ",\"interval_s\":" + num(h->interval, 3, h->interval > 0) +
                  ",\"epochs\":" + (h->counted ? std::to_string(h->epochs) : "null") +
                  ",\"duration_h\":" + num((h->last_t - h->first_t) / 3600, 4, h->counted && h->epochs > 0) + "}";
  return s;
}

std::string single_point_json(const run& r, const std::string& sta) {
  auto it = r.spp.find(sta);
  if (it == r.spp.end()) return "null";
  spp_summary m = summary_of(it->second);
  std::string s =
      "{\"model\":{\"systems\":\"G\",\"code\":\"ionosphere-free\",\"orbits\":\"broadcast\","
      "\"troposphere\":\"Saastamoinen\",\"mask_deg\":" +
      num(r.geo.mask, 1) + "},\"epochs\":" + std::to_string(m.epochs) + ",\"not_solved\":" + std::to_string(m.failed);
  // With no known solution these keys are left out altogether, not set to null, so a reader has to
  // test for their presence.
  if (m.known)
    s += ",\"mean_satellites\":" + num(m.mean_sats, 2) + ",\"mean_xyz_m\":" + triple(m.xyz, 4) +
         ",\"relative_to\":" + (m.ref_given ? "\"given position\"" : "\"first solution\"") +
         ",\"offset_enu_m\":" + triple(m.enu, 4) + ",\"offset_3d_m\":" + num(m.offset_3d, 4) +
         ",\"sd_enu_m\":" + triple(m.sd, 4);
  // The jump is held in seconds and written in milliseconds, 0.001 s as 1.000000; without a jump
  // there is no largest one, hence null.
  s += ",\"clock_jumps\":" + std::to_string(m.clock_jumps) +
       ",\"largest_clock_jump_ms\":" + num(m.largest_jump * 1e3, 6, m.clock_jumps > 0) + "}";
  return s;
}

// Figures that start at -1 are tested with >= 0, so a true 0 is written as a number and -1 as
// null. The slips, records, gaps and low events start at 0 and are plain counts, never null.
std::string system_json(const qc_system& x) {
  return "{\"system\":\"" + std::string(1, x.sys) + "\",\"name\":" + json_string(x.sta) +
         ",\"records\":" + std::to_string(x.records) + ",\"possible\":" + count(x.possible) +
         ",\"there\":" + count(x.there) + ",\"complete\":" + count(x.complete) +
         ",\"complete_pct\":" + num(x.compl_pct, 2, x.compl_pct >= 0) + ",\"deleted\":" + count(x.deleted) +
         ",\"obs_per_slip\":" + num(x.obs_per_slip, 1, x.obs_per_slip >= 0) +
         ",\"cycle_slips\":{\"total\":" + std::to_string(x.slips) + ",\"ionosphere\":" + std::to_string(x.slips_iono) +
         ",\"wide_lane\":" + std::to_string(x.slips_mw) + ",\"loss_of_lock\":" + std::to_string(x.slips_lock) +
         ",\"persistent_step\":" + std::to_string(x.slips_other) + "},\"mp1_m\":" + num(x.mp1, 4, x.mp1 >= 0) +
         ",\"mp2_m\":" + num(x.mp2, 4, x.mp2 >= 0) + ",\"snr1\":" + num(x.snr1, 2, x.snr1 >= 0) +
         ",\"snr2\":" + num(x.snr2, 2, x.snr2 >= 0) +
         ",\"slips_per_hour\":" + num(x.slips_per_hour, 3, x.slips_per_hour >= 0) +
         ",\"gaps\":" + std::to_string(x.gaps) + ",\"low_events\":" + std::to_string(x.low_events) + "}";
}

}  // namespace

bool write_qc_json(const run& r, const std::string& path) {
  // Mode "w" empties an existing file at once, before any figure has been worked out.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::vector<qc_system> systems = qc_systems(r);
  // the stations: those with a header or a single point, then every other
  // station name with its own systems
  std::vector<std::string> stations = qc_stations(r);
  // The first station in the list that matches wins, either by its name for this system or by the
  // very same name; a system that matches none stands for itself. The list is captured by
  // reference, so stations added below are seen by later calls.
  auto station_of = [&](const qc_system& x) {
    for (const std::string& s : stations)
      if (stage::system_name(s, x.sys) == x.sta || s == x.sta) return s;
    return x.sta;
  };
  // A name pushed here matches itself on the next call, so further systems under it add no second
  // entry. Additions go to the end, which leaves earlier first matches as they were: the same
  // question asked again while printing gets the same answer.
  for (const qc_system& x : systems)
    if (std::find(stations.begin(), stations.end(), station_of(x)) == stations.end()) stations.push_back(x.sta);
  std::fprintf(f,
               "{\"format\":\"vantry-report quality control 1\",\"mask_deg\":%s,\"interval_s\":%s,"
               "\"snr_unit\":%s,\"stations\":[",
               num(r.geo.mask, 1).c_str(), num(r.timing.interval, 3, r.timing.interval_known).c_str(),
               json_string(snr_unit(r)).c_str());
  bool first = true;
  for (const std::string& sta : stations) {
    // The separator comes before every station but the first, as JSON allows no trailing comma.
    // The temporary strings behind c_str() live until the call returns.
    std::fprintf(f, "%s\n{\"station\":%s,\"header\":%s,\"single_point\":%s,\"systems\":[", first ? "" : ",",
                 json_string(sta).c_str(), header_json(header_of(r, sta)).c_str(), single_point_json(r, sta).c_str());
    first = false;
    bool first_sys = true;
    // A station known just by its header or single point finds no system here and gets an empty
    // array.
    for (const qc_system& x : systems)
      if (station_of(x) == sta) {
        std::fprintf(f, "%s%s", first_sys ? "" : ",", system_json(x).c_str());
        first_sys = false;
      }
    std::fprintf(f, "]}");
  }
  std::fprintf(f, "\n]}\n");
  // The results of the fprintf calls are not looked at one by one: the stream's error flag stays
  // set after a failed write, and the flush brings out what was still buffered, such as on a full
  // disk.
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // fclose stands first in the condition so that the file is closed even when ok is already false.
  return std::fclose(f) == 0 && ok;
}

}  // namespace report
