// SWMRG: a single-writer/multiple-reader guard. Any number of readers together, or one writer
// alone; a waiting writer does not hold back new readers (it gets in at a moment when none is
// inside). Time-outs in milliseconds, kInfinite for none. A lock that times out (or whose wait
// a stop request of the calling thread cuts: kWaitStopped) leaves the guard as it was, and the
// caller must not enter.
#pragma once
#include "platform/sync.h"

struct SWMRG;  // defined in guard.cpp

// The two guards of the parity bucket, opened at start-up and closed at the end.
extern SWMRG* StoreGuard;   // the parity store: writers are the store messages, readers the listings
extern SWMRG* WorkerGuard;  // a worker counting itself out at shutdown

// Creates an unnamed guard (name must be null: named guards are not offered); false on failure.
bool GuardOpen(SWMRG** guard, const char* name = nullptr);
void GuardClose(SWMRG** guard);
WaitResult LockForWriting(SWMRG* guard, int timeout_ms);
void UnlockWriting(SWMRG* guard);
WaitResult LockForReading(SWMRG* guard, int timeout_ms);
void UnlockReading(SWMRG* guard);
