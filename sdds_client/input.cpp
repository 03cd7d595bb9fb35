#include "sdds_client/input.h"

#include <cstring>

#include "platform/console.h"
#include "platform/stdin.h"
#include "wire/fields.h"

namespace {
bool gEnded = false;

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips blanks and reads one token; keeps at most cap - 1 bytes in out and tells the full
// length. The blank that ends the token is consumed, the rest of the line is left. False when
// input ends before a token starts.
bool ReadToken(char* out, int cap, int* full) {
  int c;
  do {
    c = StdinReadChar();
  } while (c >= 0 && IsBlank(c));
  if (c < 0) {
    gEnded = true;
    return false;
  }
  int kept = 0, n = 0;
  while (c >= 0 && !IsBlank(c)) {
    if (kept < cap - 1) out[kept++] = (char)c;
    n++;
    c = StdinReadChar();
  }
  out[kept] = '\0';
  *full = n;
  return true;
}
}  // namespace

bool ReadInt(int* value) {
  char token[32];
  int full = 0;
  if (!ReadToken(token, sizeof token, &full)) return false;
  int v;
  if (full >= (int)sizeof token || !ParseInt(token, full, &v)) {
    ConsolePrintf("\n Not a number: %s (value left as it was)", token);
    return false;
  }
  *value = v;
  return true;
}

bool ReadWord(char* out, int room) {
  char token[400];
  if (room > (int)sizeof token - 1) room = (int)sizeof token - 1;
  int full = 0;
  if (!ReadToken(token, room + 1, &full)) return false;
  memcpy(out, token, strlen(token) + 1);
  return true;
}

bool InputEnded() { return gEnded; }
