#include "platform/signals.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/wait.h"

// Ctrl+C and Ctrl+Break stand for SIGINT and SIGTERM: the console's control handler, which the
// system runs on a thread of its own, only sets the flag and the stop event; the main thread
// then runs the shutdown.
namespace {
HANDLE gStop = nullptr;  // manual-reset: once set, every later wait on it ends at once
std::atomic<bool> gReceived{false};

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  gReceived.store(true);
  SetEvent(gStop);
  return TRUE;
}
}  // namespace

HANDLE StopSignalEvent() { return gStop; }

bool StopSignalsInstall() {
  if (gStop != nullptr) return true;
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return gStop != nullptr && SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopSignalReceived() { return gReceived.load(); }

void StopSignalWait() {
  if (gStop == nullptr) {
    Sleep(INFINITE);  // no handler: only the system's default action ends this wait
    return;
  }
  WaitForSingleObject(gStop, INFINITE);
}
