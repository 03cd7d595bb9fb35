/*
 * Ends the process at once, flushing first because TerminateProcess runs no exit handlers.
 */
#include "platform/process_end.h"

#include <windows.h>

#include "platform/console.h"

int ProcessEnd(int status) {
  ConsoleFlush();
  TerminateProcess(GetCurrentProcess(), (UINT)status);
  return status;  // not reached
}
