/*
 * One poll watches both the caller's descriptor and the thread's wake-up descriptor, and a stop
 * wins when both are ready.
 */
#include "platform/posix/wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/thread.h"

static FdWait WaitOrStop(int fd, short events, int ms) {
  if (ThreadStopRequested()) return kFdStopped;
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    struct pollfd p[2] = {{fd, events, 0}, {ThreadWakeDescriptor(), POLLIN, 0}};
    int n = p[1].fd >= 0 ? 2 : 1;
    // Worked out anew on each pass: a 500 ms wait interrupted after 200 polls for 300 more.
    int wait = ms < 0 ? -1 : (int)(deadline - ClockMs());
    if (ms >= 0 && wait < 0) wait = 0;
    int r = poll(p, (nfds_t)n, wait);
    if (r < 0) {
      if (errno == EINTR) continue;  // wait again for the rest of the time
      return kFdError;
    }
    if (n == 2 && (p[1].revents & POLLIN)) return kFdStopped;
    if (p[0].revents & POLLNVAL) {
      errno = EBADF;
      return kFdError;
    }
    // Hang-ups and errors count as ready too, so the caller's next socket call reports them.
    if (p[0].revents) return kFdReady;
    if (ms >= 0 && ClockMs() >= deadline) return kFdTimeout;
  }
}

FdWait WaitReadableOrStop(int fd, int ms) { return WaitOrStop(fd, POLLIN, ms); }
FdWait WaitWritableOrStop(int fd, int ms) { return WaitOrStop(fd, POLLOUT, ms); }
