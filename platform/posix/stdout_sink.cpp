#include "platform/common/stdout_sink.h"

#include <unistd.h>

#include <cerrno>

void StdoutWriteAll(const char* bytes, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t w = write(1, bytes + off, n - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // stdout gone: nothing more can be shown
    }
    off += (size_t)w;
  }
}

bool StdoutIsTerminal() { return isatty(1) == 1; }
