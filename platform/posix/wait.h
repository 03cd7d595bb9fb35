// Internal to the POSIX layer: the one interruptible wait. Waits until fd is readable, at most
// ms milliseconds (negative: no limit), or until the calling thread is asked to stop.
#pragma once

enum FdWait { kFdError = -1, kFdTimeout = 0, kFdReady = 1, kFdStopped = 2 };
FdWait WaitReadableOrStop(int fd, int ms);
// The same for writable (room to send).
FdWait WaitWritableOrStop(int fd, int ms);
// The read end of the stop signals' self-pipe, -1 until they are installed: readable for good
// once a stop signal has arrived.
int StopSignalDescriptor();
