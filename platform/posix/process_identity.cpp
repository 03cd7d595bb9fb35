#include "platform/process_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/os_error.h"

bool ProcessStartTime(int pid, long long* out) {
  if (pid <= 0) return false;
  char path[64], line[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return OsFail(), false;
  size_t n = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[n] = '\0';
  // "pid (name) state ...": the name may hold blanks and parentheses, so fields are counted
  // from the last ')'. The state is field 3, the start time field 22.
  char* p = strrchr(line, ')');
  if (!p || p[1] != ' ') return false;
  p += 2;
  if (*p == 'Z' || *p == 'X') return false;
  for (int field = 3; field < 22; field++) {
    p = strchr(p, ' ');
    if (!p) return false;
    p++;
  }
  char* end = nullptr;
  long long started = strtoll(p, &end, 10);
  if (end == p) return false;
  *out = started;
  return true;
}

bool ProcessProgramPath(int pid, char* out, size_t cap) {
  if (pid <= 0 || cap == 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  ssize_t n = readlink(path, out, cap - 1);
  if (n < 0) return OsFail(), false;
  out[n] = '\0';
  return true;
}
