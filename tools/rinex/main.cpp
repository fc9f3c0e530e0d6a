// vantry-rinex: RINEX observation files to the record stream vantry reads.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "helptext.h"
#include "options.h"
#include "paths.h"
#include "screen.h"

namespace {

const char help_head[] =
    "usage: vantry-rinex [options] FILE... | vantry 30\n"
    "Converts RINEX observation files (2.10, 2.11, 3.00-3.05, 4.00-4.02; plain, gzip,\n"
    "bzip2 or Unix-compressed (.Z), Compact RINEX 1.0 / 3.0 as well) to vantry's input:\n"
    "one record a line, ordered by epoch, then system, then satellite number:\n"
    "  iyy idoy isod station code iprn l1 l2 p1 p2 tag ssi1 ssi2 epoch flag\n"
    "Phases are converted from cycles to metres (cycles x c / f, with f from the band\n"
    "table); codes are in metres already. The last four fields are passed through by\n"
    "vantry: the signal strengths of the two phases, the epoch count, the epoch flag.\n"
    "A FILE may be a pipe or a FIFO; - is standard input. The packing is told by\n"
    "the first bytes; a compressed file cut short or failing its check is an error;\n"
    "zip, xz, zstd, 7-Zip and lzip files are refused with the command to expand them.\n"
    "\n"
    "Output: written in large blocks from a regular file; from a pipe, a FIFO or a\n"
    "terminal, every epoch is written out the moment it has been read.\n"
    "\n"
    "Epochs: isod is whole seconds; an epoch off the whole second (receivers that\n"
    "steer their clock in steps leave epochs a few ms off) goes to the nearest\n"
    "second, and the summary says how many did. Event records (flags 2-5) and\n"
    "cycle-slip records (flag 6) are skipped; an event of flag 4 that lists the\n"
    "observation types anew holds from there on.\n"
    "Signals: each satellite takes, per slot, the first preferred type that has a\n"
    "value for it in the file (a regular file is looked through once first where\n"
    "its header lists several); from a pipe, the first that has had one so far,\n"
    "and a satellite that takes another type from then on steps its tag. Where a\n"
    "satellite's type is blank and another listed type of the slot has the value,\n"
    "the summary says so with the --codes that would use it; a system of the file\n"
    "that gives no record is explained on standard error, even with --quiet.\n"
    "The summary (one block per file on standard error) gives the records per system\n"
    "and station name, what was skipped and why, the INTERVAL of the header, the\n"
    "most common step between epochs, and the argument to give vantry.\n"
    "\n";

const char help_tail[] =
    "\n"
    "vantry-rinex options:\n"
    "  --station NAME       the base station name, in place of the marker's\n"
    "  --lli-tag            make the upstream arc tag a per-satellite counter that steps\n"
    "                       whenever the loss-of-lock indicator (LLI bit 0) is set on\n"
    "                       either phase, so a receiver-flagged slip restarts the arc in\n"
    "                       vantry (default: tag 0). LLI 4 (bit 2: anti-spoofing or\n"
    "                       tracking marks) is not a slip and steps nothing, and\n"
    "                       neither does the flag at a satellite's first observation\n"
    "                       in the file (many receivers set it there)\n"
    "\n"
    "Screened RINEX:\n"
    "  --screened ACCEPTED  write FILE again with vantry's verdicts: ACCEPTED is vantry's\n"
    "                       output for the records of FILE converted with the same\n"
    "                       options (systems, codes, station names, decimation). A record\n"
    "                       vantry accepted keeps its observations, and LLI bit 0 is set\n"
    "                       on both screened phases at the first epoch of each of\n"
    "                       vantry's arcs; a record it did not accept loses its two\n"
    "                       screened phases and codes. Other systems, signals, events\n"
    "                       and the header pass through; the header gets a COMMENT, and\n"
    "                       # OF SATELLITES, PRN / # OF OBS and TIME OF FIRST OBS are\n"
    "                       corrected. Written in the file's version (Compact RINEX and\n"
    "                       compressed files as plain RINEX); observations in F14.3\n"
    "                       with their flags, lines without trailing blanks\n"
    "  -o OUT               the screened file (standard output by default); compressed\n"
    "                       when OUT ends in .gz or .bz2; FILE or ACCEPTED (by name or\n"
    "                       by another path to it) is refused, exit 2\n"
    "  --drop satellite     a record not accepted takes its whole satellite out of the\n"
    "                       epoch; an epoch left with none is left out\n"
    "  --levelled           accepted phases as vantry levelled them, back in cycles\n"
    "                       (a header comment says so)\n"
    "  More than 5 accepted records that match no record of FILE: the files do not\n"
    "  belong together, exit 3, nothing written; so too an ACCEPTED that cannot be\n"
    "  vantry's output for FILE's records: no line, epochs at another step (another\n"
    "  --decimate), or lines that cover a part of the records' time only (cut\n"
    "  short, or made before FILE grew; vantry leaves out an arc's first epochs\n"
    "  and an epoch held at the end, so the ends may lie 20 epochs inside).\n"
    "  -h, --help           this text\n"
    "Satellite numbers above 40 cannot be screened by vantry: they are skipped and\n"
    "counted in the summary.\n"
    "Exit status: 0 done; 2 bad options or clashing station names; 3 malformed or\n"
    "unreadable content (file, line and what was expected are named; the records\n"
    "written before stay written); 4 input/output; 5 nothing to screen: a file\n"
    "whose header or values give no satellite a phase and a code on two bands of\n"
    "the chosen systems (a single-frequency file; the message names what is\n"
    "missing, and the run ends at that file).\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "vantry-rinex: %s (see --help)\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rinex::converter conv;
  rinex::screen_options screen;
  bool screening = false, out_given = false;
  stage::shared_options so;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string err;
    int taken = stage::take_shared_option(argc, argv, i, so, err);
    if (taken < 0) return usage(err);
    if (taken > 0) continue;
    if (a == "--help" || a == "-h") {
      stage::put_help(std::string(help_head) + stage::shared_help() + help_tail, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s %s\n", "vantry-rinex", VANTRY_VERSION);
      return 0;
    } else if (a == "--lli-tag") {
      conv.opt.lli_tag = true;
    } else if (a == "--screened" || a == "-o") {
      if (i + 1 >= argc) return usage("option " + a + " needs a file");
      (a == "-o" ? screen.out : screen.accepted) = argv[++i];
      (a == "-o" ? out_given : screening) = true;
    } else if (a == "--drop") {
      if (i + 1 >= argc || std::string(argv[i + 1]) != "satellite") return usage("--drop satellite expected");
      ++i;
      screen.drop_satellite = true;
    } else if (a == "--levelled") {
      screen.levelled = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("a RINEX file is needed (or - for standard input)");
  std::string err;
  if (!stage::finish_options(so, err)) return usage(err);
  conv.opt.systems = so.systems;
  conv.opt.names = so.names;
  conv.opt.decimate = so.decimate;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error with a message
  if (screening) {
    if (files.size() != 1) return usage("--screened rewrites one FILE");
    for (const std::string& in : {files[0], screen.accepted})
      if (stage::same_file(screen.out, in))
        return usage("-o " + screen.out + " is " + (in == files[0] ? "FILE" : "ACCEPTED") +
                     ": it would be overwritten");
    screen.quiet = so.quiet;
    return rinex::screen_file(conv, screen, files[0]);
  }
  if (out_given || screen.drop_satellite || screen.levelled)
    return usage("-o, --drop and --levelled go with --screened ACCEPTED");
  return rinex::convert_files(conv, files, so.quiet);
}
