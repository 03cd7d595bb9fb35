/*
 * Elapsed times are differences from one steady start point fixed during static initialization;
 * wall time comes from the system clock instead and can jump when that is adjusted.
 */
#include "platform/clock.h"

#include <chrono>

static const std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();

int64_t ClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart)
      .count();
}

int64_t ClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - gStart)
      .count();
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
