/*
 * A counting semaphore: releases add tokens under the mutex, and waiters sleep on the condition
 * variable until they can take one.
 */
#include "platform/sync.h"

#include <chrono>

void SemaphoreInit(Semaphore* s, int64_t initial, int64_t maximum) {
  s->count = initial;
  s->maximum = maximum;
}

bool SemaphoreRelease(Semaphore* s, int64_t n, int64_t* previous) {
  std::lock_guard<std::mutex> l(s->m);
  if (previous) *previous = s->count;
  // All or nothing: count 3 plus n 2 passes a maximum of 4, so no token is added.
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
  // A negative ms waits without limit; 0 only polls.
  if (ms < 0) {
    s->cv.wait(l, [s] { return s->count > 0; });
  } else if (!s->cv.wait_for(l, std::chrono::milliseconds(ms), [s] { return s->count > 0; })) {
    return kWaitTimeout;
  }
  s->count--;
  return kWaitSignalled;
}
