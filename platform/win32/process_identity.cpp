/*
 * Looks up a process by pid through a query-only handle, for its creation time or its executable's
 * path.
 */
#include "platform/process_identity.h"

#include <windows.h>

#include "platform/win32/os_error.h"

bool ProcessStartTime(int pid, long long* out) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
  if (!h) return OsFailWin(), false;
  FILETIME created, exited, kernel, user;
  DWORD code = 0;
  // An ended process can still be opened while another handle to it exists, so its exit code is
  // checked too.
  bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) &&
            code == STILL_ACTIVE;
  CloseHandle(h);
  if (!ok) return false;
  *out = (long long)(((unsigned long long)created.dwHighDateTime << 32) | created.dwLowDateTime);
  return true;
}

bool ProcessProgramPath(int pid, char* out, size_t cap) {
  if (pid <= 0 || cap == 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
  if (!h) return OsFailWin(), false;
  DWORD n = (DWORD)cap;
  // n goes in as the buffer's capacity; a path that does not fit gives false.
  bool ok = QueryFullProcessImageNameA(h, 0, out, &n) != 0;
  CloseHandle(h);
  return ok;
}
