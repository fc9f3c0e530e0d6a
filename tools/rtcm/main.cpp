// vantry-rtcm: RTCM 3 observation messages from files, TCP ports and NTRIP
// casters, made into vantry's record stream epoch by epoch, each epoch
// written the moment it is complete.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpstime.h"
#include "helptext.h"
#include "main/rules.h"
#include "options.h"
#include "paths.h"
#include "rtcm_source.h"
#include "run.h"

namespace {

// Turns a command line into sources, an optional in-process filter and optional outlets, hands
// them to run_sources and makes its result the exit status. main calls parse_cli, read_password,
// make_sources, fix_date and make_outlets in that order, because each works on the rtcm_cli or the
// source list that the earlier ones filled. The last four return an empty string for success or
// the reason for a refusal, which main passes to usage. The signal handler only records the first
// stop signal; main raises it again once the outlets and the filter have been closed.
const char help_head[] =
    "usage: vantry-rtcm [options] SOURCE | vantry 1\n"
    "       vantry-rtcm [options] --station NAME=SOURCE [--station NAME=SOURCE ...] | vantry 1\n"
    "Turns RTCM 3 observation messages into vantry's input, epoch by epoch, each\n"
    "epoch written and flushed the moment it is complete: one record a line,\n"
    "ordered by system, then satellite number:\n"
    "  iyy idoy isod station code iprn l1 l2 p1 p2 tag cnr1 cnr2 epoch 0\n"
    "Pseudoranges and phases in metres; cnr1 and cnr2 are the two phases' carrier to\n"
    "noise ratios in dB-Hz; epoch counts the source's epochs.\n"
    "\n"
    "SOURCE: a file, - (standard input), tcp://HOST:PORT, or\n"
    "ntrip://[USER@]HOST[:PORT]/MOUNTPOINT (port 2101 by default). Each source is a\n"
    "station; its name is NAME, or --name NAME for a lone SOURCE, or else the first\n"
    "four characters of the file name, host or mountpoint. Up to 120 station names.\n"
    "\n"
    "Messages: MSM4, MSM5 and MSM7 of GPS (1074/1075/1077), Galileo (1094/1095/1097),\n"
    "and, with --systems, QZSS (111x) and BeiDou (112x); legacy GPS 1004. All other\n"
    "messages are counted and skipped. An epoch is complete when a message with the\n"
    "multiple-message bit 0 arrives, when one of a later epoch arrives, or, live,\n"
    "--epoch-timeout after its last message. Epochs off the whole second (2 Hz, 5 Hz\n"
    "streams) are left out unless --decimate keeps whole seconds.\n"
    "\n"
    "An epoch dated more than 5 s ahead of the stream (of the clock for a live\n"
    "source; for a file, unless the epochs after it confirm a gap) is left out and\n"
    "counted with the invalid epoch times; a message older than its system's newest\n"
    "epoch is late.\n"
    "\n"
    "Time: MSM epochs carry no week. Live sources take it from the system clock;\n"
    "files and standard input from --date, the day of the recording's first epoch\n"
    "(each system then follows its own roll-overs). A live source with --date is a\n"
    "recording replayed through a caster that begins on that day: its epochs are\n"
    "dated and judged on the stream's own time, as a file's, and its status lines\n"
    "say \"replay\".\n"
    "\n";

// Printed after help_head and stage::shared_help(), hence the empty line it begins with. The
// defaults quoted here are set in code further down (interval 1 and persistent in parse_cli, 60 s
// between status lines in main), so a change there needs one here too.
const char help_tail[] =
    "\n"
    "vantry-rtcm options:\n"
    "  --station NAME=SOURCE  a source and its station name (repeatable)\n"
    "  --name NAME            the station name of a lone SOURCE\n"
    "  --date YYYY-MM-DD      the day of a file's or standard input's first epoch\n"
    "                         (required for them); for live sources, a replay\n"
    "                         beginning on that day\n"
    "  --lock-tag             step a satellite's arc tag when a phase's lock-time\n"
    "                         indicator allows less lock than unbroken tracking since the\n"
    "                         signal was last seen would give (it went down, or even its\n"
    "                         longest lock is shorter than the time since), raises its\n"
    "                         half-cycle flag, or when another signal takes the band\n"
    "                         (default: tag 0)\n"
    "  --station-info FILE    write each station's position to FILE as its messages\n"
    "                         1005/1006 give it (a line NAME ID X Y Z HEIGHT per station\n"
    "                         name, again when it changes), for vantry-report\n"
    "  --station-id N         follow the messages of reference station ID N (0 to\n"
    "                         4095); by default a source follows the first ID it\n"
    "                         sends, and messages of other IDs are counted and skipped\n"
    "  --password-file FILE   the NTRIP password, the first line of FILE\n"
    "  --password-env VAR     the NTRIP password, from the environment variable VAR\n"
    "                         (never on the command line, and never printed)\n"
    "  --ntrip-version 1|2    the NTRIP version to ask in (default 2)\n"
    "  --stall S              seconds without a byte before a live source counts as\n"
    "                         lost and is reconnected (default 10); reconnection backs\n"
    "                         off from 1 s doubling to 60 s, one message per outage\n"
    "  --status S             every S seconds one line per live source on standard\n"
    "                         error: its state, epochs and records since the last\n"
    "                         line, the age of its newest epoch, outages (default 60\n"
    "                         when a source is live; 0: none)\n"
    "  --epoch-timeout MS     live: write an epoch this long after its last message\n"
    "                         when no message says it is complete (default 100)\n"
    "\n"
    "Screening in the process:\n"
    "  --screen               the records go to the filter in this process instead\n"
    "                         of standard output: its output lines to standard output\n"
    "                         (or --accepted FILE) and its event log to --log FILE,\n"
    "                         exactly what vantry-rtcm ... | vantry S writes to\n"
    "                         standard output and vantry.log\n"
    "  --interval S           the filter's interval (default 1)\n"
    "  --confirm persistent|specified\n"
    "                         how a held jump is settled (default persistent: a step\n"
    "                         that stays at its new level is a slip, the rule that\n"
    "                         serves positioning; specified is vantry's own default)\n"
    "  --accepted FILE        the filter's output lines (default standard output)\n"
    "  --log FILE             the filter's event log (default none)\n"
    "\n"
    "Relaying the screened stream (with --screen):\n"
    "  Every frame goes on as it came, except the observation messages (MSM, GPS\n"
    "  1001-1004) of the screened systems: each epoch's leave as soon as its records\n"
    "  are judged, without the signals of records held or judged outliers (a held\n"
    "  epoch's are not sent at all: a rover has no use for them late), pseudoranges\n"
    "  or phases judged bad sent as invalid, and the lock time of a phase that may\n"
    "  have slipped set back to 0, counting up from there.  Other signals and\n"
    "  systems pass untouched.\n"
    "  --serve tcp://[HOST]:PORT\n"
    "                         serve the screened frames of every station to each\n"
    "                         client of a TCP port (again for more ports)\n"
    "  --caster [HOST]:PORT   an NTRIP 1 and 2 caster: one mountpoint per station\n"
    "                         (its name), a source table with its position and\n"
    "                         messages; a client that stops reading is dropped\n"
    "  --caster-user NAME --caster-password-env VAR\n"
    "                         the login the caster's mountpoints ask for (the\n"
    "                         password from the environment, never printed)\n"
    "  --push [NAME=]ntrip://[USER@]HOST[:PORT]/MOUNT\n"
    "                         push station NAME (the only one by default) to a\n"
    "                         caster, NTRIP 2 POST; asked again after 1 s doubling\n"
    "                         to 60 s when it goes away\n"
    "  --push-password-env VAR  the password of the pushes\n"
    "  --ntrip1               push as NTRIP 1 (SOURCE)\n"
    "  --rtcm-out FILE        write the screened frames of every station to FILE\n"
    "\n"
    "Screened RINEX from the stream (with --screen):\n"
    "  --rinex DIR            RINEX 3.04 observation files of every station in DIR,\n"
    "                         named NAME00CCC_S_YYYYDDDHHMM_01H_01S_MO.rnx: every\n"
    "                         signal of the screened systems, what was judged bad\n"
    "                         taken out and loss of lock flagged as vantry-rinex\n"
    "                         --screen does (an epoch waits for its held records),\n"
    "                         the other signals' flags from their lock times; a file\n"
    "                         appears whole at its period's end, and one a kill left\n"
    "                         is closed at the next start\n"
    "  --rinex-period 1h|1d   a file per hour (default) or per day\n"
    "  --rinex-gzip           the files gzipped (.rnx.gz)\n"
    "  --marker NAME          the header's marker name (default the station's)\n"
    "  --country CCC          the names' ISO country code (default XXX)\n"
    "  -h, --help             this text\n"
    "The summary (standard error, at the end and every hour of a live run): frames,\n"
    "CRC failures, messages by type, epochs, records, what was skipped and why.\n"
    "Exit status: 0 every source ended; 2 bad options, or a caster that refuses the\n"
    "request (no such mountpoint at the first connection, wrong credentials; a\n"
    "mountpoint gone after it streamed is an outage of its source, retried); 3 a\n"
    "file or standard input\n"
    "without a single RTCM 3 frame; 4 input/output failure.\n";

// 0 means that no stop was asked for; any other value is the number of the signal that asked. A
// signal handler may write an object of this type at any moment of the program, which does not
// hold for ordinary variables.
volatile sig_atomic_t stop_signal = 0;
void on_stop(int sig) {
  // The first signal stays: after SIGINT and then SIGTERM the value is still SIGINT, and that is
  // the one main raises at the end.
  if (stop_signal == 0) stop_signal = sig;
}

// Returns the exit status for bad options, so that a caller can report and leave in one statement,
// as main does and as the lambda bad does in parse_cli.
int usage(const std::string& why) {
  std::fprintf(stderr, "vantry-rtcm: %s (see --help)\n", why.c_str());
  return 2;
}

// Reads the whole of v as a number within lo to hi, both included; out keeps its old value on
// failure, so a default already in it survives.
bool number_arg(const std::string& v, double lo, double hi, double& out) {
  char* end = nullptr;
  errno = 0;
  double x = std::strtod(v.c_str(), &end);
  // An empty string needs its own test, since strtod then stops at the terminating zero just as it
  // does after a good number. A rest such as the s of "5s" fails on *end, and a value too large
  // for a double on errno. The range is written as a negated "inside" so that NaN, for which every
  // comparison is false, is refused too.
  if (v.empty() || *end || errno || !(x >= lo && x <= hi)) return false;
  out = x;
  return true;
}

// What the command line gives.
struct rtcm_cli {
  stage::shared_options so;
  rtcm::live_settings live;
  // make_sources appends the lone sources here, after which entry i belongs to sources[i].
  std::vector<std::pair<std::string, std::string>> named;  // name, source
  std::vector<std::string> lone;                           // SOURCE without --station
  std::string lone_name, date, password_file, password_env;
  bool lock_tag = false;
  // -1 lies outside the 0 to 4095 that --station-id takes, so it stands for no ID given.
  int station_id = -1;
  double status_every = 60;
  std::string station_info;
  // Tells a given --status from the 60 that status_every starts with: without the option main
  // picks 60 or 0 by whether any source is live.
  bool status_given = false;
  // --screen: the filter in the process
  bool screen = false, screen_options = false;
  vantry::filter_config filter;
  // "-" is standard output and an empty log means none; main leaves both out when it looks for
  // outputs that would overwrite a source.
  std::string accepted = "-", log;
  // relaying the screened stream
  std::vector<std::string> serve, casters;
  std::vector<std::pair<std::string, std::string>> pushes;  // station name (or ""), address
  std::string caster_user, caster_password_env, push_password_env, rtcm_out;
  bool ntrip1 = false;
  rtcm::rinex_options rinex;
  bool rinex_given = false;
  // True when at least one outlet is asked for. make_outlets does nothing otherwise, and main sets
  // live.out only in this case.
  bool relaying() const { return !serve.empty() || !casters.empty() || !pushes.empty() || !rtcm_out.empty(); }
};

// The options; false with the exit status (0 after --help and --version).
bool parse_cli(int argc, char** argv, rtcm_cli& c, int& status) {
  // Prints the reason, stores exit status 2 and yields false through the comma operator, so each
  // refusal below is a single return.
  auto bad = [&](const std::string& why) { return status = usage(why), false; };
  // The in-process filter's defaults are put in before the loop so that --interval and --confirm
  // can replace them.
  c.filter.interval = 1;
  c.filter.confirm = vantry::confirm_rule::persistent;
  c.live.agent = std::string("vantry-rtcm/") + VANTRY_VERSION;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], err;
    // The shared options get the first look at each argument. A negative result is an error with
    // its reason in err, a positive one means the argument was dealt with there, and 0 leaves it
    // to the chain below.
    int taken = stage::take_shared_option(argc, argv, i, c.so, err, false);
    if (taken < 0) return bad(err);
    if (taken > 0) continue;
    // Takes the next argument as the option's value and moves i on to it, so that the loop does
    // not read it again as an option. It is taken whatever it begins with, which lets "-" and
    // negative numbers be values. At the end of the command line it returns false and leaves v
    // alone.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      stage::put_help(std::string(help_head) + stage::shared_help() + help_tail, stdout);
      // Parsing ends here with status 0, whatever follows on the command line; the false makes
      // main return that status before it opens or reads anything.
      return status = 0, false;
    } else if (a == "--version") {
      std::printf("%s %s\n", "vantry-rtcm", VANTRY_VERSION);
      return status = 0, false;
    } else if (a == "--station") {
      size_t eq;
      if (!value(v) || (eq = v.find('=')) == std::string::npos) return bad("--station NAME=SOURCE expected");
      if (!stage::valid_name(v.substr(0, eq), err)) return bad(err);
      c.named.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--name") {
      if (!value(v) || !stage::valid_name(v, err)) return bad(v.empty() ? "--name NAME expected" : err);
      c.lone_name = v;
    } else if (a == "--date") {
      if (!value(v)) return bad("--date YYYY-MM-DD expected");
      c.date = v;
    } else if (a == "--lock-tag") {
      c.lock_tag = true;
    } else if (a == "--station-info") {
      if (!value(c.station_info)) return bad("--station-info FILE expected");
    } else if (a == "--station-id") {
      double id;
      // The comparison with the truncated value refuses fractions: 12.5 becomes 12 and differs.
      // number_arg has checked the range by then, so the conversion to int cannot overflow.
      if (!value(v) || !number_arg(v, 0, 4095, id) || id != static_cast<int>(id))
        return bad("--station-id takes a reference station ID from 0 to 4095");
      c.station_id = static_cast<int>(id);
    } else if (a == "--password-file") {
      if (!value(c.password_file)) return bad("--password-file FILE expected");
    } else if (a == "--password-env") {
      if (!value(c.password_env)) return bad("--password-env VAR expected");
    } else if (a == "--ntrip-version") {
      if (!value(v) || (v != "1" && v != "2")) return bad("--ntrip-version 1 or 2 expected");
      c.live.ntrip_version = v[0] - '0';
    } else if (a == "--stall") {
      if (!value(v) || !number_arg(v, 0.1, 86400, c.live.stall)) return bad("--stall takes seconds above 0");
    } else if (a == "--status") {
      if (!value(v) || !number_arg(v, 0, 86400, c.status_every)) return bad("--status takes seconds, 0 for none");
      c.status_given = true;
    } else if (a == "--screen") {
      c.screen = true;
    } else if (a == "--confirm") {
      if (!value(v) || (v != "persistent" && v != "specified"))
        return bad("--confirm persistent or --confirm specified expected");
      c.filter.confirm = v == "persistent" ? vantry::confirm_rule::persistent : vantry::confirm_rule::specified;
      // Remembers that the option was given, since a value equal to the default would not show it;
      // main refuses these options without --screen.
      c.screen_options = true;
    } else if (a == "--interval") {
      if (!value(v) || !number_arg(v, -1e9, 1e9, c.filter.interval)) return bad("--interval takes seconds");
      c.screen_options = true;
    } else if (a == "--accepted" || a == "--log") {
      if (!value(a == "--log" ? c.log : c.accepted) || (a == "--log" ? c.log : c.accepted).empty())
        return bad(a + " FILE expected");
      c.screen_options = true;
    } else if (a == "--serve" || a == "--caster") {
      if (!value(v) || v.empty())
        return bad(a + (a == "--serve" ? " tcp://[HOST]:PORT" : " [HOST]:PORT") + " expected");
      (a == "--serve" ? c.serve : c.casters).push_back(v);
    } else if (a == "--push") {
      if (!value(v)) return bad("--push [NAME=]ntrip://... expected");
      size_t eq = v.find('=');
      bool named = eq != std::string::npos && eq < v.find("://");
      c.pushes.emplace_back(named ? v.substr(0, eq) : "", named ? v.substr(eq + 1) : v);
    } else if (a == "--caster-user") {
      if (!value(c.caster_user) || c.caster_user.empty()) return bad("--caster-user NAME expected");
    } else if (a == "--caster-password-env" || a == "--push-password-env") {
      if (!value(v) || v.empty()) return bad(a + " VAR expected");
      (a == "--caster-password-env" ? c.caster_password_env : c.push_password_env) = v;
    } else if (a == "--ntrip1") {
      c.ntrip1 = true;
    } else if (a == "--rtcm-out") {
      if (!value(c.rtcm_out) || c.rtcm_out.empty()) return bad("--rtcm-out FILE expected");
    } else if (a == "--rinex") {
      if (!value(c.rinex.dir) || c.rinex.dir.empty()) return bad("--rinex DIR expected");
      c.rinex_given = true;
    } else if (a == "--rinex-period") {
      if (!value(v) || (v != "1h" && v != "1d")) return bad("--rinex-period 1h or 1d expected");
      c.rinex.period = v == "1h" ? 3600 : 86400;
    } else if (a == "--rinex-gzip") {
      c.rinex.gzip = true;
    } else if (a == "--marker") {
      if (!value(c.rinex.marker) || c.rinex.marker.empty() || c.rinex.marker.size() > 60)
        return bad("--marker NAME (up to 60 characters) expected");
    } else if (a == "--country") {
      // The length is tested first, so the three characters exist when they are read. isalpha is
      // undefined for negative values, which a plain char can hold for bytes above 127, hence the
      // casts.
      if (!value(v) || v.size() != 3 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
          !std::isalpha(static_cast<unsigned char>(v[1])) || !std::isalpha(static_cast<unsigned char>(v[2])))
        return bad("--country takes an ISO 3166 code of three letters");
      c.rinex.country = v;
    } else if (a == "--epoch-timeout") {
      double ms;
      if (!value(v) || !number_arg(v, 1, 60000, ms)) return bad("--epoch-timeout takes 1 to 60000 ms");
      // Given in milliseconds but kept in seconds, like stall: 100 becomes 0.1.
      c.live.epoch_timeout = ms / 1000;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" is let through to the sources, where it means standard input.
      return bad("unknown option '" + a + "'");
    } else {
      c.lone.push_back(a);
    }
  }
  std::string err;
  // Runs after the loop, when every shared option has been seen, and can still refuse the command
  // line.
  if (!stage::finish_options(c.so, err)) return bad(err);
  if (c.named.empty() && c.lone.empty()) return bad("a SOURCE is needed (a file, -, tcp:// or ntrip://)");
  // One name cannot serve two sources. With --station alone the count of lone sources is 0, so
  // --name is refused there as well.
  if (!c.lone_name.empty() && c.lone.size() != 1) return bad("--name names a lone SOURCE only");
  return true;
}

