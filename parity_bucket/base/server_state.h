// Process-wide state of the parity bucket: written by the thread that handles the message
// that sets it, read by every thread without a lock (hence atomics, each read the latest).
#pragma once
#include <atomic>

#include "wire/address.h"

extern std::atomic<int> EntityNumber;           // this server's entity: its ports
extern std::atomic<int> ConfirmedEntityNumber;  // written into creation and recovery messages
extern std::atomic<int> GroupNumber;            // data buckets 4 g .. 4 g + 3
extern ServerAddress MyAddress;                 // LocalIpAddress and the base port of EntityNumber
extern std::atomic<int> CoordinatorEntity;
extern char CoordinatorIpAddress[16];
extern std::atomic<int> StopFlag;               // 1 ends the listener and worker loops

// The server's sockets (kNoSocket until opened). Each is replaced only while the thread that
// reads it is stopped; senders read SocketEnvoi at the moment they send.
extern std::atomic<int> SocketListen;
extern std::atomic<int> SocketEnvoi;
extern std::atomic<int> TCPlistenSocket;

// Entity numbers whose three ports (6000 + 3 e to 6000 + 3 e + 2) are ports at all.
constexpr int kMaxPortedEntity = (65535 - 6002) / 3;
inline bool EntityHasPorts(int entity) { return entity >= 0 && entity <= kMaxPortedEntity; }
