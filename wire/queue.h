// A first-in first-out list of whole 400-byte messages between a receiving thread and the
// threads that handle them. The list has no bound. A taker that finds it empty waits on an
// event of its own, and each message put wakes one waiting taker only: waking all of them for
// every datagram would make each of them pay for a wake-up that only one can use.
#pragma once
#include <cstdint>

#include "platform/sync.h"
#include "wire/message.h"

struct MessageNode {
  char text[kMessageSize];
  MessageNode* next;
};

struct QueueWaiter;  // a taker waiting on its own event (wire/queue.cpp)

struct MessageQueue {
  Mutex QueueLock;  // guards everything below
  bool opened = false;
  bool woken = false;  // QueueWake: takers find nothing, without waiting, until the next open
  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
  QueueWaiter* waiters = nullptr;  // in the order they came to wait
  int64_t inHand = 0;  // messages taken (or claimed) whose taker has not called QueueDone yet
};

// First call opens the queue. Later calls discard the messages still queued (and end a
// QueueWake). Always true: the wake-up events belong to the takers.
bool QueueOpen(MessageQueue* q);
// Appends a copy of the 400 bytes and wakes one waiting taker; false when no node can be had.
bool QueuePut(MessageQueue* q, const char* msg);
// Run under QueueLock on the message being taken, so that what it records follows the order of
// the list (the parity bucket numbers the store messages of each rank there).
typedef void (*TakeHook)(const char* text, void* arg);
// Waits at most ms for a message (a queue not yet opened is polled at that pace) and unlinks
// the head into out (400 bytes), running hook on it first when there is one. False when
// nothing was taken: time-out, empty list, QueueWake, or a stop request of the calling thread.
bool QueueTake(MessageQueue* q, char* out, int ms, TakeHook hook = nullptr, void* arg = nullptr);
// The receiving thread handles msg itself, with no hand-off, when nothing queued or taken is
// still being handled (so it cannot overtake an earlier message): then runs hook on msg under
// QueueLock, as a take would, counts msg in hand and returns true; the caller handles it and
// calls QueueDone. False when the queue holds messages or a taker has not called QueueDone yet:
// msg must then be put. Takers of a queue that is claimed from call QueueDone after each message
// they took, once every trace of it (a rank's turn) is given up.
bool QueueClaimIfIdle(MessageQueue* q, const char* msg, TakeHook hook = nullptr, void* arg = nullptr);
void QueueDone(MessageQueue* q);
// Wakes every waiting taker at once (they then look at their stop flag); until the next
// QueueOpen no taker waits.
void QueueWake(MessageQueue* q);
// The number of takers waiting now (tests).
int QueueWaiting(MessageQueue* q);
// Frees the nodes, after every taker has ended.
void QueueClose(MessageQueue* q);