// The password, from where the option says, never from the command line;
// "" or why not.
std::string read_password(rtcm_cli& c) {
  if (!c.password_file.empty()) {
    std::ifstream f(c.password_file);
    // Only the first line counts. A file without any content fails in getline and is reported,
    // while an empty first line gives an empty password. The file comes before the environment
    // variable when both options are given.
    if (!f || !std::getline(f, c.live.password)) return "cannot read the password file " + c.password_file;
    // getline removes the newline only; a file with CR LF line ends would otherwise leave the CR
    // as the last character of the password.
    if (!c.live.password.empty() && c.live.password.back() == '\r') c.live.password.pop_back();
  } else if (!c.password_env.empty()) {
    const char* p = std::getenv(c.password_env.c_str());
    if (!p) return "the environment variable " + c.password_env + " is not set";
    c.live.password = p;
  }
  return "";
}

// Each source with its station names and its stream's state; "" or why not.
std::string make_sources(rtcm_cli& c, std::vector<rtcm::source>& sources, bool& needs_date, bool& any_live) {
  std::string err;
  // From here on lone and named sources are handled alike. Without --name the name is empty, and
  // the loop below fills it in from the address.
  for (const std::string& text : c.lone) c.named.emplace_back(c.lone_name, text);
  // Sized once before the loop, because src is a reference into the vector and growing it would
  // leave that reference dangling.
  sources.resize(c.named.size());
  stage::name_registry registry;
  rtcm::stream_options sopt{c.so.systems, c.so.decimate, c.lock_tag, c.station_id};
  for (size_t i = 0; i < sources.size(); ++i) {
    rtcm::source& src = sources[i];
    src.name = c.named[i].first;
    if (!rtcm::parse_source(c.named[i].second, src.address, err)) return err;
    src.live = src.address.kind == rtcm::source_kind::tcp || src.address.kind == rtcm::source_kind::ntrip;
    // Files and standard input have no clock to take the week from, so a single one of them makes
    // --date compulsory in fix_date.
    needs_date |= !src.live;
    any_live |= src.live;
    // one source read by two stations would split its stream between them
    for (size_t j = 0; j < i; ++j)
      if (same_source(sources[j].address, src.address))
        return "the source " + src.address.text + " is given twice (for " + c.named[j].first + " and " +
               c.named[i].first + "): each source is one station";
    // A password is asked for only when the address names a user. The option given is tested, not
    // the password itself, so an empty password that was read passes.
    if (src.address.kind == rtcm::source_kind::ntrip && !src.address.user.empty() && c.password_file.empty() &&
        c.password_env.empty())
      return "user " + src.address.user + " of " + src.address.text + " needs --password-file or --password-env";
    if (src.name.empty()) src.name = rtcm::source_base_name(src.address);
    std::vector<std::string> names;
    // names_for gives a list, so one source can take several station names, depending on the
    // systems in use.
    if (!stage::names_for(c.so.names, src.name, c.so.systems, names, err)) return err;
    // every station's names against every other's, whatever their sources
    if (!stage::register_names(registry, names, "station " + src.name + " (" + src.address.text + ")", err)) return err;
    src.st = std::make_unique<rtcm::stream_state>();
    rtcm::start_stream(*src.st, sopt, names);
    src.st->label = src.name + ": " + src.address.text;
    src.st->live = src.live;
  }
  // The limit is on the names registered, not on the sources: a few sources with several names
  // each can reach it.
  if (registry.used.size() > size_t(vantry::max_stations))
    return "the sources need " + std::to_string(registry.used.size()) + " station names, more than vantry's " +
           std::to_string(vantry::max_stations);
  return "";
}

