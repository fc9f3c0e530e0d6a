#include "systems.h"

#include <cstring>

namespace stage {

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

std::vector<system_choice> default_systems() {
  auto words = [](const char* s) { return split(s, ' '); };
  // GPS: the civil L1 phase, the P(Y) code where the receiver has it; L2 from
  // the semi-codeless tracking first.  Galileo E1 and E5a.  QZSS L1/L2,
  // BeiDou B1C/B2a.
  return {
      {'G', "G12",
       {words("L1C L1W L1P L1X L1S L1L L1"), words("C1W C1C C1P C1X C1S C1L P1 C1"),
        words("L2W L2P L2C L2L L2S L2X L2D L2"), words("C2W C2P C2L C2S C2X C2C C2D P2 C2")}},
      {'E', "E15",
       {words("L1C L1X L1B L1A L1Z L1"), words("C1C C1X C1B C1A C1Z C1"), words("L5Q L5X L5I L5"),
        words("C5Q C5X C5I C5")}},
      {'J', "J12",
       {words("L1C L1X L1S L1L"), words("C1C C1X C1S C1L"), words("L2L L2X L2S"),
        words("C2L C2X C2S")}},
      {'C', "C15",
       {words("L1P L1X L1D"), words("C1P C1X C1D"), words("L5P L5X L5D"), words("C5P C5X C5D")}},
  };
}

bool choose_systems(const std::string& list, std::vector<system_choice>& chosen, std::string& err) {
  std::vector<system_choice> all = default_systems();
  chosen.clear();
  for (const std::string& s : split(list, ',')) {
    bool found = false;
    for (const system_choice& sc : all)
      if (s.size() == 1 && sc.letter == s[0]) {
        for (const system_choice& c : chosen)
          if (c.letter == sc.letter) return err = "system " + s + " named twice", false;
        chosen.push_back(sc);
        found = true;
      }
    if (!found) return err = "a system of G E J C expected, not '" + s + "'", false;
  }
  return true;
}

bool apply_codes(const std::string& assignment, std::vector<system_choice>& chosen,
                 std::string& err) {
  if (assignment.size() < 3 || assignment[1] != '=')
    return err = "S=P1,C1,P2,C2 expected, not '" + assignment + "'", false;
  auto slots = split(assignment.substr(2), ',');
  if (slots.size() != 4)
    return err = "four slots P1,C1,P2,C2 expected in '" + assignment + "'", false;
  for (system_choice& sc : chosen)
    if (sc.letter == assignment[0]) {
      for (int k = 0; k < 4; ++k) {
        sc.prefer[k] = split(slots[k], '/');
        for (const std::string& t : sc.prefer[k])
          if (t.size() < 2 || t.size() > 3)
            return err = "an observation type such as L1C expected, not '" + t + "'", false;
      }
      sc.codes_given = true;
      return true;
    }
  return err = "--codes for a system not converted: " + assignment.substr(0, 1), false;
}

double first_frequency(const system_choice& sc) { return band_freq[sc.code[1] - '0']; }
double second_frequency(const system_choice& sc) { return band_freq[sc.code[2] - '0']; }

std::string describe_preferences(const system_choice& sc) {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    s += k == 0 ? "" : ",";
    for (size_t i = 0; i < sc.prefer[k].size(); ++i) s += (i ? "/" : "") + sc.prefer[k][i];
  }
  return s;
}

}  // namespace stage
