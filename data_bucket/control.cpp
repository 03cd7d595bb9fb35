/*
 * Applies the coordinator's messages to the state that the other threads read, and answers its
 * probes. Each handler checks its whole message before it stores anything, so a refused one leaves
 * the bucket and its peers as they were. An assignment sets the bucket number and level that
 * status answers then carry. Two things pass between the worker and the receive thread in atomics,
 * without StoreLock: the note that another entity serves this bucket, and the counts kept for
 * probes during a hold.
 */
#include "data_bucket/control.h"

#include <atomic>
#include <cstring>

#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/requests.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// Item i of a list "a|b|c|": false when the list ends before it or the item is longer than room.
bool ListItem(const char* list, int i, char* out, size_t room) {
  // Skips i bars, then takes what stands before the next one: in "7|-1|" item 1 is "-1", and item
  // 2 fails because no bar closes it. The room excludes the terminator, so out needs room + 1
  // bytes.
  const char* p = list;
  for (int k = 0; k < i; k++) {
    p = strchr(p, '|');
    if (p == nullptr) return false;
    p++;
  }
  const char* bar = strchr(p, '|');
  if (bar == nullptr || (size_t)(bar - p) > room) return false;
  memcpy(out, p, (size_t)(bar - p));
  out[bar - p] = '\0';
  return true;
}
}  // namespace

// The bucket number goes out as it stands, kNoBucket for a spare. False also when the hello does
// not format.
bool SendHello() {
  char msg[kMessageSize];
  MsgDbHello hello{.entity = EntityNumber.load(), .bucket = BucketNumber.load(), .level = BucketLevel.load()};
  SetWord(hello.address, LocalIpAddress);
  if (Format(hello, msg) == 0) return false;
  ConsolePrintf("\n Hello to the coordinator at %s", CoordinatorIp);
  return SendToCoordinator(msg);
}

void ServeBucket(int b, int j) {
  // A repeated assignment of the same bucket keeps the incarnation and its report count; only a
  // change of bucket starts the numbering again from zero.
  if (BucketNumber.load() != b) BeginReportIncarnation();
  BucketNumber.store(b);
  BucketLevel.store(j);
  OverflowLevel.store(-1);
  SetBucketEntry(b, EntityNumber.load(), LocalIpAddress);
}

void HandleAssign(const char*, const MsgDbAssign& m) {
  int b = m.bucket, j = m.level;
  // A bucket number must fit its level: level 3 has buckets 0 to 7, so bucket 9 is refused there.
  if (b < 0 || b >= kMaxBuckets || j < 0 || j > kMaxLevel || (j < 31 && b >= (1 << j) && b != 0)) {
    ConsolePrintf("\n Assignment refused: bucket %d at level %d", b, j);
    return;
  }
  if (BucketNumber.load() != kNoBucket && BucketNumber.load() != b) {
    ConsolePrintf("\n Assignment refused: this bucket serves bucket %d", BucketNumber.load());
    return;
  }
  // Tested before ServeBucket stores the number, so that a repeated assignment does not move the
  // time of the first.
  if (BucketNumber.load() == kNoBucket) AssignedAtMs.store(ClockMs());
  ServeBucket(b, j);
  // Rebuilt records keep the ranks the parity buckets know them at; new records fill the empty
  // ranks first.
  ConsolePrintf("\n Serving bucket %d at level %d: %d Records, highest rank %d", b, j, RecordCount(), RankCount() - 1);
  CheckOverflow();
}

