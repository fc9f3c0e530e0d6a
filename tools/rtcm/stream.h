// One source's stream of observation messages made into vantry records,
// epoch by epoch: an epoch is complete when a message says it is the last
// (multiple-message bit 0), when a message of a later epoch arrives, or,
// live, a short time after its last message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "message.h"
#include "records.h"
#include "systems.h"

namespace rtcm {

constexpr int max_sat = 64;  // satellite numbers of one system in an MSM

// An epoch this far ahead of the stream (of the clock, live) is taken for a
// wrongly dated one: receivers and casters send the odd message with a
// wrong week or another system's time scale, and it must not become the
// stream's time.
constexpr int64_t ahead_limit_ms = 5000;

struct stream_options {
  std::vector<stage::system_choice> systems;  // chosen, in stream order
  long decimate = 0;                          // keep whole seconds that are multiples of this (0: every whole second)
  bool lock_tag = false;
  int station_id = -1;  // the reference station ID to follow; -1: the first one seen
};

// What a stream did with what it was sent.
struct stream_counts {
  long messages[4096] = {};  // by message number
  long epochs = 0, records = 0;
  long off_second = 0;            // epochs off the whole second, left out
  long decimated = 0;             // whole-second epochs left out by --decimate
  long late = 0;                  // messages of an epoch already written, or older
  long invalid_time = 0;          // messages with an epoch time beyond the week, or far ahead
  long other_station[4096] = {};  // observation messages of other reference station IDs
  long invalid_fields = 0;        // satellite-epochs whose chosen signal was sent invalid
  long incomplete = 0;            // satellite-epochs lacking a signal for a slot
  long above_40 = 0;              // satellite-epochs numbered above 40
  long malformed = 0;             // messages shorter than their header says
  long by_system[4] = {};         // records, by chosen system
  // by chosen system: satellite-epochs numbered 1 to 40, those lacking a
  // signal of each slot, and the MSM signals sent (bit id - 1)
  long sat_epochs[4] = {};
  long lacking[4][4] = {};
  uint32_t sent[4] = {};
};

// Why a chosen system (its index) of a stream gave no record, in words,
// with the --codes that would take the signals sent; empty when the stream
// sent none of its satellites.
std::string why_none(const stream_counts& c, const stream_options& opt, int sys);

// What a relay of the stream learns: where each observation message of a
// chosen system went (by its serial), and each epoch when it is complete.
constexpr int64_t message_dropped = INT64_MIN;  // late, or wrongly dated: in no epoch
constexpr int64_t message_waits = INT64_MAX;    // held until later messages tell its date
struct stream_hooks {
  void* ctx = nullptr;
  // an epoch's records are about to be written
  void (*writing)(void* ctx) = nullptr;
  // the message joined the epoch t (GPS ms), or message_dropped, message_waits
  void (*message)(void* ctx, long serial, int64_t t) = nullptr;
  // the epoch t is complete: screened, with the records recs[0..n) (their
  // signals' codes in stream_state::picked), or left out (off the whole
  // second, or by --decimate)
  void (*epoch)(void* ctx, int64_t t, bool screened, const stage::sat_record* recs, size_t n) = nullptr;
};

struct stream_state {
  stream_options opt;
  stream_hooks hooks;
  std::vector<std::string> names;  // station name per chosen system
  std::string label;               // the source, for messages
  bool live = false;               // the week comes from the clock, not from --date
  bool replay = false;             // live, but a recording replayed: dated from --date, as a file
  int64_t date_noon = 0;           // files: GPS time at noon of --date
  bool flush_each = true;          // write each epoch out at once (not for regular files)

  // the week of each chosen system follows its own time of week
  int64_t ref[4] = {};
  bool have_ref[4] = {};

  // the epoch being gathered
  bool open = false;
  int64_t t_open = 0;  // GPS ms
  struct entry {
    int res;
    cell c;
    int next;
  };
  static constexpr int max_entries = 1024;
  entry entries[max_entries];
  int nentry = 0;
  int head[4][max_sat + 1];  // first entry of a satellite, -1 for none
  uint64_t present[4] = {};  // bit sat - 1 set: the satellite has an entry

