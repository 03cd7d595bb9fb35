/*
 * Parses the entity and address lists of a group, whose items each end with '|', and keeps the
 * current data and parity bucket members behind GroupListsLock. The Read functions touch no shared
 * state and write the caller's array only once every item has been accepted; the Set functions
 * then publish such an array. Lookups return a copy, so callers hold no lock while using it.
 */
#include "parity_bucket/base/group_lists.h"

#include <cstdint>
#include <cstring>

#include "parity_bucket/base/server_state.h"
#include "wire/fields.h"

Mutex GroupListsLock;
GroupMember MyDBsList[kGroupSize];
GroupMember MyPBsList[kParityLevels];

GroupMember DataBucketMember(int position) {
  Lock lock(GroupListsLock);
  // An index out of range gives the same default member as an absent bucket.
  if (position < 0 || position >= kGroupSize) return GroupMember();
  return MyDBsList[position];
}

GroupMember ParityBucketMember(int level) {
  Lock lock(GroupListsLock);
  if (level < 0 || level >= kParityLevels) return GroupMember();
  return MyPBsList[level];
}

namespace {
// A cursor over one list token: each call takes the item up to the next '|'.
struct ListCursor {
  const char* at;
};

bool NextItem(ListCursor* c, const char** item, int* len) {
  // An item counts only with its closing bar: "5|7|" holds two items, "5|7" only one.
  const char* bar = strchr(c->at, '|');
  if (bar == nullptr) return false;
  *item = c->at;
  *len = (int)(bar - c->at);
  c->at = bar + 1;
  return true;
}

// The next member of the two lists into m.
bool NextMember(ListCursor* entities, ListCursor* addresses, GroupMember* m, const char** why) {
  const char* item;
  int len;
  if (!NextItem(entities, &item, &len)) {
    *why = "the entity list lacks an item";
    return false;
  }
  int entity;
  if (!ParseInt(item, len, &entity) || !EntityHasPorts(entity)) {
    *why = "an entity of the list is not an entity number";
    return false;
  }
  if (!NextItem(addresses, &item, &len)) {
    *why = "the address list lacks an item";
    return false;
  }
  // Checked before the copy below, which takes its length from the message.
  if (len == 0 || len > kAddressRoom) {
    *why = "an address of the list is empty or longer than 15 characters";
    return false;
  }
  m->NumEntity = entity;
  // Clearing the whole field leaves zeros behind an address shorter than the field.
  memset(m->IPaddress, 0, sizeof m->IPaddress);
  memcpy(m->IPaddress, item, (size_t)len);
  return true;
}
}  // namespace

bool ReadDataBucketLists(int g, int n, const char* entities, const char* addresses, GroupMember out[kGroupSize],
                         const char** why) {
  GroupMember read[kGroupSize];
  ListCursor e{entities}, a{addresses};
  for (int i = 0; i < kGroupSize; ++i) {
    // With g = 1 and n = 6, positions 0 and 1 are buckets 4 and 5 and are read; 6 and 7 are
    // skipped and use up no list item. The 64-bit product keeps a large g from overflowing.
    if (int64_t(kGroupSize) * g + i >= n) continue;  // no data bucket there: stays absent
    if (!NextMember(&e, &a, &read[i], why)) return false;
  }
  for (int i = 0; i < kGroupSize; ++i) out[i] = read[i];
  return true;
}

bool ReadParityBucketLists(int count, const char* entities, const char* addresses,
                           GroupMember out[kParityLevels], const char** why) {
  static_assert(kParityLevels == 4, "the refusal names the level count");
  // The count bounds the writes into read below, so it is checked first.
  if (count < 0 || count > kParityLevels) {
    *why = "the number of parity buckets is outside 0 to 4";
    return false;
  }
  GroupMember read[kParityLevels];
  ListCursor e{entities}, a{addresses};
  for (int l = 0; l < count; ++l) {
    if (!NextMember(&e, &a, &read[l], why)) return false;
  }
  // Levels from count upward are copied as default members, which clears whatever the caller's
  // array held there.
  for (int l = 0; l < kParityLevels; ++l) out[l] = read[l];
  return true;
}

void SetDataBucketList(const GroupMember members[kGroupSize]) {
  Lock lock(GroupListsLock);
  // Copied under the lock so that a lookup cannot return a half-written member.
  for (int i = 0; i < kGroupSize; ++i) MyDBsList[i] = members[i];
}

void SetParityBucketList(const GroupMember members[kParityLevels]) {
  Lock lock(GroupListsLock);
  for (int l = 0; l < kParityLevels; ++l) MyPBsList[l] = members[l];
}
