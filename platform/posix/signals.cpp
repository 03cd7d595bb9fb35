#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/wait.h"

namespace {
// The self-pipe: the handler writes one byte and nothing ever reads it, so the read end stays
// readable and every later wait on it ends at once.
int gPipe[2] = {-1, -1};
std::atomic<bool> gReceived{false};

void OnStopSignal(int) {
  int saved = errno;
  gReceived.store(true);
  char b = 1;
  ssize_t w = write(gPipe[1], &b, 1);
  (void)w;
  errno = saved;
}
}  // namespace

int StopSignalDescriptor() { return gPipe[0]; }

bool StopSignalsInstall() {
  if (gPipe[0] >= 0) return true;
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction a = {};
  a.sa_handler = OnStopSignal;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGINT, &a, nullptr) == 0 && sigaction(SIGTERM, &a, nullptr) == 0 &&
         sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool StopSignalReceived() { return gReceived.load(); }

void StopSignalWait() {
  if (gPipe[0] < 0) {
    pause();  // no handler: only a default signal action ends this wait
    return;
  }
  while (!gReceived.load()) {
    struct pollfd p = {gPipe[0], POLLIN, 0};
    poll(&p, 1, -1);
  }
}
