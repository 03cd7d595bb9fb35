/*
 * Runs threads that can be interrupted and joined. Each has a stop flag and an eventfd, which its
 * own calls reach through a thread-local pointer set by Trampoline. On threads not started here
 * that pointer is null, so no stop is ever seen.
 */
#include "platform/thread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

struct OsThread {
  pthread_t id;
  int wakefd = -1;
  std::atomic<bool> stop{false};
  std::atomic<bool> detached{false};
  std::atomic<int> refs{2};  // the creator's handle and the running thread
  ThreadFunction fn = nullptr;
  void* arg = nullptr;
};

static thread_local OsThread* tCurrent = nullptr;

static void Release(OsThread* t) {
  // The side that drops the last reference frees the record, so neither can use it after it is
  // gone.
  if (t->refs.fetch_sub(1) == 1) {
    close(t->wakefd);
    delete t;
  }
}

static void* Trampoline(void* p) {
  OsThread* t = static_cast<OsThread*>(p);
  tCurrent = t;
  t->fn(t->arg);
  tCurrent = nullptr;
  Release(t);
  return nullptr;
}

OsThread* ThreadStart(ThreadFunction fn, void* arg) {
  OsThread* t = new OsThread;
  t->fn = fn;
  t->arg = arg;
  t->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wakefd < 0) {
    delete t;
    return nullptr;
  }
  if (pthread_create(&t->id, nullptr, Trampoline, t) != 0) {
    close(t->wakefd);
    delete t;
    return nullptr;
  }
  return t;
}

bool ThreadStop(OsThread* t) {
  // A thread joining itself could never finish.
  if (t == nullptr || t == tCurrent) return false;
  // The flag is set before the wake-up, so a woken thread already finds it.
  t->stop.store(true);
  uint64_t one = 1;
  ssize_t w = write(t->wakefd, &one, sizeof one);
  (void)w;
  pthread_join(t->id, nullptr);
  Release(t);
  return true;
}

bool ThreadStopRequested() { return tCurrent != nullptr && tCurrent->stop.load(); }

int ThreadWakeDescriptor() { return tCurrent ? tCurrent->wakefd : -1; }

bool ThreadSleepMs(int ms) {
  if (ThreadStopRequested()) return false;
  struct pollfd p = {ThreadWakeDescriptor(), POLLIN, 0};
  // Without a descriptor, poll watches nothing and simply sleeps for ms.
  int r = poll(&p, p.fd >= 0 ? 1 : 0, ms);
  return !(r > 0 && p.fd >= 0);
}

int ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}
