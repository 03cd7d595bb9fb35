// The group's members as this parity bucket knows them: its data buckets by position and its
// parity buckets by level. Message 97 fills both; a creation fills MyDBsList. Recovery
// addresses the group through them. Written by the worker of the message that fills them,
// read by later requests (the coordinator orders them one after another), under GroupListsLock.
#pragma once
#include "platform/sync.h"

constexpr int kGroupSize = 4;
constexpr int kMaxParityLevels = 4;

struct GroupMember {
  int NumEntity = -1;       // -1: no member there
  char IPaddress[16] = {};  // dotted IPv4 text
};

extern Mutex GroupListsLock;
extern GroupMember MyDBsList[kGroupSize];
extern GroupMember MyPBsList[kMaxParityLevels];

// A copy of entry i of a list taken under the lock (an entry with NumEntity -1 when i is
// outside the list).
GroupMember DataBucketMember(int position);
GroupMember ParityBucketMember(int level);
