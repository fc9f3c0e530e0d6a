/*
 * Keeps one partition's state in a key-value bucket as chunks plus a small text head that names
 * them. A store is opened, the head claimed, and checkpoints then written against the revision the
 * claim left in the store. Each successful claim or write updates that revision, and a head update
 * naming an outdated one is refused, which is how a worker learns that it has lost the partition.
 * Chunks go in under a new generation before the head changes, and the old generation is purged
 * only afterwards.
 */
#include "checkpoints.h"

#include <cstdio>
#include <cstring>

#include "connect.h"

namespace nats_stage {

namespace {

constexpr const char* head_tag = "vantry-checkpoint";

struct head {
  uint64_t seq = 0;
  unsigned long long bytes = 0;
  int chunks = 0;
  std::string gen = "-", holder;
};

// For 600000 bytes up to sequence 900, written at revision 41 by w1, the text is
// "vantry-checkpoint 1 900 600000 3 g41 w1".
std::string head_text(const head& h) {
  char b[160];
  std::snprintf(b, sizeof b, "%s 1 %llu %llu %d %s ", head_tag, (unsigned long long)h.seq, h.bytes, h.chunks,
                h.gen.c_str());
  return b + h.holder;
}

// Fields are split at blanks, so a holder must be one non-empty word of at most 159 characters to
// come back unchanged. On false, h may already be partly filled.
bool read_head(const char* v, int len, head& h) {
  std::string s(v, size_t(len));
  char tag[24], gen[32], holder[160];
  unsigned long long seq = 0;
  int format = 0;
  // NOLINTNEXTLINE(cert-err34-c): all seven fields are counted; the head is the network's own
  if (std::sscanf(s.c_str(), "%23s %d %llu %llu %d %31s %159s", tag, &format, &seq, &h.bytes, &h.chunks, gen, holder) !=
      7)
    return false;
  // With 256 KiB chunks, 4096 of them cap a head at 1 GiB, which also bounds what read_checkpoint
  // reserves.
  if (std::strcmp(tag, head_tag) != 0 || format != 1 || h.chunks < 0 || h.chunks > 4096) return false;
  h.seq = seq;
  h.gen = gen;
  h.holder = holder;
  return h.bytes <= uint64_t(h.chunks) * checkpoint_store::chunk_bytes;
}

std::string chunk_key(const checkpoint_store& cs, const std::string& gen, int i) {
  return cs.key + "." + gen + "." + std::to_string(i);
}

// every chunk of a generation, at once and leaving no marker behind
bool purge_chunks(checkpoint_store& cs, const std::string& gen) {
  if (gen == "-") return true;
  jsOptions o;
  jsOptions_Init(&o);
  // For P3 and g41 this covers P3.g41.0 and its siblings, but neither the head P3 nor any key of
  // P31.
  std::string subject = "$KV." + cs.bucket + "." + cs.key + "." + gen + ".>";
  o.Stream.Purge.Subject = subject.c_str();
  jsErrCode e{};
  return js_PurgeStream(cs.js, ("KV_" + cs.bucket).c_str(), &o, &e) == NATS_OK;
}

}  // namespace

bool open_checkpoints(jsCtx* js, const names& n, int partition, checkpoint_store& cs, std::string& err) {
  cs.js = js;
  cs.bucket = n.stream + "_CHECKPOINTS";
  cs.key = "P" + std::to_string(partition);
  natsStatus s = js_KeyValue(&cs.kv, js, cs.bucket.c_str());
  if (s == NATS_NOT_FOUND) {
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = cs.bucket.c_str();
    cfg.History = 1;
    cfg.StorageType = js_FileStorage;
    cfg.Replicas = n.replicas;
    s = js_CreateKeyValue(&cs.kv, js, &cfg);
    if (s != NATS_OK) s = js_KeyValue(&cs.kv, js, cs.bucket.c_str());  // made meanwhile
  }
  if (s != NATS_OK) {
    err = "bucket " + cs.bucket + ": " + failure_text(s);
    return false;
  }
  kvStatus* st = nullptr;
  if (kvStore_Status(&st, cs.kv) == NATS_OK) {
    say_replicas("bucket " + cs.bucket, long(kvStatus_Replicas(st)), n.replicas);
    kvStatus_Destroy(st);
  }
  return true;
}

void close_checkpoints(checkpoint_store& cs) {
  if (cs.kv != nullptr) kvStore_Destroy(cs.kv);
  // Cleared so that a second call does nothing.
  cs.kv = nullptr;
}

int read_checkpoint(checkpoint_store& cs, std::vector<unsigned char>& bytes, std::string& why) {
  bytes.clear();
  cs.revision = 0;
  cs.gen = "-";
  cs.seq = 0;
  kvEntry* e = nullptr;
  natsStatus s = kvStore_Get(&e, cs.kv, cs.key.c_str());
  if (s == NATS_NOT_FOUND) return 0;
  if (s != NATS_OK) {
    why = "the checkpoint's head cannot be read: " + failure_text(s);
    return -1;
  }
  head h;
  cs.revision = kvEntry_Revision(e);
  bool ok = read_head(static_cast<const char*>(kvEntry_Value(e)), kvEntry_ValueLen(e), h);
  kvEntry_Destroy(e);
  if (!ok) {
    why = "the checkpoint's head is not one of this format";
    return -1;
  }
  cs.gen = h.gen;
  cs.seq = h.seq;
  // A claim made before any checkpoint was written leaves a head without chunks; that counts as
  // none stored, though its revision is kept.
  if (h.chunks == 0) return 0;
  bytes.reserve(h.bytes);
  for (int i = 0; i < h.chunks; ++i) {
    s = kvStore_Get(&e, cs.kv, chunk_key(cs, h.gen, i).c_str());
    if (s != NATS_OK) {
      why = "chunk " + std::to_string(i) + " of the checkpoint cannot be read: " + failure_text(s);
      bytes.clear();
      return -1;
    }
    const auto* v = static_cast<const unsigned char*>(kvEntry_Value(e));
    bytes.insert(bytes.end(), v, v + kvEntry_ValueLen(e));
    kvEntry_Destroy(e);
  }
  // Catches chunks that could all be read but do not add up to the size in the head.
  if (bytes.size() != h.bytes) {
    why = "the checkpoint holds " + std::to_string(bytes.size()) + " bytes where its head names " +
          std::to_string(h.bytes);
    bytes.clear();
    return -1;
  }
  return 1;
}

bool claim_checkpoints(checkpoint_store& cs, const std::string& holder, std::string& err) {
  head h;
  h.holder = holder;
  kvEntry* e = nullptr;
  natsStatus s = kvStore_Get(&e, cs.kv, cs.key.c_str());
  if (s == NATS_OK) {
    head old;
    if (read_head(static_cast<const char*>(kvEntry_Value(e)), kvEntry_ValueLen(e), old)) {
      // Only the holder changes, so the previous worker's checkpoint stays readable after the
      // claim. An unreadable head is replaced by an empty one with generation "-", and the loop
      // below then purges all of the partition's chunks.
      h = old;
      h.holder = holder;
    }
    cs.revision = kvEntry_Revision(e);
    kvEntry_Destroy(e);
    // Succeeds only if nobody wrote the head since the read above; the create below likewise fails
    // if the key has appeared meanwhile.
    s = kvStore_UpdateString(&cs.revision, cs.kv, cs.key.c_str(), head_text(h).c_str(), cs.revision);
  } else if (s == NATS_NOT_FOUND) {
    s = kvStore_CreateString(&cs.revision, cs.kv, cs.key.c_str(), head_text(h).c_str());
  }
  if (s != NATS_OK) {
    err = "the partition's checkpoint cannot be taken over: " + failure_text(s);
    return false;
  }
  cs.gen = h.gen;
  cs.seq = h.seq;
  // chunks of generations the head does not name
  kvKeysList keys{};
  if (kvStore_Keys(&keys, cs.kv, nullptr) == NATS_OK) {
    std::string prefix = cs.key + ".";
    for (int i = 0; i < keys.Count; ++i) {
      std::string k = keys.Keys[i];
      if (k.rfind(prefix, 0) != 0) continue;
      // From P3.g41.0 this takes g41. The head's own key has no dot after P3, so the prefix test
      // has already skipped it.
      std::string gen = k.substr(prefix.size(), k.find('.', prefix.size()) - prefix.size());
      if (gen != cs.gen) purge_chunks(cs, gen);
    }
    kvKeysList_Destroy(&keys);
  }
  return true;
}

int write_checkpoint(checkpoint_store& cs, const std::string& holder, uint64_t seq,
                     const std::vector<unsigned char>& bytes, std::string& err) {
  head h;
  h.seq = seq;
  h.bytes = bytes.size();
  // Rounded up: 600000 bytes make 3 chunks, the last holding 75712.
  h.chunks = int((bytes.size() + checkpoint_store::chunk_bytes - 1) / checkpoint_store::chunk_bytes);
  // A retry after a failure finds the same revision, so it reuses the generation and overwrites
  // the chunks it had already stored.
  h.gen = "g" + std::to_string(cs.revision);  // revisions are never given twice
  h.holder = holder;
  for (int i = 0; i < h.chunks; ++i) {
    size_t from = size_t(i) * checkpoint_store::chunk_bytes;
    size_t len = std::min(checkpoint_store::chunk_bytes, bytes.size() - from);
    uint64_t rev = 0;
    natsStatus s = kvStore_Put(&rev, cs.kv, chunk_key(cs, h.gen, i).c_str(), bytes.data() + from, int(len));
    if (s != NATS_OK) {
      err = "a chunk of the checkpoint could not be stored: " + failure_text(s);
      return -1;
    }
  }
  uint64_t rev = 0;
  natsStatus s = kvStore_UpdateString(&rev, cs.kv, cs.key.c_str(), head_text(h).c_str(), cs.revision);
  if (s != NATS_OK) {
    // written by another worker since, or the server did not answer
    kvEntry* e = nullptr;
    natsStatus got = kvStore_Get(&e, cs.kv, cs.key.c_str());
    head now;
    // Three cases follow a failed update. With revision 41 still in place nothing was stored, and
    // the caller may try again. A newer head with this holder and g41 is this very write, so it
    // counts as stored. Any other newer head belongs to another writer, and the chunks just
    // written are purged.
    bool other = got == NATS_OK && (kvEntry_Revision(e) != cs.revision) &&
                 !(read_head(static_cast<const char*>(kvEntry_Value(e)), kvEntry_ValueLen(e), now) &&
                   now.holder == holder && now.gen == h.gen);
    bool ours_stored = got == NATS_OK && !other && kvEntry_Revision(e) != cs.revision;
    if (ours_stored) rev = kvEntry_Revision(e);  // stored, its answer lost
    kvEntry_Destroy(e);
    if (other) {
      purge_chunks(cs, h.gen);
      return 0;
    }
    if (!ours_stored) {
      err = "the checkpoint's head could not be stored: " + failure_text(s);
      return -1;
    }
  }
  std::string old = cs.gen;
  cs.revision = rev;
  cs.gen = h.gen;
  cs.seq = seq;
  // Purged only now that the head names the new chunks, so a reader of the head finds a whole
  // generation at any earlier stop. A failed purge is ignored; the next claim clears what it left.
  if (old != h.gen) purge_chunks(cs, old);
  return 1;
}

bool checkpoints_still_ours(checkpoint_store& cs) {
  kvEntry* e = nullptr;
  // The revision alone decides, since any write of the head changes it, even one with the same
  // text.
  bool ours = kvStore_Get(&e, cs.kv, cs.key.c_str()) == NATS_OK && kvEntry_Revision(e) == cs.revision;
  kvEntry_Destroy(e);
  return ours;
}

}  // namespace nats_stage
