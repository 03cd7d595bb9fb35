/*
 * Holds the group's two member lists under one lock and returns entries as copies, which stay
 * usable after the lock is released.
 */
#include "parity_bucket/creation/group_lists.h"

Mutex GroupListsLock;
GroupMember MyDBsList[kGroupSize];
GroupMember MyPBsList[kMaxParityLevels];

GroupMember DataBucketMember(int position) {
  Lock lock(GroupListsLock);
  if (position < 0 || position >= kGroupSize) return GroupMember();
  return MyDBsList[position];
}

GroupMember ParityBucketMember(int level) {
  Lock lock(GroupListsLock);
  if (level < 0 || level >= kMaxParityLevels) return GroupMember();
  return MyPBsList[level];
}
