#include "parity_bucket/base/guard.h"

#include "platform/clock.h"

// MutexNoWriter is owned by a writer for its whole work and by a reader only for the instant
// of entering or leaving; its wait has a time-out. The reader count is changed only by the
// mutex's owner, and EventNoReaders follows it (signalled exactly when it is 0), so a writer
// that owns the mutex and sees no reader knows that none can enter until it lets go.
struct SWMRG {
  TimedMutex MutexNoWriter;
  Event* EventNoReaders = nullptr;
  int NumReaders = 0;  // changed only by the mutex's owner
};

SWMRG* StoreGuard = nullptr;
SWMRG* WorkerGuard = nullptr;

namespace {
// Milliseconds left before deadline (kInfinite stays kInfinite).
int Remaining(int timeout_ms, int64_t deadline) {
  if (timeout_ms < 0) return kInfinite;
  int64_t left = deadline - ClockMs();
  return left > 0 ? (int)left : 0;
}

void ReleaseOwner(SWMRG* g) { g->MutexNoWriter.unlock(); }

WaitResult TakeOwner(SWMRG* g, int timeout_ms) {
  return TimedMutexLock(&g->MutexNoWriter, timeout_ms) ? kWaitSignalled : kWaitTimeout;
}
}  // namespace

bool GuardOpen(SWMRG** guard, const char* name) {
  *guard = nullptr;
  if (name != nullptr) return false;  // guards shared between processes are not offered
  SWMRG* g = new SWMRG;
  g->EventNoReaders = EventCreate(true);
  if (g->EventNoReaders == nullptr) {
    delete g;
    return false;
  }
  *guard = g;
  return true;
}

void GuardClose(SWMRG** guard) {
  if (*guard == nullptr) return;
  EventDestroy((*guard)->EventNoReaders);
  delete *guard;
  *guard = nullptr;
}

WaitResult LockForWriting(SWMRG* g, int timeout_ms) {
  if (g == nullptr) return kWaitTimeout;
  int64_t deadline = timeout_ms < 0 ? 0 : ClockMs() + timeout_ms;
  for (;;) {
    WaitResult r = TakeOwner(g, Remaining(timeout_ms, deadline));
    if (r != kWaitSignalled) return r;
    if (g->NumReaders == 0) return kWaitSignalled;
    // Readers are inside: let go so that they can leave (and others enter), and
    // sleep until the last one is out.
    ReleaseOwner(g);
    r = EventWait(g->EventNoReaders, Remaining(timeout_ms, deadline));
    if (r != kWaitSignalled) return r;
  }
}

void UnlockWriting(SWMRG* g) {
  if (g != nullptr) ReleaseOwner(g);
}

WaitResult LockForReading(SWMRG* g, int timeout_ms) {
  if (g == nullptr) return kWaitTimeout;
  WaitResult r = TakeOwner(g, timeout_ms);
  if (r != kWaitSignalled) return r;
  if (g->NumReaders++ == 0) EventReset(g->EventNoReaders);
  ReleaseOwner(g);
  return kWaitSignalled;
}

void UnlockReading(SWMRG* g) {
  if (g == nullptr) return;
  TakeOwner(g, kInfinite);
  if (g->NumReaders > 0 && --g->NumReaders == 0) EventSet(g->EventNoReaders);
  ReleaseOwner(g);
}
