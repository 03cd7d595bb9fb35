/*
 * Checks dotted IPv4 text by hand and settles the address a peer is reached at, writing it out
 * only once it has passed.
 */
#include "wire/address.h"

#include <cstring>

bool IsDottedAddress(const char* ip) {
  int parts = 0, value = -1;
  for (const char* p = ip;; p++) {
    if (*p >= '0' && *p <= '9') {
      value = (value < 0 ? 0 : value * 10) + (*p - '0');
      if (value > 255) return false;
    } else if (*p == '.' || *p == '\0') {
      // No digit since the last dot: refuses "1..2.3" and a trailing dot.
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

bool PeerAddressUsable(const char* given, const char* local, char out[16], const char** why) {
  if (given[0] == '\0' || strcmp(given, "localhost") == 0) given = local;
  // The length needs its own check, as leading zeros can make a valid address longer than out.
  if (strlen(given) > (size_t)kAddressRoom || !IsDottedAddress(given)) {
    *why = "not a dotted IPv4 address (nor localhost)";
    return false;
  }
  if (strncmp(given, "127.", 4) == 0 && strcmp(given, local) != 0) {
    *why = "a loopback address: the servers listen on this host's address (give localhost)";
    return false;
  }
  strcpy(out, given);
  return true;
}
