#include "platform/win32/wait.h"

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/win32/os_error.h"

WaitResult WaitHandleOrStop(HANDLE h, int ms) {
  if (ThreadStopRequested()) return kWaitStopped;
  // The stop event comes first: when both are signalled, the stop wins, as on every wait.
  HANDLE both[2] = {ThreadStopEvent(), h};
  HANDLE* list = both[0] ? both : both + 1;
  DWORD n = both[0] ? 2 : 1;
  DWORD r = WaitForMultipleObjects(n, list, FALSE, ms < 0 ? INFINITE : (DWORD)ms);
  if (r == WAIT_OBJECT_0 + n - 1) return kWaitSignalled;
  if (n == 2 && r == WAIT_OBJECT_0) return kWaitStopped;
  return kWaitTimeout;
}

SocketWait WaitSocketOrStop(SOCKET s, int ms) {
  if (ThreadStopRequested()) return kSocketStopped;
  SOCKET wake = ThreadWakeSocket();
  // A stop requested before the wake-up socket existed sent it nothing: look at the flag again.
  if (ThreadStopRequested()) return kSocketStopped;
  // Without a wake-up socket a started thread still stops soon: it looks at its flag often.
  bool sliced = wake == INVALID_SOCKET && ThreadStopEvent() != nullptr;
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    if (wake != INVALID_SOCKET) FD_SET(wake, &readable);
    int64_t wait = ms < 0 ? -1 : deadline - ClockMs();
    if (ms >= 0 && wait < 0) wait = 0;
    if (sliced && (wait < 0 || wait > 100)) wait = 100;
    timeval tv;
    tv.tv_sec = (long)(wait / 1000);
    tv.tv_usec = (long)(wait % 1000) * 1000;
    int r = select(0, &readable, nullptr, nullptr, wait < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      OsFailWsa();
      return kSocketError;
    }
    if (wake != INVALID_SOCKET && FD_ISSET(wake, &readable)) return kSocketStopped;
    if (FD_ISSET(s, &readable)) return kSocketReady;
    if (ThreadStopRequested()) return kSocketStopped;
    if (ms >= 0 && ClockMs() >= deadline) return kSocketTimeout;
  }
}
