// vantry-report: what a run of vantry found, per station and satellite, as
// a summary, a table of events and a picture, from the files the run left.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "helptext.h"
#include "outputs.h"
#include "paths.h"
#include "reading.h"

namespace {

// Turns a command line into one report: the options are parsed and checked against each other, a
// run object is prepared with settings, orbits and positions, and the run's files are read into
// it, either once or round after round with --follow. Both ways end in finish, which makes the
// last counts, closes the event tables and writes the summary and pages. The run owns the open
// table handles, and each function passes failure up as an exit status with its message already
// printed. When a followed log starts over, the run object is replaced and prepared again, so
// nothing outside follow_run may keep a pointer to it.
const char help[] =
    "usage: vantry-report --log vantry.log [--accepted FILE] [--input FILE] [options]\n"
    "Reads the files a run of vantry leaves (its event log; its accepted output and\n"
    "its input stream when given) and writes, without changing any of them:\n"
    "  - a summary on standard output: per station and in total, and per satellite\n"
    "    (the worst first), records in, accepted, and withheld by reason (the first\n"
    "    epochs of each arc, code checks, repeats, epochs held as suspected cycle\n"
    "    slips), arcs broken by cause (time gap, loss of lock, geometry-free step),\n"
    "    cycle slips and outliers; then a diagnosis when the INTERVAL argument or\n"
    "    the stream look wrong;\n"
    "  - the events as a table, --csv FILE and --json FILE (one object a line);\n"
    "  - one self-contained HTML page, --html FILE: the summary, and per station a\n"
    "    row per satellite along the time axis, arcs as bars, marks for breaks,\n"
    "    cycle slips and outliers, each with its values in words on hovering;\n"
    "  - quality control, with --nav and the station's position (--obs, --position\n"
    "    or --station-info): per station and system the observations possible,\n"
    "    there (with --obs), complete and deleted above the elevation mask,\n"
    "    observations per cycle slip with the slips by what showed them, code\n"
    "    multipath MP1, MP2 about a moving average, signal strength of both\n"
    "    frequencies, slips per hour and gaps; with --obs the file's header (marker,\n"
    "    receiver, antenna, position, span, interval); a GPS single point of the\n"
    "    day from ionosphere-free codes and broadcast orbits against the header's\n"
    "    position, and the receiver clock's jumps; per satellite and elevation\n"
    "    band; on the page a sky plot and charts of signal strength and multipath\n"
    "    against elevation and time; the size in whole cycles of every slip (with\n"
    "    --input); --qc-json FILE the same as one JSON document.\n"
    "What needs a file that was not given is left out (shown as -), never guessed.\n"
    "Every event gets its station, system, satellite and date-time: a pending line,\n"
    "which names no station, takes it from the verdict that follows for its link,\n"
    "or from the input; where neither settles it the report says so. Dates need the\n"
    "day of the run's first record: from the input, or from the output records of\n"
    "refuted jumps. Times are on the time scale of the input (GPS time for\n"
    "vantry-rinex and vantry-rtcm streams).\n"
    "\n"
    "Options:\n"
    "  --log FILE       vantry's event log (required)\n"
    "  --accepted FILE  vantry's standard output\n"
    "  --input FILE     vantry's standard input (- for standard input)\n"
    "  --interval S     the argument vantry was run with (else it is read from the\n"
    "                   limits of the log's jump lines)\n"
    "  --csv FILE, --json FILE, --html FILE   the events, and the page\n"
    "  --html-dir DIR   an index page and one page per station in DIR (a network)\n"
    "  --nav FILE...    broadcast ephemerides (RINEX 2, 3, 4 navigation files of\n"
    "                   GPS, Galileo, QZSS, BeiDou; plain or compressed): the\n"
    "                   satellites' azimuth and elevation for every record and event\n"
    "  --obs FILE       an observation file whose APPROX POSITION XYZ places its\n"
    "                   station (the names its marker gives, one per system)\n"
    "  --position NAME=X,Y,Z   a station's position (ECEF, m), for NAME and the\n"
    "                   names of its other systems\n"
    "  --station-info FILE  station positions written by vantry-rtcm --station-info\n"
    "  --mask DEG       elevation mask of the completeness figures (default 10)\n"
    "  --wide           the summary's tables at their full width (121 columns)\n"
    "  --summary FILE   the summary to a file as well (rewritten while following)\n"
    "  --qc-json FILE   the quality control as one JSON document, per station and\n"
    "                   system (docs/formats.md), for a station database\n"
    "  --follow         keep reading the files as they grow (a run under way) and\n"
    "                   rewrite the page and --summary every --every seconds (default\n"
    "                   10), each whole under a temporary name renamed into place;\n"
    "                   the page reloads itself in the browser. The tables grow as\n"
    "                   events are settled. Ends at SIGINT or SIGTERM, or when\n"
    "                   --input - ends, after writing the final files\n"
    "  --every S        seconds between rewrites while following\n"
    "  -h, --help       this text\n"
    "An output that is one of the input files is refused. Lines of the log that\n"
    "are not log lines, times that cannot be a run's, and files that do not seem\n"
    "to come from one run are reported in notes; no count is shown negative.\n"
    "Exit status: 0 done; 2 bad options (an output that is an input); 3 the log\n"
    "holds no log line at all; 4 a file cannot be read or written (a directory).\n";

// Whether two paths name one file (by device and inode); an output that
// does not exist yet is no input.
int usage(const std::string& why) {
  // Returns the status for bad options, so a caller can print and leave in one step, as in "return
  // usage(...)".
  std::fprintf(stderr, "vantry-report: %s (see --help)\n", why.c_str());
  return 2;
}

// Zero means no stop was asked for; otherwise it holds the signal's number, which finish raises
// again. The type is one a handler may write while the main flow reads it, and volatile makes the
// waiting loop look at it afresh each time.
volatile sig_atomic_t stop_signal = 0;
// Does no more than store a number, because very little else may be done inside a handler. The
// first signal is kept: SIGINT followed by SIGTERM still ends the process as SIGINT.
void on_stop(int sig) {
  if (stop_signal == 0) stop_signal = sig;
}

// A file written whole under a temporary name and renamed into place, so a
// reader never sees half of it.
template <class Write>
bool write_atomically(const std::string& path, Write write) {
  // The temporary file lies in the same directory as the target, because rename replaces a file in
  // one step only within one file system.
  std::string tmp = path + ".tmp";
  // The callback gets the temporary path, not the final one. If it fails, the partial file is
  // removed and an earlier file under the final name stays as it was.
  if (!write(tmp)) {
    ::unlink(tmp.c_str());
    return false;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Unlike the JSON and HTML writers, write_summary takes an open stream, the same call that serves
// standard output in finish, so opening and error checking are done here.
bool summary_to(const report::run& r, const std::string& path) {
  return write_atomically(path, [&](const std::string& tmp) {
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    report::write_summary(r, f);
    // Output is buffered, so a full disk may show only at the flush; ferror also catches an error
    // from an earlier write that a later flush would not repeat.
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // fclose stands first in the condition so that the stream is closed even when the flush has
    // already failed.
    return std::fclose(f) == 0 && ok;
  });
}

bool qc_json_to(const report::run& r, const std::string& path) {
  return write_atomically(path, [&](const std::string& tmp) { return report::write_qc_json(r, tmp); });
}

// The refresh value goes through to the page writer: follow_run gives the seconds between
// rewrites, finish gives 0 for the final page.
bool page_to(const report::run& r, const std::string& path, int refresh) {
  return write_atomically(path, [&](const std::string& tmp) { return report::write_html(r, tmp, refresh); });
}

// What the command line gives.
struct report_cli {
  // An empty string means the option was not given; the rest of the program tests for that instead
  // of keeping separate flags. For the input, "-" stands for standard input.
  std::string log, accepted, input, csv, json, html, summary, html_dir, qc_json;
  double interval = 0, every = 10, mask = 10;
  // The interval needs a flag of its own because its starting value 0 is also a number the option
  // accepts.
  bool interval_given = false, follow = false, wide = false;
  std::vector<std::string> navs, obs_files, positions, station_info;
};

// The options; false with the exit status (0 after --help and --version).
bool parse_cli(int argc, char** argv, report_cli& c, int& status) {
  // A single-valued option given twice keeps its last value, while the list options collect
  // theirs. The helper below moves the index on, so the loop never sees an option's value as an
  // option.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, which is what lets "--input -" through; it
    // fails only at the end of the command line and then leaves the string untouched.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      stage::put_help(help, stdout);
      // The comma expression sets the status and then returns false: false tells main to leave,
      // and the status alone says whether that is a success.
      return status = 0, false;
    } else if (a == "--version") {
      std::printf("vantry-report %s\n", VANTRY_VERSION);
      return status = 0, false;
    } else if (a == "--log" || a == "--accepted" || a == "--input" || a == "--csv" || a == "--json" || a == "--html" ||
               a == "--summary" || a == "--qc-json") {
      // The conditional chain yields a reference to the member to fill. The summary is its last,
      // untested branch, so an option added to the condition above needs its own branch here or
      // its value would land in the summary path.
      if (!value(v)) return status = usage("option " + a + " needs a file"), false;
      (a == "--log"        ? c.log
       : a == "--accepted" ? c.accepted
       : a == "--input"    ? c.input
       : a == "--csv"      ? c.csv
       : a == "--json"     ? c.json
       : a == "--html"     ? c.html
       : a == "--qc-json"  ? c.qc_json
                           : c.summary) = v;
    } else if (a == "--interval") {
      // The end pointer must have moved and must stand at the terminator, so "" and "30s" are both
      // refused. With the four-character test, "0.25" passes, "30.00" passes because "30.0" is
      // also 30, and "0.125" fails because "0.12" is another number.
      char* end = nullptr;
      // what a run of vantry can have been given: a finite number that its
      // reading of the first four characters gives whole (1e308 would have
      // run as 1e30, 99999 as 9999)
      if (!value(v) || (c.interval = std::strtod(v.c_str(), &end), end == v.c_str() || *end) ||
          !std::isfinite(c.interval) || std::strtod(v.substr(0, 4).c_str(), nullptr) != c.interval)
        return status = usage(
                   "--interval takes the seconds vantry was given, a finite number that its first four "
                   "characters give, not '" +
                   v + "'"),
               false;
      c.interval_given = true;
    } else if (a == "--follow") {
      c.follow = true;
    } else if (a == "--nav") {  // one or more files
      // Files are taken up to the next argument that begins with "-", so the option can stand
      // anywhere among the others; a file whose name begins with a dash has to be written with a
      // path, such as ./-name.
      if (i + 1 >= argc) return status = usage("--nav needs a navigation file"), false;
      while (i + 1 < argc && argv[i + 1][0] != '-') c.navs.push_back(argv[++i]);
    } else if (a == "--obs" || a == "--position" || a == "--station-info") {
      if (!value(v)) return status = usage("option " + a + " needs a value"), false;
      (a == "--obs" ? c.obs_files : a == "--position" ? c.positions : c.station_info).push_back(v);
    } else if (a == "--mask") {
      // The range is tested as a negated "inside", which also refuses NaN, since every comparison
      // with it is false. 0 is accepted and 90 is not.
      char* end = nullptr;
      if (!value(v) || (c.mask = std::strtod(v.c_str(), &end), end == v.c_str() || *end) ||
          !(c.mask >= 0 && c.mask < 90))
        return status = usage("--mask takes an elevation from 0 to 90 degrees"), false;
    } else if (a == "--wide") {
      c.wide = true;
    } else if (a == "--html-dir") {
      if (!value(c.html_dir)) return status = usage("--html-dir needs a directory"), false;
    } else if (a == "--every") {
      // The lower bound keeps the wait in follow_run at about two of its 50 ms steps or more; NaN
      // fails the negated range test as it does for the mask.
      char* end = nullptr;
      if (!value(v) || (c.every = std::strtod(v.c_str(), &end), end == v.c_str() || *end) ||
          !(c.every >= 0.1 && c.every <= 86400))
        return status = usage("--every takes seconds from 0.1 to 86400"), false;
    } else {
      return status = usage("unknown option '" + a + "'"), false;
    }
  }
  // Checked after the loop because the options may come in any order.
  if (c.log.empty()) return status = usage("--log vantry.log is needed"), false;
  if (c.accepted == "-" || c.log == "-") return status = usage("only --input may be standard input"), false;
  return true;
}

// No input may be a directory, and no output any input or another output;
// 0, or the exit status (said).
int check_files(const report_cli& c) {
  // a file given as one thing and another, or a directory, is refused
  // before anything is read or written
  std::vector<std::pair<std::string, std::string>> inputs{
      {"--log", c.log}, {"--accepted", c.accepted}, {"--input", c.input}};
  // Only a path that exists and is a directory is refused here, with the status for unreadable
  // files. A missing file passes and is left to whatever opens it, and "-" is skipped since it is
  // not a path.
  for (auto& [opt, path] : inputs) {
    struct stat st;
    if (!path.empty() && path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "vantry-report: %s %s is a directory\n", opt.c_str(), path.c_str());
      return 4;
    }
  }
  // no output may be any input, nor another output
  std::vector<std::pair<std::string, std::string>> read = inputs;
  // The navigation, observation and station files are not in the directory test above, but they
  // must be protected from being overwritten just like the run's own files.
  for (const std::string& n : c.navs) read.emplace_back("--nav", n);
  for (const std::string& o : c.obs_files) read.emplace_back("--obs", o);
  for (const std::string& o : c.station_info) read.emplace_back("--station-info", o);
  std::vector<std::pair<std::string, std::string>> written{
      {"--csv", c.csv}, {"--json", c.json}, {"--html", c.html}, {"--summary", c.summary}, {"--qc-json", c.qc_json}};
  // Each output is compared with the outputs before it, so a pair is looked at once: with --csv a
  // --json a, the second round finds that --json names the file given to --csv.
  for (size_t k = 0; k < written.size(); ++k) {
    auto& [oopt, opath] = written[k];
    for (auto& [iopt, ipath] : read)
      if (stage::same_file(opath, ipath))
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message, made once
        return usage(oopt + " " + opath + " is the file given to " + iopt + ": it would be overwritten");
    for (size_t j = 0; j < k; ++j)
      if (stage::same_file(opath, written[j].second))
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message, made once
        return usage(oopt + " " + opath + " is the file given to " + written[j].first + " as well");
  }
  return 0;
}

