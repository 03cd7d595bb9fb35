#include "sdds_client/input.h"

#include <cstring>

#include "platform/console.h"
#include "platform/stdin.h"
#include "wire/fields.h"

namespace {
bool gEnded = false;
constexpr int kLineRoom = 400;  // what a refusal line shows of a long line

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One line without its end; keeps at most cap - 1 bytes in out and tells the full length.
// False when input ends before a byte of the line was read.
bool ReadLine(char* out, int cap, int* full) {
  int kept = 0, n = 0;
  for (;;) {
    int c = StdinReadChar();
    if (c < 0) {
      gEnded = true;
      if (n == 0) return false;
      break;  // a last line without its end
    }
    if (c == '\n') break;
    if (kept < cap - 1) out[kept++] = (char)c;
    n++;
  }
  // A line typed on a terminal that ends lines with "\r\n".
  if (kept > 0 && kept == n && out[kept - 1] == '\r') kept = --n;
  out[kept] = '\0';
  *full = n;
  return true;
}

// The line without the blanks around it: its start in line and its length.
int Trim(const char* line, int* start) {
  int b = 0, e = (int)strlen(line);
  while (b < e && IsBlank(line[b])) b++;
  while (e > b && IsBlank(line[e - 1])) e--;
  *start = b;
  return e - b;
}

bool LooksNumeric(const char* s, int n) {
  int i = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == n) return false;
  for (; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}
}  // namespace

bool AskInt(const char* prompt, int* value) {
  for (;;) {
    ConsolePrintf("%s", prompt);
    char line[kLineRoom + 1];
    int full = 0;
    if (!ReadLine(line, sizeof line, &full)) return false;
    int start = 0;
    int n = Trim(line, &start);
    int v;
    if (full <= kLineRoom && ParseInt(line + start, n, &v)) {
      *value = v;
      return true;
    }
    if (full <= kLineRoom && LooksNumeric(line + start, n)) {
      ConsolePrintf("\n Out of range: %s (an integer from -2147483648 to 2147483647, please)", line + start);
    } else {
      ConsolePrintf("\n Not a number: %s (type it again)", line + start);
    }
    if (gEnded) return false;
  }
}

bool AskWord(const char* prompt, const char* what, char* out, int room) {
  for (;;) {
    ConsolePrintf("%s", prompt);
    char line[kLineRoom + 1];
    int full = 0;
    if (!ReadLine(line, sizeof line, &full)) return false;
    int start = 0;
    int n = Trim(line, &start);
    const char* word = line + start;
    bool blank = false;
    for (int i = 0; i < n; i++) blank = blank || IsBlank(word[i]);
    int length = n + (full - (int)strlen(line));  // what was beyond the kept part counts too
    if (n == 0) {
      ConsolePrintf("\n %s is empty (type it again)", what);
    } else if (blank) {
      ConsolePrintf("\n %s must be one word, without blanks: %.*s (type it again)", what, n, word);
    } else if (length > room) {
      ConsolePrintf("\n %s is longer than %d characters (type it again)", what, room);
    } else {
      memcpy(out, word, (size_t)n);
      out[n] = '\0';
      return true;
    }
    if (gEnded) return false;
  }
}

bool InputEnded() { return gEnded; }
