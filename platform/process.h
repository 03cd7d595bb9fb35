// Processes for a launcher: start a program in a directory with its console in a log file,
// signal it, see whether it runs, wait for it; plus the few file-system steps a launcher needs.
//
// Threads: any thread; no call keeps state between calls. The launcher and the tests call them
// from one thread; ProcessAlive reaps the children it finds ended, so one thread alone should ask
// about its children.
#pragma once
#include <cstddef>

// Starts path with args (null-terminated, args[0] the program's name) in dir, in a session of
// its own, stdout and stderr appended to logPath. Its standard input is /dev/null, or, when
// stdinFd is not null, a pipe whose write end is returned there. The pid, or -1.
int ProcessSpawn(const char* path, const char* const* args, const char* dir, const char* logPath, int* stdinFd);
// The same, but its stdout and stderr go into a pipe read by a second program started beside
// it (relayPath with relayArgs, in dir, in a session of its own, its stdout and stderr
// /dev/null): the relay ends when the program and everything it started have closed the pipe.
// The program's pid, or -1; *relayPid the relay's.
int ProcessSpawnRelayed(const char* path, const char* const* args, const char* dir, const char* relayPath,
                        const char* const* relayArgs, int* stdinFd, int* relayPid);
// Reads at most n bytes; 0 at the end, -1 on failure.
long long FdRead(int fd, char* bytes, size_t n);
// Opens a log file for appending, made when missing; the descriptor or -1 (OsLastError() why).
int LogFileOpen(const char* path);
// Renames from over to; false when it cannot.
bool FileRenameOver(const char* from, const char* to);
// The local wall-clock time as "YYYY-MM-DD HH:MM:SS.mmm" (23 characters and the terminator).
void WallClockStamp(char out[24]);
// The system's words for an error code of OsLastError().
const char* OsErrorText(int error);
// SIGTERM (hard false) or SIGKILL (hard true); false when there is no such process.
bool ProcessSignal(int pid, bool hard);
// Stops the process where it is (pause true) or lets it go on; false when there is no such
// process. A test's way to hold a member in the middle of a step.
bool ProcessPause(int pid, bool pause);
// True while the process exists (a child that has ended is reaped here).
bool ProcessAlive(int pid);
// Writes all n bytes to a descriptor; false on failure.
bool FdWriteAll(int fd, const char* bytes, size_t n);
// Closes the descriptor (-1 is fine).
void FdClose(int fd);
// Writes the file anew with n bytes, readable and writable by its owner only (mode 0600, also
// when it existed with another mode); false on failure.
bool WritePrivateFile(const char* path, const void* bytes, size_t n);
// The absolute form of an existing path; false when it cannot be resolved.
bool AbsolutePath(const char* path, char* out, size_t cap);
// Creates a directory and its parents (an existing one is fine).
bool MakeDirectories(const char* path);
// True when nothing is at path, or an empty directory.
bool PathHoldsNothing(const char* path);
// Removes a directory tree (a missing one is fine).
bool RemoveTree(const char* path);
// The directory of the running program, without its trailing slash.
bool ProgramDirectory(char* out, size_t cap);
// True when path names an executable file.
bool IsExecutable(const char* path);
