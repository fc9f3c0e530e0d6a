// vantry-rinex: RINEX observation files to the record stream vantry reads.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"

namespace {

const char help[] =
    "usage: vantry-rinex [options] FILE... | vantry 30\n"
    "Converts RINEX observation files (2.10, 2.11, 3.00-3.05; plain, gzip, bzip2 or\n"
    "Unix-compressed (.Z), Compact RINEX 1.0 / 3.0 as well) to vantry's input: one record\n"
    "a line, ordered by epoch, then system, then satellite number:\n"
    "  iyy idoy isod station code iprn l1 l2 p1 p2 tag ssi1 ssi2 epoch flag\n"
    "Phases are converted from cycles to metres (cycles x c / f, with f from the band\n"
    "table); codes are in metres already. The last four fields are passed through by\n"
    "vantry: the signal strengths of the two phases, the epoch count, the epoch flag.\n"
    "A FILE may be a pipe or a FIFO; - is standard input. The packing is told by\n"
    "the first bytes; a compressed file cut short or failing its check is an error.\n"
    "\n"
    "Epochs: isod is whole seconds; an epoch off the whole second (receivers that\n"
    "steer their clock in steps leave epochs a few ms off) goes to the nearest second.\n"
    "Event records (flags 2-5) and cycle-slip records (flag 6) are skipped.\n"
    "\n"
    "Signals, default in order of preference (RINEX 3 codes; RINEX 2 types last):\n"
    "  G -> G12: phase L1C L1W L1P L1X L1S L1L L1, code C1W C1C C1P C1X C1S C1L P1 C1,\n"
    "            phase L2W L2P L2C L2L L2S L2X L2D L2, code C2W C2P C2L C2S C2X C2C C2D P2 C2\n"
    "  E -> E15: phase L1C L1X L1B L1A L1Z L1, code C1C C1X C1B C1A C1Z C1,\n"
    "            phase L5Q L5X L5I L5, code C5Q C5X C5I C5\n"
    "  J -> J12 (QZSS L1/L2) and C -> C15 (BeiDou B1C/B2a) when asked for with --systems.\n"
    "A satellite-epoch lacking a phase or a code of its pair is skipped, not filled.\n"
    "\n"
    "Options:\n"
    "  --systems LIST       systems to convert, of G E J C (default G,E)\n"
    "  --codes S=P1,C1,P2,C2 preferences for system S, each slot a list joined by '/',\n"
    "                       e.g. --codes G=L1C,C1C/C1W,L2W,C2W/C2L\n"
    "  --station NAME       station name (default: the marker name's first four\n"
    "                       characters in lower case; blanks become '_')\n"
    "  --galileo-station NAME  a second station name for Galileo records. vantry keys\n"
    "                       its links by station and satellite number, so GPS and Galileo\n"
    "                       satellites with the same number share a link (the second\n"
    "                       record of an epoch is dropped as a repeat); a second name\n"
    "                       screens them separately\n"
    "  --lli-tag            make the upstream arc tag a per-satellite counter that steps\n"
    "                       whenever the loss-of-lock indicator (LLI bit 0) is set on\n"
    "                       either phase, so a receiver-flagged slip restarts the arc in\n"
    "                       vantry (default: tag 0). LLI 4 (bit 2: anti-spoofing or\n"
    "                       tracking marks) is not a slip and steps nothing\n"
    "  --quiet              no summary on standard error\n"
    "Satellite numbers above 40 cannot be screened by vantry: they are skipped and\n"
    "counted in the summary, one line per file on standard error.\n"
    "Exit status: 0 done; 2 bad options; 3 malformed RINEX (file, line and what was\n"
    "expected are named; the records written before stay written); 4 input/output.\n";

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

int usage(const char* what, const std::string& value) {
  std::fprintf(stderr, "vantry-rinex: %s '%s' (see --help)\n", what, value.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rinex::converter conv;
  std::vector<rinex::system_choice> all = rinex::default_systems();
  std::vector<std::string> files, systems{"G", "E"};
  std::vector<std::pair<char, std::string>> codes;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--lli-tag") {
      conv.opt.lli_tag = true;
    } else if (a == "--station" || a == "--galileo-station") {
      if (!value(v) || v.empty() || v.size() > 4) return usage("a name of 1 to 4 characters for", a);
      for (char c : v)
        if (c == ' ' || c == ',' || c == '/' || c == '\t') return usage("a name without blanks, commas or slashes, not", v);
      (a == "--station" ? conv.opt.station : conv.opt.galileo_station) = v;
    } else if (a == "--systems") {
      if (!value(v)) return usage("a list of systems after", a);
      systems = split(v, ',');
    } else if (a == "--codes") {
      if (!value(v) || v.size() < 3 || v[1] != '=') return usage("S=P1,C1,P2,C2 after --codes, not", v);
      codes.emplace_back(v[0], v.substr(2));
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage("unknown option", a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("no RINEX file given", "");
  for (const std::string& s : systems) {
    bool found = false;
    for (const auto& sc : all)
      if (s.size() == 1 && sc.letter == s[0]) conv.opt.systems.push_back(sc), found = true;
    if (!found) return usage("a system of G E J C expected, not", s);
  }
  for (auto& [letter, lists] : codes) {
    auto slots = split(lists, ',');
    if (slots.size() != 4) return usage("four slots P1,C1,P2,C2 expected in", lists);
    bool found = false;
    for (auto& sc : conv.opt.systems)
      if (sc.letter == letter) {
        found = true;
        for (int k = 0; k < 4; ++k) sc.prefer[k] = split(slots[k], '/');
      }
    if (!found) return usage("--codes for a system not converted:", std::string(1, letter));
  }
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error with a message
  return rinex::convert_files(conv, files, quiet);
}
