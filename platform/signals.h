// Stop signals for a server (SIGINT, SIGTERM). A signal only wakes: it sets a flag and ends
// every wait for the operator's characters (StdinReadChar reports kStdinStopped); the
// shutdown itself runs on the main thread, the same path as the operator's characters.
// Threads: StopSignalsInstall on the main thread at the start, before other threads; the others
// from any thread.
#pragma once

// Installs the handlers once; also lets a vanished reader of standard output or a closed
// connection end only the write that met it, never the process. False when the system refuses.
bool StopSignalsInstall();
// True once SIGINT or SIGTERM has arrived.
bool StopSignalReceived();
// Waits until a stop signal arrives (at once when one has); no stop request of the thread ends
// it.
void StopSignalWait();
