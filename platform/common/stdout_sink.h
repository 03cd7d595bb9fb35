// Internal to the OS layer: the one system call the console makes, per operating system.
#pragma once
#include <cstddef>

// Writes all n bytes to standard output as they are (no translation of line ends); gives up
// quietly when standard output is gone.
void StdoutWriteAll(const char* bytes, size_t n);
// The same for standard error.
void StderrWriteAll(const char* bytes, size_t n);
