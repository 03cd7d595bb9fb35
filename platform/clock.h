// Milliseconds since the process started, from a steady clock.
#pragma once
#include <cstdint>

int64_t ClockMs();
// Microsecond resolution of the same clock, for measurements.
int64_t ClockUs();
// Milliseconds since 1970 from the system's wall clock: only for what must agree between
// hosts (how old a message is), never for measuring.
int64_t WallClockMs();
