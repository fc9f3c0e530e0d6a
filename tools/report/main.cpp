// vantry-report: what a run of vantry found, per station and satellite, as
// a summary, a table of events and a picture, from the files the run left.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "outputs.h"

namespace {

const char help[] =
    "usage: vantry-report --log vantry.log [--accepted FILE] [--input FILE] [options]\n"
    "Reads the files a run of vantry leaves (its event log; its accepted output and\n"
    "its input stream when given) and writes, without changing any of them:\n"
    "  - a summary on standard output: per station and in total, and per satellite\n"
    "    (the worst first), records in, accepted, and withheld by reason (warm-up of\n"
    "    each arc, code checks, repeats, epochs held as jumps), arc breaks by cause\n"
    "    (time gap, tag change, geometry-free step), confirmed and refuted jumps, arcs\n"
    "    and observations per confirmed jump; then a diagnosis when the INTERVAL\n"
    "    argument or the stream look wrong;\n"
    "  - the events as a table, --csv FILE and --json FILE (one object a line);\n"
    "  - one self-contained HTML page, --html FILE: the summary, and per station a\n"
    "    row per satellite along the time axis, arcs as bars, marks for breaks,\n"
    "    confirmed jumps and refuted outliers, each with its values on hovering.\n"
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
    "  -h, --help       this text\n"
    "An output that is one of the input files is refused. Lines of the log that\n"
    "are not log lines, times that cannot be a run's, and files that do not seem\n"
    "to come from one run are reported in notes; no count is shown negative.\n"
    "Exit status: 0 done; 2 bad options (an output that is an input); 3 the log\n"
    "holds no log line at all; 4 a file cannot be read or written (a directory).\n";

// Whether two paths name one file (by device and inode); an output that
// does not exist yet is no input.
bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (a.empty() || b.empty() || a == "-" || b == "-") return false;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int usage(const std::string& why) {
  std::fprintf(stderr, "vantry-report: %s (see --help)\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string log, accepted, input, csv, json, html;
  double interval = 0;
  bool interval_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(help, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("vantry-report %s\n", VANTRY_VERSION);
      return 0;
    } else if (a == "--log" || a == "--accepted" || a == "--input" || a == "--csv" || a == "--json" || a == "--html") {
      if (!value(v)) return usage("option " + a + " needs a file");
      (a == "--log" ? log : a == "--accepted" ? accepted : a == "--input" ? input : a == "--csv" ? csv : a == "--json" ? json : html) = v;
    } else if (a == "--interval") {
      char* end = nullptr;
      if (!value(v) || (interval = std::strtod(v.c_str(), &end), end == v.c_str() || *end))
        return usage("--interval takes the seconds vantry was given");
      interval_given = true;
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  if (log.empty()) return usage("--log vantry.log is needed");
  // a file given as one thing and another, or a directory, is refused
  // before anything is read or written
  std::vector<std::pair<std::string, std::string>> inputs{{"--log", log}, {"--accepted", accepted}, {"--input", input}};
  for (auto& [opt, path] : inputs) {
    struct stat st;
    if (!path.empty() && path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "vantry-report: %s %s is a directory\n", opt.c_str(), path.c_str());
      return 4;
    }
  }
  for (auto& [oopt, opath] : {std::pair<std::string, std::string>{"--csv", csv}, {"--json", json}, {"--html", html}})
    for (auto& [iopt, ipath] : inputs)
      if (same_file(opath, ipath))
        return usage(oopt + " " + opath + " is the file given to " + iopt + ": it would be overwritten");
  auto r = std::make_unique<report::run>();
  std::string err;
  if (!report::read_log(*r, log, err)) {
    std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
    return 4;
  }
  if (r->log_lines > 0 && r->known_lines == 0) {
    std::fprintf(stderr, "vantry-report: %s is not a vantry event log: none of its %ld lines is a log line\n",
                 log.c_str(), r->log_lines);
    return 3;
  }
  report::settle_from_log(*r, interval, interval_given);
  if ((!input.empty() && !report::read_input(*r, input, err)) ||
      (!accepted.empty() && !report::read_accepted(*r, accepted, err))) {
    std::fprintf(stderr, "vantry-report: %s\n", err.c_str());
    return 4;
  }
  report::count_events(*r);
  report::check_one_run(*r);
  report::write_summary(*r, stdout);
  for (auto [path, write] : {std::pair{csv, &report::write_csv}, std::pair{json, &report::write_json},
                             std::pair{html, &report::write_html}})
    if (!path.empty() && !write(*r, path)) {
      std::fprintf(stderr, "vantry-report: cannot write %s\n", path.c_str());
      return 4;
    }
  return std::fflush(stdout) == 0 ? 0 : 4;
}
