/*
 * Writes whole buffers straight to descriptors 1 and 2, and tells whether standard output is a
 * terminal.
 */
#include "platform/common/stdout_sink.h"

#include <unistd.h>

#include <cerrno>

namespace {
void WriteAll(int fd, const char* bytes, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t w = write(fd, bytes + off, n - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // stdout gone: nothing more can be shown
    }
    // write may take only part of the bytes; the rest follows.
    off += (size_t)w;
  }
}
}  // namespace

void StdoutWriteAll(const char* bytes, size_t n) { WriteAll(1, bytes, n); }
void StderrWriteAll(const char* bytes, size_t n) { WriteAll(2, bytes, n); }

bool StdoutIsTerminal() { return isatty(1) == 1; }
