// Locks, events and semaphores: thin wrappers over the standard library, plus a manual-reset
// event whose waits a stop request interrupts.
//
// Threads: every object here is made to be shared: any thread may set, reset, wait for, take or
// release it at once with the others. Create and destroy an object while no other thread can
// reach it (at start-up, at the end, after the threads that use it have been stopped).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

typedef std::mutex Mutex;
typedef std::lock_guard<std::mutex> Lock;

// A mutex whose acquisition can time out; owned by the thread that took it.
typedef std::timed_mutex TimedMutex;

// Wait results shared by events and semaphores.
enum WaitResult { kWaitSignalled = 0, kWaitTimeout = 1, kWaitStopped = 2 };
constexpr int kInfinite = -1;

// Manual-reset event: stays signalled until reset; every waiter sees it.
struct Event;
// A new event, signalled or not; nullptr when the system refuses.
Event* EventCreate(bool signalled);
// Frees the event (null is fine); no thread may wait for it any more.
void EventDestroy(Event* e);
// Signals the event: every waiter wakes, and waits return at once until EventReset.
void EventSet(Event* e);
// Ends the signalled state: later waits wait again.
void EventReset(Event* e);
// Waits at most ms milliseconds (kInfinite: no limit). A stop request of the calling thread
// ends the wait with kWaitStopped.
WaitResult EventWait(Event* e, int ms);
// Fuzzing only: while on, an event wait with a time-out that finds the event not signalled
// ends at once, as if its time had passed, so that code waiting for peers that will never
// answer takes its time-out path without the wait.
inline std::atomic<bool>& EventWaitsExpireAtOnce() {
  static std::atomic<bool> on{false};
  return on;
}

#if defined(__SANITIZE_THREAD__)
#define SDDS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SDDS_THREAD_SANITIZER 1
#endif
#endif

// Takes m within ms milliseconds (kInfinite: no limit); false on time-out.
inline bool TimedMutexLock(TimedMutex* m, int ms) {
  if (ms < 0) {
    m->lock();
    return true;
  }
#ifdef SDDS_THREAD_SANITIZER
  // ThreadSanitizer does not intercept pthread_mutex_clocklock, which try_lock_for uses: it
  // would miss the acquisition and report every later unlock and every access the mutex
  // guards. Under it the wait polls try_lock, which it sees, with the same outcome.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (m->try_lock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
#else
  return m->try_lock_for(std::chrono::milliseconds(ms));
#endif
}

// Counting semaphore with a maximum; Release reports the count before the raise.
struct Semaphore {
  std::mutex m;
  std::condition_variable cv;
  int64_t count = 0;
  int64_t maximum = 0;
};
// Sets the count and its maximum; before any thread uses the semaphore.
void SemaphoreInit(Semaphore* s, int64_t initial, int64_t maximum);
// Raises the count by n; false (and no change) when that would pass the maximum.
bool SemaphoreRelease(Semaphore* s, int64_t n, int64_t* previous);
// Takes one unit of the count, waiting at most ms milliseconds (kInfinite: no limit) for one;
// a stop request does not end this wait.
WaitResult SemaphoreWait(Semaphore* s, int ms);
