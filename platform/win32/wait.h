// Internal to the Win32 layer: the one interruptible wait, over a kernel object (event,
// console reader) or a socket, ended early by a stop request of the calling thread.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "platform/sync.h"

// The calling thread's stop event; null on a thread not started by ThreadStart.
HANDLE ThreadStopEvent();
// The calling thread's wake-up socket (made on first use; a stop request sends it a byte);
// INVALID_SOCKET on a thread not started by ThreadStart or when none could be made.
SOCKET ThreadWakeSocket();

// The stop signals' event (platform/signals.h), null until they are installed: set for good
// once Ctrl+C or Ctrl+Break has come.
HANDLE StopSignalEvent();

// Waits until h is signalled, at most ms milliseconds (negative: no limit).
WaitResult WaitHandleOrStop(HANDLE h, int ms);

enum SocketWait { kSocketError = -1, kSocketTimeout = 0, kSocketReady = 1, kSocketStopped = 2 };
// Waits until s is readable (or has a connection to accept). On kSocketError the thread's
// last error is set.
SocketWait WaitSocketOrStop(SOCKET s, int ms);
