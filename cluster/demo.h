// sdds_cluster demo: a file of two groups at level 1 started, used through the real client,
// broken and healed, each step printed with its time; ends with one verdict line.
#pragma once
#include <string>

// The exit code: 0 only when every check passed.
int RunDemo(const std::string& dir);
