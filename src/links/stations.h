// Stations, satellite numbers and the frequency pair of each station and
// frequency slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/sinks.h"
#include "main/rules.h"

namespace vantry {

// Refusals are warned about once per distinct value; these bound the memory.
constexpr int refused_memory = 256;

// Values already warned about, as 4-byte keys.
struct refused_keys {
  uint32_t key[refused_memory];
  int n = 0;
};

struct station_table {
  char stanam[max_stations + 1][4];  // names by slot, 1..nsta
  int32_t nsta = 0;
  int32_t last = 0;                                       // slot of the previous record's station, 0 before the first
  int32_t ifset[max_stations + 1][max_freq_slots + 1];    // 1 once the pair is fixed
  double f_sat[max_stations + 1][max_freq_slots + 1][3];  // Hz, members 1 and 2
  // records refused for want of a table slot, each warned about once
  refused_keys refused_prn;
  refused_keys refused_sta;
};

void clear_stations(station_table& st);

// The system letter of a signal code.
inline char system_letter(const char* code) { return code[0]; }

// The slot of a station name, registering it when new; 0 when the name is
// new and every slot is taken.
int32_t find_station(station_table& st, const char* sta);

// The station slot of a record, found or registered as find_station does;
// 0 when the record has no place in the tables (satellite number outside 1
// to 40, or a new name with every slot taken).  A refused record is reported
// once per distinct number or name, as a warning to the sinks.
int32_t station_of_record(station_table& st, const filter_sinks& out, const char* sta, int32_t iprn, long line);

// The frequency pair of a station slot and frequency slot.  The first record
// of the two slots fixes it from the band digits of its signal code and writes
// the frequency line; later records receive it whatever their code says.
// False, with a message in err and nothing stored, when a band character of
// the fixing record is not a digit with an entry in the band table.
bool frequency_pair(station_table& st, const double* freq, const filter_sinks& out, int32_t ista, int32_t isat,
                    const char* code, int32_t iprn, long line, double& f1, double& f2, char* err, size_t errcap);

}  // namespace vantry
