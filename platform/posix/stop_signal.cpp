/*
 * Turns SIGINT and SIGTERM into a flag to be polled; the handler does nothing else, and the flag
 * is never cleared.
 */
#include "platform/stop_signal.h"

#include <signal.h>

#include <cstring>

static volatile sig_atomic_t gStopSignal = 0;

static void OnStopSignal(int) { gStopSignal = 1; }

bool StopSignalsInstall() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool StopSignalReceived() { return gStopSignal != 0; }
