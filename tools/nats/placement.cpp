// Where the stations go: the bucket NAME_STATIONS (see streams.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common.h"
#include "connect.h"
#include "streams.h"

namespace nats_stage {

namespace {

// The bucket holds three sorts of key, told apart by their heads: a station's partition under
// "s.", a partition's number of places taken under "n.P", and the single partitions_key.
std::string station_key(const std::string& station) { return "s." + station_token(station); }
std::string count_key(int partition) { return "n.P" + std::to_string(partition); }
constexpr const char* partitions_key = "partitions";  // the network's partition count

// The count kept, 0 none; -1 the server failed.
int kept_partitions(placement& pl, std::string& err) {
  kvEntry* e = nullptr;
  natsStatus s = kvStore_Get(&e, pl.kv.get(), partitions_key);
  if (s == NATS_NOT_FOUND) return 0;
  if (s != NATS_OK) {
    err = "the network's partition count: " + failure_text(s);
    return -1;
  }
  int n = 0;
  bool ok = stored_number(kvEntry_ValueString(e), n) && n >= 0;
  // The message is built before kvEntry_Destroy, since the value string belongs to the entry.
  if (!ok) err = std::string("the network's partition count holds '") + kvEntry_ValueString(e) + "', not a count";
  kvEntry_Destroy(e);
  return ok ? n : -1;
}

bool open_stations(jsCtx* js, const names& n, placement& pl, std::string& err) {
  // The handle is kept in pl, so later calls with the same pl cost no request. restore_placement
  // resets it to force a new lookup.
  if (pl.kv) return true;
  std::string bucket = n.stream + "_STATIONS";
  kvStore* kv = nullptr;
  natsStatus s = js_KeyValue(&kv, js, bucket.c_str());
  if (s == NATS_NOT_FOUND) {
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = bucket.c_str();
    // One value a key is enough: the compare-and-set calls compare the revision of the latest
    // value only.
    cfg.History = 1;
    cfg.StorageType = js_FileStorage;
    cfg.Replicas = n.replicas;
    s = js_CreateKeyValue(&kv, js, &cfg);
    // When the create fails, the second lookup decides: it finds a bucket that another process
    // made in between, or its status is the one reported.
    if (s != NATS_OK) s = js_KeyValue(&kv, js, bucket.c_str());  // made meanwhile
  }
  if (s != NATS_OK) {
    err = "bucket " + bucket + ": " + failure_text(s);
    return false;
  }
  pl.kv = std::shared_ptr<kvStore>(kv, kvStore_Destroy);
  return true;
}

// The partition a station's key names, 0 none; -1 the server failed.
int placed_at(placement& pl, const std::string& station, std::string& err) {
  kvEntry* e = nullptr;
  natsStatus s = kvStore_Get(&e, pl.kv.get(), station_key(station).c_str());
  if (s == NATS_NOT_FOUND) return 0;
  if (s != NATS_OK) {
    err = "the placement of " + station + ": " + failure_text(s);
    return -1;
  }
  int p = 0;
  // Partitions count from 1, so a stored 0 is an error here and cannot be mistaken for the 0 that
  // means not placed.
  bool ok = stored_number(kvEntry_ValueString(e), p) && p > 0;
  if (!ok) err = "the placement of " + station + " holds '" + kvEntry_ValueString(e) + "', not a partition";
  kvEntry_Destroy(e);
  return ok ? p : -1;
}

// Add delta to a partition's count by compare-and-set: 1 done, 0 the
// partition is full (for delta > 0), -1 failed.
int change_count(placement& pl, int partition, int delta, std::string& err) {
  std::string key = count_key(partition);
  // Each round reads the count anew and writes it only if nobody else wrote since. A lost race
  // starts another round, and the bound keeps steady contention from holding the caller forever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    kvEntry* e = nullptr;
    natsStatus s = kvStore_Get(&e, pl.kv.get(), key.c_str());
    uint64_t rev = 0;
    if (s == NATS_NOT_FOUND) {
      // With no count kept there is no place to give back, so this is done already.
      if (delta < 0) return 1;
      // The create succeeds only while the key is absent, so of two processes placing the first
      // station one wins and the other comes round again to add to its count.
      s = kvStore_CreateString(&rev, pl.kv.get(), key.c_str(), std::to_string(delta).c_str());
    } else if (s == NATS_OK) {
      int now = 0;
      if (!stored_number(kvEntry_ValueString(e), now) || now < 0) {
        err = "the count of partition " + std::to_string(partition) + " holds '" + kvEntry_ValueString(e) +
              "', not a count";
        kvEntry_Destroy(e);
        return -1;
      }
      // The revision ties the update below to the value just read; it must be taken before the
      // entry is destroyed.
      uint64_t last = kvEntry_Revision(e);
      kvEntry_Destroy(e);
      // With a limit of 120, a count of 119 plus 1 goes through, while 120 plus 1 is refused and
      // nothing is written.
      if (delta > 0 && now + delta > stations_per_partition) return 0;
      // The floor of 0 matters, since a negative number stored here would be rejected as not a
      // count by the next reader.
      s = kvStore_UpdateString(&rev, pl.kv.get(), key.c_str(), std::to_string(std::max(0, now + delta)).c_str(), last);
    }
    if (s == NATS_OK) return 1;
    if (s != NATS_ERR) {  // not a lost race: the server failed
      err = "the count of partition " + std::to_string(partition) + ": " + failure_text(s);
      return -1;
    }
  }
  err = "the count of partition " + std::to_string(partition) + " kept changing";
  return -1;
}

// The partition's stream, taking the partition's subject (made, or given it
// when it is a stream of an earlier build that lists stations).
bool ensure_partition_stream(jsCtx* js, const names& n, int partition, std::string& err) {
  std::string stream = partition_stream(n, partition), subject = obs_subjects(n, partition);
  // Each failed update or create leads to another look at the stream, because another process may
  // have made or changed it. After five rounds the function gives up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    jsStreamInfo* si = nullptr;
    jsErrCode e{};
    natsStatus s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
    if (s == NATS_OK) {
      say_replicas("stream " + stream, long(si->Config->Replicas), n.replicas);
      bool has = false;
      for (int i = 0; i < si->Config->SubjectsLen && !has; ++i) has = subject == si->Config->Subjects[i];
      if (!has) {
        // This copy is shallow: its strings still belong to si, so si is destroyed only after the
        // update. The old subjects are kept and the new one is added at the end.
        jsStreamConfig cfg = *si->Config;
        std::vector<const char*> subjects(si->Config->Subjects, si->Config->Subjects + si->Config->SubjectsLen);
        subjects.push_back(subject.c_str());
        cfg.Subjects = subjects.data();
        cfg.SubjectsLen = int(subjects.size());
        jsStreamInfo* updated = nullptr;
        s = js_UpdateStream(&updated, js, &cfg, nullptr, &e);
        jsStreamInfo_Destroy(updated);
      }
      jsStreamInfo_Destroy(si);
      if (s == NATS_OK) return true;
      continue;
    }
    jsStreamInfo_Destroy(si);
    // Only a missing stream leads on to making one; any other failure is reported at once.
    if (!not_found(s, e)) {
      err = "stream " + stream + ": " + failure_text(s, e);
      return false;
    }
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = stream.c_str();
    const char* subjects[1] = {subject.c_str()};
    cfg.Subjects = subjects;
    cfg.SubjectsLen = 1;
    // a work queue: a record stays until its worker acknowledges it, so
    // the store holds only what waits
    cfg.Storage = js_FileStorage;
    cfg.Retention = js_WorkQueuePolicy;
    cfg.Replicas = n.replicas;
    si = nullptr;
    s = js_AddStream(&si, js, &cfg, nullptr, &e);
    jsStreamInfo_Destroy(si);
    if (s == NATS_OK) return true;
    // made meanwhile by another publisher: look again
  }
  err = "stream " + stream + " could be neither made nor found";
  return false;
}

