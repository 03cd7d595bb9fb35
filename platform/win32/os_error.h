// Internal to the Win32 layer: the thread's last error code and the Winsock start.
#pragma once

// Records code as the thread's last error and returns -1.
int OsFail(int code);
int OsFailWsa();  // WSAGetLastError()
int OsFailWin();  // GetLastError()
// Winsock started once for the layer itself (its wake-up sockets), whatever the program does.
bool WinsockReady();
