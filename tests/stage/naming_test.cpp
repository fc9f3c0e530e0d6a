// Station names of the converters' records: the rule a user can predict
// from the marker, and the clashes that would merge two streams in vantry.
#include "naming.h"

#include <gtest/gtest.h>

using namespace stage;

// The base is the marker in lower case, cut to four characters, with separators turned into
// underscores. Galileo and BeiDou put their letter in the fourth place, filling a short base
// first: "S6" gives "s6", then "s6__" and "s6_E".
TEST(Naming, RuleFromTheMarker) {
  struct {
    const char* marker;
    const char* gps;
    const char* galileo;
    const char* beidou;
  } cases[] = {
      {"AJAC00FRA", "ajac", "ajaE", "ajaC"},
      {"ajac", "ajac", "ajaE", "ajaC"},
      {"S6", "s6", "s6_E", "s6_C"},
      {"A B,C/D", "a_b_", "a_bE", "a_bC"},  // separators that would split a field
      {"x", "x", "x__E", "x__C"},
      {"GPSM", "gpsm", "gpsE", "gpsC"},
  };
  for (auto& c : cases) {
    std::string base = name_from(c.marker);
    EXPECT_EQ(base, c.gps) << c.marker;
    // GPS keeps the base as it is, even a short one: "x" stays "x" and is not filled up to four.
    EXPECT_EQ(system_name(base, 'G'), c.gps) << c.marker;
    EXPECT_EQ(system_name(base, 'E'), c.galileo) << c.marker;
    EXPECT_EQ(system_name(base, 'C'), c.beidou) << c.marker;
  }
}

// A given name replaces the derived one of its system, and two equal names are refused unless
// sharing is on. With base "abcE" GPS keeps "abcE" and Galileo's letter falls on the same fourth
// character, so both would be "abcE".
TEST(Naming, NamesOfTheChosenSystemsAndTheirClashes) {
  std::vector<system_choice> ge, gejc;
  std::string err;
  ASSERT_TRUE(choose_systems("G,E", ge, err));
  ASSERT_TRUE(choose_systems("G,E,J,C", gejc, err));
  struct {
    const char* name;
    naming nm;
    const std::vector<system_choice>* systems;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {"default", {}, &ge, true, {"ajac", "ajaE"}},
      {"four systems", {}, &gejc, true, {"ajac", "ajaE", "ajaJ", "ajaC"}},
      {"base given", {"wtzr", {}, false}, &ge, true, {"wtzr", "wtzE"}},
      {"Galileo given", {"", {{'E', "gal1"}}, false}, &ge, true, {"ajac", "gal1"}},
      {"shared", {"", {}, true}, &ge, true, {"ajac", "ajac"}},
      {"given equal to GPS", {"", {{'E', "ajac"}}, false}, &ge, false, {}},
      {"given equal to another's derived name", {"", {{'J', "ajaE"}}, false}, &gejc, false, {}},
      {"base that ends in the letter", {"abcE", {}, false}, &ge, false, {}},
      {"shared allows it", {"", {{'E', "ajac"}}, true}, &ge, true, {"ajac", "ajac"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> names;
    // One err serves the whole table, so a refusal's text must not linger into the next case.
    err.clear();
    EXPECT_EQ(names_for(c.nm, "ajac", *c.systems, names, err), c.ok) << c.name << ": " << err;
    if (c.ok) {
      EXPECT_EQ(names, c.names) << c.name;
    } else {
      EXPECT_NE(err.find("would both be station"), std::string::npos) << c.name << ": " << err;
    }
  }
}

// The registry ties a name to the source that took it first. The same source may register its
// names again, while a second source is refused and the message names both.
TEST(Naming, TwoSourcesMustNotShareAName) {
  name_registry reg;
  std::string err;
  EXPECT_TRUE(register_names(reg, {"abcd", "abcE"}, "marker 'ABCD00AAA'", err));
  EXPECT_TRUE(register_names(reg, {"abcd", "abcE"}, "marker 'ABCD00AAA'", err));  // the next day
  EXPECT_FALSE(register_names(reg, {"abcd"}, "marker 'ABCD00BBB'", err));
  EXPECT_NE(err.find("station name 'abcd' of marker 'ABCD00BBB' is already that of marker 'ABCD00AAA'"),
            std::string::npos)
      << err;
}

// One to four characters pass. Empty, five characters, or a space, comma, slash, equals sign or
// tab is refused.
TEST(Naming, NamesTypedOnTheCommandLine) {
  std::string err;
  for (const char* ok : {"a", "abcd", "AB_1"}) EXPECT_TRUE(valid_name(ok, err)) << ok;
  for (const char* bad : {"", "abcde", "a b", "a,b", "a/b", "a=b", "a\tb"}) EXPECT_FALSE(valid_name(bad, err)) << bad;
}
