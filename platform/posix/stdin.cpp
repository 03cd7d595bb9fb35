#include "platform/stdin.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/wait.h"
#include "platform/thread.h"

static std::mutex gStdinLock;
static bool gEof = false;

int StdinReadChar() {
  for (;;) {
    if (ThreadStopRequested()) return kStdinStopped;
    // Wait outside the lock so that a stop request, or a stop signal, reaches every waiting
    // reader.
    struct pollfd p[3] = {{0, POLLIN, 0}, {ThreadWakeDescriptor(), POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return kStdinEof;
    }
    if ((p[1].revents | p[2].revents) & POLLIN) return kStdinStopped;
    if (p[0].revents & POLLNVAL) return kStdinEof;
    std::lock_guard<std::mutex> l(gStdinLock);
    if (gEof) return kStdinEof;
    // Another reader may have taken the byte meanwhile: check again without blocking.
    struct pollfd q = {0, POLLIN, 0};
    if (poll(&q, 1, 0) <= 0) continue;
    unsigned char c;
    ssize_t got = read(0, &c, 1);
    if (got == 1) return c;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    gEof = true;
    return kStdinEof;
  }
}
