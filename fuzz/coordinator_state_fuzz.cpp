// The coordinator's state file as it reads it at start: any bytes. A text that reads must come
// out of its own writing the same, and read again into the same text.
#include <cstdlib>
#include <cstring>

#include "coordinator/file_state.h"
#include "coordinator/saved_state.h"
#include "coordinator/settings.h"

namespace {
FileState First, Second;
char Text[256 * 1024], Again[256 * 1024];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config = Settings();
  char why[120];
  if (!ParseState(reinterpret_cast<const char*>(data), size, &First, why, sizeof why)) return 0;
  size_t n = 0, m = 0;
  FormatState(First, Text, sizeof Text, &n);
  if (n == 0) abort();  // a state that reads is one that can be written
  if (!ParseState(Text, n, &Second, why, sizeof why)) abort();
  FormatState(Second, Again, sizeof Again, &m);
  if (m != n || memcmp(Text, Again, n) != 0) abort();
  return 0;
}