// Stations that streams of an earlier build list as their subjects, taken
// into the bucket (a key made for each that has none).
bool take_listed_stations(jsCtx* js, const names& n, placement& pl, std::string& err) {
  jsStreamNamesList* list = nullptr;
  jsErrCode e{};
  natsStatus s = js_StreamNames(&list, js, nullptr, &e);
  if (s == NATS_NOT_FOUND) return true;
  if (s != NATS_OK) {
    err = "cannot list the streams: " + failure_text(s, e);
    return false;
  }
  // With the prefix "vantry", a stream VANTRY_P2 with the subject "vantry.obs.ABCD" places station
  // ABCD in partition 2. The newer subject "vantry.obs.P2.>" is no station token and is passed
  // over.
  std::string head = n.prefix + ".obs.";
  for (int i = 0; i < list->Count; ++i) {
    int p = stream_partition(n, list->List[i]);
    jsStreamInfo* si = nullptr;
    if (p == 0 || js_GetStreamInfo(&si, js, list->List[i], nullptr, &e) != NATS_OK) continue;
    for (int k = 0; k < si->Config->SubjectsLen; ++k) {
      std::string subject = si->Config->Subjects[k], name;
      if (subject.rfind(head, 0) != 0 || !token_station(subject.substr(head.size()), name)) continue;
      if (subject.find('.', head.size()) != std::string::npos || placed_at(pl, name, err) != 0) continue;
      uint64_t rev = 0;
      // Only the process whose create succeeds raises the count, so a station that several
      // processes take in at once is counted once.
      if (kvStore_CreateString(&rev, pl.kv.get(), station_key(name).c_str(), std::to_string(p).c_str()) == NATS_OK)
        change_count(pl, p, 1, err);
    }
    jsStreamInfo_Destroy(si);
  }
  jsStreamNamesList_Destroy(list);
  return true;
}

}  // namespace

