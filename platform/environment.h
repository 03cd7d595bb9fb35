// The program's environment settings. Threads: EnvironmentSet only while the program runs one
// thread (at its start, or in a launcher before it starts threads); EnvironmentValue from any
// thread while nothing sets.
#pragma once
#include <cstddef>

// Copies the value of the setting name into out; false when it is unset, empty or longer
// than cap - 1.
bool EnvironmentValue(const char* name, char* out, size_t cap);
// Sets name to value for this process and the programs it starts afterwards.
bool EnvironmentSet(const char* name, const char* value);
