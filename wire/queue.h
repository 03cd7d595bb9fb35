// A first-in first-out list of whole 400-byte messages between a receiving thread and the
// threads that handle them. The list has no bound; QueueEvent (manual-reset) is signalled
// exactly while it is not empty, and is set and reset under QueueLock; takers wait for it
// outside the lock. Each program keeps its own queues and prints its own failure lines.
#pragma once
#include "platform/sync.h"
#include "wire/message.h"

struct MessageNode {
  char text[kMessageSize];
  MessageNode* next;
};

struct MessageQueue {
  Mutex QueueLock;  // guards head, tail and the links
  Event* QueueEvent = nullptr;
  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
};

// First call: creates QueueEvent (false when it cannot be had). Later calls keep it, discard
// the messages still queued and reset the event.
bool QueueOpen(MessageQueue* q);
// Appends a copy of the 400 bytes; false when no node can be had.
bool QueuePut(MessageQueue* q, const char* msg);
// Waits at most ms for a message (a queue without its event is polled at that pace) and
// unlinks the head into out (400 bytes). False when nothing was taken: time-out, empty list,
// or a stop request of the calling thread.
bool QueueTake(MessageQueue* q, char* out, int ms);
// Wakes every waiting taker at once (they then look at their stop flag).
void QueueWake(MessageQueue* q);
// Frees the nodes and the event, after every taker has ended.
void QueueClose(MessageQueue* q);
