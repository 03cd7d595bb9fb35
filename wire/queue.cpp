#include "wire/queue.h"

#include <cstring>
#include <new>

#include "platform/thread.h"

static void FreeNodes(MessageQueue* q) {
  for (MessageNode* n = q->head; n != nullptr;) {
    MessageNode* next = n->next;
    delete n;
    n = next;
  }
  q->head = q->tail = nullptr;
}

bool QueueOpen(MessageQueue* q) {
  Lock l(q->QueueLock);
  FreeNodes(q);
  if (q->QueueEvent != nullptr) {
    EventReset(q->QueueEvent);
    return true;
  }
  q->QueueEvent = EventCreate(false);
  return q->QueueEvent != nullptr;
}

bool QueuePut(MessageQueue* q, const char* msg) {
  Lock l(q->QueueLock);
  MessageNode* n = new (std::nothrow) MessageNode;
  if (n == nullptr) return false;
  memcpy(n->text, msg, kMessageSize);
  n->next = nullptr;
  if (q->tail == nullptr) {
    q->head = n;
  } else {
    q->tail->next = n;
  }
  q->tail = n;
  if (q->QueueEvent != nullptr) EventSet(q->QueueEvent);
  return true;
}

bool QueueTake(MessageQueue* q, char* out, int ms) {
  Event* e = q->QueueEvent;
  if (e != nullptr) {
    if (EventWait(e, ms) != kWaitSignalled) return false;
  } else if (!ThreadSleepMs(ms)) {
    return false;
  }
  MessageNode* n;
  {
    Lock l(q->QueueLock);
    n = q->head;
    if (n == nullptr) return false;
    q->head = n->next;
    if (q->head == nullptr) {
      q->tail = nullptr;
      if (e != nullptr) EventReset(e);
    }
  }
  memcpy(out, n->text, kMessageSize);
  delete n;
  return true;
}

void QueueWake(MessageQueue* q) {
  Lock l(q->QueueLock);
  if (q->QueueEvent != nullptr) EventSet(q->QueueEvent);
}

void QueueClose(MessageQueue* q) {
  Lock l(q->QueueLock);
  FreeNodes(q);
  EventDestroy(q->QueueEvent);
  q->QueueEvent = nullptr;
}
