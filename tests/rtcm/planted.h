// Slips planted into a real recording's MSM phases, their lock-time
// indicators untouched: what a receiver that missed them sends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rtcm_frames.h"

namespace vantry::test {

constexpr double c_light = 299792458.0;  // m/s
constexpr double lambda_l1 = c_light / 1575.42e6, lambda_l2 = c_light / 1227.60e6, lambda_e5a = c_light / 1176.45e6;

struct planted {
  std::string sat;
  std::vector<std::pair<const char*, double>> steps;  // signal, metres
  std::vector<std::string> phases;                    // the record's phase types
};

// The slips of the test, from epoch `from` of the Septentrio recording on:
// (1,0), (9,7) and (5,5) cycles on three GPS satellites (L2L stepped with
// L2W), (0,1) on a Galileo one.
inline std::vector<planted> slips() {
  return {
      {"G08", {{"1C", lambda_l1}}, {"L1C", "L2W"}},
      {"G30", {{"1C", 9 * lambda_l1}, {"2W", 7 * lambda_l2}, {"2L", 7 * lambda_l2}}, {"L1C", "L2W"}},
      {"G27", {{"1C", 5 * lambda_l1}, {"2W", 5 * lambda_l2}, {"2L", 5 * lambda_l2}}, {"L1C", "L2W"}},
      {"E05", {{"5Q", lambda_e5a}}, {"L1C", "L5Q"}},
  };
}

inline std::string plant(const std::string& bytes, size_t from) {
  std::vector<std::string> epochs = epochs_of(bytes);
  std::string out;
  for (size_t e = 0; e < epochs.size(); ++e) {
    for (auto m : messages_of(epochs[e])) {
      if (e >= from)
        for (const planted& p : slips()) {
          char sys = rtcm::system_of_type(type_of(m));
          if (sys != p.sat[0]) continue;
          for (auto& [code, metres] : p.steps) m = with_phase_step(m, std::stoi(p.sat.substr(1)), code, metres);
        }
      out += frame(m);
    }
  }
  return out;
}

}  // namespace vantry::test
