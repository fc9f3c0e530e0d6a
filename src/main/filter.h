// The filter as a library: what vantry does to each record, for a program
// that screens records in its own process.  A filter is made from an
// explicit configuration (nothing is read from the environment), takes one
// record at a time, and says of each what it decided and why; its output
// lines, event-log lines and warnings leave through the sinks the caller
// gives (io/sinks.h).  With vantry's sinks the bytes are vantry's.
//
// A program around the filter includes this header and main/rules.h, and
// nothing else of the core.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/record.h"
#include "io/sinks.h"
#include "main/rules.h"

namespace vantry {

// How a held jump is settled.  specified: the rule vantry has always had
// (the next judged epoch confirms it only by showing a jump of its own);
// persistent: also confirmed when the next epoch stays at the new level
// (slips of equal cycles on both frequencies, which the wide lane cannot
// see, are then kept apart from outliers).
enum class confirm_rule : uint8_t { specified, persistent };

// How vantry's own sinks deliver lines: one write per record, at once, or
// gathered per read of input (for archives).  A program with sinks of its
// own does as it likes.
enum class output_mode : uint8_t { record, batch };

struct filter_config {
  double interval = 0;  // s: the nominal epoch interval
  confirm_rule confirm = confirm_rule::specified;
  output_mode output = output_mode::record;
};

// The interval as vantry's argument gives it: a real number read from the
// text's first four characters.  False when there is none.
bool interval_of_argument(const char* text, double& interval);

// What the filter did with a record.
enum class verdict_kind : uint8_t {
  accepted,           // written, levelled (l1, l2) in arc `arc`
  warmup,             // counted into the first epochs of its arc, which fill the window: not written
  held,               // a jump suspected here: held until the link's next judged epoch (not written)
  confirmed,          // a held jump confirmed here: the arc restarts after this epoch, which is not written
  code_check,         // dropped: the pseudoranges differ by more than 1000 m
  repeat,             // dropped: the link's previous epoch again
  refused_satellite,  // dropped: a satellite number outside 1 to 40
  refused_station,    // dropped: a new station while every station slot is taken
  stopped,            // the record stops the run (filter_stop_reason says why)
};

// Why an arc started at a record (bits; several may hold at once).
enum arc_cause : uint8_t {
  arc_first = 1,       // the link's first observation
  arc_gap = 2,         // the time since the link's last epoch exceeds the interval
  arc_step = 4,        // the geometry-free phase stepped beyond its limit from the last epoch
  arc_tag = 8,         // the upstream arc tag changed
  arc_confirmed = 16,  // a jump was confirmed at the link's epoch before
  arc_wide_lane = 32,  // the wide lane jumped far outside its statistics at the link's epoch before
};

// Which tests of a judged epoch showed the jump (bits).
enum jump_criterion : uint8_t {
  jump_residual = 1,   // (a) the geometry-free phase leaves the window's polynomial
  jump_wide_lane = 2,  // (b) the wide lane jumps beyond the fixed limit
  jump_drift = 4,      // (c) the wide lane drifts away from its slow average
  jump_scatter = 8,    // (d) the wide lane jumps against the arc's own small scatter
  jump_persists = 16,  // the persistent rule: the held step stays at the new level
};

struct verdict {
  verdict_kind kind = verdict_kind::stopped;
  uint8_t arc_start = 0;  // arc_cause bits when an arc started at this record
  uint8_t criteria = 0;   // jump_criterion bits, for held and confirmed
  // this epoch refuted the link's held one, which was therefore an outlier
  // and is never written
  bool refuted_held = false;
  // the wide lane jumped at this epoch: the arc restarts after it (the
  // record's own kind is still what it was)
  bool restart_after = false;
  int32_t arc = 0;        // vantry's arc number of the record (the line's, when accepted)
  double l1 = 0, l2 = 0;  // m: the levelled phases of an accepted record
};

struct filter;  // the tables of one run
struct filter_release {
  void operator()(filter* f) const;
};
using filter_ptr = std::unique_ptr<filter, filter_release>;

// A filter with empty tables; nullptr when there is no memory for them.
filter_ptr make_filter(const filter_config& cfg, const filter_sinks& sinks);
// Empty its tables again (every link starts new arcs); the configuration stays.
void reset_filter(filter& f);
const filter_config& config_of(const filter& f);

// Screen one record.  A record's lines and warnings reach the sinks before
// this returns.
verdict screen_record(filter& f, const obs_record& rec);

// Why the last record stopped the run: a malformed signal code, or (then
// stopped_by_output) the line sink refused its line.
const char* filter_stop_reason(const filter& f);
bool stopped_by_output(const filter& f);

// The tables as a checkpoint and back.  A checkpoint holds every field by
// name and version, with a check sum; load refuses (with why, and the
// filter as it was) one of another version that it cannot read, a damaged
// one, and one holding values the filter never has.
std::vector<unsigned char> save_filter(const filter& f);
bool load_filter(filter& f, const unsigned char* data, size_t n, std::string& why);

// --- Reading records -------------------------------------------------------

// Observation records in free form from a file descriptor, as vantry reads
// its standard input.
struct record_source;
struct record_source_release {
  void operator()(record_source* s) const;
};
using record_source_ptr = std::unique_ptr<record_source, record_source_release>;
struct record_source_options {
  // Set by a stop signal's handler: a wait for input then ends the reading
  // (interrupted).  The signals of stopset are blocked around the check, so
  // that none is lost between the check and the wait.
  const volatile sig_atomic_t* stop = nullptr;
  sigset_t stopset{};
  // Called when the descriptor has nothing to read and the reader is about
  // to wait for it (with stop set): the moment to deliver what was gathered.
  void (*before_wait)(void* arg) = nullptr;
  void* before_wait_arg = nullptr;
};
record_source_ptr open_records(int fd, const record_source_options& opt = {});
// Read from memory instead: the n bytes of p (at most record_memory_cap),
// after which the input ends until bytes are handed over again.
constexpr size_t record_memory_cap = 1 << 16;
void hand_records(record_source& s, const char* p, size_t n);
// The next record; never waits once the line holding its last value is read.
read_status next_record(record_source& s, obs_record& rec);
// What was wrong when next_record ended malformed or failed.
const char* record_error(const record_source& s);

// The values of one record line as an upstream stage writes them.
struct record_fields {
  int32_t yy = 0, doy = 0;  // the year's last two digits, the day of year
  long sod = 0;             // s of the day
  const char* sta = nullptr;
  size_t sta_len = 0;
  const char* code = nullptr;  // 3 characters
  size_t code_len = 3;
  long prn = 0;
  double l1 = 0, l2 = 0, p1 = 0, p2 = 0;  // m
  long tag = 0;
  long pass[4] = {};
};

// One record as one line of text, blank-separated, that vantry reads back
// as exactly its values: reals with the fewest digits that do, or with six
// decimals (decimals 6) for values of a far coarser resolution.  At most
// record_text_cap bytes with the line feed; the end of what was written.
constexpr size_t record_text_cap = 400;
char* put_record_text(char* out, const record_fields& r, int decimals = -1);

// A field's text as vantry reads it: false when it is not one.
bool read_int_field(const char* s, size_t n, int32_t& v);
bool read_real_field(const char* s, size_t n, double& v);

// --- Small helpers of the programs around the filter -----------------------

// Write all n bytes, going on after short writes and interruptions; false
// with errno set when the descriptor refuses them.
bool write_fully(int fd, const char* p, size_t n);

// Open /dev/null on whichever of descriptors 0, 1, 2 the process was
// started without, so that no later file or connection lands on them.
void keep_standard_descriptors();

}  // namespace vantry
