// Station names of the records an upstream stage writes.  vantry keys a
// link by station and satellite number, not by system, so a GPS and a
// Galileo satellite with the same number at one station would share a
// link: by default every system gets a station name of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "systems.h"

namespace stage {

struct naming {
  std::string base;                                 // --station NAME: the GPS name and the root of the others
  std::vector<std::pair<char, std::string>> given;  // --station S=NAME, --galileo-station NAME
  bool shared = false;  // --shared-station: one name for every system, as vantry once saw them
};

// A name typed on the command line: 1 to 4 characters, none of them a
// blank, tab, comma or slash (they would split the field) or '='.
bool valid_name(const std::string& name, std::string& err);

// The name a marker (or a file or stream name) gives: its first four
// characters in lower case, blanks, tabs, commas and slashes made '_'.
std::string name_from(const std::string& source);

// The name of a system's records from the base name: GPS keeps it; every
// other system takes its first three characters (filled up with '_') and
// the system letter in upper case: ajac gives ajaE, ajaC, ajaJ.
std::string system_name(const std::string& base, char letter);

// The names of the chosen systems for a source whose own base name is
// `derived` (from its marker or its name); false, with the reason, when
// two systems would share a name without --shared-station.
bool names_for(const naming& nm, const std::string& derived, const std::vector<system_choice>& chosen,
               std::vector<std::string>& names, std::string& err);

// The names already handed out in a run, with the source each belongs to:
// two different sources (two markers, two streams) must not feed one name.
struct name_registry {
  std::vector<std::pair<std::string, std::string>> used;  // name, source
};

// Take the names of one source; false, with the reason, when one of them
// belongs to another source already.
bool register_names(name_registry& reg, const std::vector<std::string>& names, const std::string& source,
                    std::string& err);

}  // namespace stage
