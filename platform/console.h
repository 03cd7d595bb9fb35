// Console: the program's only trace. Each print is appended whole under one lock, so prints
// of different threads never interleave; a background flusher writes the buffer to stdout
// promptly (within a few milliseconds), so the request path never pays a system call per line.
// Bytes are written exactly as given (texts are Latin-1). When standard output is not read,
// at most 4 MB wait for it: later prints are dropped, and once output flows again one line
// says how many (" Console: N lines (B bytes) dropped while standard output was not read").
#pragma once
#include <cstddef>
#include <string>

void ConsoleWrite(const char* bytes, size_t n);
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes out everything printed so far; returns when it is on stdout.
void ConsoleFlush();
// Tests only: while sink is set, every print is appended to it as well (null ends it).
void ConsoleCaptureForTests(std::string* sink);
