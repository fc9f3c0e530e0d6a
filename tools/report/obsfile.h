// What an observation file tells of its station beyond the records: its
// header (marker, receiver, antenna, position, span, interval), and per
// system the satellite-epochs it holds, above the elevation mask, with an
// observation at all and with both frequencies of the record's pair.
#pragma once

#include <string>

namespace report {

struct run;

constexpr int obs_systems = 4;  // G E J C, as the ephemerides are read
constexpr const char obs_system_letters[] = "GEJC";

struct obs_header {
  std::string path, marker, marker_number, receiver_number, receiver_type, receiver_version;
  std::string antenna_number, antenna_type, radome;
  double xyz[3] = {};
  bool have_xyz = false;
  double delta_hen[3] = {};  // m: the antenna's height, east and north offsets
  bool have_delta = false;
  std::string first_obs, last_obs;  // as "2024-05-03 00:00:00.000", "" when absent
  double interval = 0;              // s, 0 when absent
  std::string station;              // the records' name of the station's GPS (nya1)
  // the epochs, read at the end
  bool counted = false;
  long epochs = 0;
  double first_t = 0, last_t = 0;  // s since the GPS epoch
  bool above_known = false;        // the mask was applied (ephemerides, position, origin)
  long there[obs_systems] = {};    // satellite-epochs with an observation, above the mask
  long dual[obs_systems] = {};     // of them, with a phase and a code on both bands of the pair
};

// The header of an observation file; false with the reason.
bool read_obs_header(const std::string& path, obs_header& h, std::string& err);

// Its epochs counted into h, above the run's mask where the satellites'
// places are known; false with the reason.
bool count_obs_epochs(run& r, obs_header& h, std::string& err);

}  // namespace report
