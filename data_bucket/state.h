// Process-wide state of the data bucket: who it is, the bucket it serves, its sockets and the
// peers it knows. Written by the worker that handles the message that sets it (or by start-up),
// read by every thread; word-sized values are atomics, texts and tables sit behind PeersLock.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "wire/address.h"
#include "wire/geometry.h"

constexpr int kMaxBuckets = 1 << 16;  // logical bucket numbers the forwarding table can name
constexpr int kNoBucket = -1;         // a spare serves no bucket yet

extern std::atomic<int> EntityNumber;
extern std::atomic<int> BucketNumber;  // logical bucket served, kNoBucket for a spare
extern std::atomic<int> BucketLevel;   // j: the bucket holds the keys c with c mod 2^j = its number
extern std::atomic<int> Capacity;      // records past which the coordinator is told (once per level)
extern std::atomic<int> OverflowLevel; // the level at which 116 was last sent, -1 none
extern std::atomic<int64_t> AssignedAtMs;  // when a spare was assigned its bucket (111)
constexpr int64_t kNeverAssigned = INT64_MIN / 2;  // AssignedAtMs of a bucket that was no spare
constexpr int kRebuiltGraceMs = 10000;      // rebuilt records still taken after the assignment
extern char CoordinatorIp[16];
extern std::atomic<int> StopFlag;
// A parity list (112) was taken since the start: the bucket knows where its changes are reported
// (a group without parity buckets lists none).
extern std::atomic<bool> ParityListKnown;

extern std::atomic<int> SocketListen;  // UDP base port: every datagram arrives here
extern std::atomic<int> SocketEnvoi;   // UDP base port + 1: every datagram leaves from here
extern std::atomic<int> TcpListenSocket;

struct Peer {
  int entity = -1;  // -1: nobody
  char ip[16] = {};
};

// The group's parity buckets by level, and where other logical buckets are served.
extern Mutex PeersLock;
extern Peer ParityBuckets[kParityLevels];
// Copies of the parity list under the lock; the count of levels filled is returned.
int ParityBucketsSnapshot(Peer out[kParityLevels]);
void SetParityBucket(int level, int entity, const char* ip);
// The bucket entry of logical bucket b (entity -1 when unknown).
Peer BucketEntry(int b);
void SetBucketEntry(int b, int entity, const char* ip);

// Forgets every parity bucket and bucket entry (fuzzing starts each input so).
void ResetPeers();

// Sends a whole 400-byte message from SocketEnvoi; prints "\nError in Sending Message %s on
// the socket - %d" and returns false when the send fails.
bool SendMessage(const char* msg, const char* ip, int port);
inline bool SendToEntity(const char* msg, int entity, const char* ip) { return SendMessage(msg, ip, BasePort(entity)); }
// What the coordinator must hear (hello, split done, overflow): numbered, sent again until it
// confirms (wire/delivery.h).
bool SendToCoordinator(const char* msg);

// Entity numbers whose three ports exist.
constexpr int kMaxPortedEntity = (65535 - 6002) / 3;
inline bool EntityHasPorts(int entity) { return entity >= 0 && entity <= kMaxPortedEntity; }
