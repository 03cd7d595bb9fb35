#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/thread.h"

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

bool EventIsSet(Event* e) {
  Lock l(e->m);
  return e->set;
}

WaitResult EventWait(Event* e, int ms) {
  if (ThreadStopRequested()) return kWaitStopped;
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    struct pollfd p[2] = {{e->fd, POLLIN, 0}, {ThreadWakeDescriptor(), POLLIN, 0}};
    int n = p[1].fd >= 0 ? 2 : 1;
    int wait = ms < 0 ? -1 : (int)(deadline - ClockMs());
    if (ms >= 0 && wait < 0) wait = 0;
    int r = poll(p, n, wait);
    if (r < 0) continue;  // EINTR: wait again for the rest of the time
    if (n == 2 && (p[1].revents & POLLIN)) return kWaitStopped;
    if (p[0].revents & POLLIN) return kWaitSignalled;
    if (ms >= 0 && ClockMs() >= deadline) return kWaitTimeout;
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
  s->cv.notify_all();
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
