#include "platform/signals.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/wait.h"

// The console's stop events (Ctrl+C, Ctrl+Break, the console closing, the session ending) stand
// for SIGINT and SIGTERM. The handler runs on a thread of its own that the system starts; it
// only sets the flag and the event, which is never reset, so every later wait on it ends at
// once.
namespace {
HANDLE gEvent = nullptr;
std::atomic<bool> gReceived{false};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  gReceived.store(true);
  SetEvent(gEvent);
  // For these the system ends the process as soon as the handler returns: holding on gives
  // the main thread's shutdown the few seconds the system grants.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(5000);
  return TRUE;
}
}  // namespace

HANDLE StopSignalEvent() { return gEvent; }

bool StopSignalsInstall() {
  if (gEvent) return true;
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (e == nullptr) return false;
  gEvent = e;
  // A broken pipe or a reset connection fails only the write that met it here already: there
  // is no signal to ignore.
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

bool StopSignalReceived() { return gReceived.load(); }

void StopSignalWait() {
  if (gEvent == nullptr) {
    Sleep(INFINITE);  // no handler: only the system's default action ends this wait
    return;
  }
  WaitForSingleObject(gEvent, INFINITE);
}
