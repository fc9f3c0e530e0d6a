// vantry-nats screen: its help and options.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker.h"

namespace nats_stage::screening {

// Holds the help text of the screen command and turns its command line into a screen_options.
// run_screen calls parse_options before it connects to anything, and ends with the status set
// there when the result is false. Each word is offered first to take_server_option, then to the
// chain of this command's own options; what must be present is checked after the last word. The
// help text repeats limits and defaults by hand, so a change to an option has to be made in both
// places.
static const char* help() {
  return "usage: vantry-nats screen --partition N --interval S [options]\n"
         "Screens partition N: takes its records from stream NAME_PN in the order stored\n"
         "(each publisher's in the order published), and screens each with the filter in\n"
         "this process (as vantry S would; VANTRY_CONFIRM is honoured). The accepted lines\n"
         "of one message (a partition's epoch, as publish sends it) go together, as one\n"
         "message, to PREFIX.screened.PN.stations once the message is screened, and its\n"
         "event lines (each after its record's station) to PREFIX.events.PN.stations,\n"
         "with a message id of the partition, the stream sequence of the records'\n"
         "message and the part.\n"
         "\n"
         "Every --checkpoint seconds (and every --checkpoint-messages messages) the worker\n"
         "waits until the server holds every line published, writes the filter's whole\n"
         "state to the bucket NAME_CHECKPOINTS, and only then acknowledges the records it\n"
         "holds. A worker that takes the partition over loads the newest checkpoint and\n"
         "screens the records after it: its lines are those the one before would have\n"
         "written, and the copies it publishes again of lines already stored fall to the\n"
         "results stream's duplicate window. A checkpoint of another build, or a damaged\n"
         "one, is refused with a message, and the worker starts new arcs.\n"
         "\n"
         "One worker holds a partition at a time (a lease, renewed while it runs). A\n"
         "worker whose lease may have run out (it was stopped, or the server was away)\n"
         "screens and publishes nothing until it has renewed it, and ends when another\n"
         "worker took the partition. A publish or a checkpoint the server does not take\n"
         "is tried again, for --give-up seconds; then the worker ends (status 5). A\n"
         "record of the same epoch as the last one screened for its link (station and\n"
         "satellite) is dropped as a repeat; one earlier is said and left out.\n"
         "\n"
         "Options:\n"
         "  --partition N      the partition to screen (required)\n"
         "  --interval S       vantry's argument, the nominal epoch interval (required)\n"
         "  --dir DIR          the directory of the log's copy (default partition-N); an old\n"
         "                     vantry.log there is kept as vantry.log.previous\n"
         "  --checkpoint S     seconds between checkpoints (default 5)\n"
         "  --checkpoint-messages N  messages between checkpoints at most (default 2000)\n"
         "  --give-up S        seconds a publish or checkpoint is tried again (default 60)\n"
         "  --ack-wait S       seconds the server waits for an acknowledgement before it\n"
         "                     delivers a record again (default 30); a checkpoint comes\n"
         "                     at least every half of it\n"
         "  --batch N          messages fetched at once (default 256)\n"
         "  --order-wait S     seconds a message that came before an earlier one of its\n"
         "                     publisher (the server stored one sent again after later\n"
         "                     ones) waits for it, the publisher's later ones with it;\n"
         "                     then they go on without it, said (default 60: a publisher\n"
         "                     sends a lost message again within its --ack-wait, or once a\n"
         "                     cluster has chosen a new leader)\n"
         "  --events-every S, --vantry PATH   accepted for older command lines (events\n"
         "                     go out at once; the filter runs in the worker)\n"
         "  --idle S           end when no record came for S seconds (default: never)\n"
         "  --lease S          time to live of a worker's lease, for a new bucket (default 10)\n"
         "  --results-max-age S  seconds the results stream keeps lines, when this worker\n"
         "                     makes it (default 3600; --keep S of older command lines)\n"
         "  --results-max-bytes M  megabytes it holds at most, the oldest lines going\n"
         "                     first, when this worker makes it (default: no bound)\n"
         "  --trace FILE       also write every record screened to FILE\n"
         "  --quiet            no summary at the end\n";
}

// True means o is ready for use; false means the run ends with status, which is 0 after the help
// and usage_error's result otherwise, and o may be half filled. An option given twice keeps its
// last value.
bool parse_options(int argc, char** argv, screen_options& o, int& status) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i], err, v;
    int taken = take_server_option(argc, argv, i, o.server, err);
    // The comma sets status first and then returns false; the other early returns have the same
    // form.
    if (taken < 0) return status = usage_error("screen", err), false;
    if (taken > 0) continue;
    // Captured by reference, so it works on the loop's own i and on the err of this round, which
    // starts empty for each word.
    auto value = [&](std::string& to) { return option_value(argc, argv, i, to, err); };
    bool ok = true;
    if (a == "-h" || a == "--help") {
      // Returns before the checks for required options, so --help works alone; words after it are
      // not looked at.
      print_help(help());
      return status = 0, false;
    } else if (a == "--partition") {
      // Starting at 1 leaves 0 free to mean that no partition was given, which is tested after the
      // loop.
      ok = value(v) && number_option(a, v, 1, 100000, o.partition, err);
    } else if (a == "--interval") {
      // Kept as text and not checked as a number here; a filter that cannot be started with it
      // ends the worker later, also with the usage status.
      ok = value(o.interval);
    } else if (a == "--dir") {
      ok = value(o.dir);
    } else if (a == "--vantry") {  // older command lines: the filter runs here
      // The path is read into v and dropped; without this it would be refused as an unexpected
      // argument.
      ok = value(v);
    } else if (a == "--trace") {
      ok = value(o.trace);
    } else if (a == "--batch") {
      ok = value(v) && number_option(a, v, 1, 10000, o.batch, err);
    } else if (a == "--checkpoint-messages") {
      // Messages are held unacknowledged until a checkpoint, so the number between two is bounded
      // by max_held.
      ok = value(v) && number_option(a, v, 1, max_held, o.checkpoint_messages, err);
    } else if (a == "--results-max-bytes") {
      // In megabytes of 1000000 bytes: connect_worker multiplies, so 500 becomes 500000000, and
      // even the largest value fits in 64 bits.
      ok = value(v) && number_option(a, v, 1, 100000000, o.results_max_mb, err);
    } else if (a == "--ack-wait" || a == "--events-every" || a == "--idle" || a == "--keep" ||
               a == "--results-max-age" || a == "--lease" || a == "--checkpoint" || a == "--give-up" ||
               a == "--order-wait") {
      double ignored = 0;  // --events-every, of older command lines: events go out at once
      // --keep and --results-max-age write the same field, so the later one wins. An option added
      // to the condition above but not to this chain would end in ignored without a word.
      double* to = a == "--ack-wait"                           ? &o.ack_wait
                   : a == "--idle"                             ? &o.idle
                   : a == "--keep" || a == "--results-max-age" ? &o.keep
                   : a == "--lease"                            ? &o.lease_ttl
                   : a == "--checkpoint"                       ? &o.checkpoint_s
                   : a == "--give-up"                          ? &o.give_up
                   : a == "--order-wait"                       ? &o.order_wait
                                                               : &ignored;
      ok = value(v) && seconds_option(a, v, *to, err);
      // ok is tested first, so an error from seconds_option is not replaced. Exactly 0.5 passes
      // and 0.4 does not. --idle and --order-wait have no lower limit here; an --idle of 0 never
      // ends the worker, as the screening loop acts only on values above 0.
      if (ok && (a == "--ack-wait" || a == "--lease" || a == "--give-up") && *to < 0.5)
        ok = false, err = "option " + a + " takes at least 0.5 s";
      if (ok && a == "--checkpoint" && *to < 0.1) ok = false, err = "option --checkpoint takes at least 0.1 s";
    } else if (a == "--quiet") {
      o.quiet = true;
    } else {
      ok = false;
      // rfind from position 0 looks only at the start of the word: "-x" is an unknown option, "x"
      // an unexpected argument.
      err = (a.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + a;
    }
    // The one way out for every failed branch, each of which has left its reason in err.
    if (!ok) return status = usage_error("screen", err), false;
  }
  // Checked only now, so that the options may come in any order.
  if (o.partition == 0) return status = usage_error("screen", "--partition N is needed"), false;
  if (o.interval.empty()) return status = usage_error("screen", "--interval S is needed (vantry's argument)"), false;
  // Needs the final partition number, hence after the loop: partition 7 gives "partition-7".
  if (o.dir.empty()) o.dir = "partition-" + std::to_string(o.partition);
  return true;
}

}  // namespace nats_stage::screening
