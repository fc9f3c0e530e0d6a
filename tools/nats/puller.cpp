#include "puller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "connect.h"

namespace nats_stage {

namespace {

// A request ends with a status message: 404 nothing waiting, 408 expired,
// 409 the consumer changed; 100 is a heartbeat, not an end.
bool is_status(natsMsg* m, int& code) {
  const char* v = nullptr;
  if (natsMsgHeader_Get(m, "Status", &v) != NATS_OK || v == nullptr) return false;
  code = 0;
  stored_number(v, code);  // a status without a number ends the request as any other status
  return true;
}

natsStatus ask(puller& p, long batch, int64_t expire_ms) {
  char body[96];
  int n = std::snprintf(body, sizeof body, "{\"batch\":%ld,\"expires\":%lld}", batch, (long long)expire_ms * 1000000LL);
  natsStatus s = natsConnection_PublishRequest(p.nc, p.next_subject.c_str(), p.inbox.c_str(), body, n);
  if (s != NATS_OK) return s;
  p.outstanding = true;
  p.left = batch;
  // The server ends a request when it expires, but not always with a
  // status: a request is taken as over a little after its expiry, so that
  // records that came meanwhile are asked for at once (a message of it
  // that still comes is taken all the same).
  p.given_up_at = now_s() + double(expire_ms) / 1000 + 0.05;
  return NATS_OK;
}

natsStatus reply(puller& p, natsMsg* m, const char* what) {
  const char* to = natsMsg_GetReply(m);
  if (to == nullptr || *to == '\0') return NATS_INVALID_ARG;
  return natsConnection_PublishString(p.nc, to, what);
}

}  // namespace

bool open_puller(puller& p, natsConnection* nc, const std::string& stream, const std::string& consumer,
                 std::string& err) {
  p.nc = nc;
  p.next_subject = "$JS.API.CONSUMER.MSG.NEXT." + stream + "." + consumer;
  natsInbox* inbox = nullptr;
  natsStatus s = natsInbox_Create(&inbox);
  if (s == NATS_OK) {
    p.inbox = inbox;
    natsInbox_Destroy(inbox);
    s = natsConnection_SubscribeSync(&p.sub, nc, p.inbox.c_str());
  }
  // a partition's messages are held here until taken: no limit but memory
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(p.sub, -1, -1);
  if (s != NATS_OK) {
    err = "cannot subscribe to an inbox: " + failure_text(s);
    return false;
  }
  return true;
}

void close_puller(puller& p) {
  if (p.sub != nullptr) {
    natsSubscription_Unsubscribe(p.sub);
    natsSubscription_Destroy(p.sub);
  }
  p.sub = nullptr;
}

natsStatus next_message(puller& p, long batch, int64_t expire_ms, int64_t wait_ms, natsMsg** m) {
  *m = nullptr;
  double until = now_s() + double(wait_ms) / 1000;
  for (;;) {
    double now = now_s();
    if (p.outstanding && now > p.given_up_at) p.outstanding = false;
    if (!p.outstanding) {
      natsStatus s = ask(p, batch, expire_ms);
      if (s != NATS_OK) return s;
    }
    int64_t ms = std::max<int64_t>(1, int64_t((until - now) * 1000));
    natsMsg* got = nullptr;
    natsStatus s = natsSubscription_NextMsg(&got, p.sub, ms);
    if (s == NATS_TIMEOUT) return NATS_TIMEOUT;
    if (s != NATS_OK) return s;
    int code = 0;
    if (is_status(got, code)) {
      natsMsg_Destroy(got);
      if (code != 100) p.outstanding = false;
      if (now_s() >= until) return NATS_TIMEOUT;
      continue;
    }
    // a message of an earlier request that was given up is taken all the same
    if (p.outstanding && --p.left <= 0) p.outstanding = false;
    *m = got;
    return NATS_OK;
  }
}

namespace {

// A number of a delivery's reply subject, counted from the delivery count:
// $JS.ACK.<stream>.<consumer>.<delivered>.<stream seq>.<consumer seq>.<time>.<pending>
// or, from newer servers, $JS.ACK.<domain>.<account>.<stream>.<consumer>.<delivered>...
uint64_t reply_number(natsMsg* m, int after_delivered) {
  const char* r = natsMsg_GetReply(m);
  if (r == nullptr || std::strncmp(r, "$JS.ACK.", 8) != 0) return 0;
  const char* tokens[16];
  int n = 0;
  for (const char* c = r; *c != '\0' && n < 16; ++c)
    if (c == r || c[-1] == '.') tokens[n++] = c;
  int at = n == 9 ? 4 : n >= 11 ? 6 : -1;
  if (at < 0) return 0;
  return std::strtoull(tokens[at + after_delivered], nullptr, 10);
}

}  // namespace

uint64_t times_delivered(natsMsg* m) { return reply_number(m, 0); }
uint64_t stream_sequence(natsMsg* m) { return reply_number(m, 1); }

natsStatus acknowledge(puller& p, natsMsg* m) { return reply(p, m, "+ACK"); }
natsStatus terminate(puller& p, natsMsg* m) { return reply(p, m, "+TERM"); }

}  // namespace nats_stage
