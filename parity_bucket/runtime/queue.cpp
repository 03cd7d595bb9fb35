/*
 * Both queues share the same helpers and differ in how a taken message reaches the caller. Put
 * copies a message into a heap node linked at the tail; Take unlinks the head, copies it out and
 * frees it. Create must come first: until it has made the event, Put refuses messages and Take
 * returns false without waiting.
 */
#include "parity_bucket/runtime/queue.h"

#include <cstring>
#include <new>

#include "platform/console.h"

MessageQueue ReceiveQueue;
MessageQueue MulticastQueue;

namespace {
// The caller holds QueueLock. The event is left as it was, so the caller must reset or destroy it.
void FreeNodes(MessageQueue* q) {
  for (MessageNode* n = q->head; n != nullptr;) {
    MessageNode* next = n->next;
    delete n;
    n = next;
  }
  q->head = q->tail = nullptr;
}

bool Create(MessageQueue* q) {
  Lock l(q->QueueLock);
  if (q->QueueEvent != nullptr) {
    FreeNodes(q);
    EventReset(q->QueueEvent);
    return true;
  }
  q->head = q->tail = nullptr;
  q->QueueEvent = EventCreate(false);
  if (q->QueueEvent == nullptr) {
    ConsolePrintf("\nCreateEvent error");
    return false;
  }
  return true;
}

bool Put(MessageQueue* q, const char* msg) {
  Lock l(q->QueueLock);
  MessageNode* n = new (std::nothrow) MessageNode;
  if (n == nullptr || q->QueueEvent == nullptr) {
    delete n;
    ConsolePrintf("\nErreur d'allocation Message.");
    return false;
  }
  memcpy(n->text, msg, kMessageSize);
  n->next = nullptr;
  if (q->tail == nullptr) {
    q->head = n;
  } else {
    q->tail->next = n;
  }
  q->tail = n;
  EventSet(q->QueueEvent);
  return true;
}

// Unlinks the head into out (whole 400 bytes); false when the list is empty.
bool Take(MessageQueue* q, char* out) {
  Event* e = q->QueueEvent;
  if (e == nullptr || EventWait(e, kQueueWaitMs) != kWaitSignalled) return false;
  MessageNode* n;
  {
    Lock l(q->QueueLock);
    n = q->head;
    // Several takers can wake for one message: those that come late find the list empty here, as
    // does a taker woken by WakeReceiveQueue.
    if (n == nullptr) return false;
    q->head = n->next;
    if (q->head == nullptr) {
      q->tail = nullptr;
      EventReset(e);
    }
  }
  // Once unlinked, the node is reachable from this thread alone, so the copy and the delete need
  // no lock.
  memcpy(out, n->text, kMessageSize);
  delete n;
  return true;
}
}  // namespace

bool CreateReceiveQueue() { return Create(&ReceiveQueue); }
bool PutMessage(const char* msg) { return Put(&ReceiveQueue, msg); }

bool TakeMessage(char* msg, char prefix[kPrefixRoom + 1]) {
  if (!Take(&ReceiveQueue, msg)) return false;
  ReadPrefix(msg, prefix);
  return true;
}

void WakeReceiveQueue() {
  Lock l(ReceiveQueue.QueueLock);
  if (ReceiveQueue.QueueEvent != nullptr) EventSet(ReceiveQueue.QueueEvent);
}

void DestroyReceiveQueue() {
  Lock l(ReceiveQueue.QueueLock);
  FreeNodes(&ReceiveQueue);
  EventDestroy(ReceiveQueue.QueueEvent);
  ReceiveQueue.QueueEvent = nullptr;
}

bool CreateMulticastQueue() { return Create(&MulticastQueue); }
bool PutMulticastMessage(const char* msg) { return Put(&MulticastQueue, msg); }

bool TakeMulticastMessage(char* msg) {
  char whole[kMessageSize];
  if (!Take(&MulticastQueue, whole)) return false;
  size_t n = strnlen(whole, kMessageSize);
  // A text of 5 characters copies 6 bytes; with no terminator in the 400 bytes, exactly 400 are
  // copied and msg gets none.
  memcpy(msg, whole, n < kMessageSize ? n + 1 : n);
  return true;
}
