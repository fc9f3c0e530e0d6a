// One file being screened: the pass's state and the steps that share it
// (screen.cpp reads and screens the epochs, screen_waiting.cpp holds them
// until each is settled and writes them in order, screen_records.cpp turns
// each record's verdict into its satellite's treatment, screen_summary.cpp
// says what was done).
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inprocess.h"
#include "judging.h"
#include "rewrite.h"
#include "screen.h"
#include "verdicts.h"

namespace rinex::screening {

// what a screened file does with each verdict, shared with the live streams
using namespace stage::judging;

// An epoch of the file on its way to the screened file.  A satellite's
// treatment is known when its record is screened, except for a held one,
// which waits for the link's record that settles it: the epoch is written
// once none waits and every epoch before it is written.
struct queued {
  std::unique_ptr<epoch_data> e = std::make_unique<epoch_data>();
  const header* hd = nullptr;  // the lists of types it was read with
  long number = 0;             // in the pass
  bool event = false;          // an event of flags 2 to 5: written as it was
  bool decimated = false;      // left out by --decimate: not written
  int waiting = 0;             // held satellites not yet settled
  bool screened[max_sats];
  int slots[max_sats][4];  // a screened satellite's four types
  uint8_t treat[max_sats];
};

// What was done, for the summary.
struct screen_counts {
  long records = 0, accepted = 0, warmup = 0, flagged = 0, phases_out = 0, codes_out = 0, pair_out = 0;
  long sats_out = 0, held = 0, unsettled = 0, code_check = 0;
  long watched = 0;  // epochs held by the wide lane's watch
  // vantry's output alone: what was not accepted, by what it most likely was
  long taken_code = 0, taken_repeat = 0, taken_other = 0;
};

// A link of the filter: a station and a satellite number.  Systems whose
// records carry one station name share the station's links.
struct link_ref {
  int group = 0, prn = 0;
};

struct screen_pass {
  const screen_options& o;
  converter& conv;
  const std::string& file;
  explicit screen_pass(const screen_options& opt, converter& c, const std::string& f) : o(opt), conv(c), file(f) {}

  std::unique_ptr<reader> r = std::make_unique<reader>();
  std::unique_ptr<written_counts> w = std::make_unique<written_counts>();
  std::vector<std::unique_ptr<header>> headers;  // the lists of types as they were listed
  std::deque<queued*> queue;
  std::vector<std::unique_ptr<queued>> all;
  std::vector<queued*> spare;
  long numbered = 0;

  double interval = 0;  // s: the filter's
  stage::inprocess in;
  from_files files;
  int group[nsys] = {};  // by chosen system
  held_epoch held[nsys][max_prn + 1];
  warmup_watch watches[nsys][max_prn + 1];
  std::vector<link_ref> suspects;  // the links whose watched epoch is not settled
  int last_arc[nsys][max_prn + 1] = {};
  bool seen[nsys][max_prn + 1] = {};
  long last_when[nsys][max_prn + 1] = {};      // s: the link's last record of the file, whatever its verdict
  uint8_t next_start[nsys][max_prn + 1] = {};  // --screened: the arc the link's last record restarts
  std::vector<link_ref> waiting;               // the links whose held epoch is not settled

  long first = -1, last = -1;  // s: the span of the screened epochs
  stage::step_counter steps;
  screen_counts n;
  std::unique_ptr<FILE, int (*)(FILE*)> scratch{nullptr, std::fclose};
  std::string body;
  vantry::verdict verdicts[max_sats];
};

// Epochs held in memory at most: a held epoch of a long interval among
// epochs of a short step (a 1 s file screened at 3600 s) is given up
// before the memory is, as if its link had gone silent.
constexpr size_t max_queued = 256;  // epochs of up to 113 kB each

// The message with the program's name on standard error; the status.
int fail(const std::string& what, int status);

// --- the epochs waiting to be written (screen_waiting.cpp) ---
queued& take_spare(screen_pass& p);
// The header the next epoch is read with: the last, or a copy when an
// event has listed the types anew.
const header* current_header(screen_pass& p);
// Write out the epochs at the front that wait for nothing.
void write_ready(screen_pass& p);
// A waiting satellite's treatment known at last.
void settle(screen_pass& p, long epoch, int sat, uint8_t as);
void forget(std::vector<link_ref>& list, link_ref l);
// The waiting satellites of the epochs gone(epoch number, time) names
// given up: settled as a held epoch that nothing settled is.
void give_up_if(screen_pass& p, const std::function<bool(long epoch, long when)>& gone);
// The front epoch's waiting satellites given up, as if their links had gone silent.
void give_up_front(screen_pass& p);
// A held epoch whose link has had no record for longer than the interval
// can no longer be judged: the link's next record breaks its arc on the
// gap.  A watched epoch whose link goes silent is flagged as a held one is.
void give_up_stale(screen_pass& p, long when);

// --- a record's verdict into its satellite's treatment (screen_records.cpp) ---
void take_verdict(screen_pass& p, queued& q, int i, link_ref l, const vantry::verdict& v, long when,
                  const stage::sat_record& rec);

// --- what was done (screen_summary.cpp) ---
std::vector<std::string> comments(const screen_pass& p);
void say_screened(const screen_pass& p, long unmatched);

}  // namespace rinex::screening