  // Each system's newest epoch taken (GPS ms): a message older than its own
  // system's newest, or of its epoch once written, is late.  Judged per
  // system, so that one system's offset cannot starve the others.
  int64_t newest[4] = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
  int64_t stream_time = INT64_MIN;  // the newest of them
  int64_t last_step = 0;            // between the two newest epochs of the stream

  // A file's messages dated far ahead of the stream wait here until the
  // next message tells: a later epoch confirms them (a gap in the
  // recording), an earlier one shows them wrongly dated (dropped).
  static constexpr int max_held = 32;
  struct held_message {
    decoded kind;
    int sys;
    int64_t t;
    obs_message m;
  };
  held_message held[max_held];
  int nheld = 0;
  bool warned_ahead = false;  // live: the clock message given
  bool warned_late = false;   // the message of many late messages given

  int followed_id = -1;  // the reference station ID the stream follows

  // the newest epoch written (GPS ms) and the step before it, for the
  // messages and the status of a live source
  int64_t written_t = INT64_MIN;
  int64_t written_step = 0;
  // epochs completed, one per message group of a system (the records'
  // third pass-through field), and the newest time counted as an epoch
  // (a time is one epoch, whatever systems it holds)
  int64_t completed = 0;
  int64_t counted_t = INT64_MIN;

  // loss of lock, per satellite and phase slot
  struct lock_track {
    char code[2][3] = {};
    uint32_t lock[2] = {};
    int64_t seen[2] = {};
    bool half[2] = {};
    bool known[2] = {};
  };
  lock_track locks[4][max_sat + 1];
  long tag[4][max_sat + 1] = {};

  // legacy 1004: the phase-minus-code difference of each satellite and band,
  // to undo its roll-over at 1500 cycles
  double legacy_diff[max_sat + 1][2] = {};
  bool legacy_known[max_sat + 1][2] = {};

  stream_counts counts;
  stage::sat_record recs[4 * max_sat];
  // the codes of the signals each record of the last epoch was made of:
  // phase 1, code 1, phase 2, code 2 ("1C")
  char picked[4 * max_sat][4][3] = {};
  // each chosen system's preferences per slot as signal codes ("1C"), from
  // the observation types of the RINEX 3 names ("L1C", "C1C")
  static constexpr int max_prefer = 16;
  char prefer[4][4][max_prefer][2];
  int nprefer[4][4] = {};
  // A code's places among the four slots' preferences, found by a hash of
  // its two characters: the one code of the preferences with that hash, and
  // its place in each slot (byte k of places; 0xFF where slot k lists it
  // not).  A hash that two codes of the preferences share (codes differing
  // only in case) is marked shared: a code there is looked up in the lists.
  struct ranked {
    char code[2] = {};
    bool shared = false;
    uint32_t places = 0xFFFFFFFFu;
  };
  ranked prefer_rank[4][512];
  // per system letter (letter - 'A'), the MSM signal numbers (bit id - 1)
  // that the preferences can choose: the cells decode_message decodes
  uint32_t wanted[26] = {};
};

// Legacy 1004 sends phase minus code, reset by 1500 cycles whenever it
// would grow beyond that: the whole 1500-cycle steps put back from each
// satellite and band's last difference, so the phase runs on.
void undo_rollover(double (&diff)[max_sat + 1][2], bool (&known)[max_sat + 1][2], obs_message& m);

// Set a stream up for its options and names.
void start_stream(stream_state& s, const stream_options& opt, const std::vector<std::string>& names);

// Take one decoded message (with what decode_message said of it); records
// of the epochs it completes go to out.  now_gps: the clock's GPS time for a
// live stream.  False when standard output failed.
bool take_message(stream_state& s, decoded kind, obs_message& m, stage::record_writer& out, int64_t now_gps);

// Complete the open epoch (its last message came long enough ago, the
// connection dropped, or the input ended); false when standard output failed.
bool complete_epoch(stream_state& s, stage::record_writer& out);

// The input has ended: messages still held are taken when two systems
// agree on their time (nothing came after them to tell), else dropped as
// wrongly dated; the open epoch is completed.  False when standard output
// failed.
bool end_stream(stream_state& s, stage::record_writer& out);

}  // namespace rtcm
