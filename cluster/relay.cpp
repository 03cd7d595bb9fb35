#include "cluster/relay.h"

#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {
struct Log {
  const char* path;
  int fd = -1;
  long long size = 0;
};

bool Open(Log* l) {
  l->fd = LogFileOpen(l->path);
  if (l->fd < 0) {
    int e = OsLastError();
    fprintf(stderr, "sdds_cluster relay: %s could not be opened: %s\n", l->path, OsErrorText(e));
    return false;
  }
  l->size = FileSize(l->fd);
  return true;
}

// The current log becomes LOG.1 (replacing the older one) and a new one is begun.
bool Rotate(Log* l) {
  FdClose(l->fd);
  std::string older = std::string(l->path) + ".1";
  if (!FileRenameOver(l->path, older.c_str())) {
    int e = OsLastError();
    fprintf(stderr, "sdds_cluster relay: %s could not be renamed: %s\n", l->path, OsErrorText(e));
  }
  return Open(l);
}

bool IsStamp(const char* p) {
  static const char kForm[] = "dddd-dd-dd dd:dd:dd.ddd ";
  for (int i = 0; i < kStampBytes; i++) {
    bool digit = p[i] >= '0' && p[i] <= '9';
    if (kForm[i] == 'd' ? !digit : p[i] != kForm[i]) return false;
  }
  return true;
}
}  // namespace

int RunRelay(const char* path, long long boundBytes) {
  Log l{path};
  if (!Open(&l)) return 1;
  // A log that a member's earlier run left without its last line end still begins a new line.
  bool lineStart = true;
  static char in[1 << 16];
  std::string out;
  for (;;) {
    long long n = FdRead(0, in, sizeof in);
    if (n <= 0) break;
    char stamp[24];
    WallClockStamp(stamp);
    out.clear();
    for (long long i = 0; i < n; i++) {
      char c = in[i];
      // An empty line takes no stamp: the consoles begin their lines with their line end.
      if (lineStart && c != '\n') {
        if (l.size + (long long)out.size() >= boundBytes) {
          if (!FdWriteAll(l.fd, out.data(), out.size())) return 1;
          out.clear();
          if (!Rotate(&l)) return 1;
        }
        out.append(stamp, 23);
        out += ' ';
        lineStart = false;
      }
      out += c;
      if (c == '\n') lineStart = true;
    }
    if (!FdWriteAll(l.fd, out.data(), out.size())) return 1;
    l.size += (long long)out.size();
  }
  FdClose(l.fd);
  return 0;
}

std::string StripStamps(const std::string& log) {
  std::string out;
  out.reserve(log.size());
  size_t at = 0;
  while (at < log.size()) {
    if (log.size() - at >= (size_t)kStampBytes && IsStamp(log.data() + at)) at += kStampBytes;
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    out.append(log, at, end - at);
    at = end;
  }
  return out;
}
