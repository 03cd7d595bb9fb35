// The end of a server or client process, from main once everything it owns is closed.
// Threads: the main thread, last.
#pragma once

// Returns the status for main to return. On Windows the process ends here instead, once the
// console is flushed: the C runtime's exit deletes its thread-local keys while threads this
// process never joins (the console's writer, the standard input reader) still wait, and that
// deletion can block for good (seen under load). Elsewhere the normal exit runs, with its exit
// handlers (a sanitizer's report among them).
int ProcessEnd(int status);
