/*
 * Reads the command-line options the stages have in common and turns them into settings ready for
 * use. take_shared_option handles one option at a time and may be called in any option order;
 * finish_options has to run after the last of them, because signal preferences and station names
 * can only be matched with the final list of systems. shared_help gives the usage text for the
 * same options.
 */
#include "options.h"

#include <charconv>

namespace stage {

// Returns 1 when the option was taken, 0 when it is none of these, and -1 with the reason in err
// when its value is missing or refused. A value moves i on to itself, so the caller's loop only
// has to step past i as usual. With station_is_base false, --station returns 0 and is left to the
// caller.
int take_shared_option(int argc, char** argv, int& i, shared_options& o, std::string& err, bool station_is_base) {
  std::string a = argv[i];
  auto value = [&](std::string& v) {
    if (i + 1 >= argc) {
      err = "option " + a + " needs a value";
      return false;
    }
    v = argv[++i];
    return true;
  };
  std::string v;
  if (a == "--quiet") {
    o.quiet = true;
  } else if (a == "--shared-station") {
    o.names.shared = true;
  } else if (a == "--station" && station_is_base) {
    if (!value(v) || !valid_name(v, err)) return -1;
    o.names.base = v;
  } else if (a == "--galileo-station" || a == "--system-station") {
    if (!value(v)) return -1;
    std::string name = v;
    char letter = 'E';
    if (a == "--system-station") {
      // The length is tested first so that v[1] exists: E=ajaX gives letter E and name ajaX, while
      // E= has no name and is refused.
      if (v.size() < 3 || v[1] != '=') return err = "--system-station S=NAME expected, not '" + v + "'", -1;
      letter = v[0];
      name = v.substr(2);
    }
    if (!valid_name(name, err)) return -1;
    o.names.given.emplace_back(letter, name);
  } else if (a == "--systems") {
    if (!value(v) || !choose_systems(v, o.systems, err)) return -1;
  } else if (a == "--codes") {
    if (!value(v)) return -1;
    // Only stored for now: a later --systems may still change the systems it applies to.
    o.codes.push_back(v);
  } else if (a == "--decimate") {
    if (!value(v)) return -1;
    long s = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
    // from_chars stops at the first character that does not belong to the number, so 30s and 1.5
    // leave p short of the end and are refused; a number too large for a long is caught by ec.
    if (ec != std::errc() || p != v.data() + v.size() || s < 1 || s > 86400)
      return err = "--decimate takes whole seconds from 1 to 86400, not '" + v + "'", -1;
    o.decimate = s;
  } else {
    return 0;
  }
  return 1;
}

bool finish_options(shared_options& o, std::string& err) {
  if (o.systems.empty() && !choose_systems("G,E", o.systems, err)) return false;
  // The preferences go in before the record codes are settled below, since they can change the
  // bands those codes carry.
  for (const std::string& assignment : o.codes)
    if (!apply_codes(assignment, o.systems, err)) return false;
  // the record code carries the bands actually chosen (E17 for E1 + E5b)
  for (system_choice& sc : o.systems)
    if (!settle_code(sc, err)) return false;
  // A name that no record would bear is an error, not ignored: --galileo-station with --systems G
  // ends here.
  for (const auto& [letter, name] : o.names.given) {
    bool chosen = false;
    for (const system_choice& sc : o.systems) chosen |= sc.letter == letter;
    if (!chosen) {
      err = "a station name for system ";
      err += letter;
      err += ", which is not converted";
      return false;
    }
  }
  return true;
}

std::string shared_help() {
  std::string s =
      "Signals, default in order of preference per slot (phase 1, code 1, phase 2,\n"
      "code 2; RINEX 3 observation types, RINEX 2 types last):\n";
  // These lines come from the default table, so a change of the defaults shows in the help by
  // itself.
  for (const system_choice& sc : default_systems())
    s += "  " + std::string(1, sc.letter) + " -> " + sc.code + ": " + describe_preferences(sc) + "\n";
  // This text restates by hand the G,E default of finish_options and the rules of name_from and
  // system_name; a change there has to be made here too.
  s += "  (J and C only when --systems asks for them.) A satellite-epoch lacking a\n"
       "  phase or a code of its pair (blank, or written as 0.000) is skipped, not\n"
       "  filled. The record code carries the bands of the signals chosen (E17 for\n"
       "  E1 + E5b); a signal whose frequency vantry's band table does not give its\n"
       "  band digit is refused (BeiDou B1I and B3I), and never chosen by default.\n"
       "\n"
       "Station names: vantry keys a link by station and satellite number, not by\n"
       "system, so each system gets a station name of its own. GPS takes the base\n"
       "name (the marker's or stream's first four characters in lower case; blanks,\n"
       "tabs, commas and slashes become '_'); every other system takes the base\n"
       "name's first three characters (filled up with '_') and its letter in upper\n"
       "case: marker AJAC00FRA gives ajac (G), ajaE (E), ajaC (C), ajaJ (J). The\n"
       "summary prints them. Names that would clash (two systems, or two different\n"
       "markers or streams) are an error (exit 2). Only the names gpsm and cham get\n"
       "vantry's relaxed limits: their other systems get the ordinary ones.\n"
       "\n"
       "Shared options:\n"
       "  --systems LIST         systems to convert, of G E J C, in stream order\n"
       "                         (default G,E)\n"
       "  --codes S=P1,C1,P2,C2  preferences for system S, each slot a list joined by\n"
       "                         '/', e.g. --codes G=L1C,C1C/C1W,L2W,C2W/C2L\n"
       "  --system-station S=NAME  the station name of system S's records\n"
       "  --galileo-station NAME the same as --system-station E=NAME\n"
       "  --shared-station       one station name for every system (GPS and Galileo\n"
       "                         satellites of one number then share a vantry link:\n"
       "                         the second record of an epoch is dropped as a repeat)\n"
       "  --decimate S           keep only epochs on a whole second that is a multiple\n"
       "                         of S (a 1 s file screened at 30 s: --decimate 30)\n"
       "  --quiet                no summary on standard error\n";
  return s;
}

}  // namespace stage
