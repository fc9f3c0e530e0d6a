// Screened RINEX 3.04 observation files written from a live stream: every
// signal of the screened systems the stream carries, a file per hour or
// day named as the IGS names station files, its header from the station's
// messages (1005/1006 position, 1033 receiver and antenna).  The record's
// signals are treated as a screened file treats them (judging.h): an epoch
// waits until its held records are settled, then leaves with only what was
// judged bad taken out and the loss-of-lock flag where the phases may have
// slipped; every other signal's flag comes from its lock-time indicator.
// A file is written beside its final name and renamed into place at its
// period's end, so a reader never sees half a file; one that a kill left
// is closed at the next start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "in_flight.h"
#include "message.h"

namespace rtcm {

struct rinex_options {
  std::string dir;
  long period = 3600;  // s: 3600 or 86400
  bool gzip = false;
  std::string marker;           // the marker name (default the station's)
  std::string country = "XXX";  // the name's ISO country code
  double interval = 1;          // s: the sampling in the name and header
  std::string agent;            // "vantry-rtcm VERSION"
};

// What the stream says of its station.
struct rinex_station {
  double xyz[3] = {};
  bool have_xyz = false;
  double height = 0;  // m: antenna height (1006)
  std::string antenna, antenna_serial, receiver, receiver_serial, firmware;
};

// One signal of one satellite at an epoch.
struct rinex_obs {
  char sys = 0;
  int sat = 0;
  char code[3] = {};
  double pr = 0, cp = 0, cnr = 0;  // m, m, dB-Hz
  bool pr_ok = false, cp_ok = false;
  uint8_t lli = 0;  // from the lock-time indicator
};

// A satellite's record of an epoch: its signals and its treatment.
struct rinex_record {
  char sys = 0;
  int sat = 0;
  char codes[4][3] = {};  // phase 1, code 1, phase 2, code 2
  uint8_t treat = 0;      // judging.h treatment bits
  int waiting = 0;        // holds not yet settled (the filter's, the watch's)
};

struct rinex_epoch {
  int64_t t = 0;  // GPS ms
  long serial = 0;
  std::vector<rinex_obs> obs;
  std::vector<rinex_record> recs;
  int waiting = 0;
};

struct rinex_out {
  rinex_options opt;
  std::string station;  // its name, as the file names it
  rinex_station info;
  std::vector<rinex_epoch> queue;   // epochs waiting, oldest first
  std::vector<rinex_epoch> spare;   // written ones, their buffers kept for the next
  std::string text;                 // an epoch's lines, the buffer kept
  std::vector<std::string> inputs;  // the run's input files: never written over
  bool recovered_yet = false;       // the files a kill left are closed at the first epoch
  long next_serial = 0;
  // per system letter index (G E J C) and satellite: the epoch waiting for
  // the filter's, and for the watch's, next epoch of the link
  struct hold {
    long serial = -1;
  };
  hold filter_hold[4][65], watch_hold[4][65];
  // loss of lock from the indicators: per system, satellite and MSM signal number
  struct lock_state {
    uint32_t least = 0;  // ms: the least lock time it had when last seen
    int64_t seen = 0;
    bool known = false, half = false;
  };
  lock_state locks[4][65][33];
  std::vector<std::string> types[4];  // per system, in the order first seen
  // legacy 1004: each satellite's phase-minus-code, to undo its roll-over
  double legacy_diff[65][2] = {};
  bool legacy_known[65][2] = {};
  bool types_changed = false;
  // the file of the period being written
  FILE* body = nullptr;
  std::string body_path, meta_path, final_path;
  int64_t file_start = INT64_MIN, first_t = 0, last_t = 0;
  long epochs_in_file = 0, good_bytes = 0;
  bool failed = false, told_failure = false;
  long files_written = 0, epochs_written = 0, recovered = 0;
};

// Set a station's writer up (inputs: the run's input files, which no file
// of it may be); the files a kill left in the directory are closed when
// the first epoch comes, so that a run refused before it began leaves
// them as they were.  False with why (the directory cannot be used).
bool start_rinex(rinex_out& w, const rinex_options& opt, const std::string& station,
                 const std::vector<std::string>& inputs, std::string& err);

// A new epoch at GPS time t.
void begin_epoch(rinex_out& w, rinex_epoch& e, int64_t t);

// The observations of an epoch from its messages: each observation message
// decoded in full (every signal of the screened systems).
void take_cells(rinex_out& w, rinex_epoch& e, obs_message& m);

// The judgment of a record, for the epoch being taken.
void judge_record(rinex_out& w, rinex_epoch& e, char sys, int sat, const char (&codes)[4][3],
                  const stage::judging::file_judgment& j);

// An epoch complete: queued, and the epochs that no longer wait written.
void take_epoch(rinex_out& w, rinex_epoch& e);

// A live stream's clock (GPS ms) past its file's period by more than the
// grace: the file is closed though no epoch of the next period came (the
// station is down); the seconds until that is due, for the wait.
constexpr int64_t period_grace_ms = 10000;
double tend_rinex(rinex_out& w, int64_t now_gps);

// The stream has ended: every epoch written (what waits counts as
// unsettled) and the file closed.
void finish_rinex(rinex_out& w);

// The station's own messages: position (1005/1006), descriptors (1033).
void take_station_message(rinex_out& w, const uint8_t* msg, size_t len);

// The IGS long name of a file: NAME00CCC_S_YYYYDDDHHMM_01H_01S_MO.rnx.
std::string rinex_name(const std::string& station, const std::string& country, int64_t start_gps_ms, long period,
                       double interval, bool gzip);

}  // namespace rtcm
