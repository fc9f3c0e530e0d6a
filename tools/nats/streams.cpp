#include "streams.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "connect.h"

namespace nats_stage {

namespace {

std::string station_of_subject(const names& n, const char* subject) {
  std::string head = n.prefix + ".obs.";
  std::string s = subject;
  std::string name;
  if (s.rfind(head, 0) != 0 || !token_station(s.substr(head.size()), name)) return "";
  return name;
}

void read_stream(const names& n, int partition, const jsStreamInfo* si, placement& pl) {
  int held = 0;
  for (int i = 0; i < si->Config->SubjectsLen; ++i) {
    std::string st = station_of_subject(n, si->Config->Subjects[i]);
    if (st.empty()) continue;
    pl.partition_of[st] = partition;
    ++held;
  }
  pl.count[partition] = held;
}

}  // namespace

bool load_placement(jsCtx* js, const names& n, placement& pl, std::string& err) {
  pl = {};
  jsStreamNamesList* list = nullptr;
  jsErrCode e{};
  natsStatus s = js_StreamNames(&list, js, nullptr, &e);
  if (s == NATS_NOT_FOUND) return true;  // no stream at all yet
  if (s != NATS_OK) {
    err = "cannot list the streams: " + failure_text(s, e);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < list->Count && ok; ++i) {
    int p = stream_partition(n, list->List[i]);
    if (p == 0) continue;
    jsStreamInfo* si = nullptr;
    if ((s = js_GetStreamInfo(&si, js, list->List[i], nullptr, &e)) != NATS_OK) {
      if (not_found(s, e)) continue;
      err = std::string("stream ") + list->List[i] + ": " + failure_text(s, e);
      ok = false;
      continue;
    }
    read_stream(n, p, si, pl);
    jsStreamInfo_Destroy(si);
  }
  jsStreamNamesList_Destroy(list);
  return ok;
}

int add_station(jsCtx* js, const names& n, int partition, const std::string& station, placement& pl,
                std::string& err) {
  std::string stream = partition_stream(n, partition);
  std::string subject = obs_subject(n, station);
  for (int attempt = 0; attempt < 5; ++attempt) {
    jsStreamInfo* si = nullptr;
    jsErrCode e{};
    natsStatus s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
    if (s != NATS_OK && !not_found(s, e)) {
      err = "stream " + stream + ": " + failure_text(s, e);
      return -1;
    }
    if (s != NATS_OK) {
      // the partition's first station: make its stream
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
      s = js_AddStream(&si, js, &cfg, nullptr, &e);
      jsStreamInfo_Destroy(si);
      if (s == NATS_OK) {
        pl.partition_of[station] = partition;
        pl.count[partition] = 1;
        return 1;
      }
    } else {
      say_replicas("stream " + stream, long(si->Config->Replicas), n.replicas);
      read_stream(n, partition, si, pl);
      if (pl.partition_of.count(station) != 0 && pl.partition_of[station] == partition) {
        jsStreamInfo_Destroy(si);
        return 1;
      }
      if (pl.count[partition] >= stations_per_partition) {
        jsStreamInfo_Destroy(si);
        return 0;
      }
      jsStreamConfig cfg = *si->Config;
      std::vector<const char*> subjects(si->Config->Subjects, si->Config->Subjects + si->Config->SubjectsLen);
      subjects.push_back(subject.c_str());
      cfg.Subjects = subjects.data();
      cfg.SubjectsLen = int(subjects.size());
      jsStreamInfo* updated = nullptr;
      s = js_UpdateStream(&updated, js, &cfg, nullptr, &e);
      jsStreamInfo_Destroy(updated);
      jsStreamInfo_Destroy(si);
      if (s == NATS_OK) {
        pl.partition_of[station] = partition;
        ++pl.count[partition];
        return 1;
      }
    }
    // made or changed by another publisher meanwhile, or the station is in
    // another partition's stream: look again
    placement now;
    if (!load_placement(js, n, now, err)) return -1;
    pl = now;
    auto it = pl.partition_of.find(station);
    if (it != pl.partition_of.end()) {
      if (it->second == partition) return 1;
      err = "station " + station + " is in stream " + partition_stream(n, it->second) + ", not " + stream;
      return -1;
    }
    err = "stream " + stream + ": " + failure_text(s, e);
  }
  return -1;
}

namespace {

// 1 made, 0 another client made it meanwhile (or it was there), -1 failed
int add_output_stream(jsCtx* js, const names& n, int64_t keep_s, int64_t window_s, int64_t max_bytes,
                      std::string& err);

}  // namespace

bool ensure_output_stream(jsCtx* js, const names& n, int64_t keep_s, std::string& err, int64_t window_s,
                          int64_t max_bytes) {
  std::string stream = output_stream(n);
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  natsStatus s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
  if (s != NATS_OK && not_found(s, e)) {
    jsStreamInfo_Destroy(si);
    si = nullptr;
    int made = add_output_stream(js, n, keep_s, window_s, max_bytes, err);
    if (made != 0) return made > 0;
    // several workers starting at once: one of them made it
    s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
  }
  if (s == NATS_OK) {
    say_replicas("stream " + stream, long(si->Config->Replicas), n.replicas);
    // a window too short for this worker is widened (never beyond what the
    // stream keeps)
    int64_t want = std::min<int64_t>(window_s * 1000000000LL, si->Config->MaxAge > 0 ? si->Config->MaxAge : INT64_MAX);
    if (si->Config->Duplicates < want) {
      si->Config->Duplicates = want;
      jsStreamInfo* done = nullptr;
      s = js_UpdateStream(&done, js, si->Config, nullptr, &e);
      jsStreamInfo_Destroy(done);
      if (s != NATS_OK) err = "the duplicate window of stream " + stream + " cannot be widened: " + failure_text(s, e);
    }
    jsStreamInfo_Destroy(si);
    return s == NATS_OK;
  }
  jsStreamInfo_Destroy(si);
  err = "stream " + stream + ": " + failure_text(s, e);
  return false;
}

namespace {

int add_output_stream(jsCtx* js, const names& n, int64_t keep_s, int64_t window_s, int64_t max_bytes,
                      std::string& err) {
  std::string stream = output_stream(n);
  std::string screened = n.prefix + ".screened.>", events = n.prefix + ".events.>";
  const char* subjects[2] = {screened.c_str(), events.c_str()};
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = stream.c_str();
  cfg.Subjects = subjects;
  cfg.SubjectsLen = 2;
  cfg.Storage = js_FileStorage;
  cfg.MaxAge = keep_s * 1000000000LL;
  cfg.Duplicates = std::min(window_s, keep_s) * 1000000000LL;
  cfg.Replicas = n.replicas;
  if (max_bytes > 0) cfg.MaxBytes = max_bytes;
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  natsStatus s = js_AddStream(&si, js, &cfg, nullptr, &e);
  jsStreamInfo_Destroy(si);
  if (s == NATS_OK) return 1;
  // made meanwhile: the name taken, or its subjects held by it
  if (e == JSStreamNameExistErr || e == JSStreamSubjectOverlapErr) return 0;
  err = "stream " + stream + ": " + failure_text(s, e);
  return -1;
}

}  // namespace

bool partition_stream_exists(jsCtx* js, const names& n, int partition, std::string& err) {
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  std::string stream = partition_stream(n, partition);
  natsStatus s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
  jsStreamInfo_Destroy(si);
  err.clear();
  if (s == NATS_OK) return true;
  if (!not_found(s, e)) err = "stream " + stream + ": " + failure_text(s, e);
  return false;
}

}  // namespace nats_stage
