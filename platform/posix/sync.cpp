#include "platform/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/posix/wait.h"

// The event is an eventfd that holds a count while signalled: waiters poll it without
// reading, so every waiter sees a set event, and the wait can also poll the thread's wake-up
// descriptor.
struct Event {
  std::mutex m;
  int fd = -1;
  bool set = false;
};

Event* EventCreate(bool signalled) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  Event* e = new Event;
  e->fd = fd;
  if (signalled) EventSet(e);
  return e;
}

void EventDestroy(Event* e) {
  if (!e) return;
  close(e->fd);
  delete e;
}

void EventSet(Event* e) {
  Lock l(e->m);
  if (e->set) return;
  uint64_t one = 1;
  ssize_t w = write(e->fd, &one, sizeof one);
  (void)w;
  e->set = true;
}

void EventReset(Event* e) {
  Lock l(e->m);
  if (!e->set) return;
  uint64_t v;
  ssize_t r = read(e->fd, &v, sizeof v);
  (void)r;
  e->set = false;
}

WaitResult EventWait(Event* e, int ms) {
  if (ms > 0 && EventWaitsExpireAtOnce().load()) ms = 0;
  switch (WaitReadableOrStop(e->fd, ms)) {
    case kFdReady:
      return kWaitSignalled;
    case kFdStopped:
      return kWaitStopped;
    default:
      return kWaitTimeout;
  }
}
