// Internal to the POSIX layer: records errno as the thread's last error and returns -1.
#pragma once
int OsFail();
void OsSetLastError(int code);
