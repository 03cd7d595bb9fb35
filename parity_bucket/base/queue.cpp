/*
 * Holds the two message queues and puts the server's policy on top of the generic queue: a console
 * line on failure, a bounded wait, and rank numbering for received messages only. A taken message
 * reaches its worker with its ticket already drawn, so its handler can wait for its turn.
 */
#include "parity_bucket/base/queue.h"

#include <cstring>

#include "parity_bucket/base/rank_turns.h"
#include "platform/console.h"

MessageQueue ReceiveQueue;
MessageQueue MulticastQueue;

namespace {
bool Create(MessageQueue* q) {
  if (QueueOpen(q)) return true;
  ConsolePrintf("\nCreateEvent error");
  return false;
}

bool Put(MessageQueue* q, const char* msg) {
  if (QueuePut(q, msg)) return true;
  ConsolePrintf("\nErreur d'allocation Message.");
  return false;
}

bool Take(MessageQueue* q, char* out, TakeHook hook = nullptr) { return QueueTake(q, out, kQueueWaitMs, hook); }

void NumberTaken(const char* text, void*) { NumberRankMessage(text); }
}  // namespace

bool CreateReceiveQueue() { return Create(&ReceiveQueue); }
bool PutMessage(const char* msg) { return Put(&ReceiveQueue, msg); }

bool TakeMessage(char* msg, char prefix[kPrefixRoom + 1]) {
  // NumberTaken also ends the old turn, but only once a message has been taken; without this,
  // later messages of the stripe could wait for the whole time-out.
  EndRankTurn();  // a handler that kept its turn gives it back before this worker waits
  if (!Take(&ReceiveQueue, msg, NumberTaken)) return false;
  ReadPrefix(msg, prefix);
  return true;
}

void WakeReceiveQueue() { QueueWake(&ReceiveQueue); }

void DestroyReceiveQueue() { QueueClose(&ReceiveQueue); }

bool CreateMulticastQueue() { return Create(&MulticastQueue); }
bool PutMulticastMessage(const char* msg) { return Put(&MulticastQueue, msg); }

bool TakeMulticastMessage(char* msg) {
  char whole[kMessageSize];
  if (!Take(&MulticastQueue, whole)) return false;
  size_t n = strnlen(whole, kMessageSize);
  // A 5-character text copies 6 bytes; a full 400 bytes without a NUL copies 400 and leaves msg
  // unterminated.
  memcpy(msg, whole, n < kMessageSize ? n + 1 : n);
  return true;
}