// A run's report as it starts: the settings, the orbits, the positions;
// 0 when it is ready (again, when a followed log starts over), or the exit
// status.
int prepare(const report_cli& c, const report::ephemerides& eph, report::run& rr) {
  // Without the option nothing is set, and the interval is left to be found from the log.
  if (c.interval_given) report::give_interval(rr, c.interval);
  rr.geo.mask = c.mask;
  rr.wide = c.wide;
  // The run keeps a pointer, not a copy, so the ephemerides must outlive it; main declares them
  // before the run, and they are therefore destroyed after it. The pointer is left alone when no
  // navigation file was given.
  if (!c.navs.empty()) rr.geo.eph = &eph;
  for (const std::string& n : eph.other_files)
    rr.warnings.push_back(
        "the navigation file " + n +
        " holds no GPS, Galileo, QZSS or BeiDou ephemeris (GLONASS or SBAS alone) and was passed over");
  // The enumerator values index both the counts and the words for them, so a new reason has to be
  // added to both in the same place.
  for (int k = 0; k < static_cast<int>(report::rejection::count); ++k)
    if (eph.rejected[k])
      rr.warnings.push_back(std::to_string(eph.rejected[k]) + " ephemerides of the navigation files " +
                            report::rejection_words[k] + " and were passed over");
  std::string why;
  for (const std::string& o : c.obs_files) {
    report::obs_header h;
    // Both calls read the same file, first for the station's position and then for the header kept
    // for the quality control; the second is skipped if the first fails, so the message is that of
    // the first failure.
    if (!report::position_from_obs(rr, o, why) || !report::read_obs_header(o, h, why)) {
      std::fprintf(stderr, "vantry-report: %s\n", why.c_str());
      return 4;
    }
    rr.obs_headers.push_back(h);
  }
  for (const std::string& o : c.station_info)
    if (!report::positions_from_station_info(rr, o, why)) {
      std::fprintf(stderr, "vantry-report: %s\n", why.c_str());
      return 4;
    }
  // A position that cannot be taken is a fault of the command line and gives status 2, where the
  // unreadable files above give 4.
  for (const std::string& p : c.positions)
    if (!report::position_given(rr, p, why)) return usage(why);
  return 0;
}

