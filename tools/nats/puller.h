// Pulling a durable JetStream consumer with requests of our own.
//
// One request is outstanding at a time, on an inbox subscription of this
// connection; the messages it brings are taken one by one, so a worker can
// settle its records between them.  (The 3.4 client's own fetch miscounts a
// batch that arrives in parts and writes past the end of its list.)
#pragma once

#include <nats/nats.h>

#include <string>

namespace nats_stage {

struct puller {
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  std::string next_subject;  // $JS.API.CONSUMER.MSG.NEXT.STREAM.CONSUMER
  std::string inbox;
  bool outstanding = false;
  long left = 0;           // messages the outstanding request may still bring
  double given_up_at = 0;  // past this the request is taken as lost
};

bool open_puller(puller& p, natsConnection* nc, const std::string& stream, const std::string& consumer,
                 std::string& err);
void close_puller(puller& p);

// The next message of the consumer, waiting at most wait_ms: NATS_OK with
// *m set (the caller destroys it), NATS_TIMEOUT when none came, another
// status when the server cannot be asked.  A request asks for up to batch
// messages and lasts expire_ms on the server.
natsStatus next_message(puller& p, long batch, int64_t expire_ms, int64_t wait_ms, natsMsg** m);

// How many times the server has delivered this message (from its reply
// subject); 0 when the subject is not one of a JetStream delivery.
uint64_t times_delivered(natsMsg* m);
// Its sequence number in the stream, the same at every delivery; 0 as above.
uint64_t stream_sequence(natsMsg* m);

// Acknowledge a message ("+ACK"), or tell the server never to deliver it
// again ("+TERM").
natsStatus acknowledge(puller& p, natsMsg* m);
natsStatus terminate(puller& p, natsMsg* m);

}  // namespace nats_stage
