/*
 * Holds the state that the data bucket's threads share and the ways to send from it. Peer lookups
 * return copies made under PeersLock, so no caller keeps a reference into a table that another
 * thread is growing or clearing. A plain message is handed to the socket once, while one for the
 * coordinator goes through the delivery layer.
 */
#include "data_bucket/state.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/net.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

std::atomic<int> EntityNumber{0};
std::atomic<int> BucketNumber{kNoBucket};
std::atomic<int> BucketLevel{0};
std::atomic<int> Capacity{1000};
std::atomic<int> OverflowLevel{-1};
// Half of INT64_MIN keeps the subtraction from the current clock within range, and the resulting
// age lies far past kRebuiltGraceMs.
std::atomic<int64_t> AssignedAtMs{kNeverAssigned};
char CoordinatorIp[16] = {};
std::atomic<int> StopFlag{0};
std::atomic<bool> ParityListKnown{false};
std::atomic<int> SocketListen{kNoSocket};
std::atomic<int> SocketEnvoi{kNoSocket};
std::atomic<int> TcpListenSocket{kNoSocket};

Mutex PeersLock;
Peer ParityBuckets[kParityLevels];

namespace {
std::vector<Peer> Buckets;  // grows as entries are learned, under PeersLock
}

// Returns the highest filled level plus one, so gaps count: with levels 0 and 2 filled the result
// is 3 and out[1].entity is -1. Callers must test each entity.
int ParityBucketsSnapshot(Peer out[kParityLevels]) {
  Lock l(PeersLock);
  int n = 0;
  for (int i = 0; i < kParityLevels; i++) {
    out[i] = ParityBuckets[i];
    if (out[i].entity >= 0) n = i + 1;
  }
  return n;
}

// The level is used as an index unchecked; callers pass 0 to kParityLevels - 1.
void SetParityBucket(int level, int entity, const char* ip) {
  Lock l(PeersLock);
  ParityBuckets[level].entity = entity;
  memset(ParityBuckets[level].ip, 0, sizeof ParityBuckets[level].ip);
  strncpy(ParityBuckets[level].ip, ip, kAddressRoom);
}

Peer BucketEntry(int b) {
  Lock l(PeersLock);
  if (b < 0 || b >= (int)Buckets.size()) return Peer();
  return Buckets[(size_t)b];
}

void SetBucketEntry(int b, int entity, const char* ip) {
  Lock l(PeersLock);
  if (b < 0 || b >= kMaxBuckets) return;
  // Setting bucket 9 in a table of 4 grows it to 10; entries 4 to 8 keep entity -1 and read as
  // unknown.
  if ((int)Buckets.size() <= b) Buckets.resize((size_t)b + 1);
  Buckets[(size_t)b].entity = entity;
  memset(Buckets[(size_t)b].ip, 0, sizeof Buckets[(size_t)b].ip);
  strncpy(Buckets[(size_t)b].ip, ip, kAddressRoom);
}

void ResetPeers() {
  Lock l(PeersLock);
  for (Peer& p : ParityBuckets) p = Peer();
  Buckets.clear();
  ParityListKnown.store(false);
}

bool SendMessage(const char* msg, const char* ip, int port) {
  if (SendDatagram(SocketEnvoi.load(), msg, ip, port)) return true;
  ConsolePrintf("\nError in Sending Message %.60s on the socket - %d", msg, OsLastError());
  return false;
}

bool SendToCoordinator(const char* msg) {
  if (DeliverySend(msg, CoordinatorIp, BasePort(kCoordinatorEntity))) return true;
  ConsolePrintf("\nError in Sending Message %.60s on the socket - %d", msg, OsLastError());
  return false;
}
