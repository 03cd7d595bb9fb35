/*
 * Defines the process-wide state with its values before any message or start-up step sets it: zero
 * numbers, empty addresses, no sockets.
 */
#include "parity_bucket/base/server_state.h"

#include "platform/net.h"

std::atomic<int> EntityNumber{0};
std::atomic<int> ConfirmedEntityNumber{0};
std::atomic<int> GroupNumber{0};
ServerAddress MyAddress = {};
std::atomic<int> CoordinatorEntity{0};
char CoordinatorIpAddress[16] = {};
std::atomic<int> StopFlag{0};

std::atomic<int> SocketListen{kNoSocket};
std::atomic<int> SocketEnvoi{kNoSocket};
std::atomic<int> TCPlistenSocket{kNoSocket};
