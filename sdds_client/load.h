// The load command: records "KEY DATA", one a line, from a file or standard input, inserted
// under the sending credit like a bulk insert, with one progress line and the final counts.
#pragma once
#include <cstdint>

#include "sdds_client/command_line.h"

enum LoadLine { kLoadRecord, kLoadBlank, kLoadBad };
// One line without its end: blanks around and between the two fields; a line of blanks only is
// skipped. why: what is wrong with a bad line.
LoadLine ParseLoadLine(const char* line, int n, int32_t* key, char data[kDataWordSize + 1], const char** why);

// Runs the load; its exit status (0 all acknowledged, 2 some line refused, 3 some record without
// an acknowledgement).
int RunLoad(const CommandLine& cl);
