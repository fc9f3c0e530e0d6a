#include "lease.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common.h"
#include "connect.h"

namespace nats_stage {

namespace {

bool open_bucket(jsCtx* js, const names& n, double ttl, lease& l, std::string& err) {
  std::string bucket = n.stream + "_WORKERS";
  natsStatus s = js_KeyValue(&l.kv, js, bucket.c_str());
  if (s == NATS_NOT_FOUND) {
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = bucket.c_str();
    cfg.History = 1;
    cfg.TTL = int64_t(ttl * 1000) * 1000000LL;
    cfg.StorageType = js_FileStorage;
    cfg.Replicas = n.replicas;
    s = js_CreateKeyValue(&l.kv, js, &cfg);
    if (s != NATS_OK) s = js_KeyValue(&l.kv, js, bucket.c_str());  // made meanwhile
  }
  if (s != NATS_OK) {
    err = "bucket " + bucket + ": " + failure_text(s);
    return false;
  }
  kvStatus* st = nullptr;
  if (kvStore_Status(&st, l.kv) == NATS_OK) {
    if (kvStatus_TTL(st) > 0) l.ttl = double(kvStatus_TTL(st)) * 1e-9;
    say_replicas("bucket " + bucket, long(kvStatus_Replicas(st)), n.replicas);
    kvStatus_Destroy(st);
  }
  return true;
}

}  // namespace

std::string lease_value(const lease& l, const worker_status& st) {
  char b[160];
  std::snprintf(b, sizeof b, " %.3f %lld %ld %ld %ld", l.since, static_cast<long long>(st.newest), st.handed, st.lines,
                st.events);
  return l.holder + b;
}

bool read_lease_value(const std::string& v, std::string& holder, double& since, worker_status& st) {
  size_t sp = v.find(' ');
  holder = v.substr(0, sp);
  since = 0;
  st = worker_status{};
  if (sp == std::string::npos) return !holder.empty();  // a worker of an earlier version
  long long newest = 0;
  // NOLINTNEXTLINE(cert-err34-c): the fields are counted; the lease is the network's own
  int n = std::sscanf(v.c_str() + sp, "%lf %lld %ld %ld %ld", &since, &newest, &st.handed, &st.lines, &st.events);
  st.newest = newest;
  return n == 5 && !holder.empty();
}

namespace {

std::string holder_of(const std::string& value) { return value.substr(0, value.find(' ')); }

}  // namespace

int take_lease(jsCtx* js, const names& n, int partition, double ttl, const std::string& holder, const char* who,
               lease& l, std::string& err) {
  l.ttl = ttl;
  if (!open_bucket(js, n, ttl, l, err)) return -1;
  l.key = "P" + std::to_string(partition);
  l.holder = holder;
  l.since =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
      1000;
  std::string value = lease_value(l, worker_status{});
  bool told = false, told_away = false;
  for (;;) {
    l.renewed_at = now_s();
    natsStatus s = kvStore_CreateString(&l.revision, l.kv, l.key.c_str(), value.c_str());
    if (s == NATS_OK) break;
    kvEntry* e = nullptr;
    if (kvStore_Get(&e, l.kv, l.key.c_str()) != NATS_OK) {
      // the server away (a cluster choosing a leader): tried again
      if (!told_away)
        std::fprintf(stderr, "%s: lease %s: %s; trying again\n", who, l.key.c_str(), failure_text(s).c_str());
      told_away = true;
    } else if (!told) {
      std::fprintf(stderr,
                   "%s: partition %d is held by worker %s; waiting until it ends or its lease of %g s "
                   "runs out\n",
                   who, partition, holder_of(kvEntry_ValueString(e)).c_str(), l.ttl);
      told = true;
    }
    kvEntry_Destroy(e);
    if (stop_signal != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return 1;
}

bool lease_valid(const lease& l) { return now_s() - l.renewed_at < 0.8 * l.ttl; }

bool keep_lease(lease& l, const worker_status& st, std::string& err, bool force) {
  double now = now_s();
  if (!force && now - l.renewed_at < l.ttl / 3) return true;
  uint64_t rev = 0;
  std::string value = lease_value(l, st);
  natsStatus s = kvStore_UpdateString(&rev, l.kv, l.key.c_str(), value.c_str(), l.revision);
  if (s == NATS_OK) {
    l.revision = rev;
    l.renewed_at = now;
    return true;
  }
  kvEntry* e = nullptr;
  natsStatus got = kvStore_Get(&e, l.kv, l.key.c_str());
  bool other = got == NATS_OK && l.holder != holder_of(kvEntry_ValueString(e));
  kvEntry_Destroy(e);
  natsStatus made = got == NATS_NOT_FOUND ? kvStore_CreateString(&rev, l.kv, l.key.c_str(), value.c_str()) : NATS_OK;
  if (got == NATS_NOT_FOUND && made == NATS_OK) {
    // lapsed while the server could not be reached, and no one holds it now
    // (the caller checks that no one took it meanwhile)
    l.retaken = true;
    l.revision = rev;
    l.renewed_at = now;
    return true;
  }
  // lost when another worker holds it, or made it just now (the create
  // found the key); a server that cannot answer (a cluster choosing a
  // leader) is asked again on the next round
  if (other || (got == NATS_NOT_FOUND && made == NATS_ERR)) {
    err = "the lease of the partition was lost (" + failure_text(s) + "); another worker may hold it now";
    return false;
  }
  // the server cannot be reached: renewal is tried again on the next round
  return true;
}

void give_up_lease(lease& l) {
  if (l.kv == nullptr) return;
  // only a lease still this worker's: never a successor's
  kvEntry* e = nullptr;
  if (kvStore_Get(&e, l.kv, l.key.c_str()) == NATS_OK && holder_of(kvEntry_ValueString(e)) == l.holder)
    kvStore_Delete(l.kv, l.key.c_str());
  kvEntry_Destroy(e);
  kvStore_Destroy(l.kv);
  l.kv = nullptr;
}

}  // namespace nats_stage
