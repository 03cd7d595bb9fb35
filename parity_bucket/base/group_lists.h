// The group's members as this parity bucket knows them: its data buckets by position and its
// parity buckets by level. Message 97 fills both; a creation fills MyDBsList. Recovery
// addresses the group through them. Written by the worker of the message that fills them,
// read by later requests (the coordinator orders them one after another), under GroupListsLock.
#pragma once
#include "platform/sync.h"
#include "wire/geometry.h"

struct GroupMember {
  int NumEntity = -1;       // -1: no member there
  char IPaddress[16] = {};  // dotted IPv4 text
};

extern Mutex GroupListsLock;
extern GroupMember MyDBsList[kGroupSize];
extern GroupMember MyPBsList[kParityLevels];

// A copy of entry i of a list taken under the lock (an entry with NumEntity -1 when i is
// outside the list).
GroupMember DataBucketMember(int position);
GroupMember ParityBucketMember(int level);

// Lists on the wire: an entity list and an address list, each one token whose items are each
// followed by '|' ("12|15|" and "10.0.0.1|10.0.0.2|"); item i of both belongs to the same
// member. Reading them is bounded: an item without its '|', an entity that is not a number
// or has no ports, an empty address or one longer than 15 characters makes the lists
// malformed, and *why says which.

// The data buckets of group g in a file of n data buckets: position i takes the next items
// when 4 g + i < n and is absent (NumEntity -1) otherwise. False, out untouched, when the lists
// do not hold an item for every present position.
bool ReadDataBucketLists(int g, int n, const char* entities, const char* addresses, GroupMember out[kGroupSize],
                         const char** why);
// count parity buckets, by level from 0 (count 0 to 4); the levels from count on are absent.
bool ReadParityBucketLists(int count, const char* entities, const char* addresses,
                           GroupMember out[kParityLevels], const char** why);

// Replace a list whole, under the lock.
void SetDataBucketList(const GroupMember members[kGroupSize]);
void SetParityBucketList(const GroupMember members[kParityLevels]);
