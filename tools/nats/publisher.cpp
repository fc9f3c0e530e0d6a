#include "publisher.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "connect.h"

namespace nats_stage {

namespace {

using namespace std::chrono_literals;

constexpr const char* slot_header = "Vantry-Slot";

void message_id(const publisher& p, uint64_t seq, char* out, size_t cap) {
  std::snprintf(out, cap, "%s.%llu", p.id.c_str(), (unsigned long long)seq);
}

// The sequence number of a message: the header a message with a caller's
// id carries, or the end of the run's own id.
bool seq_of(natsMsg* msg, uint64_t& seq) {
  const char* v = nullptr;
  if (msg == nullptr) return false;
  if (natsMsgHeader_Get(msg, slot_header, &v) == NATS_OK && v != nullptr) {
    seq = std::strtoull(v, nullptr, 10);
    return true;
  }
  if (natsMsgHeader_Get(msg, "Nats-Msg-Id", &v) != NATS_OK || v == nullptr) return false;
  const char* dot = std::strrchr(v, '.');
  if (dot == nullptr) return false;
  seq = std::strtoull(dot + 1, nullptr, 10);
  return true;
}

// with the lock held: move past the acknowledged messages at the front
void advance(publisher& p) {
  while (p.oldest < p.next && p.ring[p.oldest % p.window].state == publisher::slot::stored)
    p.ring[p.oldest++ % p.window].state = publisher::slot::idle;
}

// The handler owns the message it is given: it goes once the slot is settled.
void on_ack(jsCtx*, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure) {
  struct owned {
    natsMsg* m;
    ~owned() { natsMsg_Destroy(m); }
  } own{msg};
  publisher& p = *static_cast<publisher*>(closure);
  uint64_t seq = 0;
  if (!seq_of(msg, seq)) return;
  std::lock_guard<std::mutex> lock(p.m);
  publisher::slot& s = p.ring[seq % p.window];
  if (s.seq != seq || s.state != publisher::slot::in_flight) return;
  if (pae == nullptr) {
    s.state = publisher::slot::stored;
    if (pa != nullptr && pa->Duplicate) ++p.duplicates;
    advance(p);
  } else {
    s.state = publisher::slot::failed;
    p.trouble = true;
    p.last_error = failure_text(pae->Err, pae->ErrCode);
    if (pae->ErrText != nullptr && *pae->ErrText != '\0') p.last_error += std::string(": ") + pae->ErrText;
  }
  p.cv.notify_all();
}

char* data_of(publisher& p, const publisher::slot& s) { return p.store.get() + (s.seq % p.window) * p.cap; }

bool stop_asked(const publisher& p) { return p.stop != nullptr && *p.stop != 0; }

natsStatus send(publisher& p, publisher::slot& s, bool wait) {
  char id[publisher::id_cap + 1];
  if (s.id_len > 0) {
    std::memcpy(id, s.id, s.id_len);
    id[s.id_len] = '\0';
  } else {
    message_id(p, s.seq, id, sizeof id);
  }
  char subject[publisher::subject_cap + 1];
  std::memcpy(subject, s.subject, s.subject_len);
  subject[s.subject_len] = '\0';
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MsgId = id;
  po.MaxWait = p.max_wait;
  natsMsg* msg = nullptr;
  natsStatus st = natsMsg_Create(&msg, subject, nullptr, data_of(p, s), int(s.data_len));
  if (st == NATS_OK && s.id_len > 0) {
    char seq[24];
    std::snprintf(seq, sizeof seq, "%llu", (unsigned long long)s.seq);
    st = natsMsgHeader_Set(msg, slot_header, seq);
  }
  if (st == NATS_OK && s.count > 0) {
    char count[160];
    std::snprintf(count, sizeof count, "%s.P%u %llu", p.id.c_str(), s.count_of, (unsigned long long)s.count);
    st = natsMsgHeader_Set(msg, series_header, count);
  }
  if (st != NATS_OK) {
    natsMsg_Destroy(msg);
    return st;
  }
  if (wait) {
    jsPubAck* pa = nullptr;
    jsErrCode e{};
    st = js_PublishMsg(&pa, p.js, msg, &po, &e);
    if (st == NATS_OK && pa != nullptr && pa->Duplicate) ++p.duplicates;
    if (st != NATS_OK) p.last_error = failure_text(st, e);
    jsPubAck_Destroy(pa);
    natsMsg_Destroy(msg);
    return st;
  }
  st = js_PublishMsgAsync(p.js, &msg, &po);  // the message is the library's once sent
  natsMsg_Destroy(msg);
  return st;
}

// Whether a message has gone untaken for longer than the publisher may
// wait; then publishing has failed for good.
bool given_up(publisher& p, std::chrono::steady_clock::time_point since) {
  if (p.give_up_s <= 0 || std::chrono::steady_clock::now() - since < std::chrono::duration<double>(p.give_up_s))
    return false;
  std::fprintf(stderr, "%s: the server has taken no message for %g s (%s); giving up\n", p.who, p.give_up_s,
               p.last_error.c_str());
  p.gave_up = true;
  return true;
}

// Wait for every message in flight to settle, then send again, one at a
// time, every one from the oldest on that is not acknowledged.
bool recover(publisher& p) {
  std::unique_lock<std::mutex> lock(p.m);
  for (;;) {
    bool flying = false;
    for (uint64_t q = p.oldest; q < p.next && !flying; ++q)
      flying = p.ring[q % p.window].state == publisher::slot::in_flight;
    if (!flying) break;
    p.cv.wait_for(lock, 50ms);
  }
  uint64_t from = p.oldest, to = p.next;
  while (from < to && p.ring[from % p.window].state == publisher::slot::stored) ++from;
  if (from < to)
    std::fprintf(stderr, "%s: publishing failed (%s); sending again from message %llu of this run\n", p.who,
                 p.last_error.c_str(), (unsigned long long)from + 1);
  lock.unlock();
  auto pause = 100ms;
  bool told = false;
  auto since = std::chrono::steady_clock::now();
  for (uint64_t q = from; q < to; ++q) {
    publisher::slot& s = p.ring[q % p.window];
    if (s.state == publisher::slot::stored) continue;
    natsStatus st;
    while ((st = send(p, s, true)) != NATS_OK) {
      if (stop_asked(p) || given_up(p, since)) return false;
      if (!told)
        std::fprintf(stderr, "%s: the server does not take messages (%s); trying again\n", p.who, p.last_error.c_str());
      told = true;
      if (st == NATS_NO_RESPONDERS && p.remake_streams && pause >= 800ms) p.remake_streams();
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::milliseconds>(pause * 2, 2000ms);
    }
    ++p.resent;
    since = std::chrono::steady_clock::now();
    lock.lock();
    s.state = publisher::slot::stored;
    lock.unlock();
  }
  lock.lock();
  advance(p);
  p.trouble = false;
  if (told) std::fprintf(stderr, "%s: the server takes messages again\n", p.who);
  return true;
}

// With the lock held: wait until ready() holds and nothing is in trouble,
// sending again whatever failed meanwhile; false when a stop was asked.
template <class Ready>
bool wait_until(publisher& p, std::unique_lock<std::mutex>& lock, Ready ready) {
  while (p.trouble || !ready()) {
    if (p.trouble) {
      lock.unlock();
      if (!recover(p)) return false;
      lock.lock();
      continue;
    }
    p.cv.wait_for(lock, 50ms);
  }
  return true;
}

}  // namespace

void attach_publisher(publisher& p, jsOptions& jso) {
  p.ring = std::make_unique<publisher::slot[]>(p.window);
  p.store.reset(new char[p.window * p.cap]);  // left as it is: only what is sent is ever touched
  jso.PublishAsync.MaxPending = int64_t(p.window);
  jso.PublishAsync.AckHandler = on_ack;
  jso.PublishAsync.AckHandlerClosure = &p;
}

bool submit(publisher& p, const char* subject, size_t subject_len, const char* data, size_t len, const char* id,
            size_t id_len, uint64_t count, uint32_t count_of) {
  if (p.gave_up) return false;
  if (subject_len > publisher::subject_cap || len > p.cap || id_len > publisher::id_cap) {
    std::fprintf(stderr, "%s: a message of %zu bytes on a subject of %zu is too long to publish\n", p.who, len,
                 subject_len);
    std::abort();  // the callers bound both: reaching this is a fault in vantry-nats
  }
  std::unique_lock<std::mutex> lock(p.m);
  // Messages written just before the connection was lost may be lost with
  // it, and come back only as timeouts: nothing new goes out on the new
  // connection until every one of them has settled, or a later record of a
  // station could be stored before an earlier one sent again.
  // The client keeps one message back while it reconnects and sends it
  // first on the new connection, before the ones sent again: a message
  // is never handed to it then.
  bool connected = p.nc == nullptr || natsConnection_Status(p.nc) == NATS_CONN_STATUS_CONNECTED;
  if (uint64_t lost = times_disconnected(); lost != p.disconnections || !connected) {
    p.disconnections = lost;
    p.trouble = true;
    p.probing = true;
    p.last_error = "the connection was lost";
  }
  if (!wait_until(p, lock, [&] { return p.next - p.oldest < p.window; })) return false;
  publisher::slot& s = p.ring[p.next % p.window];
  s.seq = p.next++;
  s.state = publisher::slot::in_flight;
  s.subject_len = uint16_t(subject_len);
  s.data_len = uint32_t(len);
  std::memcpy(s.subject, subject, subject_len);
  std::memcpy(data_of(p, s), data, len);
  s.id_len = uint8_t(id_len);
  if (id_len > 0) std::memcpy(s.id, id, id_len);
  s.count = count;
  s.count_of = count_of;
  if (p.probing) {
    // alone and waited for, until the server stores it; then ahead again
    lock.unlock();
    auto pause = 100ms;
    auto since = std::chrono::steady_clock::now();
    natsStatus st;
    while ((st = send(p, s, true)) != NATS_OK) {
      if (stop_asked(p) || given_up(p, since)) return false;
      if (st == NATS_NO_RESPONDERS && p.remake_streams && pause >= 800ms) p.remake_streams();
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::milliseconds>(pause * 2, 2000ms);
    }
    lock.lock();
    s.state = publisher::slot::stored;
    advance(p);
    p.probing = false;
    return true;
  }
  lock.unlock();
  natsStatus st = send(p, s, false);
  if (st != NATS_OK) {
    lock.lock();
    if (s.state == publisher::slot::in_flight) s.state = publisher::slot::failed;
    p.trouble = true;
    p.last_error = failure_text(st);
  }
  return true;
}

bool drain(publisher& p) {
  if (p.gave_up) return false;
  std::unique_lock<std::mutex> lock(p.m);
  return wait_until(p, lock, [&] { return p.oldest == p.next; });
}

bool tend(publisher& p) {
  if (p.gave_up) return false;
  std::unique_lock<std::mutex> lock(p.m);
  return !p.trouble || wait_until(p, lock, [] { return true; });
}

std::string run_id(const char* role) {
  char host[64] = "host";
  gethostname(host, sizeof host - 1);
  for (char* c = host; *c; ++c)
    if (*c == '.' || *c == ' ') *c = '_';
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::string(role) + "-" + host + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace nats_stage
