#include "coordinator/buckets.h"

#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "coordinator/spares.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"

namespace {
// Counted from StartSplit, so it covers the wait for a new group's parity buckets as well as the
// transfer of the records.
constexpr int kSplitWaitMs = 30000;

// Stamps lastSeen too, so that a member just entered does not count as silent before its first
// status answer.
void SetAddress(Member* m, int entity, const char* ip) {
  m->entity = entity;
  CopyIp(m->ip, ip);
  m->lastSeen = ClockMs();
}

int TargetLevelForSize() {
  int level = Config.initialLevel;
  for (int i = 0; i < Config.thresholdCount; i++)
    if (File.bucketCount >= Config.thresholds[i]) level++;
  return level > kParityLevels ? kParityLevels : level;
}

// A bucket has joined the file (at its start, or made by a split): it learns every other
// bucket, every other bucket learns it, and its group gets its parity buckets.
void BucketJoined(int b) {
  Member& m = File.db[b];
  int g = GroupOf(b);
  Group& G = File.groups[g];
  // A group's first level; later raises go through ApplyThresholds, which invites.
  if (G.targetLevel == 0) G.targetLevel = TargetLevelForSize();
  SendAllBucketEntries(m.ip, m.entity);
  AnnounceBucket(b);
  SendParityList(b);
  // The group's parity buckets learn their new member (their lists name every position).
  SendGroupLists(g);
  File.dirty = true;
}

void AssignInitial(int entity, const char* ip) {
  int b = File.bucketCount;
  int level = LevelForBucket(b, Config.initialBuckets);
  Member& m = File.db[b];
  SetAddress(&m, entity, ip);
  m.level = level;
  m.records = 0;
  m.state = kLive;
  File.bucketCount = b + 1;
  ShapeForCount(File.bucketCount, &File.level, &File.split);
  SendToEntity(ip, entity, MsgDbAssign{.bucket = b, .level = level});
  ConsolePrintf("\n Data bucket %d is entity %d [%s], level %d", b, entity, ip, level);
  BucketJoined(b);
}

// An entity that already waits keeps its slot and has its address renewed, so a repeated hello
// does not use up a second slot.
void AddSpare(int entity, const char* ip) {
  int i = FindSpare(entity);
  if (i < 0) {
    if (File.spareCount == kMaxSpares) {
      ConsolePrintf("\n Spare data bucket %d refused: %d spares already wait", entity, kMaxSpares);
      return;
    }
    i = File.spareCount++;
  }
  SetAddress(&File.spares[i], entity, ip);
  File.spares[i].state = kLive;
  ConsolePrintf("\n Spare data bucket %d [%s] waits", entity, ip);
  File.dirty = true;
}

// Starts the split owed, if one is and none runs; `say` keeps the line about a missing spare
// to once per overflow report.
void StartSplit(bool say) {
  if (File.splitsOwed == 0 || File.splitTarget >= 0 || !File.ready) return;
  int n = File.split, i = File.level;
  int target = n + (1 << i);
  if (target >= kMaxFileBuckets) {
    ConsolePrintf("\n Bucket %d overflows: the file has its %d buckets, no split", n, kMaxFileBuckets);
    File.splitsOwed = 0;
    return;
  }
  if (File.db[n].state != kLive || File.groups[GroupOf(n)].phase != kQuiet) return;  // after its recovery
  Member spare;
  if (!TakeSpare(&spare)) {
    if (say) ConsolePrintf("\n No spare data bucket: bucket %d cannot split", n);
    return;
  }
  File.splitsOwed--;
  File.splitTarget = target;
  File.splitSpare = spare;
  File.splitSpare.level = i + 1;
  File.splitAt = ClockMs();
  SendToEntity(spare.ip, spare.entity, MsgDbAssign{.bucket = target, .level = i + 1});
  ConsolePrintf("\n Split of bucket %d ordered: new bucket %d on entity %d [%s]", n, target, spare.entity, spare.ip);
  // The new bucket's group must have its parity buckets before the moved records arrive.
  int g = GroupOf(target);
  if (PositionInGroup(target) == 0) {
    File.groups[g] = Group();
    File.groups[g].targetLevel = TargetLevelForSize();
    // Its parity buckets are made empty, as the new bucket is.
    WantParityBuckets(g);
  }
  File.splitAt = ClockMs();
  File.dirty = true;
}

// Looks only at the levels below the target level, so a group with target level 0 passes at once.
bool ParityReady(int g) {
  const Group& G = File.groups[g];
  for (int l = 0; l < G.targetLevel; l++)
    if (G.pb[l].state != kLive) return false;
  return true;
}

// The parity of the new bucket's group serves: the new bucket learns it, then the split goes.
void OrderSplit() {
  int target = File.splitTarget;
  int g = GroupOf(target);
  if (!File.splitOrdered) {
    // The new bucket is a member of its group from the order on, though no client is sent to it
    // before the split pointer moves: its loss during the split is found and rebuilt like any
    // other, so that the records it took before it died are not left in its group's parity
    // without it. Before the order it holds nothing, and its group's parity is made without it.
    Member& m = File.db[target];
    m = File.splitSpare;
    m.records = 0;
    m.state = kLive;
    m.lastSeen = ClockMs();
    if (File.bucketCount < target + 1) File.bucketCount = target + 1;
    SendGroupLists(g);
  }
  const Member& s = File.db[target];
  // 112 for the new bucket: its group's parity buckets, as they are now.
  char e[64] = "", a[128] = "";
  int count = ParityCountOf(g);
  ParityBucketLists(g, e, sizeof e, a, sizeof a);
  MsgDbParityList list{.count = count};
  SetWord(list.entities, count ? e : "NULL");  // at most 4 levels of "entity|": within its room
  SetWord(list.addresses, count ? a : "NULL");
  SendToEntity(s.ip, s.entity, list);
  SendAllBucketEntries(s.ip, s.entity);
  const Member& from = File.db[File.split];
  MsgDbSplit split{.bucket = target, .entity = s.entity};
  SetWord(split.address, s.ip);
  SendToEntity(from.ip, from.entity, split);
  File.splitOrdered = true;
}
}  // namespace

