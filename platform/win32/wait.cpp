#include "platform/win32/wait.h"

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/win32/os_error.h"

WaitResult WaitHandleOrStop(HANDLE h, int ms, HANDLE alsoStop) {
  if (ThreadStopRequested()) return kWaitStopped;
  // The stops come first: when a stop and h are both signalled, the stop wins, as on every wait.
  HANDLE list[3];
  DWORD n = 0;
  if (HANDLE stop = ThreadStopEvent()) list[n++] = stop;
  if (alsoStop) list[n++] = alsoStop;
  list[n++] = h;
  DWORD r = WaitForMultipleObjects(n, list, FALSE, ms < 0 ? INFINITE : (DWORD)ms);
  if (r == WAIT_OBJECT_0 + n - 1) return kWaitSignalled;
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n - 1) return kWaitStopped;
  return kWaitTimeout;
}

SocketWait WaitSocketOrStop(SOCKET s, int ms, SocketWaitFor what) {
  if (ThreadStopRequested()) return kSocketStopped;
  SOCKET wake = ThreadWakeSocket();
  // A stop requested before the wake-up socket existed sent it nothing: look at the flag again.
  if (ThreadStopRequested()) return kSocketStopped;
  // Without a wake-up socket a started thread still stops soon: it looks at its flag often.
  bool sliced = wake == INVALID_SOCKET && ThreadStopEvent() != nullptr;
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // A connect that fails is reported among the failed sockets, not the writable ones.
    if (what == kForWriting) {
      FD_SET(s, &writable);
      FD_SET(s, &failed);
    } else {
      FD_SET(s, &readable);
    }
    if (wake != INVALID_SOCKET) FD_SET(wake, &readable);
    int64_t wait = ms < 0 ? -1 : deadline - ClockMs();
    if (ms >= 0 && wait < 0) wait = 0;
    if (sliced && (wait < 0 || wait > 100)) wait = 100;
    timeval tv;
    tv.tv_sec = (long)(wait / 1000);
    tv.tv_usec = (long)(wait % 1000) * 1000;
    int r = select(0, &readable, &writable, &failed, wait < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      OsFailWsa();
      return kSocketError;
    }
    if (wake != INVALID_SOCKET && FD_ISSET(wake, &readable)) return kSocketStopped;
    if (FD_ISSET(s, &readable) || FD_ISSET(s, &writable) || FD_ISSET(s, &failed)) return kSocketReady;
    if (ThreadStopRequested()) return kSocketStopped;
    if (ms >= 0 && ClockMs() >= deadline) return kSocketTimeout;
  }
}
