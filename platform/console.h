// Console: the program's only trace. Each print is appended whole under one lock, so prints
// of different threads never interleave; a background flusher writes the buffer to stdout
// promptly (within a few milliseconds), so the request path never pays a system call per line.
// Bytes are written exactly as given (texts are Latin-1). When standard output is not read,
// at most 4 MB wait for it: later prints are dropped, and once output flows again one line
// says how many (" Console: N lines (B bytes) dropped while standard output was not read").
// Threads: every function may be called from any thread, at once with the others, except
// ConsoleRequestTraceOff and ConsoleTraceOff, which a program calls at its start.
#pragma once
#include <cstddef>
#include <string>

// Appends the n bytes whole, as one print; returns without waiting for stdout.
void ConsoleWrite(const char* bytes, size_t n);
// ConsoleWrite of the formatted text (one print, whatever its length).
// mingw's g++ checks a printf attribute against msvcrt's formats (no %zu); the Windows build
// uses the C library's own printf family (__USE_MINGW_ANSI_STDIO), which gnu_printf describes.
#ifdef __MINGW32__
void ConsolePrintf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
// Writes out everything printed so far; returns when it is on stdout.
void ConsoleFlush();
// A refused command line: what was printed so far goes out first, then text on standard error.
void ConsoleError(const char* text);
// The lines a server prints for each request it serves (what came in, what went out). They go
// like any print unless the operator asked for a console without them (a server run by the
// launcher under load would fill its log with them): ConsoleRequestTraceOff, at start.
#ifdef __MINGW32__
void ConsoleRequestTrace(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void ConsoleRequestTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
void ConsoleRequestTraceOff();
// True unless ConsoleRequestTraceOff ran.
bool ConsoleRequestTraceOn();
// A program whose standard output carries answers (a command run from a script): from then on
// every print of the trace is dropped, and only ConsoleAnswer reaches standard output.
void ConsoleTraceOff();
// Writes the n bytes to standard output before it returns, trace or no trace.
void ConsoleAnswer(const char* bytes, size_t n);
// True when standard output is a terminal (a progress line can then be rewritten in place).
bool StdoutIsTerminal();
// Tests only: while sink is set, every print is appended to it as well (null ends it).
void ConsoleCaptureForTests(std::string* sink);
