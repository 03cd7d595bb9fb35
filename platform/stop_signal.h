// SIGINT and SIGTERM as a stop request: the signal only sets a flag that the program's main
// wait polls; the shutdown itself runs on the main thread.
#pragma once

// Installs the handlers; false when the system refuses.
bool StopSignalsInstall();
// True once SIGINT or SIGTERM has been received.
bool StopSignalReceived();
