/*
 * Answers the presence probe and takes in the group lists; refused lists return true just as
 * accepted ones do.
 */
#include "parity_bucket/creation/requests.h"

#include <cstring>

#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/creation/senders.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"

bool HandlePresenceQuery(const char*, const MsgPresenceQuery&) {
  PresenceReply();
  return true;
}

bool HandleGroupLists(const char* msg, const MsgGroupLists& m) {
  int n = m.buckets, parityCount = m.parityCount;
  GroupMember dbs[kGroupSize], pbs[kParityLevels];
  const char* why = nullptr;
  // Both lists are read into locals before either is set, so a bad parity list changes neither; a
  // failed first read skips the second and keeps its why.
  if (!ReadDataBucketLists(GroupNumber.load(), n, m.dbEntities, m.dbAddresses, dbs, &why) ||
      !ReadParityBucketLists(parityCount, m.pbEntities, m.pbAddresses, pbs, &why)) {
    RefuseRequest(msg, why);
    return true;
  }
  SetDataBucketList(dbs);
  SetParityBucketList(pbs);
  return true;
}
