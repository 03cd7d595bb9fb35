#include "wire/queue.h"

#include <cstring>
#include <new>

#include "platform/thread.h"

// A waiting taker: linked into the queue while it waits, its node on the taker's stack. A put
// unlinks the first one and marks it signalled before it sets its event, both under QueueLock,
// so a taker that finds itself unlinked knows that it was handed a message.
struct QueueWaiter {
  Event* wake;
  QueueWaiter* next;
  bool signalled;
};

namespace {
// Each thread that takes keeps one event for all its waits (one per thread, not per wait: an
// event is a descriptor, and a take must not cost two system calls to make one).
struct TakerEvent {
  Event* e = nullptr;
  ~TakerEvent() { EventDestroy(e); }
};
thread_local TakerEvent tTaker;

Event* MyEvent() {
  if (tTaker.e == nullptr) tTaker.e = EventCreate(false);
  return tTaker.e;
}

void FreeNodes(MessageQueue* q) {
  for (MessageNode* n = q->head; n != nullptr;) {
    MessageNode* next = n->next;
    delete n;
    n = next;
  }
  q->head = q->tail = nullptr;
}

// Under QueueLock.
void SignalFirst(MessageQueue* q) {
  QueueWaiter* w = q->waiters;
  if (w == nullptr) return;
  q->waiters = w->next;
  w->signalled = true;
  EventSet(w->wake);
}

void Unlink(MessageQueue* q, QueueWaiter* w) {
  for (QueueWaiter** p = &q->waiters; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      return;
    }
  }
}

// Under QueueLock.
bool PopHead(MessageQueue* q, char* out, TakeHook hook, void* arg) {
  MessageNode* n = q->head;
  if (n == nullptr) return false;
  if (hook != nullptr) hook(n->text, arg);
  q->head = n->next;
  if (q->head == nullptr) q->tail = nullptr;
  memcpy(out, n->text, kMessageSize);
  delete n;
  q->inHand++;
  return true;
}
}  // namespace

bool QueueOpen(MessageQueue* q) {
  Lock l(q->QueueLock);
  FreeNodes(q);
  q->woken = false;
  q->opened = true;
  q->inHand = 0;
  return true;
}

bool QueuePut(MessageQueue* q, const char* msg) {
  MessageNode* n = new (std::nothrow) MessageNode;
  if (n == nullptr) return false;
  memcpy(n->text, msg, kMessageSize);
  n->next = nullptr;
  Lock l(q->QueueLock);
  if (!q->opened) {
    delete n;
    return false;
  }
  if (q->tail == nullptr) {
    q->head = n;
  } else {
    q->tail->next = n;
  }
  q->tail = n;
  SignalFirst(q);
  return true;
}

bool QueueTake(MessageQueue* q, char* out, int ms, TakeHook hook, void* arg) {
  Event* mine = MyEvent();
  QueueWaiter w{mine, nullptr, false};
  bool waiting = false;
  {
    Lock l(q->QueueLock);
    if (PopHead(q, out, hook, arg)) return true;
    if (q->woken) return false;
    if (q->opened && mine != nullptr) {
      QueueWaiter** p = &q->waiters;
      while (*p != nullptr) p = &(*p)->next;
      *p = &w;
      waiting = true;
    }
  }
  // A thread without an event of its own, or a queue not yet opened, is polled at this pace.
  WaitResult r = waiting ? EventWait(mine, ms) : (ThreadSleepMs(ms) ? kWaitTimeout : kWaitStopped);
  Lock l(q->QueueLock);
  if (w.signalled) {
    EventReset(mine);
  } else {
    Unlink(q, &w);
  }
  if (r == kWaitStopped) {
    // A message handed to a taker that is stopping goes to the next one.
    if (w.signalled && q->head != nullptr) SignalFirst(q);
    return false;
  }
  return PopHead(q, out, hook, arg);
}

bool QueueClaimIfIdle(MessageQueue* q, const char* msg, TakeHook hook, void* arg) {
  Lock l(q->QueueLock);
  if (!q->opened || q->woken || q->head != nullptr || q->inHand > 0) return false;
  if (hook != nullptr) hook(msg, arg);
  q->inHand++;
  return true;
}

void QueueDone(MessageQueue* q) {
  Lock l(q->QueueLock);
  if (q->inHand > 0) q->inHand--;
}

void QueueWake(MessageQueue* q) {
  Lock l(q->QueueLock);
  q->woken = true;
  while (q->waiters != nullptr) SignalFirst(q);
}

int QueueWaiting(MessageQueue* q) {
  Lock l(q->QueueLock);
  int n = 0;
  for (QueueWaiter* w = q->waiters; w != nullptr; w = w->next) ++n;
  return n;
}

void QueueClose(MessageQueue* q) {
  Lock l(q->QueueLock);
  FreeNodes(q);
  q->woken = true;
  while (q->waiters != nullptr) SignalFirst(q);
  q->opened = false;
}
