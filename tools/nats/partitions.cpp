/*
 * Turns station names and partition numbers into subjects and stream names and back, and picks or
 * reads the partition of a station. A name is trimmed and escaped into one subject token, which
 * the subject builders join to the prefix and partition; token_station and stream_partition
 * reverse the two mappings and reject what does not fit. A station's partition comes either from a
 * hash of its blank-filled name or from a table file that is checked line by line. Apart from the
 * set of replica messages already printed, the functions share no state and work on their
 * arguments alone.
 */
#include "partitions.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

namespace nats_stage {

void say_replicas(const std::string& what, long have, int want) {
  static std::set<std::string> said;
  // The insert comes last in the condition, so a name is remembered only when its message is
  // printed. A count of 0 or less gives nothing to compare and is passed over.
  if (have == want || have <= 0 || !said.insert(what).second) return;
  std::fprintf(stderr, "vantry-nats: %s keeps %ld %s; --replicas asks for %d, and it keeps its own\n", what.c_str(),
               have, have == 1 ? "copy" : "copies", want);
}

namespace {

// The parameter is unsigned because isalnum is undefined for negative values, which a plain char
// above 127 can be.
bool plain_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

// Lower-case digits are refused: station_token writes upper case only, so a byte has one escaped
// form.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only trailing blanks go; a leading or inner blank is part of the name and becomes %20 in the
// token.
std::string_view trimmed(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace

// For example "AB" and "AB  " both give "AB", while "A.B" gives "A%2EB", so the dot cannot split
// the subject.
std::string station_token(std::string_view name) {
  name = trimmed(name);
  if (name.empty()) return "%20";  // an all-blank name still needs a token
  std::string t;
  for (unsigned char c : name) {
    if (plain_byte(c)) {
      t += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      t += hex;
    }
  }
  return t;
}

// Reverses station_token. The name may hold partial text when false is returned, so use it only
// after true.
bool token_station(std::string_view token, std::string& name) {
  name.clear();
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '%') {
      if (!plain_byte(token[i])) return false;
      name += token[i];
      continue;
    }
    // Two characters must follow the '%'; "%2" at the end of a token stops here, before the reads
    // past it.
    if (i + 2 >= token.size()) return false;
    int hi = hex_value(token[i + 1]), lo = hi < 0 ? -1 : hex_value(token[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For "%2E" this is 2 * 16 + 14 = 46, the dot.
    name += char(hi * 16 + lo);
    i += 2;
  }
  name = std::string(trimmed(name));
  // The length is checked after unescaping and trimming, so an escaped byte counts as one.
  // "stations" has eight characters and fails, which keeps a group subject from reading as a
  // station.
  return !token.empty() && name.size() <= 4;
}

// PREFIX.KIND.P<N>.stations: a message of a partition's several stations
static std::string group_subject(const names& n, const char* kind, int partition) {
  return n.prefix + "." + kind + ".P" + std::to_string(partition) + ".stations";
}

std::string obs_subject(const names& n, int partition, std::string_view station) {
  return n.prefix + ".obs.P" + std::to_string(partition) + "." + station_token(station);
}
std::string obs_group_subject(const names& n, int partition) { return group_subject(n, "obs", partition); }
std::string obs_subjects(const names& n, int partition) {
  return n.prefix + ".obs.P" + std::to_string(partition) + ".>";
}
std::string screened_group_subject(const names& n, int partition) { return group_subject(n, "screened", partition); }
std::string events_group_subject(const names& n, int partition) { return group_subject(n, "events", partition); }
bool group_subject_tail(std::string_view tail) {
  constexpr std::string_view end = ".stations";
  // At least one character must stand between the 'P' and the ending: "P3.stations" passes,
  // "P.stations" does not.
  return tail.size() > end.size() + 1 && tail[0] == 'P' && tail.substr(tail.size() - end.size()) == end;
}
std::string partition_stream(const names& n, int partition) { return n.stream + "_P" + std::to_string(partition); }
std::string output_stream(const names& n) { return n.stream + "_OUT"; }

// With the root VANTRY, "VANTRY_P12" gives 12, while "VANTRY_P", "VANTRY_P0" and "VANTRY_P012"
// give 0. Refusing a leading zero leaves one spelling for each partition.
int stream_partition(const names& n, std::string_view stream) {
  std::string head = n.stream + "_P";
  if (stream.size() <= head.size() || stream.substr(0, head.size()) != head) return 0;
  long p = 0;
  for (char c : stream.substr(head.size())) {
    // The bound is tested before the next digit is added, so p ends at 10000009 at most and fits
    // an int.
    if (c < '0' || c > '9' || p > 1000000) return 0;
    p = p * 10 + (c - '0');
  }
  return stream[head.size()] == '0' ? 0 : int(p);
}

bool valid_stream_name(const std::string& s, std::string& err) {
  // stream names become subject tokens of the JetStream API
  for (unsigned char c : s)
    if (!plain_byte(c)) {
      err = "a stream name holds letters, digits, '_' and '-' only: " + s;
      return false;
    }
  // An empty name passes the loop above, which has no byte to refuse, and is caught here.
  if (s.empty() || s.size() > 200) {
    err = "a stream name has 1 to 200 characters";
    return false;
  }
  return true;
}

bool valid_prefix(const std::string& s, std::string& err) {
  // one or more tokens, none empty, none a wildcard
  bool ok = !s.empty() && s.front() != '.' && s.back() != '.' && s.find("..") == std::string::npos;
  for (unsigned char c : s)
    if (!(plain_byte(c) || c == '.')) ok = false;
  if (!ok) err = "a subject prefix is one or more tokens of letters, digits, '_' and '-' joined by '.': " + s;
  return ok;
}

uint32_t fnv1a(std::string_view name4) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    // Missing places count as blanks, so a name hashes alike with or without its fill; bytes after
    // the fourth are not read.
    unsigned char c = i < int(name4.size()) ? name4[i] : ' ';
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

uint64_t fnv1a_64(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  // Unsigned bytes matter: a negative char would be sign-extended and flip the upper bits of the
  // hash too.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The partitions argument must be above 0, as it is the divisor. With 4 partitions the remainder 0
// to 3 becomes 1 to 4; another number of partitions can send the same station elsewhere.
int hashed_partition(std::string_view station, int partitions) {
  return int(fnv1a(station) % uint32_t(partitions)) + 1;
}

// Entries are added to t as lines are read, so a failure leaves the earlier lines in it. The
// per-partition count starts at zero here, so t should come in empty.
bool read_table(const std::string& path, partition_table& t, std::string& err) {
  std::ifstream in(path);
  if (!in) {
    err = path + ": cannot be read";
    return false;
  }
  std::map<int, int> count;
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::string word[3];
    size_t nwords = 0, i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace((unsigned char)line[i])) ++i;
      size_t from = i;
      while (i < line.size() && !std::isspace((unsigned char)line[i])) ++i;
      if (i > from) {
        // A fourth word ends the scan; three words are enough to know that the line is wrong.
        if (nwords == 3) break;
        word[nwords++] = line.substr(from, i - from);
      }
    }
    if (nwords == 0) continue;
    if (nwords != 2) {
      err = where + "a line holds a station and its partition, found " + (nwords == 1 ? "one item" : "more than two");
      return false;
    }
    if (word[0].size() > 4 || word[0].find_first_of(",/") != std::string::npos) {
      err = where + "station \"" + word[0] + "\": a station name has 1 to 4 characters, no comma or slash";
      return false;
    }
    long p = 0;
    // Seven digits at most keep stol from throwing and the value within an int.
    bool digits = !word[1].empty() && word[1].size() <= 7;
    for (char c : word[1]) digits = digits && c >= '0' && c <= '9';
    if (digits) p = std::stol(word[1]);
    if (!digits || p < 1) {
      err = where + "partition \"" + word[1] + "\" of station " + word[0] + " is not a whole number from 1 on";
      return false;
    }
    if (!t.of.emplace(word[0], int(p)).second) {
      err = where + "station " + word[0] + " is listed twice";
      return false;
    }
    // The count is raised before the test, so with a limit of 120 the 120th station passes and the
    // 121st is refused.
    if (++count[int(p)] > stations_per_partition) {
      err = where + "station " + word[0] + " would be station " + std::to_string(stations_per_partition + 1) +
            " of partition " + std::to_string(p) + " (one vantry holds " + std::to_string(stations_per_partition) + ")";
      return false;
    }
    if (p > t.highest) t.highest = int(p);
  }
  return true;
}

}  // namespace nats_stage