// The day a file's (or a replay's) epochs lie near: --date, as noon of it;
// "" or why not.
std::string fix_date(const rtcm_cli& c, bool needs_date, std::vector<rtcm::source>& sources) {
  // Stays 0 when every source is live and no --date is given; a date that is given is checked even
  // if no source needs it.
  int64_t date_noon = 0;
  if (needs_date || !c.date.empty()) {
    int y, m, d;
    char tail;
    if (c.date.empty()) return "--date YYYY-MM-DD is needed for a file or standard input";
    // NOLINTNEXTLINE(cert-err34-c): counted, and the date checked by noon_of
    if (std::sscanf(c.date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || !rtcm::noon_of(y, m, d, date_noon))
      return "--date YYYY-MM-DD expected, not '" + c.date + "'";
  }
  for (rtcm::source& src : sources) {
    src.st->date_noon = date_noon;
    src.st->replay = src.live && !c.date.empty();  // a replay: its own time, not the clock's
  }
  return "";
}

// The relay's outlets: ports, caster, pushes, file; "" or why not.
std::string make_outlets(const rtcm_cli& c, const std::vector<rtcm::source>& sources, rtcm::outlets& o) {
  std::string err;
  if (!c.relaying()) return "";
  if (!c.screen) return "--serve, --caster, --push and --rtcm-out relay the screened stream: they go with --screen";
  if (c.caster_user.empty() != c.caster_password_env.empty())
    return "--caster-user and --caster-password-env go together";
  if (!c.caster_user.empty() && c.casters.empty()) return "--caster-user goes with --caster";
  if (!c.caster_password_env.empty()) {
    const char* p = std::getenv(c.caster_password_env.c_str());
    // A caster password must not be empty, whereas the push password further down need only be
    // set.
    if (!p || !*p) return "the environment variable " + c.caster_password_env + " is not set";
    o.user = c.caster_user, o.password = p;
  }
  if (!c.push_password_env.empty()) {
    const char* p = std::getenv(c.push_password_env.c_str());
    if (!p) return "the environment variable " + c.push_password_env + " is not set";
    o.push_password = p;
  }
  for (const rtcm::source& src : sources) {
    // Stations are added in the order of the sources, so that an index into one is an index into
    // the other; the pushes below rely on it.
    o.stations.emplace_back();
    o.stations.back().name = src.name;
  }
  for (const auto& [name, address] : c.pushes) {
    // An empty name matches only when there is a single source. If nothing matches, -1 remains and
    // the push is refused, with a message that depends on whether a name was given.
    int station = -1;
    for (size_t i = 0; i < sources.size(); ++i)
      if (name.empty() ? sources.size() == 1 : sources[i].name == name) station = static_cast<int>(i);
    if (station < 0)
      return name.empty() ? "--push NAME=ntrip://... names the station when there are several"
                          : "--push: no station " + name;
    if (!rtcm::add_push(o, station, address, c.ntrip1 ? 1 : 2, err)) return err;
    // NTRIP 1 pushes need a password in every case, NTRIP 2 ones only when the address names a
    // user. The new push is looked up with back(), so this has to follow add_push directly.
    if ((c.ntrip1 || !o.pushes.back().user.empty()) && c.push_password_env.empty())
      return "--push to " + address + " needs --push-password-env";
  }
  if (!c.rtcm_out.empty()) {
    // Compared before the run so that the output cannot replace a recording that is being read.
    // Sources without a path are compared by their address text.
    for (const rtcm::source& src : sources)
      if (stage::same_file(c.rtcm_out, src.address.path.empty() ? src.address.text : src.address.path))
        return c.rtcm_out + " is the source of " + src.name + ": it would be overwritten";
    if (stage::same_file(c.rtcm_out, c.accepted) || stage::same_file(c.rtcm_out, c.log))
      return "--rtcm-out names the file of --accepted or --log";
  }
  // The listening addresses come last, after the checks on logins, pushes and files. The flag
  // passed to listen_on is what sets a caster's port apart from a plain one.
  for (const std::string& s : c.serve)
    if (!rtcm::listen_on(o, s, false, err)) return err;
  for (const std::string& s : c.casters)
    if (!rtcm::listen_on(o, s, true, err)) return err;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  rtcm_cli c;
  int status = 0;
  if (!parse_cli(argc, argv, c, status)) return status;
  std::string why = read_password(c);
  if (!why.empty()) return usage(why);
  std::vector<rtcm::source> sources;
  bool needs_date = false, any_live = false;
  if (!(why = make_sources(c, sources, needs_date, any_live)).empty()) return usage(why);
  if (!(why = fix_date(c, needs_date, sources)).empty()) return usage(why);
  rtcm::live_settings& live = c.live;
  live.status_every = c.status_given ? c.status_every : any_live ? 60 : 0;
  // The deleter closes the file on every return from main, and is not called while the pointer is
  // null. live.station_info only borrows the pointer, so info has to outlast run_sources.
  std::unique_ptr<FILE, int (*)(FILE*)> info(nullptr, std::fclose);
  if (!c.station_info.empty()) {
    info.reset(std::fopen(c.station_info.c_str(), "w"));
    if (!info) return usage("cannot write " + c.station_info + ": " + std::strerror(errno));
    std::fprintf(info.get(),
                 "# vantry-rtcm station positions: NAME ID X Y Z HEIGHT (ECEF m of the antenna reference point, "
                 "antenna height m)\n");
    live.station_info = info.get();
  }

  if (c.screen_options && !c.screen) return usage("--interval, --confirm, --accepted and --log go with --screen");
  stage::inprocess filter;
  rtcm::screen_route route;  // the records' way to the filter, and its verdicts' to the relays
  if (c.screen) {
    // These comparisons come before start_filter, which is handed both output names: a mistaken
    // name has to be refused while the source's file is still whole.
    for (const std::string* out : {&c.accepted, &c.log}) {
      if (out->empty() || *out == "-") continue;
      for (const auto& [name, src] : c.named)
        if (stage::same_file(*out, src)) return usage(*out + " is the source of " + name + ": it would be overwritten");
      for (const std::string& src : c.lone)
        if (stage::same_file(*out, src)) return usage(*out + " is a source: it would be overwritten");
    }
    if (stage::same_file(c.accepted, c.log) || (c.accepted == "-" && c.log == "-"))
      return usage("--accepted and --log name one file");
    filter.program = "vantry-rtcm";
    if (!stage::start_filter(filter, c.filter, c.accepted, c.log, why)) {
      std::fprintf(stderr, "vantry-rtcm: %s\n", why.c_str());
      // The options were acceptable but the filter could not be started, so this is status 4 and
      // not the 2 that usage gives.
      return 4;
    }
    // route and live hold plain pointers to objects of main, which therefore have to stay in place
    // until run_sources has returned.
    route.filter = &filter;
    live.route = &route;
    live.interval = c.filter.interval;
  }
  rtcm::outlets outlets;
  outlets.agent = live.agent;
  outlets.stall = live.stall;
  if (!(why = make_outlets(c, sources, outlets)).empty()) return usage(why);
  if (c.rinex_given) {
    if (!c.screen) return usage("--rinex writes the screened stream: it goes with --screen");
    c.rinex.interval = c.filter.interval;
    c.rinex.agent = std::string("vantry-rtcm ") + VANTRY_VERSION;
    std::vector<std::string> inputs;
    // The list covers the file sources of all stations and is complete before the first
    // start_rinex, since each station's writer is given all of them, not just its own.
    for (const rtcm::source& src : sources)
      if (src.address.kind == rtcm::source_kind::file) inputs.push_back(src.address.path);
    for (rtcm::source& src : sources) {
      src.rinex = std::make_unique<rtcm::rinex_out>();
      if (!rtcm::start_rinex(*src.rinex, c.rinex, src.name, inputs, why)) return usage(why);
    }
  }
  if (c.relaying()) {
    outlets.file_path = c.rtcm_out;
    // Set only when relaying; the closing step after the run tests this pointer to know whether
    // there are outlets to close.
    live.out = &outlets;
  }

  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error with a message
  // a file-size limit shows as a write error too: the file is said to have
  // failed and the stream goes on
  std::signal(SIGXFSZ, SIG_IGN);
  // The empty initialiser leaves sa_flags at 0, thus without SA_RESTART: a blocking wait that a
  // stop signal interrupts can return with EINTR instead of being resumed.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  status = rtcm::run_sources(sources, live, c.so.quiet, stop_signal);
  // close_outlets comes before the test of status in the condition, so the outlets are closed
  // after a failed run too, and are told which it was. A failure to close gives 4 only if the run
  // itself ended with 0; an earlier status is kept.
  if (live.out && !rtcm::close_outlets(outlets, status == 0) && status == 0) status = 4;
  // The filter is finished after the outlets, also whatever the status, and its failure is always
  // printed even when the exit status already tells of another.
  if (c.screen && !stage::finish_filter(filter, why, status == 0)) {
    std::fprintf(stderr, "vantry-rtcm: %s\n", why.c_str());
    if (status == 0) status = 4;
  }
  if (stop_signal) {
    // With the default action restored, raising the signal ends the process by it, so a parent
    // sees a death by SIGTERM or SIGINT and not an ordinary exit. It has to come last, since
    // nothing after it would run.
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}
