// Milliseconds since the process started, from a steady clock. Every function here may be called
// from any thread at any time.
#pragma once
#include <cstdint>

// Never goes back; the first call of the process may return 0.
int64_t ClockMs();
// Microsecond resolution of the same clock, for measurements.
int64_t ClockUs();
// Milliseconds since 1970 from the system's wall clock: only for what must agree between
// hosts (how old a message is), never for measuring.
int64_t WallClockMs();
