#include "parity_bucket/runtime/order_turns.h"

#include <cstdio>
#include <cstring>

#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/server_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "wire/catalogue.h"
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
  MessageFields f;
  int group = GroupNumber.load(), bucket = -1, key = -1, port = 0;
  const char* ip = "-";
  switch (route.id) {
    case kMsgRecoverRecordRS:
      if (!ReadFields(msg, kLayoutRecoverRS, &f)) return;
      bucket = f.num[6], key = f.num[7], port = f.num[8], ip = f.word[9];
      break;
    case kMsgRecoverRecordXor:
      if (!ReadFields(msg, kLayoutRecoverXor, &f)) return;
      bucket = f.num[3], key = f.num[4], port = f.num[5], ip = f.word[6];
      break;
    case kMsgRecoverBucketXor:
      if (ReadFields(msg, kLayoutRecoverBucketXor, &f)) group = f.num[0];
      break;
    case kMsgRecoverBucketsTranche:
      if (ReadFields(msg, kLayoutRecoverTranche, &f)) group = f.num[1];
      break;
    case kMsgRecoverParityBuckets:
      if (ReadFields(msg, kLayoutRecoverParity, &f)) group = f.num[4];
      break;
    default:
      return;  // a timed run or a rank-by-rank rebuild: its line is all
  }
  if (bucket >= 0) group = bucket / 4;
  char out[kMessageSize];
  if (!FormatMessage(out, kFmtOrderRefused, kMsgOrderRefused, EntityNumber.load(), route.id, group, bucket, key, port,
                     ip))
    return;
  // Numbered: the coordinator must learn of it to order again.
  if (!DeliverySend(out, CoordinatorIpAddress, BasePort(CoordinatorEntity.load())))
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
  if (route.layout == nullptr) {
    static const MessageFields kNoFields;
    return route.handler(msg, kNoFields);
  }
  MessageFields f;
  if (!ReadRequestFields(msg, route.layout, &f)) return true;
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
