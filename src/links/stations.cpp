#include "links/stations.h"

#include <cstdio>
#include <cstring>

#include "io/eventlog.h"

namespace vantry {

namespace {

uint32_t name_key(const char* s) {
  uint32_t k;
  std::memcpy(&k, s, 4);
  return k;
}

// The slot a name holds, 0 when it has none.  Records come station by
// station within an epoch, so the previous record's station is tried first;
// names are unique, so the slot found is the one the scan from slot 1 finds.
int32_t lookup(station_table& st, const char* sta) {
  uint32_t key = name_key(sta);
  if (st.last > 0 && name_key(st.stanam[st.last]) == key) return st.last;
  for (int32_t k = 1; k <= st.nsta; ++k)
    if (name_key(st.stanam[k]) == key) return st.last = k;
  return 0;
}

// true the first time a key is refused, while there is room to remember it
bool first_refusal(refused_keys& r, uint32_t key) {
  for (int i = 0; i < r.n; ++i)
    if (r.key[i] == key) return false;
  if (r.n == refused_memory) return false;
  r.key[r.n++] = key;
  return true;
}

}  // namespace

void clear_stations(station_table& st) {
  st.nsta = 0;
  st.last = 0;
  std::memset(st.ifset, 0, sizeof st.ifset);
  st.refused_prn.n = 0;
  st.refused_sta.n = 0;
}

// hand out the next slot to a new name
static int32_t register_station(station_table& st, const char* sta) {
  ++st.nsta;
  std::memcpy(st.stanam[st.nsta], sta, 4);
  return st.nsta;
}

// find the station slot of a name, handing out the next slot to a new name
int32_t find_station(station_table& st, const char* sta) {
  int32_t k = lookup(st, sta);
  if (k > 0) return k;
  if (st.nsta == max_stations) return 0;
  return register_station(st, sta);
}

// refuse a record that has no place in the station or link tables
int32_t station_of_record(station_table& st, const filter_sinks& out, const char* sta, int32_t iprn, long line) {
  char text[256];
  if (!screenable_prn(iprn)) {
    if (first_refusal(st.refused_prn, static_cast<uint32_t>(iprn)) && out.warning) {
      std::snprintf(text, sizeof text,
                    "record at line %ld (station '%.4s', satellite %d) refused: "
                    "satellite numbers must lie in 1 to %d; further records of satellite %d are "
                    "refused silently",
                    line, sta, iprn, max_prn, iprn);
      out.warning(out.ctx, text);
    }
    return 0;
  }
  int32_t k = lookup(st, sta);
  if (k > 0) return k;
  if (st.nsta == max_stations) {
    if (first_refusal(st.refused_sta, name_key(sta)) && out.warning) {
      std::snprintf(text, sizeof text,
                    "record at line %ld (station '%.4s', satellite %d) refused: "
                    "all %d station slots are taken; further records of station '%.4s' are "
                    "refused silently",
                    line, sta, iprn, max_stations, sta);
      out.warning(out.ctx, text);
    }
    return 0;
  }
  return register_station(st, sta);
}

// fix or look up the frequency pair of the record's slots
bool frequency_pair(station_table& st, const double* freq, const filter_sinks& out, int32_t ista, int32_t isat,
                    const char* code, int32_t iprn, long line, double& f1, double& f2, char* err, size_t errcap) {
  if (st.ifset[ista][isat] == 0) {
    int32_t iband[2];
    for (int i = 0; i < 2; ++i) {
      char b = code[1 + i];
      if (b < '1' || b > '8') {
        std::snprintf(err, errcap,
                      "record at line %ld (station '%.4s', satellite %d): band character '%c' of "
                      "signal code '%.3s' is not a band digit 1 to 8",
                      line, st.stanam[ista], iprn, b, code);
        return false;
      }
      iband[i] = b - '0';
    }
    st.f_sat[ista][isat][1] = freq[iband[0]];
    st.f_sat[ista][isat][2] = freq[iband[1]];
    log_frequency(out, system_letter(code), st.stanam[ista], iprn, isat, st.f_sat[ista][isat][1],
                  st.f_sat[ista][isat][2]);
    st.ifset[ista][isat] = 1;
  }
  f1 = st.f_sat[ista][isat][1];
  f2 = st.f_sat[ista][isat][2];
  return true;
}

}  // namespace vantry