// The tables of events, written as the events are settled: under a
// temporary name until the end, or, following a run, to their own names as
// they grow.
struct tables {
  // The first two are the names asked for, the other two the names actually written to. They are
  // the same when following and differ by ".tmp" otherwise.
  std::string csv, json, csv_at, json_at;
};

tables tables_of(const report_cli& c) {
  // For a table that was not asked for, the working name is a bare ".tmp" or empty and means
  // nothing; open_tables therefore tests the asked-for name, and close_tables tests the handle.
  return {c.csv, c.json, c.follow ? c.csv : c.csv + ".tmp", c.follow ? c.json : c.json + ".tmp"};
}

bool open_tables(const tables& t, report::run& rr) {
  // Opening with "w" empties the file, so when a followed log starts over, the table begins again
  // with only the new run's events.
  if (!t.csv.empty() && !(rr.csv = std::fopen(t.csv_at.c_str(), "w"))) {
    std::fprintf(stderr, "vantry-report: cannot write %s\n", t.csv.c_str());
    return false;
  }
  if (!t.json.empty() && !(rr.json = std::fopen(t.json_at.c_str(), "w"))) {
    std::fprintf(stderr, "vantry-report: cannot write %s\n", t.json.c_str());
    return false;
  }
  // The CSV table alone gets a header line; the JSON table holds one object a line and needs none.
  if (rr.csv) report::write_csv_header(rr.csv);
  return true;
}

