/*
 * Turns command-line text into validated system choices, whose state lives entirely in the
 * system_choice objects passed between the functions. choose_systems copies entries from
 * default_systems, apply_codes may then replace the preferences of one of them, and settle_code
 * checks the result and rewrites its signal code. The order matters: choosing again discards
 * replaced preferences, and the frequency functions read whatever code is there. band_matches
 * backs the check by comparing a signal's real carrier with vantry's band table.
 */
#include "systems.h"

#include <cstring>

namespace stage {

// Empty pieces are kept, so "G,,E" gives three parts and an empty text gives one empty part;
// callers rely on this to reject stray separators. For the last piece q is npos and substr clamps
// the oversized length to the end of the text.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> v;
  size_t p = 0;
  for (;;) {
    size_t q = s.find(sep, p);
    v.push_back(s.substr(p, q - p));
    if (q == std::string::npos) return v;
    p = q + 1;
  }
}

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) s += sep;
    s += parts[i];
  }
  return s;
}

// The lists are split at single blanks, so a doubled blank would add an empty type, and
// settle_code reads two characters of every type. Each code must agree with its lists: GPS phases
// of bands 1 and 2 give G12.
std::vector<system_choice> default_systems() {
  auto words = [](const char* s) { return split(s, ' '); };
  // GPS: the civil L1 phase, the P(Y) code where the receiver has it; L2 from
  // the semi-codeless tracking first.  Galileo E1 and E5a.  QZSS L1/L2,
  // BeiDou B1C/B2a.
  return {
      {'G',
       "G12",
       {words("L1C L1W L1P L1X L1S L1L L1"), words("C1W C1C C1P C1X C1S C1L P1 C1"),
        words("L2W L2P L2C L2L L2S L2X L2D L2"), words("C2W C2P C2L C2S C2X C2C C2D P2 C2")}},
      {'E',
       "E15",
       {words("L1C L1X L1B L1A L1Z L1"), words("C1C C1X C1B C1A C1Z C1"), words("L5Q L5X L5I L5"),
        words("C5Q C5X C5I C5")}},
      {'J', "J12", {words("L1C L1X L1S L1L"), words("C1C C1X C1S C1L"), words("L2L L2X L2S"), words("C2L C2X C2S")}},
      {'C', "C15", {words("L1P L1X L1D"), words("C1P C1X C1D"), words("L5P L5X L5D"), words("C5P C5X C5D")}},
  };
}

// On failure chosen keeps the systems accepted before the bad one, so it is usable only after
// true.
bool choose_systems(const std::string& list, std::vector<system_choice>& chosen, std::string& err) {
  std::vector<system_choice> all = default_systems();
  chosen.clear();
  for (const std::string& s : split(list, ',')) {
    bool found = false;
    for (const system_choice& sc : all)
      if (s.size() == 1 && sc.letter == s[0]) {
        // A repeated letter is refused here because apply_codes changes just the first entry with
        // a matching letter.
        for (const system_choice& c : chosen)
          if (c.letter == sc.letter) return err = "system " + s + " named twice", false;
        chosen.push_back(sc);
        found = true;
      }
    if (!found) return err = "a system of G E J C expected, not '" + s + "'", false;
  }
  return true;
}

// Replaces all four lists of one system, as in "G=L1C/L1W,C1C,L2W,C2W". It leaves sc.code as it
// was, so settle_code has to follow. An error partway through can leave some slots already
// replaced, with codes_given still unset.
bool apply_codes(const std::string& assignment, std::vector<system_choice>& chosen, std::string& err) {
  if (assignment.size() < 3 || assignment[1] != '=')
    return err = "S=P1,C1,P2,C2 expected, not '" + assignment + "'", false;
  auto slots = split(assignment.substr(2), ',');
  if (slots.size() != 4) return err = "four slots P1,C1,P2,C2 expected in '" + assignment + "'", false;
  for (system_choice& sc : chosen)
    if (sc.letter == assignment[0]) {
      for (int k = 0; k < 4; ++k) {
        sc.prefer[k] = split(slots[k], '/');
        if (sc.prefer[k].size() > 32)
          return err = "at most 32 observation types a slot, not " + std::to_string(sc.prefer[k].size()), false;
        // An empty slot arrives as one empty type and fails this length check, which also
        // guarantees the two characters settle_code indexes.
        for (const std::string& t : sc.prefer[k])
          if (t.size() < 2 || t.size() > 3)
            return err = "an observation type such as L1C expected, not '" + t + "'", false;
      }
      sc.codes_given = true;
      return true;
    }
  return err = "--codes for a system not converted: " + assignment.substr(0, 1), false;
}

// Needs a code of a letter and two digits from 0 to 8: "G12" reads band_freq[1] here and
// band_freq[2] below.
double first_frequency(const system_choice& sc) { return band_freq[sc.code[1] - '0']; }
double second_frequency(const system_choice& sc) { return band_freq[sc.code[2] - '0']; }

