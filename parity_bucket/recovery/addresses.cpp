/*
 * Checks an address in one pass, without changing it, before recovery uses it.
 */
#include "parity_bucket/recovery/addresses.h"

bool IsDottedIPv4(const char* text) {
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    int digits = 0, value = 0;
    // A fourth digit is read only to refuse it: 0001 fails.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
  }
  return *p == '\0';
}
