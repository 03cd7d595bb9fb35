#include "platform/sync.h"

#include "platform/win32/wait.h"

// A manual-reset kernel event: every waiter sees it set, and a wait can also take the
// thread's stop event.
struct Event {
  HANDLE h = nullptr;
};

Event* EventCreate(bool signalled) {
  HANDLE h = CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
  if (h == nullptr) return nullptr;
  Event* e = new Event;
  e->h = h;
  return e;
}

void EventDestroy(Event* e) {
  if (!e) return;
  CloseHandle(e->h);
  delete e;
}

void EventSet(Event* e) { SetEvent(e->h); }

void EventReset(Event* e) { ResetEvent(e->h); }

WaitResult EventWait(Event* e, int ms) {
  if (ms > 0 && EventWaitsExpireAtOnce().load()) ms = 0;
  return WaitHandleOrStop(e->h, ms);
}
