// The one shared reader of standard input: a character typed goes to whichever reader asks
// first. The wait is interrupted by a stop request of the calling thread and by a stop signal
// (platform/signals.h). Threads: any thread, several at once (each character goes to one).
#pragma once

constexpr int kStdinEof = -1;
constexpr int kStdinStopped = -2;

// One byte (0..255), kStdinEof at end of input, kStdinStopped when the thread is stopped
// or a stop signal has arrived.
int StdinReadChar();
