/*
 * Gives the records of each chosen system a station name and keeps two systems or two sources from
 * sharing one unasked. The base name is typed or cut from the source's own name; names_for makes
 * one name per system from it and compares them with each other, and register_names compares them
 * with those of other sources. The registry is the only state, so one must serve the whole run.
 */
#include "naming.h"

namespace stage {

namespace {

bool splits_a_field(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

}  // namespace

bool valid_name(const std::string& name, std::string& err) {
  if (name.empty() || name.size() > 4)
    return err = "a station name of 1 to 4 characters expected, not '" + name + "'", false;
  for (char c : name)
    if (splits_a_field(c) || c == '=')
      return err = "a station name without blanks, commas, slashes or '=' expected, not '" + name + "'", false;
  return true;
}

std::string name_from(const std::string& source) {
  std::string name = source.substr(0, 4);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (splits_a_field(c)) c = '_';
  }
  return name;
}

std::string system_name(const std::string& base, char letter) {
  if (letter == 'G') return base;
  // The filling keeps the letter in fourth place: base ab gives ab_E, not abE.
  std::string root = base.substr(0, 3);
  root.resize(3, '_');
  return root + letter;
}

bool names_for(const naming& nm, const std::string& derived, const std::vector<system_choice>& chosen,
               std::vector<std::string>& names, std::string& err) {
  std::string base = nm.base.empty() ? derived : nm.base;
  names.clear();
  for (const system_choice& sc : chosen) {
    std::string name = nm.shared ? base : system_name(base, sc.letter);
    // A name given for the system replaces the derived one, even under --shared-station; of
    // several for one letter the last wins.
    for (const auto& [letter, given] : nm.given)
      if (letter == sc.letter) name = given;
    names.push_back(name);
  }
  if (nm.shared) return true;
  // Derived names alone can clash: with base ajaE, GPS keeps ajaE and Galileo gets aja + E, the
  // same.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) {
        err = std::string("systems ") + chosen[i].letter + " and " + chosen[j].letter + " would both be station '" +
              names[i] +
              "': vantry would mix their satellites of the same number (give each its own name, "
              "or --shared-station)";
        return false;
      }
  return true;
}

bool register_names(name_registry& reg, const std::vector<std::string>& names, const std::string& source,
                    std::string& err) {
  for (const std::string& n : names) {
    bool known = false;
    for (const auto& [name, owner] : reg.used) {
      if (name != n) continue;
      // One source may bring a name again, as when its systems share it; only a different owner is
      // a clash.
      if (owner != source) {
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message, made once
        err = "station name '" + n + "' of " + source + " is already that of " + owner +
              ": vantry would mix the two (name them with --station)";
        return false;
      }
      known = true;
    }
    if (!known) reg.used.emplace_back(n, source);
  }
  return true;
}

}  // namespace stage
