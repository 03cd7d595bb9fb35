#include "parity_bucket/runtime/order_turns.h"

#include <cstdio>
#include <cstring>

#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
struct QueuedOrder {
  char msg[kMessageSize];
  const RequestRoute* route;
  int64_t at;  // when it came
};

Mutex TurnLock;
bool TurnHeld = false;  // a worker is running orders; guarded by TurnLock
QueuedOrder Queue[kMaxQueuedOrders];
int QueueCount = 0;

// What message 120 tells of an order: the group, and for a read the key and its client.
void SendRefusal(const char* msg, const RequestRoute& route) {
  MsgOrderRefused out;
  out.entity = EntityNumber.load();
  out.order = route.id;
  out.group = GroupNumber.load();
  out.bucket = -1, out.key = -1, out.port = 0;
  SetWord(out.address, "-");
  switch (route.id) {
    case kMsgRecoverRecordRS: {
      MsgRecoverRecordRS m;
      if (!Parse(msg, &m)) return;
      out.bucket = m.bucket, out.key = m.key, out.port = m.port;
      memcpy(out.address, m.address, sizeof out.address);
      break;
    }
    case kMsgRecoverRecordXor: {
      MsgRecoverRecordXor m;
      if (!Parse(msg, &m)) return;
      out.bucket = m.bucket, out.key = m.key, out.port = m.port;
      memcpy(out.address, m.address, sizeof out.address);
      break;
    }
    case kMsgRecoverBucketXor: {
      MsgRecoverBucketXor m;
      if (Parse(msg, &m)) out.group = m.group;
      break;
    }
    case kMsgRecoverBucketsTranche: {
      MsgRecoverBucketsTranche m;
      if (Parse(msg, &m)) out.group = m.group;
      break;
    }
    case kMsgRecoverParityBuckets: {
      MsgRecoverParityBuckets m;
      if (Parse(msg, &m)) out.group = m.tag;  // the group the coordinator's order names there
      break;
    }
    default:
      return;  // a timed run or a rank-by-rank rebuild: its line is all
  }
  if (out.bucket >= 0) out.group = GroupOf(out.bucket);
  char text[kMessageSize];
  if (Format(out, text) == 0) return;
  // Numbered: the coordinator must learn of it to order again.
  if (!DeliverySend(text, CoordinatorIpAddress, BasePort(CoordinatorEntity.load())))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
}

// Under TurnLock: msg joins the queue, or takes the place of the rebuild that waits already, or
// is refused when the queue is full (refused set: the refusal is sent once the lock is let go).
void QueueLocked(const char* msg, const RequestRoute& route, bool* refused) {
  *refused = false;
  int64_t now = ClockMs();
  if (route.turn == kRebuildTurn) {
    for (int i = 0; i < QueueCount; ++i) {
      if (Queue[i].route->turn != kRebuildTurn) continue;
      memcpy(Queue[i].msg, msg, kMessageSize);
      Queue[i].route = &route;
      Queue[i].at = now;
      ConsolePrintf("\n Recovery order takes the place of the rebuild that waited: %s", PrintableText(msg).s);
      return;
    }
  }
  if (QueueCount == kMaxQueuedOrders) {
    char why[80];
    snprintf(why, sizeof why, "%d recovery orders already wait their turn", kMaxQueuedOrders);
    RefuseRequest(msg, why);
    *refused = true;
    return;
  }
  QueuedOrder& q = Queue[QueueCount++];
  memcpy(q.msg, msg, kMessageSize);
  q.route = &route;
  q.at = now;
  ConsolePrintf("\n Recovery order waits its turn (%d before it): %s", QueueCount, PrintableText(msg).s);
}

// Under TurnLock: the first queued order, or false (the turn is then let go) when none is left
// or the server stops.
bool NextLocked(QueuedOrder* out) {
  if (QueueCount == 0 || StopFlag.load()) {
    QueueCount = 0;
    TurnHeld = false;
    return false;
  }
  *out = Queue[0];
  for (int i = 1; i < QueueCount; ++i) Queue[i - 1] = Queue[i];
  QueueCount--;
  return true;
}

// An order taken from the queue: run, or dropped or refused when it waited past its time.
void RunQueued(const QueuedOrder& q) {
  int waited = int(ClockMs() - q.at);
  const RequestRoute& route = *q.route;
  if (route.turn == kReadTurn && waited > kReadQueueWaitMs) {
    ConsolePrintf("\n Recovery order dropped, it waited %d ms and its client no longer waits: %s", waited,
                  PrintableText(q.msg).s);
    return;
  }
  if (route.turn == kRebuildTurn && waited > kRebuildQueueWaitMs) {
    char why[80];
    snprintf(why, sizeof why, "it waited %d ms for its turn", waited);
    RefuseRequest(q.msg, why);
    SendRefusal(q.msg, route);
    return;
  }
  ConsolePrintf("\n Recovery order taken after %d ms in the queue: %s", waited, PrintableText(q.msg).s);
  if (!RunRoute(q.msg, route)) ConsolePrintf("\n Error in Traiter Requete");
  // Confirmed when it was queued; this only closes the handler's run for the delivery.
  DeliveryApplied(q.msg);
}
}  // namespace

bool RunRoute(const char* msg, const RequestRoute& route) {
  if (route.counter != nullptr) route.counter->fetch_add(1);
  if (route.heading != nullptr) route.heading(msg);
  RouteFields f;
  ParseStatus status;
  if (route.read != nullptr && !route.read(msg, &f, &status)) {
    DropMalformed(msg, status);
    return true;
  }
  return route.handler(msg, f);
}

bool RunInTurn(const char* msg, const RequestRoute& route) {
  bool refused = false;
  {
    Lock l(TurnLock);
    if (TurnHeld) {
      QueueLocked(msg, route, &refused);
      if (!refused) return true;
    } else {
      TurnHeld = true;
    }
  }
  if (refused) {
    SendRefusal(msg, route);
    return true;
  }
  bool ok = RunRoute(msg, route);
  // The order is done with: its sender need not wait for the orders queued behind it.
  DeliveryApplied(msg);
  for (;;) {
    QueuedOrder q;
    {
      Lock l(TurnLock);
      if (!NextLocked(&q)) break;
    }
    RunQueued(q);
  }
  return ok;
}
