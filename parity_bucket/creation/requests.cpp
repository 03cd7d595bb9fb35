/*
 * Answers the presence probe and installs the group's bucket lists, refusing a request whose lists
 * cannot be read.
 */
#include "parity_bucket/creation/requests.h"

#include <cstring>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/creation/group_lists.h"
#include "parity_bucket/creation/senders.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/server_state.h"
#include "wire/catalogue.h"
#include "wire/message.h"

bool HandlePresenceQuery(const char*, const MessageFields&) {
  PresenceReply();
  return true;
}

bool HandleGroupLists(const char* msg, const MessageFields& f) {
  int n = f.num[1], parityCount = f.num[2];
  GroupMember dbs[kGroupSize], pbs[kMaxParityLevels];
  const char* why = nullptr;
  // Both lists are read into locals before either is installed, so a bad parity list leaves the
  // data bucket list unchanged too.
  if (!ReadDataBucketLists(GroupNumber.load(), n, f.word[3], f.word[4], dbs, &why) ||
      !ReadParityBucketLists(parityCount, f.word[5], f.word[6], pbs, &why)) {
    RefuseRequest(msg, why);
    return true;
  }
  SetDataBucketList(dbs);
  SetParityBucketList(pbs);
  return true;
}