namespace {

// A signal band of a system: its digit, its name and its carrier frequency.
struct band_signal {
  char letter, band;
  const char* name;
  double hz;
};

// BeiDou B1I and B3I are listed although vantry's table lacks their frequencies, so that a refusal
// can name the signal.
constexpr band_signal signals[] = {
    {'G', '1', "GPS L1", 1575420000},      {'G', '2', "GPS L2", 1227600000},
    {'G', '5', "GPS L5", 1176450000},      {'E', '1', "Galileo E1", 1575420000},
    {'E', '5', "Galileo E5a", 1176450000}, {'E', '6', "Galileo E6", 1278750000},
    {'E', '7', "Galileo E5b", 1207140000}, {'E', '8', "Galileo E5 (E5a+E5b)", 1191795000},
    {'J', '1', "QZSS L1", 1575420000},     {'J', '2', "QZSS L2", 1227600000},
    {'J', '5', "QZSS L5", 1176450000},     {'J', '6', "QZSS L6", 1278750000},
    {'C', '1', "BeiDou B1C", 1575420000},  {'C', '2', "BeiDou B1I", 1561098000},
    {'C', '5', "BeiDou B2a", 1176450000},  {'C', '6', "BeiDou B3I", 1268520000},
    {'C', '7', "BeiDou B2b", 1207140000},  {'C', '8', "BeiDou B2 (B2a+B2b)", 1191795000},
};

// the signal of an observation type's band (its attribute, where known,
// tells BeiDou's B1I from B1C): RINEX 3.02 numbered B1I band 1, where RINEX
// 3.00, 3.01 and 3.03 on give it band 2, and some writers of later versions
// still write B1I as C1I
const band_signal* signal_of(char letter, char band, char attribute, double rinex_version) {
  static constexpr band_signal b1i_as_1{'C', '1', "BeiDou B1I (band 1 in RINEX 3.02, band 2 in 3.00, 3.01 and 3.03 on)",
                                        1561098000};
  // The version is a double, so 3.02 is recognised by a narrow interval instead of equality.
  bool v302 = letter == 'C' && rinex_version > 3.015 && rinex_version < 3.025;
  bool b1i = letter == 'C' && band == '1' && (v302 || attribute == 'I' || attribute == 'Q');
  if (b1i) return &b1i_as_1;
  // Under 3.02 numbering B1I has already been returned as band 1, so band 2 must not fall through
  // to its entry in the table.
  if (v302 && band == '2') return nullptr;
  for (const band_signal& s : signals)
    if (s.letter == letter && s.band == band) return &s;
  return nullptr;
}

std::string mhz(double hz) {
  // to_string gives six decimals: 1575420000 Hz becomes "1575.420000" and is cut to "1575.42". The
  // point stops the stripping, so zeros of the whole part survive.
  std::string s = std::to_string(hz / 1e6);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " MHz";
}

}  // namespace

// Sets why only when it returns false. A type without a third character has attribute 0, so a
// plain BeiDou "C1" counts as B1C except under version 3.02.
bool band_matches(char letter, const std::string& type, double rinex_version, std::string& why) {
  char band = type.size() >= 2 ? type[1] : 0;
  const band_signal* s = signal_of(letter, band, type.size() >= 3 ? type[2] : 0, rinex_version);
  if (!s) {
    why = type + " is not a signal of system " + std::string(1, letter);
    return false;
  }
  double table = band >= '1' && band <= '8' ? band_freq[band - '0'] : 0;
  // The comparison is exact, so a carrier in signals and its entry in the band table must be the
  // identical number of hertz.
  if (s->hz == table) return true;
  why = type + " is " + s->name + " at " + mhz(s->hz) + ", but vantry's band table gives band " + std::string(1, band) +
        " " + (table > 0 ? mhz(table) : "no frequency") + ": vantry would screen it with the wrong frequency";
  return false;
}

// Writes sc.code only after every check has passed; a failure leaves the old code in place.
bool settle_code(system_choice& sc, std::string& err) {
  std::string who = std::string("--codes ") + sc.letter + ": ";
  char band[4] = {};
  for (int k = 0; k < 4; ++k) {
    for (const std::string& t : sc.prefer[k]) {
      bool phase = k == phase1 || k == phase2;
      if (phase ? t[0] != 'L' : t[0] != 'C' && t[0] != 'P')
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message, made once
        return err = who + "slot " + slot_names[k] + " takes " + (phase ? "a phase (L..)" : "a code (C..)") + ", not " +
                     t,
               false;
      // The first type fixes the slot's band and later ones must repeat it: "L1C/L2W" in one slot
      // is refused at L2W.
      if (band[k] == 0) band[k] = t[1];
      if (t[1] != band[k])
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message, made once
        return err = who + "slot " + slot_names[k] + " mixes bands " + band[k] + " and " + t[1] + " (" + t +
                     "): one band per slot",
               false;
      std::string why;
      if (!band_matches(sc.letter, t, 0, why)) return err = who + why, false;
    }
    // Still zero only when the slot's list is empty.
    if (band[k] == 0) return err = who + "slot " + slot_names[k] + " names no signal", false;
  }
  if (band[phase1] != band[code1] || band[phase2] != band[code2])
    return err = who + "a phase and its code must be of one band, not " + band[phase1] + "/" + band[code1] + " and " +
                 band[phase2] + "/" + band[code2],
           false;
  if (band[phase1] == band[phase2])
    return err = who + "the two phases must be of two bands, not both of band " + band[phase1], false;
  // GPS slots of bands 1, 1, 2, 2 give "G12". Both digits have passed band_matches, so they are
  // valid indexes for the frequency functions.
  sc.code = std::string(1, sc.letter) + band[phase1] + band[phase2];
  return true;
}

// Gives back the part of a --codes argument after "S=", in the form apply_codes parses.
std::string describe_preferences(const system_choice& sc) {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) s += ',';
    s += join(sc.prefer[k], '/');
  }
  return s;
}

}  // namespace stage
