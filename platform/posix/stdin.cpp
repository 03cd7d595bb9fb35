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
    // Wait outside the lock so that a stop request reaches every waiting reader.
    FdWait w = WaitReadableOrStop(0, -1);
    if (w == kFdStopped) return kStdinStopped;
    if (w == kFdError) return kStdinEof;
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