// The live spare that has waited longest goes first; the later ones move down one slot and keep
// their order.
bool TakeSpare(Member* out) {
  for (int i = 0; i < File.spareCount; i++) {
    if (File.spares[i].state != kLive) continue;
    *out = File.spares[i];
    for (int k = i + 1; k < File.spareCount; k++) File.spares[k - 1] = File.spares[k];
    File.spareCount--;
    File.dirty = true;
    return true;
  }
  return false;
}

void HandleHello(const char*, const MsgDbHello& hello) {
  int entity = hello.entity, bucket = hello.bucket, level = hello.level;
  const char* ip = hello.address;
  if (entity <= kLastClientEntity + 1 || entity >= 500) {
    ConsolePrintf("\n Data bucket hello ignored: entity %d is not one of a server (%d to 499)", entity,
                  kLastClientEntity + 2);
    return;
  }
  if (!IsDottedAddress(ip)) {
    ConsolePrintf("\n Data bucket hello of entity %d ignored: its address %s is not a dotted IPv4 address", entity, ip);
    return;
  }
  int known = 0;
  if (FindDataBucket(entity, &known)) {
    ConsolePrintf("\n Data bucket %d (entity %d) says hello again: its address is %s", known, entity, ip);
    SetAddress(&File.db[known], entity, ip);
    RecordServer(entity, ip);
    return;
  }
  int g = 0, l = 0;
  if (FindParityBucket(entity, &g, &l)) {
    ConsolePrintf("\n Data bucket hello ignored: entity %d is a parity bucket of group %d", entity, g);
    return;
  }
  RecordServer(entity, ip);
  if (bucket == -1) {
    if (File.bucketCount < Config.initialBuckets && FindSpare(entity) < 0)
      AssignInitial(entity, ip);
    else
      AddSpare(entity, ip);
    CheckReady();
    return;
  }
  if (bucket < 0 || bucket >= kMaxFileBuckets || level < 0 || level > 30) {
    ConsolePrintf("\n Data bucket hello ignored: bucket %d, level %d", bucket, level);
    return;
  }
  if (File.db[bucket].state != kAbsent) {
    ConsolePrintf("\n Data bucket hello ignored: bucket %d is served by entity %d", bucket, File.db[bucket].entity);
    return;
  }
  Member& m = File.db[bucket];
  SetAddress(&m, entity, ip);
  m.level = level;
  m.state = kLive;
  if (bucket >= File.bucketCount) File.bucketCount = bucket + 1;
  ShapeForCount(File.bucketCount, &File.level, &File.split);
  ConsolePrintf("\n Data bucket %d is entity %d [%s], level %d", bucket, entity, ip, level);
  BucketJoined(bucket);
  CheckReady();
}

void HandleStatus(const char*, const MsgDbStatus& status) {
  int entity = status.entity, b = 0;
  if (status.records < 0) {
    ConsolePrintf("\n Status of entity %d ignored: %d records", entity, status.records);
    return;
  }
  // A spare that rebuilt records stands already in its bucket's place (the file points at it),
  // but until it is assigned its count tells the rebuild's end: it goes to the rebuild first.
  if (SpareStatus(entity, status.records)) return;
  if (FindDataBucket(entity, &b)) {
    Member& m = File.db[b];
    m.lastSeen = ClockMs();
    // A spare that the file points at but that serves nothing, with nothing of ours on its way
    // to it: its assignment never left (a coordinator ended between its decision and the
    // message). It is sent again.
    if (m.state == kLive && status.bucket == -1 && ConfirmedBy(m.ip, m.entity)) {
      ConsolePrintf("\n Data bucket %d (entity %d) answers as a spare: its assignment is sent again", b, entity);
      SendToEntity(m.ip, m.entity, MsgDbAssign{.bucket = b, .level = m.level});
    }
    if (m.records != status.records) File.dirty = true;
    m.records = status.records;
    return;
  }
  int s = FindSpare(entity);
  if (s >= 0) {
    File.spares[s].lastSeen = ClockMs();
    File.spares[s].state = kLive;  // a spare listed by the last run serves once it answers
    return;
  }
  if (File.splitTarget >= 0 && File.splitSpare.entity == entity) return;
  ConsolePrintf("\n Status of unknown entity %d ignored", entity);
}

