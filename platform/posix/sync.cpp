#include "platform/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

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
  switch (WaitReadableOrStop(e->fd, ms)) {
    case kFdReady:
      return kWaitSignalled;
    case kFdStopped:
      return kWaitStopped;
    default:
      return kWaitTimeout;
  }
}

void SemaphoreInit(Semaphore* s, int64_t initial, int64_t maximum) {
  s->count = initial;
  s->maximum = maximum;
}

bool SemaphoreRelease(Semaphore* s, int64_t n, int64_t* previous) {
  std::lock_guard<std::mutex> l(s->m);
  if (previous) *previous = s->count;
  if (s->count + n > s->maximum) return false;
  s->count += n;
  if (n == 1) {
    s->cv.notify_one();  // one token wakes one waiter: the others would only sleep again
  } else {
    s->cv.notify_all();
  }
  return true;
}

WaitResult SemaphoreWait(Semaphore* s, int ms) {
  std::unique_lock<std::mutex> l(s->m);
  if (ms < 0) {
    s->cv.wait(l, [s] { return s->count > 0; });
  } else if (!s->cv.wait_for(l, std::chrono::milliseconds(ms), [s] { return s->count > 0; })) {
    return kWaitTimeout;
  }
  s->count--;
  return kWaitSignalled;
}
