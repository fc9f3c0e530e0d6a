// What a run of vantry found, gathered from the files it leaves as they are
// read: the event log, and when given its accepted output and its input
// stream.  Counts are kept per station, system and satellite; events keep
// their values in the row they belong to (up to a limit per row); arcs are
// kept as spans, not as epochs.  Memory grows with stations, satellites,
// arcs and events, never with records, so a network's day, or a run that
// goes on (--follow), stays bounded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logfile.h"
#include "main/filter.h"
#include "obsfile.h"
#include "orbit.h"
#include "spp.h"

namespace report {

// vantry.log's lines as the stages read them back
using stage::kind_name;
using stage::line_kind;
using stage::log_line;
using stage::max_time;
using stage::parse_line;
using stage::verdict_follows;

// causes of an arc break, in the order vantry tests them
enum break_cause { cause_gap, cause_geometry_free, cause_tag, cause_unknown, ncauses };
const char* cause_name(int c);  // "time gap", "geometry-free step", "tag change", "not known"

// How an event got its station and system.
enum class settled_by : uint8_t {
  line,              // the line names it (and the link carries one system)
  verdict,           // a pending line: from its verdict, the window one slot further
  later_verdict,     // a pending line: the only later verdict of its satellite
  input,             // a pending line: the only station with a record of the satellite then
  no_verdict,        // not settled: no verdict follows
  several_stations,  // not settled: verdicts or records of several stations
};

// The slip of a confirmed jump in whole cycles, estimated from the input's
// records around it: the wide lane's change gives N1 - N2, the
// geometry-free change lambda1 N1 - lambda2 N2 then gives N1; what the
// integers leave of each change is stated, and the epoch the slip happened
// at (vantry may hold the epoch after a slip too small to see at once).
struct slip_size {
  bool known = false;
  bool uncertain = false;  // a neighbouring pair fits nearly as well
  long n1 = 0, n2 = 0;
  double at = 0;           // s: the epoch of the slip
  double gf_residual = 0;  // m: the geometry-free change the integers do not explain
  double wl_residual = 0;  // wide-lane cycles the integers do not explain
};

struct event {
  log_line line;
  std::string sta;     // "" when the station is not settled
  char sys = '?';      // '?' when not settled
  int cause = -1;      // breaks: the first cause that holds
  uint8_t causes = 0;  // breaks: every cause that holds, a bit each
  settled_by how = settled_by::line;
  long how_line = 0;       // the verdict's line
  std::string candidates;  // the stations it could be, when not settled
  bool system_from_input = false;
  std::string shared_by;  // the systems of a link shared by several, when not settled
  // a verdict: the epoch held as the jump; a confirmed jump's slip
  double held_at = 0;
  bool held_known = false;
  slip_size slip;
  // where the satellite stood (with a position and ephemerides)
  float az = -1, el = -100;
  bool new_pass = false;  // a time gap of a new pass (long, or after a setting), not missed epochs
};

// An event as a row keeps it for the page: what its mark and its hover
// text show, in a fraction of the event's room (a network's day has more
// than a million). The jump tests are kept as they came out.
struct mark {
  int32_t t = 0;  // s: the event's epoch (whole seconds, as vantry's epochs are)
  // a break: dt, |xi change|, dmax_gf; a jump: residual, xi change,
  // dmax_xi, x1_times x(1), |mw - xw|, |mw - xw_50|, fac_sw, sw, s_wide
  float v[9] = {};
  int16_t az = 0, el = no_angle;  // tenths of a degree, as the page shows them
  int16_t slip_dt = 0;            // s: the slip's epoch less the event's
  uint16_t flags = 0;             // the bits below
  int32_t slip_n1 = 0, slip_n2 = 0;
  float slip_gf = 0, slip_wl = 0;  // the slip's residuals
  int32_t iarc_in = 0, how_line = 0;
  int32_t note = -1;  // the row's note of candidates and shared systems, when there is one
  line_kind kind = line_kind::unknown;
  int8_t cause = -1;
  uint8_t causes = 0;
  settled_by how = settled_by::line;
  static constexpr int16_t no_angle = -32768;
  enum : uint16_t {
    new_pass = 1,
    system_from_input = 2,
    slip_known = 4,
    slip_uncertain = 8,
    first_record = 16,
    gf_test = 32,
    fixed_test = 64,
    scatter_test = 128,
    slow_test = 256,
    scatter_high = 512,
    persistent = 1024  // confirmed by the step persisting (VANTRY_CONFIRM=persistent)
  };
  double tobs() const { return t; }
  bool has_angles() const { return el != no_angle; }
  double az_deg() const { return az / 10.0; }
  double el_deg() const { return el / 10.0; }
};

// The attribution of an event in words; of a kept mark of a row.
struct row;
std::string how_text(const event& e);
std::string how_text(const row& w, const mark& m);
// Every cause of a break in words ("time gap, tag change").
std::string causes_text(const event& e, bool interval_known);

struct arc_span {
  double from;     // s since 1980: the first accepted epoch
  int32_t length;  // s: to the last
  int32_t number;  // vantry's arc number
  int32_t epochs;
  double to() const { return from + length; }
};

// The signal strength of a quarter of an hour (its number since the origin).
struct snr_bin {
  int32_t bin, n;
  double sum;
  int32_t n2 = 0;  // the second phase's
  double sum2 = 0;
  int32_t mp_n = 0;  // the moving-average multipath of the quarter hour: squares of MP1, MP2
  double mp_q1 = 0, mp_q2 = 0;
};

// ---- what a station-quality report reads off the records ----

constexpr int nbands = 9;  // elevation bands of 10 degrees, 0 to 90

struct band_counts {
  long in = 0, accepted = 0, breaks = 0, confirmed = 0, refuted = 0;
  double snr_sum = 0, snr2_sum = 0;
  long snr_n = 0, snr2_n = 0;
};

// The multipath of a satellite: squared deviations from the moving average.
struct mp_totals {
  double n = 0, m1 = 0, m2 = 0;
  double rms1() const;
  double rms2() const;
};

// A link's recent epochs in the input: the geometry-free phase and the
// Melbourne-Wuebbena wide lane (m), for the size of a slip.
struct hist_point {
  int32_t t;
  int8_t band;   // its elevation band, -1 when not known
  bool outlier;  // the epoch vantry dropped as an outlier
  double gf, mw;
};
// epochs kept per satellite: the minute the input is read ahead of the log,
// the minute an event may wait for it, and the epochs around a jump, at 1 s
constexpr size_t hist_cap = 160;

struct track_point {
  float t, az, el;
  bool starts;  // a new pass begins here
};

struct gap_span {
  double from, to;  // s since the day origin
};

struct row {
  std::string sta;
  char sys = '?';
  int prn = 0;
  uint64_t key = 0;          // its packed key (0 for a name longer than four)
  row* next_seen = nullptr;  // the row whose record followed this one's last
  long in = 0, code_drops = 0, repeats = 0, accepted = 0;
  long breaks[ncauses] = {};
  long gap_passes = 0;  // time gaps of a new pass
  long pendings = 0, confirmed = 0, refuted = 0;
  std::deque<arc_span> arcs;  // up to max_arcs_per_row
  long arcs_out = 0;          // all of them
  int last_arc = 0;           // the number of the last
  bool keeping_arc = false;   // the last is kept
  std::deque<mark> marks;     // the events in the order they were settled, up to max_events (a deque: no room doubled)
  std::vector<std::pair<std::string, std::string>> notes;  // of the marks: candidates, shared systems
  long events_not_kept = 0;
  long confirmed_persistent = 0;  // confirmed jumps that none of the four tests made
  long marks_seen = 0;            // events that could have been drawn
  long low_events = 0;            // events below 10 degrees of elevation
  // where the station stands, looked up once (null: not known)
  const station_frame* frame = nullptr;
  bool frame_looked_up = false;
  // the last elevation worked out: its time, band, side of the mask, and
  // how far (degrees) it stood from the nearest edge of either
  bool el_known = false, el_above = false;
  int el_band = 0;
  double el_t = 0, el_margin = 0;
  long* link_last = nullptr;  // the link's last epoch in the input (run::last_epoch)
  // the sky and the signal
  band_counts bands[nbands];
  std::deque<track_point> track;
  std::vector<snr_bin> snr_time;  // by quarter hour, ascending
  double snr_sum = 0;
  long snr_n = 0;
  long above_mask = 0, expected = -1;  // records above the elevation mask; expected epochs (-1 not known)
  // code multipath: the arc under way (its first epoch's MP1 and MP2, the
  // last ones, its upstream tag, its last two geometry-free phases), the
  // arc's last epochs as deviations from its first, a ring (their times,
  // bands, and arcs: a slip found later splits the arc), and the totals
  static constexpr int ma_half = 25, ma_len = 2 * ma_half + 1, ma_ring = 128;
  bool mp_open = false;
  double mp_ref1 = 0, mp_ref2 = 0, mp_last1 = 0, mp_last2 = 0, mp_last_t = 0;
  long mp_tag = 0, mp_epochs = 0;
  double mp_gf0 = 0, mp_gf1 = 0;
  float ma1[ma_ring] = {}, ma2[ma_ring] = {};
  int32_t ma_t[ma_ring] = {}, ma_arc[ma_ring] = {};
  int8_t ma_band[ma_ring] = {};
  long ma_n = 0, ma_emitted = 0;  // epochs in the ring so far; counted so far
  int32_t ma_arc_now = 0;
  mp_totals mp, mp_bands[nbands];
  // the second phase's signal strength
  double snr2_sum = 0;
  long snr2_n = 0;
  // cycle slips by what showed them: the geometry-free phase (its rate
  // against the window's polynomial, or a step that broke the arc), the
  // Melbourne-Wuebbena wide lane, the receiver's loss of lock (a tag
  // change), the step persisting alone
  long slips_iono = 0, slips_mw = 0, slips_lock = 0, slips_other = 0;
  long accepted_above = 0;          // accepted records above the mask
  char code[3] = {};                // the record's signal code (G12): the bands of the pair
  spp_station* spp = nullptr;       // the station's single-point solution (GPS)
  const double* spp_ref = nullptr;  // its given position (ECEF, m), or null
  bool spp_looked_up = false;
  // the last epochs, a ring
  std::vector<hist_point> hist;
  size_t hist_next = 0;
  // the last slip found and its changes of the geometry-free phase and the
  // wide lane (m), by which the records before it are moved; the one before
  // it, past which they are not looked at again
  double last_slip_at = -1e300, last_slip_gf = 0, last_slip_mw = 0, prev_slip_at = -1e300;
  // gaps in the input
  double first_in_t = 0, last_in_t = 0, min_step = 0;
  bool any_in = false;
  std::vector<gap_span> gaps;
  long gaps_more = 0;
  long breaks_total() const {
    long n = 0;
    for (long b : breaks) n += b;
    return n;
  }
};

constexpr size_t max_gaps_per_row = 50;
constexpr size_t max_track_per_row = 3000;

constexpr size_t max_events_per_row = 5000;  // marks on one satellite's line of the page
// marks kept for the pages in all (about 130 MB): past it, one event in two,
// four, ... is drawn, so that a log of any length runs in bounded memory
constexpr size_t max_marks = 1500000;
constexpr long max_refuted_noted = 1000;  // refuted jumps whose output records may tell the day origin
constexpr size_t max_arcs_per_row = 5000;

// One input record remembered for a while: who observed a satellite at a
// time, in which system (the questions the log cannot answer).
struct seen_record {
  long t;
  int prn;
  char sta[4];
  char sys;
};

// How often each step between a link's epochs came (up to a number of
// distinct steps), the last one's count at hand: most steps are the last.
struct step_counts {
  std::map<long, long> n;
  long last = 0;
  long* last_n = nullptr;
};

// The run's time: the interval vantry was given and the day origin its
// epoch times count from, and how each is known.
struct run_timing {
  double interval = 0;
  bool interval_known = false;
  std::string interval_how;
  int nwin = 8;
  // the day origin: year and day of year of the run's first record
  bool origin_known = false;
  int year = 0, doy0 = 0;
  double origin_s_gps = 0;  // the origin as seconds since the GPS epoch
  std::string origin_how;
  // without the input: the day origins the output records of refuted jumps allow
  std::map<std::tuple<std::string, int, long>, std::vector<long>> refuted_at;  // (sta, prn, sod) -> tobs
  long refuted_noted = 0;           // up to max_refuted_noted: the first thousand tell the day as well as all
  std::map<int, int> origin_votes;  // day origin -> matches
  std::map<int, int> origin_years;
};

// The input stream as read: a link's previous epoch, the steps between
// epochs, and the last records, for the questions of the log.
struct run_input {
  bool have_input = false;
  std::unordered_map<uint64_t, long> last_epoch;  // by link_key
  step_counts input_steps;
  std::vector<seen_record> recent;  // a ring
  size_t recent_next = 0;
  long input_time = 0;   // the newest record's time
  long input_lead = 60;  // s: how far the input is read ahead of the log
  bool input_ended = false;
  double first_t = 0, last_t = 0;  // s: the input's first and last epoch, when there is input
  bool any_time = false;
};

// The accepted output as read: a link's previous epoch and the steps between them.
struct run_output {
  bool have_accepted = false;
  std::unordered_map<uint64_t, long> last_accepted;  // by link_key
  step_counts accepted_steps;
  long bad_accepted = 0;
  int acc_yy = -1, acc_doy = -1;  // the day of the last line, and its start (s since 1980)
  double acc_day_s = 0;
};

// What waits to be settled: breaks until the interval is known, pending
// lines until their verdict, events until the input has passed them.
struct run_pending {
  std::deque<event> waiting_interval;
  std::map<int, std::deque<event>> waiting_verdict;  // by satellite
  std::deque<event> waiting_input;
  std::map<std::pair<std::string, int>, int> last_tag;  // a link's last upstream tag, 0 at start
};

// The geometry: ephemerides, station positions (ECEF, m), the mask.
struct run_geometry {
  const struct ephemerides* eph = nullptr;
  std::map<std::string, std::vector<double>> positions;  // station name -> x, y, z
  std::map<std::string, station_frame> frames;           // the same, for the look angles
  double mask = 10;                                      // degrees
  // the satellite positions of the epoch under way, shared by the stations
  // (by system G, E, J, C and number)
  struct sat_slot {
    double t = -1e300;
    bool ok = false;
    double xyz[3] = {};
  };
  sat_slot sat_cache[4][100];
  // the frequency pair of each link, from the frequency lines
  std::map<std::pair<std::string, int>, std::pair<double, double>> link_freq;
};

// The log's lines as read.
struct run_log {
  long log_lines = 0, unknown_lines = 0, known_lines = 0, first_unknown = 0;
  long events_settled = 0, unsettled_stations = 0;
};

// A run's report: its rows of counts and events by station, system and
// satellite, and what each of the run's files has told so far.
struct run {
  run_timing timing;
  run_input in;
  run_output out;
  run_pending pending;
  run_geometry geo;
  run_log log;
  std::map<long, long> gap_steps;  // time-gap breaks by their gap (s), up to max_steps of them
  int snr_max = 0;                 // the largest signal strength passed: 9 at most, RINEX's digits
  size_t marks_kept = 0;           // in all rows
  long mark_stride = 1;            // one event in so many drawn
  std::map<std::pair<std::string, int>, std::string> link_systems;  // (station, prn) -> letters
  std::map<std::string, row> rows;                                  // by station, system, satellite
  std::vector<std::string> warnings;
  std::map<std::string, spp_station> spp;  // by station name, its GPS records' single points
  std::vector<obs_header> obs_headers;     // of the --obs files
  // the events as tables, written as they are settled
  FILE* csv = nullptr;
  FILE* json = nullptr;
  bool wide = false;  // the summary at full width
  // rows by a packed key, for the records' own lookup
  std::unordered_map<uint64_t, row*> fast;
  row* last_row = nullptr;  // the row of the last record
};

// The unit of the signal strengths passed through: vantry-rinex passes a
// RINEX file's digits 1 to 9, vantry-rtcm and vantry-sim dB-Hz.
const char* snr_unit(const run& r);

// The station of the rows of events whose station is not settled.
constexpr const char no_station[] = "-";

// Where a satellite stood seen from a station at a time since the day
// origin; false without a position, an ephemeris or the origin.
bool look_angles(run& r, const std::string& sta, char sys, int prn, double tobs, double& az, double& el);
// The same for a row's satellite, its station's place looked up once; the
// azimuth only when asked for (az not null).
bool look_angles(run& r, row& w, double tobs, double* az, double& el);

// A link's key: its station (four characters) and satellite number.
uint64_t link_key(const char* sta, size_t n, int prn);

// Station positions: from an observation file's APPROX POSITION XYZ (the
// names its marker gives, one per system), from vantry-rtcm's station-info
// file, or given as NAME=X,Y,Z; false with the reason.
bool position_from_obs(run& r, const std::string& path, std::string& err);
bool positions_from_station_info(run& r, const std::string& path, std::string& err);
bool position_given(run& r, const std::string& given, std::string& err);

// At the end, with ephemerides and positions: the epochs each satellite
// should have given above the mask over the station's span of input.
void count_expected(run& r);

std::string row_key(const std::string& sta, char sys, int prn);
row& row_of(run& r, const std::string& sta, char sys, int prn);

// The interval given on the command line (before anything is read).
void give_interval(run& r, double interval);

// One line of the log (without its line end).
void take_log_line(run& r, const std::string& text);
// One record of the input.
void take_input_record(run& r, const vantry::obs_record& rec);
// One line of the accepted output.
void take_accepted_line(run& r, const std::string& text);
// A refuted jump's line, read ahead without the input: its output record
// will fix the day origin.
void note_refuted(run& r, const std::string& text);

// Settle what can be settled now; at the end (final) everything, with what
// is known.
void settle(run& r, bool final);

// Warn when the files do not seem to come from one run: events of links the
// input has no record of, more records accepted or withheld than came in.
void check_one_run(run& r);

// The most common step between successive epochs of a link (s), from the
// input, else from the accepted output; 0 when neither tells.
long data_step(const run& r);

// ISO 8601 date and time of a time since the day origin, "" when the origin
// is not known.
std::string iso_time(const run& r, double tobs);

}  // namespace report
