// The systems an upstream stage converts, the signal each band is taken
// from, and the carrier frequencies that turn phases from cycles into
// metres: shared by the RINEX and the RTCM converters.
#pragma once

#include <string>
#include <vector>

#include "main/rules.h"

namespace stage {

constexpr double c_light = vantry::c_light;  // m/s

// Carrier frequency by band digit: vantry's band table; digits 3 and 4
// carry none.
inline constexpr const double (&band_freq)[9] = vantry::band_table;

// Slots of one system's record: first phase, first code, second phase,
// second code.
enum slot : int { phase1 = 0, code1 = 1, phase2 = 2, code2 = 3 };
constexpr const char* slot_names[4] = {"P1", "C1", "P2", "C2"};

// One system vantry screens: its signal code (system letter and two band
// digits) and, per slot, the observation types (RINEX 3 names such as L1C,
// RINEX 2 names such as P1 last) in order of preference.
struct system_choice {
  char letter;
  std::string code;
  std::vector<std::string> prefer[4];
  bool codes_given = false;  // the preferences came from --codes
};

// The systems that can be converted, G E J C, with their default preferences.
std::vector<system_choice> default_systems();

// The systems named in a list such as "G,E" (--systems), in its order;
// false with the reason in err.
bool choose_systems(const std::string& list, std::vector<system_choice>& chosen, std::string& err);

// Preferences for one system, "S=P1,C1,P2,C2", each slot a list joined by
// '/' (--codes); false with the reason in err.
bool apply_codes(const std::string& assignment, std::vector<system_choice>& chosen, std::string& err);

// The frequencies of a system's two bands, hertz.
double first_frequency(const system_choice& sc);
double second_frequency(const system_choice& sc);

// Whether vantry would screen an observation type of a system with the
// right frequency: the band table gives its band digit the frequency of
// the signal.  BeiDou B1I (1561.098 MHz) and B3I (1268.52 MHz) are not in
// the table: vantry would take them for GPS L2 and Galileo E6.  B1I is
// band 2, but band 1 in RINEX 3.02 (rinex_version; 0 for RTCM and the
// current numbering) and wherever a band-1 type has the attribute I or Q.
// False, with the reason (naming the signal, its frequency and the table's).
bool band_matches(char letter, const std::string& type, double rinex_version, std::string& why);

// The record code of a system from its preferences: the system letter and
// the band digits of the two phases.  Every type of a slot must be of one
// band, a phase and its code of the same band, the two bands different,
// and each band's frequency the table's; false with the reason.
bool settle_code(system_choice& sc, std::string& err);

// The preferences in the form --help shows them.
std::string describe_preferences(const system_choice& sc);

// Texts joined by a separator.
std::string join(const std::vector<std::string>& parts, char sep);

// Split a text at a separator.
std::vector<std::string> split(const std::string& s, char sep);

}  // namespace stage