// Closed, and kept under their own names or taken away.
bool close_tables(const tables& t, report::run& r, bool keep) {
  // Collects failures rather than stopping at the first, so that both files are closed whatever
  // happens to one of them.
  bool ok = true;
  for (auto [f, at, path] : {std::tuple{r.csv, t.csv_at, t.csv}, std::tuple{r.json, t.json_at, t.json}}) {
    if (!f) continue;
    ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
    ok = std::fclose(f) == 0 && ok;
    // When following, the working name is the final one, so keep = false removes the table under
    // its own name, and keep = true needs no rename.
    if (!keep)
      ::unlink(at.c_str());
    else if (at != path && ::rename(at.c_str(), path.c_str()) != 0)
      ok = false;
  }
  // The handles are cleared so that a later call finds nothing to close; closing a stream twice
  // would be undefined.
  r.csv = r.json = nullptr;
  return ok;
}

// A run followed as it goes (--follow): its files read as they grow, the
// page and summary written every --every seconds, a report anew when the
// log starts over, until a stop signal or the end of standard input; 0, or
// the exit status.
int follow_run(const report_cli& c, const report::ephemerides& eph, const tables& t, std::unique_ptr<report::run>& r) {
  // The run comes in as a reference to its unique_ptr because a restart of the log replaces the
  // object, and main must hand the new one to finish.
  std::string err;
  // Zero-initialised, so SA_RESTART is not set: a signal interrupts the sleep or poll of the
  // waiting loop, which then sees the stop without waiting its time out.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
  report::line_source lg, acc;
  report::record_source in;
  if (!report::open_lines(lg, c.log, err) || (!c.accepted.empty() && !report::open_lines(acc, c.accepted, err)) ||
      (!c.input.empty() && !report::open_records(in, c.input, false, err))) {
    close_tables(t, *r, false);
    std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
    return 4;
  }
  // Set before the first read, and again for the new run after a restart, because a fresh run
  // object knows nothing of which files were given.
  r->in.have_input = !c.input.empty();
  r->out.have_accepted = !c.accepted.empty();
  // The page's reload time is in whole seconds and at least 1: --every 0.1 rounds to 0 and is
  // raised to 1, while --every 2.5 becomes 3.
  int refresh = std::max(1, static_cast<int>(std::lround(c.every)));
  // after the log started over, the accepted output and input may be
  // written anew a moment later (vantry's log comes first): looked at
  // again on every round until they are
  bool acc_may_restart = false, in_may_restart = false;
  for (;;) {
    // The flag is cleared on the round that finds the file rewritten, so it is reopened once for
    // each restart of the log.
    if (acc_may_restart && report::started_over(acc)) {
      acc_may_restart = false;
      if (!report::reopen_lines(acc, err)) {
        close_tables(t, *r, true);
        std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
        return 4;
      }
    }
    if (in_may_restart && report::started_over(in.lines)) {
      in_may_restart = false;
      if (!report::reopen_records(in, err)) {
        close_tables(t, *r, true);
        std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
        return 4;
      }
    }
    // vantry started again in its directory: its log (and, rewritten, the
    // accepted output and input) from their first lines, a report anew
    if (report::started_over(lg)) {
      std::fprintf(stderr,
                   "vantry-report: %s was cut back or replaced (vantry started again): the report starts "
                   "over with the run that writes it now\n",
                   c.log.c_str());
      // The old tables must be closed before the run is replaced, since the run holds their
      // handles.
      close_tables(t, *r, true);
      r = std::make_unique<report::run>();
      if (int status = prepare(c, eph, *r)) return status;
      if (!open_tables(t, *r)) return 4;
      r->warnings.push_back(c.log +
                            " was cut back or replaced while it was followed: this report is of the run "
                            "that wrote it after that");
      // Both flags are worked out before anything is reopened. A file already rewritten is
      // reopened just below; one not yet rewritten keeps its place, and the checks at the top of
      // the loop pick it up later. Standard input cannot start over and is left out.
      acc_may_restart = !c.accepted.empty() && !report::started_over(acc);
      in_may_restart = !c.input.empty() && c.input != "-" && !report::started_over(in.lines);
      // A flag that is set short-circuits its reopening, and the first failure stops the chain, so
      // the message printed is the one for that failure.
      bool ok = report::reopen_lines(lg, err) &&
                (c.accepted.empty() || acc_may_restart || report::reopen_lines(acc, err)) &&
                (c.input.empty() || c.input == "-" || in_may_restart || report::reopen_records(in, err));
      if (!ok) {
        close_tables(t, *r, true);
        std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
        return 4;
      }
      r->in.have_input = !c.input.empty();
      r->out.have_accepted = !c.accepted.empty();
    }
    // Reads what each given file has gained since the last round. The lambdas look up the run
    // through the unique_ptr at each call, so after a restart the lines go to the new run.
    bool ok = (c.input.empty() || report::read_new_records(in, *r)) &&
              report::read_lines(
                  lg, [&](const std::string& l) { report::take_log_line(*r, l); }, false) &&
              (c.accepted.empty() || report::read_lines(
                                         acc, [&](const std::string& l) { report::take_accepted_line(*r, l); }, false));
    if (!ok) {
      close_tables(t, *r, true);
      std::fprintf(stderr, "vantry-report: cannot read a file of the run\n");
      return 4;
    }
    // Tested after the reading, so what was in the files when the stop came is still taken in. The
    // loop is left before the rewriting below, because finish writes every output once more.
    bool done = stop_signal != 0 || (c.input == "-" && r->in.input_ended);
    if (done) break;
    report::settle(*r, false);
    // The tables stand under their own names while following; flushing each round lets a reader
    // see the events settled so far.
    if (r->csv) std::fflush(r->csv);
    if (r->json) std::fflush(r->json);
    if ((!c.html.empty() && !page_to(*r, c.html, refresh)) || (!c.summary.empty() && !summary_to(*r, c.summary)) ||
        (!c.qc_json.empty() && !qc_json_to(*r, c.qc_json)) ||
        (!c.html_dir.empty() && !report::write_html_dir(*r, c.html_dir, refresh))) {
      close_tables(t, *r, true);
      std::fprintf(stderr, "vantry-report: cannot write the page or the summary\n");
      return 4;
    }
    // The wait is cut into steps of about 50 ms, some 200 for the default 10 seconds, so that a
    // stop is noticed soon. The steps are counted, not timed, and writing the outputs comes on
    // top, so rounds are somewhat longer than asked.
    for (double waited = 0; waited < c.every && stop_signal == 0 && !(c.input == "-" && r->in.input_ended);
         waited += 0.05) {
      if (c.input == "-") {  // the end of standard input ends the run at once
        // Descriptor 0 is polled with a timeout of 50 ms, which takes the place of the sleep. An
        // end of input makes poll return a positive count, too, so the next round reads it.
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) break;
      } else {
        ::usleep(50000);
      }
    }
  }
  // what is left, read to the end
  report::read_lines(
      lg, [&](const std::string& l) { report::take_log_line(*r, l); }, true);
  if (!c.accepted.empty())
    report::read_lines(
        acc, [&](const std::string& l) { report::take_accepted_line(*r, l); }, true);
  // The true here and in the two reads above marks the end of the run, where the rounds of the
  // loop passed false.
  report::settle(*r, true);
  return 0;
}

