// Which partition screens a station, and the names that follow from it: the
// subjects a station's records and results travel on, and the streams that
// hold them.  One vantry process holds max_stations stations, so a partition
// never holds more.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "main/rules.h"

namespace nats_stage {

constexpr int stations_per_partition = vantry::max_stations;

// A station as a subject token: its name without the trailing blanks that
// fill it to four characters, every byte outside [A-Za-z0-9_-] written as
// %XX (subjects split at '.' and give '*' and '>' a meaning).
std::string station_token(std::string_view name);
// The name back from a token; false when the token is not one.
bool token_station(std::string_view token, std::string& name);

struct names {
  std::string stream = "VANTRY";  // the root of every stream name
  std::string prefix = "vantry";  // the first token of every subject
  int replicas = 1;               // copies a cluster keeps of each stream and bucket made
};

// Say once that a stream or bucket keeps another number of copies than
// --replicas asks for (it keeps its own: copies are set when it is made).
void say_replicas(const std::string& what, long have, int want);

std::string obs_subject(const names& n, int partition, std::string_view station);  // PREFIX.obs.P<N>.STATION
std::string obs_subjects(const names& n, int partition);                           // PREFIX.obs.P<N>.>
// PREFIX.obs.P<N>.stations: the subject of a message of several stations'
// records (no station's token: a name of four characters at most never
// reads as it)
std::string obs_group_subject(const names& n, int partition);
// A worker's results of a message of several stations: its accepted lines
// on PREFIX.screened.P<N>.stations (each line names its station), its event
// lines on PREFIX.events.P<N>.stations, each after its station's token and
// a blank (a line that names no station still has one: its record's).
std::string screened_group_subject(const names& n, int partition);
std::string events_group_subject(const names& n, int partition);
// Whether a subject after its head (PREFIX.screened. or PREFIX.events.) is
// a group subject.
bool group_subject_tail(std::string_view tail);
std::string partition_stream(const names& n, int partition);  // STREAM_P<N>
std::string output_stream(const names& n);                    // STREAM_OUT
// the partition a stream name belongs to, 0 when it is no partition stream
int stream_partition(const names& n, std::string_view stream);

// A stream name or subject prefix as the server takes it; false with the reason.
bool valid_stream_name(const std::string& s, std::string& err);
bool valid_prefix(const std::string& s, std::string& err);

// The partition of a station not in the table: FNV-1a (32 bits) over the
// four characters of its name, blank-filled, modulo the number of
// partitions, plus one.
uint32_t fnv1a(std::string_view name4);
// FNV-1a (64 bits) over a whole text: a name kept in a checkpoint by its hash.
uint64_t fnv1a_64(std::string_view text);
int hashed_partition(std::string_view station, int partitions);

// The station table: one "station partition" pair a line, '#' to the end
// of a line is a comment.
struct partition_table {
  std::map<std::string, int> of;  // station (trailing blanks dropped) -> partition
  int highest = 0;
};

// Read and check a table (a name of 1 to 4 characters, a partition from 1
// on, each station once, at most stations_per_partition a partition);
// false with a message naming the line.
bool read_table(const std::string& path, partition_table& t, std::string& err);

}  // namespace nats_stage
