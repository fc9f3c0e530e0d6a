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

// The help is held in two halves because the options shared through stage:: describe themselves:
// the --help branch of main prints this part, then stage::shared_help(), then help_tail. The blank
// line at the end keeps the shared options apart from the text above them.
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

// The second half, printed after the shared options. It is plain text that nothing ties to the
// parser, so an option added to or changed in main, or a new exit status, has to be written in
// here by hand as well.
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
    "  --screen             write FILE again screened by the filter, run in this\n"
    "                       process on FILE's records (converted with the options\n"
    "                       above): one pass, nothing else to run. Only what the\n"
    "                       filter judged bad is taken out, and only where the\n"
    "                       phases may have slipped is the loss-of-lock flag set:\n"
    "                       - an arc's first epochs, which fill the filter's window\n"
    "                         and are judged by nothing, pass unchanged;\n"
    "                       - a phase outlier (a jump held, then refuted, that the\n"
    "                         geometry-free phase showed) loses its two screened\n"
    "                         phases; an outlier the wide lane alone showed, a code\n"
    "                         check failed (codes over 1000 m apart), or a wide lane\n"
    "                         so far off that the arc restarted, lose the two\n"
    "                         screened codes (and the receiver's channel numbers,\n"
    "                         type X, which readers take for a code without them);\n"
    "                       - LLI bit 0 is set on both screened phases at a confirmed\n"
    "                         jump (the epoch it was held at), a time gap, a step of\n"
    "                         the geometry-free phase and a new signal or tag, not\n"
    "                         at a restart the codes caused; a jump still held when\n"
    "                         the link broke or the file ended is flagged too.\n"
    "                       A held epoch is written once it is settled, in order.\n"
    "                       The wide lane is watched through every arc as well (an\n"
    "                       arc's first epochs, and slips of 9 and 7 cycles, which\n"
    "                       the geometry-free phase does not show): an epoch more\n"
    "                       than 1.2 m off the arc's mean whose next stays there is\n"
    "                       a slip (flagged); one whose next is back, an outlier.\n"
    "  --confirm persistent|specified\n"
    "                       how a held jump is settled (default persistent: a step\n"
    "                       that stays at its new level is a slip, which catches\n"
    "                       slips of equal cycles on both frequencies and serves\n"
    "                       positioning; specified is vantry's own default rule)\n"
    "  --interval S         the filter's interval (default: the header's INTERVAL in\n"
    "                       whole seconds, with --decimate the step of the epochs\n"
    "                       kept; from a regular file without INTERVAL, the most\n"
    "                       common step of its first epochs)\n"
    "  --accepted FILE      the filter's output lines, and\n"
    "  --log FILE           its event log: exactly what vantry-rinex FILE | vantry S\n"
    "                       writes to standard output and vantry.log, with S the\n"
    "                       interval and VANTRY_CONFIRM the rule\n"
    "  --screened ACCEPTED  the same for a vantry that ran elsewhere: ACCEPTED is its\n"
    "                       output for the records of FILE converted with the same\n"
    "                       options (systems, codes, station names, decimation).\n"
    "                       With --log LOG (its vantry.log) the verdicts are taken\n"
    "                       from both as --screen takes them, and the file is the\n"
    "                       one --screen writes. Without the log, as it always was:\n"
    "                       warm-up cannot be told from rejection; a record vantry\n"
    "                       accepted keeps its observations, and LLI bit 0 is set\n"
    "                       on both screened phases at the first epoch of each of\n"
    "                       vantry's arcs; a record it did not accept loses its two\n"
    "                       screened phases and codes (and channel numbers).\n"
    "  Other systems, signals, events and the header pass through; the header gets\n"
    "  COMMENTs, and # OF SATELLITES, PRN / # OF OBS and TIME OF FIRST OBS are\n"
    "  corrected. Written in the file's version (Compact RINEX and compressed files\n"
    "  as plain RINEX); observations in F14.3 with their flags, lines without\n"
    "  trailing blanks.\n"
    "  -o OUT               the screened file (standard output by default); compressed\n"
    "                       when OUT ends in .gz or .bz2; an input (by name or by\n"
    "                       another path to it) is refused, exit 2\n"
    "  --drop satellite     a satellite with anything taken out goes whole (without a\n"
    "                       log: every record not accepted); an epoch left with none\n"
    "                       is left out\n"
    "  --levelled           accepted phases as vantry levelled them, back in cycles\n"
    "                       (a header comment says so)\n"
    "  More than 5 accepted records (or logged events) that match no record of FILE:\n"
    "  the files do not belong together, exit 3, nothing written; so too an ACCEPTED\n"
    "  that cannot be vantry's output for FILE's records: no line, epochs at another\n"
    "  step (another --decimate), or lines that cover a part of the records' time\n"
    "  only (cut short, or made before FILE grew; vantry leaves out an arc's first\n"
    "  epochs and an epoch held at the end, so the ends may lie 20 epochs inside).\n"
    "  -h, --help           this text\n"
    "Satellite numbers above 40 cannot be screened by vantry: they are skipped and\n"
    "counted in the summary.\n"
    "Exit status: 0 done; 2 bad options or clashing station names; 3 malformed or\n"
    "unreadable content (file, line and what was expected are named; the records\n"
    "written before stay written); 4 input/output; 5 nothing to screen: a file\n"
    "whose header or values give no satellite a phase and a code on two bands of\n"
    "the chosen systems (a single-frequency file; the message names what is\n"
    "missing, and the run ends at that file).\n";

