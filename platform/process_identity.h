// What tells a process from a later one that the system gave the same pid: when it started
// and the program it runs. A launcher records the start time as it starts a member and
// signals a listed pid only while both still match. Threads: any thread, no state kept.
#pragma once
#include <cstddef>

// When the process started, in the system's own units (clock ticks after boot on Linux, 100 ns
// steps on Windows): with its pid it names one process for as long as the system runs. False
// when there is no such process (one that has ended and waits to be reaped counts as ended)
// or the system will not say.
bool ProcessStartTime(int pid, long long* out);
// The path of the program the process runs; false when it is gone or the system will not say.
bool ProcessProgramPath(int pid, char* out, size_t cap);
