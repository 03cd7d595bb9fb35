// The client as a process: banner, initialization in its fixed order, the run (files and
// menu), the release of everything, and the closing lines; with a command on its command line,
// the scriptable form instead (command.h), which shares the steps below.
#pragma once

// The program; its exit status.
int ClientMain(int argc, const char* const* argv);

// Steps 1 and 2: the two sockets at ListenPort and the next port. CloseSockets undoes them.
bool StartSockets();
void CloseSockets();
// Steps 3 to 8: the receive queue and the events, the listener, the workers, the credit line,
// the Scan Messages Thread and the zones.
bool StartThreads();
// Serveurs.txt (param.txt is MapImageFile's).
bool MapServerTable();
// The end of a run: the threads, then both files, then the sockets.
void ReleaseClient();