void HandleOverflow(const char*, const MsgDbOverflow& overflow) {
  int bucket = overflow.bucket;
  if (bucket < 0 || bucket >= File.bucketCount) {
    ConsolePrintf("\n Overflow of bucket %d ignored: the file has %d buckets", bucket, File.bucketCount);
    return;
  }
  if (overflow.records < 0) {
    ConsolePrintf("\n Overflow of bucket %d ignored: %d records", bucket, overflow.records);
    return;
  }
  File.db[bucket].records = overflow.records;
  // One split at a time: a report that comes while one runs is kept for after it.
  if (File.splitsOwed < kMaxFileBuckets) File.splitsOwed++;
  StartSplit(true);
}

void HandleSplitDone(const char*, const MsgDbSplitDone& done) {
  int bucket = done.bucket, level = done.level;
  if (File.splitTarget < 0 || bucket != File.split || !File.splitOrdered) {
    ConsolePrintf("\n Split report of bucket %d ignored: no split of it was ordered", bucket);
    return;
  }
  // The split bucket goes one level down, the new bucket at its new level.
  if (level != File.level + 1 || done.kept < 0 || done.moved < 0) {
    ConsolePrintf("\n Split report of bucket %d ignored: level %d (%d expected), %d records kept, %d moved", bucket,
                  level, File.level + 1, done.kept, done.moved);
    return;
  }
  int target = File.splitTarget;
  File.db[bucket].level = level;
  File.db[bucket].records = done.kept;
  Member& m = File.db[target];
  m.records = done.moved;
  m.lastSeen = ClockMs();
  File.split++;
  if (File.split == (1 << File.level)) {
    File.level++;
    File.split = 0;
  }
  File.splitTarget = -1;
  File.splitOrdered = false;
  ConsolePrintf("\n Bucket %d split: %d records kept, %d moved to bucket %d; file level %d, split pointer %d", bucket,
                done.kept, done.moved, target, File.level, File.split);
  BucketJoined(target);
  PushAddressingTable();
  ApplyThresholds();
  StartSplit(false);
}

void ResendSplitOrder() {
  if (File.splitTarget >= 0 && File.splitOrdered) OrderSplit();
}

void SplitTick(int64_t now) {
  // A split owed but put off (a recovery of the bucket's group, no spare yet) is tried again.
  constexpr int kSplitRetryMs = 1000;
  static int64_t triedAt = 0;
  if (File.splitTarget < 0 && File.splitsOwed > 0 && now - triedAt >= kSplitRetryMs) {
    triedAt = now;
    StartSplit(false);
  }
  if (File.splitTarget < 0) return;
  // Both buckets serve: a split is never given up, since the new bucket may hold some of the
  // records already; ordered again, the split bucket sends them all and the new one keeps one
  // copy of each.
  bool serving = File.groups[GroupOf(File.split)].phase == kQuiet &&
                 File.groups[GroupOf(File.splitTarget)].phase == kQuiet;
  if (!File.splitOrdered && serving && ParityReady(GroupOf(File.splitTarget))) OrderSplit();
  if (File.splitOrdered && serving && now - File.splitAt > kSplitWaitMs) {
    ConsolePrintf("\n Split of bucket %d not reported in %d ms: ordered again", File.split, kSplitWaitMs);
    OrderSplit();
    File.splitAt = now;
  }
}

void SplitMembersRebuilt(int g) {
  if (File.splitTarget < 0 || !File.splitOrdered || (g != GroupOf(File.split) && g != GroupOf(File.splitTarget))) return;
  ConsolePrintf("\n Split of bucket %d ordered again: a bucket of the split was rebuilt", File.split);
  OrderSplit();
  File.splitAt = ClockMs();
}

void CheckReady() {
  if (File.ready || File.bucketCount < Config.initialBuckets) return;
  for (int b = 0; b < File.bucketCount; b++)
    if (File.db[b].state != kLive) return;
  for (int g = 0; g < GroupCount(); g++) {
    const Group& G = File.groups[g];
    for (int l = 0; l < G.targetLevel; l++)
      if (G.pb[l].state != kLive) {
        // Asking again adds nothing twice, since WantParityBuckets queues only absent levels. The
        // first group short of parity ends the call; groups behind it wait for a later one.
        WantParityBuckets(g);
        return;
      }
  }
  File.ready = true;
  File.dirty = true;
  ConsolePrintf("\n File ready: %d data buckets in %d groups", File.bucketCount, GroupCount());
}

// Levels only rise here: a group already at or above the target, perhaps through message 8 or 85,
// keeps its own.
void ApplyThresholds() {
  int target = TargetLevelForSize();
  for (int g = 0; g < GroupCount(); g++) {
    if (File.groups[g].targetLevel >= target) continue;
    File.groups[g].targetLevel = target;
    ConsolePrintf("\n Group %d raised to availability level %d", g, target);
    WantParityBuckets(g);
  }
}
