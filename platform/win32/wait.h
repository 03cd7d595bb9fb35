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

// Waits until h is signalled, at most ms milliseconds (negative: no limit). When alsoStop is
// given, its being signalled ends the wait as a stop request does.
WaitResult WaitHandleOrStop(HANDLE h, int ms, HANDLE alsoStop = nullptr);

// The stop signals' event, null until they are installed: signalled for good once one came.
HANDLE StopSignalEvent();

enum SocketWait { kSocketError = -1, kSocketTimeout = 0, kSocketReady = 1, kSocketStopped = 2 };
enum SocketWaitFor { kForReading, kForWriting };
// Waits until s is readable (or has a connection to accept), or, for writing, has room to send
// (or its pending connect has ended, either way). On kSocketError the thread's last error is set.
SocketWait WaitSocketOrStop(SOCKET s, int ms, SocketWaitFor what = kForReading);
