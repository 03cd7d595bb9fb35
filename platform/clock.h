// Milliseconds since the process started, from a steady clock.
#pragma once
#include <cstdint>

int64_t ClockMs();
// Microsecond resolution of the same clock, for measurements.
int64_t ClockUs();
