/*
 * Turns decimal text into int32 values: ParseInt refuses a token with any stray character, while
 * ReadListSlot3 stops at the first one.
 */
#include "wire/fields.h"

#include <cstring>

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ParseInt(const char* s, int len, int* out) {
  int i = 0;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= len) return false;
  long long v = 0;
  for (; i < len; i++) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    // Checked at each digit, so a long token cannot overflow v; 2147483648 itself passes here
    // because it is valid after a minus.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  *out = (int)v;
  return true;
}

int ReadListSlot3(const char* list, int i) {
  if (i < 0) return -1;
  size_t n = strlen(list);
  size_t at = (size_t)i * 3;
  if (at >= n) return -1;
  const char* p = list + at;
  // The last slot may be short.
  size_t end = at + 3 < n ? 3 : n - at;
  size_t k = 0;
  while (k < end && p[k] == ' ') k++;
  if (k >= end || !IsDigit(p[k])) return -1;
  int v = 0;
  for (; k < end && IsDigit(p[k]); k++) v = v * 10 + (p[k] - '0');
  return v;
}
