// Entities, their ports, and ServerAddress: the 20-byte entry of the server address table.
#pragma once
#include <cstdint>

constexpr int kCoordinatorEntity = 0;
constexpr int kAddressRoom = 15;  // dotted IPv4 text, without its terminator

inline int BasePort(int entity) { return 6000 + 3 * entity; }    // UDP, receives
inline int SendPort(int entity) { return BasePort(entity) + 1; } // UDP, sends
inline int BulkPort(int entity) { return BasePort(entity) + 2; } // TCP, bulk transfers

struct ServerAddress {
  char IPaddress[16];  // NUL-terminated dotted text
  int32_t Port;        // little-endian on the platforms we build for
};
static_assert(sizeof(ServerAddress) == 20, "ServerAddress is the 20-byte table entry");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the file formats are little-endian");

// True for dotted IPv4 text: four decimal numbers 0 to 255 separated by dots, nothing else.
bool IsDottedAddress(const char* ip);
// The address a program is told to reach a peer at, as it will use it: "localhost" (or nothing)
// is the host's own address here, since every server listens there and never on the loopback
// address; a loopback address that is not the host's own cannot be reached from the sockets
// bound to it. False, with why said, for what cannot be used.
bool PeerAddressUsable(const char* given, const char* local, char out[16], const char** why);