void HandleParityList(const char*, const MsgDbParityList& m) {
  int count = m.count;
  Peer list[kParityLevels];
  if (count < 0 || count > kParityLevels) {
    ConsolePrintf("\n Parity bucket list refused: %d levels", count);
    return;
  }
  for (int l = 0; l < count; l++) {
    char entity[16];
    int e;
    // An entity of -1 marks a level without a parity bucket; its address is not checked, but its
    // item must still be there.
    if (!ListItem(m.entities, l, entity, 11) || !ParseInt(entity, (int)strlen(entity), &e) ||
        !ListItem(m.addresses, l, list[l].ip, kAddressRoom) || (e != -1 && (!EntityHasPorts(e) || !IsDottedAddress(list[l].ip)))) {
      ConsolePrintf("\n Parity bucket list refused: level %d of %s %s", l, m.entities, m.addresses);
      return;
    }
    list[l].entity = e;
  }
  // A parity bucket still building its parity from this bucket's contents is no live member yet
  // for the coordinator, which lists none at its level: it stays, its reports held.
  Peer known[kParityLevels];
  // Taken before the levels are overwritten, to find below which members have left.
  ParityBucketsSnapshot(known);
  for (int l = 0; l < kParityLevels; l++) {
    if (list[l].entity == -1 && known[l].entity >= 0 && ReportsHeld(known[l].entity)) continue;
    SetParityBucket(l, list[l].entity, list[l].ip);
  }
  // A parity bucket no longer listed confirms nothing more: what it lacks, its successor is
  // built with from the data buckets.
  Peer now[kParityLevels];
  ParityBucketsSnapshot(now);
  for (const Peer& was : known) {
    bool listed = false;
    // Compared across all levels, so a parity bucket that only changed level keeps its unconfirmed
    // reports.
    for (const Peer& p : now) listed = listed || (p.entity == was.entity && strcmp(p.ip, was.ip) == 0);
    if (was.entity >= 0 && !listed) ForgetParityBucket(was.entity, was.ip);
  }
  ParityListKnown.store(true);
  ConsolePrintf("\n Parity buckets of the group: %d levels %s %s", count, m.entities, m.addresses);
}

void HandleBucketEntry(const char*, const MsgDbBucketEntry& m) {
  int b = m.bucket, e = m.entity;
  if (b < 0 || b >= kMaxBuckets || !EntityHasPorts(e) || !IsDottedAddress(m.address)) {
    ConsolePrintf("\n Bucket entry refused: bucket %d, entity %d, %s", b, e, m.address);
    return;
  }
  SetBucketEntry(b, e, m.address);
  ConsolePrintf("\n Bucket %d is served by %d [%s]", b, e, m.address);
}

namespace {
void SendStatus(int tag, int records, int highestRank) {
  char msg[kMessageSize];
  MsgDbStatus status{.tag = tag,
                     .entity = EntityNumber.load(),
                     .bucket = BucketNumber.load(),
                     .level = BucketLevel.load(),
                     .records = records,
                     .highestRank = highestRank};
  if (Format(status, msg) == 0) return;
  SendToEntity(msg, kCoordinatorEntity, CoordinatorIp);
}

// The entity that took this bucket over, -1 for none.
std::atomic<int> ReplacedBy{-1};
std::atomic<bool> StatusHeld{false};
std::atomic<int> HeldRecords{0};
std::atomic<int> HeldHighestRank{-1};
}  // namespace

void HandleStatusQuery(const char*, const MsgDbStatusQuery& query) {
  // With no ranks in the store the highest rank goes out as -1.
  SendStatus(query.tag, RecordCount(), RankCount() - 1);
}

bool NoteReplacement(const char* msg) {
  int id = 0;
  if (!ReadMessageId(msg, &id) || id != kMsgDbBucketEntry) return false;
  MsgDbBucketEntry entry;
  if (!Parse(msg, &entry)) return false;
  int b = BucketNumber.load();
  if (b != kNoBucket && entry.bucket == b && entry.entity != EntityNumber.load()) ReplacedBy.store(entry.entity);
  return false;
}

void StopServingIfReplaced() {
  // The exchange takes the note and clears it in one step, so a takeover is acted on once, and a
  // note found while no bucket is served is dropped.
  int by = ReplacedBy.exchange(-1);
  int b = BucketNumber.load();
  if (by < 0 || b == kNoBucket) return;
  ConsolePrintf("\n Bucket %d is served by %d now: this process was taken for lost and no longer serves it", b, by);
  BucketNumber.store(kNoBucket);
}

void BeginStatusHold() {
  // The counts are stored before the flag, so that a probe that sees the hold finds this hold's
  // counts.
  HeldRecords.store(RecordCount());
  HeldHighestRank.store(RankCount() - 1);
  StatusHeld.store(true);
}

void EndStatusHold() { StatusHeld.store(false); }

bool AnswerStatusDuringHold(const char* msg) {
  int id = 0;
  if (!StatusHeld.load() || !ReadMessageId(msg, &id) || id != kMsgDbStatusQuery) return false;
  MsgDbStatusQuery query;
  if (!Parse(msg, &query)) return false;  // the worker refuses it with its line
  SendStatus(query.tag, HeldRecords.load(), HeldHighestRank.load());
  return true;
}
