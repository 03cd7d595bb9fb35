#include "wire/address.h"

bool IsDottedAddress(const char* ip) {
  int parts = 0, value = -1;
  for (const char* p = ip;; p++) {
    if (*p >= '0' && *p <= '9') {
      value = (value < 0 ? 0 : value * 10) + (*p - '0');
      if (value > 255) return false;
    } else if (*p == '.' || *p == '\0') {
      if (value < 0) return false;
      parts++;
      value = -1;
      if (*p == '\0') break;
    } else {
      return false;
    }
  }
  return parts == 4;
}
