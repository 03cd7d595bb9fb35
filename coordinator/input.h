// What the coordinator accepts in the fields of a message: every number is checked against its
// range before any arithmetic, every address before it is kept or sent to. A message that fails
// gets one console line from its handler and changes nothing.
#pragma once
#include <cstdint>

#include "wire/address.h"

constexpr int kMaxSliceRanks = 1000000;  // ranks per rebuild slice, as --recovery-slice allows

inline bool IsUdpPort(int port) { return port >= 1 && port <= 65535; }

// Why a client's reply place (port and dotted address) cannot be answered; null when it can.
inline const char* ReplyFault(int port, const char* ip) {
  if (!IsUdpPort(port)) return "the reply port is not 1 to 65535";
  if (!IsDottedAddress(ip)) return "the reply address is not a dotted IPv4 address";
  return nullptr;
}
