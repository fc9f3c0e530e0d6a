// Observation messages of RTCM 3 as values: the MSM4, MSM5 and MSM7 of each
// system and the legacy GPS 1004, decoded cell by cell (one satellite's one
// signal), pseudorange and phase in metres.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtcm {

// Systems of the MSM families, by the tens digit of the message number:
// 107x GPS, 108x GLONASS, 109x Galileo, 110x SBAS, 111x QZSS, 112x BeiDou,
// 113x NavIC.
constexpr const char msm_letters[] = "GRESJCI";
inline char system_of_type(int type) {
  if (type >= 1071 && type <= 1137) return msm_letters[(type - 1071) / 10];
  if (type >= 1001 && type <= 1004) return 'G';
  if (type >= 1009 && type <= 1012) return 'R';
  return 0;
}

struct cell {
  int sat = 0;                        // satellite number within the system (1 to 64)
  char code[3] = {};                  // the signal as RINEX names it without the letter: "1C", "2W"
  double pr = 0, cp = 0;              // m: pseudorange, phase range
  bool pr_ok = false, cp_ok = false;  // false for a field sent as invalid
  uint32_t lock_ms = 0;               // the least lock time the indicator promises
  uint32_t lock_below = 0;            // the lock time is less than this (lock_unbounded: no bound)
  bool half = false;                  // half-cycle ambiguity indicator
  double cnr = 0;                     // dB-Hz
};

constexpr int max_cells = 64;

struct obs_message {
  int type = 0;
  char sys = 0;        // system letter
  int station = 0;     // reference station ID (0 in most streams)
  uint32_t epoch = 0;  // the epoch time field as sent (ms of week for G E J C)
  bool more = false;   // multiple-message bit: more messages of this epoch follow
  int resolution = 0;  // 7, 5, 4, or 1 for legacy: the finer wins when both come
  int ncell = 0;
  cell cells[max_cells];
  int invalid_ranges = 0;  // satellites sent with an invalid rough range
  uint32_t sent = 0;       // MSM: every signal of the message (bit id - 1), decoded or not
  long serial = 0;         // the caller's number of the message, for a relay to follow it by
};

// The RINEX observation code ("2L") of an MSM signal number (1 to 32) of a
// system, "" for a number no signal has.
const char* signal_code(char sys, int id);

// What decode_message made of a message.
enum class decoded { observations, header_only, other, malformed };

// Decode a message.  observations: an MSM4/5/7 or 1004 whose cells are in
// out; header_only: another observation message (MSM1-3, MSM6, legacy
// 1001-1003 and GLONASS), of which only type, system and the multiple-message
// bit are filled (it still ends an epoch); other: any other message;
// malformed: too short for what its header says.
// wanted: per system letter (index letter - 'A'), the signal numbers (bit
// id - 1) whose cells to decode: the stream's choices can take no other, so
// the rest are passed over; null decodes every cell.
decoded decode_message(const uint8_t* msg, size_t len, obs_message& out, const uint32_t* wanted = nullptr);

// A reference station's antenna reference point (messages 1005, 1006).
struct station_position {
  int station = 0;     // reference station ID
  double xyz[3] = {};  // ECEF, m
  double height = 0;   // antenna height above the marker, m (1006; 0 for 1005)
};

// Decode 1005 or 1006; false for another message or one cut short.
bool decode_station(const uint8_t* msg, size_t len, station_position& out);

// What a lock-time indicator says of the time a signal has been tracked
// without a break: at least `least` ms, and less than `below` ms.  An
// indicator is a range, coarser the longer the lock: MSM4/5 send 4 bits
// (doubling ranges), MSM7 10 bits (1 ms steps, then doubling steps), the
// legacy messages 7 bits of seconds.
constexpr uint32_t lock_unbounded = 0xFFFFFFFFu;
struct lock_range {
  uint32_t least, below;
};
lock_range lock_time_msm(uint32_t indicator);
lock_range lock_time_msm7(uint32_t indicator);
lock_range lock_time_legacy(uint32_t indicator);

// Unbroken tracking since a signal was last seen (at seen_then ms, with a
// lock time of at least least_then) means a lock time now of at least that
// plus the time since: the lock was lost when even the longest lock the
// cell's indicator allows falls short of it.
inline bool lock_broken(uint32_t least_then, int64_t seen_then, const cell& c, int64_t t) {
  return c.lock_below != lock_unbounded &&
         static_cast<int64_t>(c.lock_below) <= static_cast<int64_t>(least_then) + (t - seen_then);
}

}  // namespace rtcm
