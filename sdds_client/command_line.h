// The scriptable form's command line: sdds_client [--coordinator ADDRESS] [--json] COMMAND,
// COMMAND one of put KEY DATA, get KEY, update KEY DATA, delete KEY, load FILE|- and table.
// Options may stand anywhere; a key is a decimal int32 (-1 is refused), a data word 1 to 99
// characters without blanks.
#pragma once
#include <cstdint>

#include "sdds_client/records.h"

enum CommandKind { kPut, kGet, kUpdate, kDelete, kLoad, kTable };

struct CommandLine {
  CommandKind kind = kTable;
  int32_t key = 0;
  char data[kDataWordSize + 1] = "";
  const char* file = nullptr;  // load: a file name, or "-" for standard input
  bool json = false;
  bool help = false;           // --help: the usage is all it shows
  char coordinator[16] = "";   // "" for the host's own address
  char why[160] = "";          // what is wrong with a command line that is refused
};

// False (why said) when the command line is not one the client runs.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out);
// One data word: 1 to 99 bytes, none of them a blank, a control character or a '|'.
bool IsDataWord(const char* s, int n);
extern const char kUsage[];
// What --help adds to kUsage: the options, the commands, the exit status.
extern const char kUsageMore[];
// The name of a command as typed.
const char* CommandName(CommandKind kind);