// Rebuilds the maps in pl from the bucket, after stations of older streams have been taken in. On
// failure pl may be partly filled.
bool load_placement(jsCtx* js, const names& n, placement& pl, std::string& err) {
  pl.partition_of.clear();
  pl.count.clear();
  if (!open_stations(js, n, pl, err) || !take_listed_stations(js, n, pl, err)) return false;
  kvKeysList keys{};
  natsStatus s = kvStore_Keys(&keys, pl.kv.get(), nullptr);
  if (s == NATS_NOT_FOUND) return true;  // none placed yet
  if (s != NATS_OK) {
    err = "the stations' placement: " + failure_text(s);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < keys.Count && ok; ++i) {
    std::string k = keys.Keys[i], name;
    // The count keys and the partition count lie in the same bucket and are skipped by their
    // heads.
    if (k.rfind("s.", 0) != 0 || !token_station(k.substr(2), name)) continue;
    int p = placed_at(pl, name, err);
    if (p < 0) ok = false;
    // 0 means that the key went away between the listing and this read; the station is left out
    // without an error.
    if (p <= 0) continue;
    pl.partition_of[name] = p;
    // Counted from the placements themselves, so it can be lower than the bucket's count key,
    // which keeps the places of stations that moved away.
    ++pl.count[p];
  }
  kvKeysList_Destroy(&keys);
  if (ok && (pl.partitions = kept_partitions(pl, err)) < 0) ok = false;
  return ok;
}

// The first count stored holds for the whole network: a caller that wants 8 where 4 is kept gets 4
// and must use the returned value. The bucket must have been opened before, for instance by
// load_placement.
int settle_partitions(placement& pl, int wanted, std::string& err) {
  if (!pl.kv) {
    err = "the stations' bucket is not open";
    return -1;
  }
  int kept = kept_partitions(pl, err);
  if (kept != 0) return pl.partitions = kept;
  uint64_t rev = 0;
  natsStatus s = kvStore_CreateString(&rev, pl.kv.get(), partitions_key, std::to_string(wanted).c_str());
  if (s == NATS_OK) return pl.partitions = wanted;
  kept = kept_partitions(pl, err);  // another publisher kept its count first
  // Still no count after a failed create means that no other publisher won, so the create's own
  // failure is reported.
  if (kept == 0) err = "the network's partition count: " + failure_text(s);
  return kept > 0 ? pl.partitions = kept : -1;
}

// Writes what pl remembers back to the server. Creates are used throughout, so whatever is there
// already wins over the remembered values.
bool restore_placement(jsCtx* js, const names& n, placement& pl, std::string& err) {
  pl.kv.reset();  // the handle may be of a bucket the server no longer has
  // The streams may be gone as well, and a remembered entry would keep partition_stream_ready from
  // looking.
  pl.streams_ready.clear();
  if (!open_stations(js, n, pl, err)) return false;
  if (pl.partitions > 0) {
    uint64_t rev = 0;
    kvStore_CreateString(&rev, pl.kv.get(), partitions_key, std::to_string(pl.partitions).c_str());
  }
  for (const auto& [station, partition] : pl.partition_of) {
    uint64_t rev = 0;
    natsStatus s =
        kvStore_CreateString(&rev, pl.kv.get(), station_key(station).c_str(), std::to_string(partition).c_str());
    // The count is raised only for a key made here; raising it for a surviving key would count
    // that station twice.
    if (s == NATS_OK && change_count(pl, partition, 1, err) < 0) return false;
    // a key that is there already (the bucket survived) stays as it is
  }
  for (const auto& [partition, stations] : pl.count)
    if (!partition_stream_ready(js, n, pl, partition, err)) return false;
  return true;
}