// The end: the log checked to be one, the counts that need the whole run,
// the tables closed, the summary, the page and the pages; the exit status.
int finish(const report_cli& c, const tables& t, report::run& r) {
  // A log with lines but none recognised is refused as the wrong file. An empty log passes and
  // gives an empty report, as a run that has only just begun may have written nothing yet.
  if (r.log.log_lines > 0 && r.log.known_lines == 0) {
    close_tables(t, r, false);
    std::fprintf(stderr, "vantry-report: %s is not a vantry event log: none of its %ld lines is a log line\n",
                 c.log.c_str(), r.log.log_lines);
    return 3;
  }
  report::count_expected(r);
  for (report::obs_header& h : r.obs_headers) {
    std::string why;
    if (!report::count_obs_epochs(r, h, why)) {
      close_tables(t, r, false);
      std::fprintf(stderr, "vantry-report: %s\n", why.c_str());
      return 4;
    }
  }
  // The counts and checks come before any output is written, so the summary and the pages all show
  // the same finished run.
  report::check_one_run(r);
  // Closed before the summary is printed: if the tables cannot be completed, the program ends with
  // status 4 and no summary on standard output.
  if (!close_tables(t, r, true)) {
    std::fprintf(stderr, "vantry-report: cannot write the tables of events\n");
    return 4;
  }
  report::write_summary(r, stdout);
  if ((!c.html.empty() && !page_to(r, c.html, 0)) || (!c.summary.empty() && !summary_to(r, c.summary))) {
    std::fprintf(stderr, "vantry-report: cannot write %s\n", c.html.empty() ? c.summary.c_str() : c.html.c_str());
    return 4;
  }
  if (!c.qc_json.empty() && !qc_json_to(r, c.qc_json)) {
    std::fprintf(stderr, "vantry-report: cannot write %s\n", c.qc_json.c_str());
    return 4;
  }
  if (!c.html_dir.empty() && !report::write_html_dir(r, c.html_dir, 0)) {
    std::fprintf(stderr, "vantry-report: cannot write the pages in %s\n", c.html_dir.c_str());
    return 4;
  }
  // Flushed here so that a failed write, such as to a full disk, shows in the exit status, and
  // because death by the signal below would not flush the buffer.
  int status = std::fflush(stdout) == 0 ? 0 : 4;
  // With the default action restored, raising the signal ends the process by it, so a calling
  // shell sees an interrupted program and not a normal exit. This is nonzero only when following,
  // since the handlers are installed there, and by now the final files are written.
  if (stop_signal) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  report_cli c;
  int status = 0;
  // False covers --help and --version as well as bad options; the status tells them apart.
  if (!parse_cli(argc, argv, c, status)) return status;
  if ((status = check_files(c)) != 0) return status;
  // the geometry: ephemerides and where the stations stand
  report::ephemerides eph;
  // The navigation files are read once into one set, which a report started over uses again
  // without reading them anew.
  for (const std::string& n : c.navs) {
    std::string why;
    if (!report::read_navigation(n, eph, why)) {
      std::fprintf(stderr, "vantry-report: %s\n", why.c_str());
      return 4;
    }
  }
  auto r = std::make_unique<report::run>();
  if ((status = prepare(c, eph, *r)) != 0) return status;
  tables t = tables_of(c);
  // Opened before any reading because events go into the tables as they are settled, not at the
  // end.
  if (!open_tables(t, *r)) return 4;
  if (!c.follow) {
    std::string err;
    report::files files{c.log, c.accepted, c.input};
    if (!report::read_whole(*r, files, err)) {
      close_tables(t, *r, false);
      std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
      return 4;
    }
  } else if ((status = follow_run(c, eph, t, r)) != 0) {
    return status;
  }
  // The run is looked up only now, as follow_run may have put another object in its place.
  return finish(c, t, *r);
}
