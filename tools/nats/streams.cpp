/*
 * Makes the network's results stream when the server has none, widens its duplicate window when it
 * has one, and tells whether a partition's stream exists. ensure_output_stream looks first, adds
 * the stream only on a not-found answer, and looks again when another client made it in between.
 * Nothing is remembered from one call to the next: the server holds the state, and a failure comes
 * back as text in err.
 */
#include "streams.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "connect.h"

namespace nats_stage {

namespace {

// 1 made, 0 another client made it meanwhile (or it was there), -1 failed
int add_output_stream(jsCtx* js, const names& n, int64_t keep_s, int64_t window_s, int64_t max_bytes, std::string& err);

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
    // Only 0 goes on to the second look: 1 returns true, and -1 returns false with err already
    // set.
    if (made != 0) return made > 0;
    // several workers starting at once: one of them made it
    s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &e);
  }
  if (s == NATS_OK) {
    say_replicas("stream " + stream, long(si->Config->Replicas), n.replicas);
    // a window too short for this worker is widened (never beyond what the
    // stream keeps)
    int64_t want = std::min<int64_t>(window_s * 1000000000LL, si->Config->MaxAge > 0 ? si->Config->MaxAge : INT64_MAX);
    // Both sides are in nanoseconds. A window_s of 120 on a stream that keeps 60 s asks for 60 s;
    // a MaxAge of 0 sets no limit. A longer window is left alone, never shortened.
    if (si->Config->Duplicates < want) {
      si->Config->Duplicates = want;
      jsStreamInfo* done = nullptr;
      // The configuration the server just reported is sent back with one field changed, so its
      // other settings stay as they are.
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
  // These pointers borrow from the two strings above, which must outlive the js_AddStream call.
  const char* subjects[2] = {screened.c_str(), events.c_str()};
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = stream.c_str();
  cfg.Subjects = subjects;
  cfg.SubjectsLen = 2;
  cfg.Storage = js_FileStorage;
  cfg.MaxAge = keep_s * 1000000000LL;
  // The server refuses a duplicate window longer than the stream's age limit, so the shorter of
  // the two is used.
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
  // Emptied so that false with an empty err can only mean the stream is not there yet, whatever
  // the caller's string held before.
  err.clear();
  if (s == NATS_OK) return true;
  if (!not_found(s, e)) err = "stream " + stream + ": " + failure_text(s, e);
  return false;
}

}  // namespace nats_stage