// Reports a bad command line on standard error, which leaves standard output to the records, and
// returns exit status 2 so that main can write "return usage(...)" at the point where the mistake
// is found. The message goes in as an argument of %s, never as the format, since it can hold text
// the user typed, percent signs included.
int usage(const std::string& why) {
  std::fprintf(stderr, "vantry-rinex: %s (see --help)\n", why.c_str());
  return 2;
}

}  // namespace

// Works in three steps: the loop only notes what was asked for, the checks after it judge the
// options together, and then one call, screen_file or convert_files, does all the work and gives
// the exit status. Because combinations are judged after the loop, options and files may come in
// any order. Only --help, --version and mistakes within a single option end the run inside the
// loop.
int main(int argc, char** argv) {
  rinex::converter conv;
  rinex::screen_options screen;
  // These flags record that an option was present where its value alone cannot tell:
  // screen.confirm holds a rule even when --confirm was not given. Here screening stands for
  // --screened ACCEPTED only; --screen is noted in screen.one_pass.
  bool screening = false, out_given = false, confirm_given = false;
  // The argument of --log waits here because its direction depends on the mode: with --screen it
  // is a file to write (screen.log_out), with --screened one to read (screen.log). The mode is
  // known only when the loop has ended, as --log may stand before either option.
  std::string log_arg;
  stage::shared_options so;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string err;
    // The shared options are tried first, so a name known there never reaches the chain below. A
    // negative result is a mistake described in err, a positive one means the argument is dealt
    // with, and 0 leaves it to this program's own options.
    int taken = stage::take_shared_option(argc, argv, i, so, err);
    if (taken < 0) return usage(err);
    if (taken > 0) continue;
    if (a == "--help" || a == "-h") {
      // Acts as soon as it is met, so it needs no FILE and skips the checks after the loop; a
      // mistake in an earlier argument has already ended the run with status 2.
      stage::put_help(std::string(help_head) + stage::shared_help() + help_tail, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s %s\n", "vantry-rinex", VANTRY_VERSION);
      return 0;
    } else if (a == "--lli-tag") {
      conv.opt.lli_tag = true;
    } else if (a == "--screened" || a == "-o" || a == "--accepted" || a == "--log" || a == "--interval") {
      // The next argument is taken as the value whatever it looks like: in "-o --screen" the
      // output file is named --screen. With "-o" as the last argument, i + 1 equals argc and the
      // run ends here. The ++i below steps over the value, which would otherwise be read as a
      // FILE.
      if (i + 1 >= argc) return usage("option " + a + " needs " + (a == "--interval" ? "seconds" : "a file"));
      std::string v = argv[++i];
      // The comma keeps both assignments under the one condition; as two statements, the flag
      // would be set for every option of this group. An option given twice keeps its last value.
      if (a == "-o") screen.out = v, out_given = true;
      if (a == "--screened") screen.accepted = v, screening = true;
      if (a == "--accepted") screen.accepted_out = v;
      if (a == "--log") log_arg = v;
      // Kept as text and not checked here, so an empty string can stand for "not given" in the
      // checks below.
      if (a == "--interval") screen.interval = v;
    } else if (a == "--screen") {
      // Only marks the mode; a clash with --screened is found after the loop, whichever of the two
      // came first.
      screen.one_pass = true;
    } else if (a == "--confirm") {
      // A missing value becomes an empty string, which fails the comparison below and so gets the
      // same message as a wrong word.
      std::string v = i + 1 < argc ? argv[++i] : "";
      if (v != "persistent" && v != "specified") return usage("--confirm persistent or --confirm specified expected");
      // Only the two accepted words get this far, so anything but "persistent" must be
      // "specified".
      screen.confirm = v == "persistent" ? vantry::confirm_rule::persistent : vantry::confirm_rule::specified;
      confirm_given = true;
    } else if (a == "--drop") {
      // The word is required although only one is accepted; it is looked at before i moves, and
      // the ++i below then steps over it.
      if (i + 1 >= argc || std::string(argv[i + 1]) != "satellite") return usage("--drop satellite expected");
      ++i;
      screen.drop_satellite = true;
    } else if (a == "--levelled") {
      screen.levelled = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" is let through to the files, as it means standard input. A file whose own name
      // begins with a dash has to be given with a path in front, such as ./-name.
      return usage("unknown option '" + a + "'");
    } else {
      // Files are kept in the order given, and options may still follow them.
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("a RINEX file is needed (or - for standard input)");
  std::string err;
  // Has to run after the last option has been taken and before the fields of so are copied below;
  // a failure here counts as a bad command line too.
  if (!stage::finish_options(so, err)) return usage(err);
  // The converter gets its shared settings here, before either mode starts, so screening and plain
  // conversion choose systems, names and epochs alike. --lli-tag was set on conv directly in the
  // loop.
  conv.opt.systems = so.systems;
  conv.opt.names = so.names;
  conv.opt.decimate = so.decimate;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error with a message
  // Past this line at most one of the two modes is on, so inside the block below testing either
  // flag is enough to tell them apart.
  if (screening && screen.one_pass) return usage("--screen and --screened ACCEPTED: one or the other");
  if (screening || screen.one_pass) {
    if (files.size() != 1) return usage(std::string(screening ? "--screened" : "--screen") + " rewrites one FILE");
    (screen.one_pass ? screen.log_out : screen.log) = log_arg;
    // The rule of --confirm always has a value, so its flag is tested; the other two show by not
    // being empty.
    if (screening && (!screen.accepted_out.empty() || !screen.interval.empty() || confirm_given))
      return usage("--accepted, --interval and --confirm go with --screen");
    if (screen.one_pass && screen.levelled) return usage("--levelled goes with --screened ACCEPTED");
    // Pairs a path with the word the messages use for it. The path is a reference, not a copy, so
    // these tables are good only while files and screen stay in place.
    struct named {
      const std::string& path;
      const char* what;
    };
    // One pair of tables serves both modes: a path that was not given is empty and is passed over
    // in the loops below. As --log was stored on one side only, it is compared either as an input
    // or as an output.
    const named inputs[] = {{files[0], "FILE"}, {screen.accepted, "ACCEPTED"}, {screen.log, "LOG"}};
    const named outputs[] = {{screen.out, "-o"}, {screen.accepted_out, "--accepted"}, {screen.log_out, "--log"}};
    // Each term counts as 0 or 1. The screened file goes to standard output when -o is absent, the
    // other two when they are named "-". So "--screen F --accepted -" gives 1 + 1 = 2 and is
    // refused, while adding "-o OUT" brings it down to 1.
    int to_stdout = screen.out.empty() + (screen.accepted_out == "-") + (screen.log_out == "-");
    if (to_stdout > 1) return usage("two outputs on standard output: name the others with -o, --accepted, --log");
    // These comparisons must come before screen_file is called: once an output that is also an
    // input has been opened for writing, the data to be read is lost.
    for (const named& out : outputs) {
      if (out.path.empty()) continue;
      for (const named& in : inputs)
        if (!in.path.empty() && stage::same_file(out.path, in.path))
          return usage(std::string(out.what) + " " + out.path + " is " + in.what + ": it would be overwritten");
      // Entries are told apart by address, not by path, so that an output is not compared with
      // itself. With "--accepted x --log x" the pair is reported from the --accepted side, the
      // first in the table.
      for (const named& other : outputs)
        if (&other != &out && !other.path.empty() && stage::same_file(out.path, other.path))
          return usage(std::string(out.what) + " and " + other.what + " name one file");
    }
    screen.quiet = so.quiet;
    return rinex::screen_file(conv, screen, files[0]);
  }
  // Reached only without a screening mode, where these options would have no effect; they are
  // refused so that nobody takes a plain conversion for a screened file. For -o the flag is
  // tested, so even an empty name counts as given.
  if (out_given || screen.drop_satellite || screen.levelled || !log_arg.empty() || !screen.accepted_out.empty() ||
      !screen.interval.empty() || confirm_given)
    return usage("-o, --drop, --levelled, --log, --accepted, --interval and --confirm go with --screen or --screened");
  // Plain conversion takes any number of files, unlike screening, and its result becomes the exit
  // status.
  return rinex::convert_files(conv, files, so.quiet);
}