// Asks the bucket each time and not pl.partition_of, so a move made by another process is seen.
int station_partition(jsCtx* js, const names& n, placement& pl, const std::string& station, std::string& err) {
  return open_stations(js, n, pl, err) ? placed_at(pl, station, err) : -1;
}

// A move from partition 2 to 5 raises the count of 5, then changes the station's key from 2 to 5.
// The count of 2 stays, because that worker's filter still holds the station.
int move_station(jsCtx* js, const names& n, placement& pl, const std::string& station, int to, std::string& err) {
  if (!open_stations(js, n, pl, err)) return -1;
  kvEntry* e = nullptr;
  natsStatus s = kvStore_Get(&e, pl.kv.get(), station_key(station).c_str());
  if (s == NATS_NOT_FOUND) {
    err = "station " + station + " is not placed (its first record places it)";
    return 2;
  }
  if (s != NATS_OK) {
    err = "the placement of " + station + ": " + failure_text(s);
    return -1;
  }
  int from = 0;
  if (!stored_number(kvEntry_ValueString(e), from) || from <= 0) {
    err = "the placement of " + station + " holds '" + kvEntry_ValueString(e) + "', not a partition";
    kvEntry_Destroy(e);
    return -1;
  }
  uint64_t last = kvEntry_Revision(e);
  kvEntry_Destroy(e);
  if (from == to) {
    err = "station " + station + " is in partition " + std::to_string(to) + " already";
    return 2;
  }
  // The place is taken before the key changes, so the key never names a partition without room for
  // the station.
  int room = change_count(pl, to, 1, err);
  if (room <= 0) return room;
  // The stream must exist before the key names it, as publishers follow the key. The place is
  // given back on failure.
  if (!ensure_partition_stream(js, n, to, err)) {
    change_count(pl, to, -1, err);
    return -1;
  }
  uint64_t rev = 0;
  // The revision read at the start makes this fail if another process changed the placement in
  // between, so two moves at once cannot overwrite each other.
  s = kvStore_UpdateString(&rev, pl.kv.get(), station_key(station).c_str(), std::to_string(to).c_str(), last);
  if (s != NATS_OK) {
    change_count(pl, to, -1, err);
    err = "station " + station + " was placed anew meanwhile (" + failure_text(s) + "); nothing moved";
    return -1;
  }
  pl.partition_of[station] = to;
  return 1;
}

// The partition given is only a proposal: a station placed already keeps its own. On 1 the caller
// finds the partition that holds in pl.partition_of.
int add_station(jsCtx* js, const names& n, int partition, const std::string& station, placement& pl, std::string& err) {
  // A partition found full is remembered in pl, and later calls for it return 0 without asking the
  // server.
  if (pl.full.count(partition) != 0) return 0;
  if (!open_stations(js, n, pl, err)) return -1;
  int p = placed_at(pl, station, err);
  if (p < 0) return -1;
  if (p == 0) {
    // a place in the partition first, then the station's key: a publisher
    // that loses the race for the key gives the place back
    int room = change_count(pl, partition, 1, err);
    if (room == 0) pl.full.insert(partition);
    if (room <= 0) return room;
    uint64_t rev = 0;
    natsStatus s =
        kvStore_CreateString(&rev, pl.kv.get(), station_key(station).c_str(), std::to_string(partition).c_str());
    if (s == NATS_OK) {
      p = partition;
    } else {
      change_count(pl, partition, -1, err);
      // The create most likely failed because another publisher placed the station first, so its
      // partition is read and used.
      if ((p = placed_at(pl, station, err)) <= 0) {
        if (p == 0) err = "the placement of " + station + ": " + failure_text(s);
        return -1;
      }
    }
  }
  // Checks p and not the partition argument, since the station may have been placed elsewhere.
  if (!partition_stream_ready(js, n, pl, p, err)) return -1;
  // The local count rises only when the station is new to the map, so repeated calls do not
  // inflate it.
  if (pl.partition_of.emplace(station, p).second) ++pl.count[p];
  return 1;
}

// Only success is remembered, so a failed attempt is made again at the next call.
bool partition_stream_ready(jsCtx* js, const names& n, placement& pl, int partition, std::string& err) {
  if (pl.streams_ready.count(partition) != 0) return true;
  if (!ensure_partition_stream(js, n, partition, err)) return false;
  pl.streams_ready.insert(partition);
  return true;
}

}  // namespace nats_stage
