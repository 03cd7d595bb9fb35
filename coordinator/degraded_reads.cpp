#include "coordinator/degraded_reads.h"

#include <cstdint>
#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/buckets.h"
#include "coordinator/detection.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
constexpr int kReadPaceMs = 150;  // a record recovery is presumed to run this long at its parity bucket
constexpr int kNoKey = -1;        // an empty rank: no record has this key

// The parity bucket that serves a record recovery: live, not busy with another collection;
// the level-0 one first (it can rebuild by XOR).
int ReadServer(int g, int64_t now) {
  const Group& G = File.groups[g];
  for (int l = 0; l < kParityLevels; l++)
    if (G.pb[l].state == kLive && G.pb[l].busyUntil <= now) return l;
  return -1;
}

// The client of the last record recovery ordered from each parity bucket, while its pace runs.
// A client looks its keys up one at a time and waits for each record (or its own time-out,
// longer than any pace) before the next: its next alert finds that recovery ended.
struct PacedRead {
  int64_t until = 0;
  int port = 0;
  char ip[16] = {};
};
PacedRead Paced[kMaxFileGroups][kParityLevels];

int ReadServerFor(int g, const PendingRead& r, int64_t now) {
  int l = ReadServer(g, now);
  if (l >= 0) return l;
  const Group& G = File.groups[g];
  for (l = 0; l < kParityLevels; l++) {
    const PacedRead& p = Paced[g][l];
    if (G.pb[l].state == kLive && G.pb[l].busyUntil == p.until && p.port == r.port && strcmp(p.ip, r.ip) == 0)
      return l;
  }
  return -1;
}

bool OrderRead(int g, const PendingRead& r, int64_t now) {
  Group& G = File.groups[g];
  int l = ReadServerFor(g, r, now);
  if (l < 0) return false;
  char dbWord[8], pbWord[8];
  DataBucketWord(g, dbWord, true);
  dbWord[PositionInGroup(r.bucket)] = '0';
  ParityBucketWord(g, pbWord);
  int lost = 0;
  for (int p = 0; p < kGroupSize; p++) lost += dbWord[p] == '0';
  Member& pb = G.pb[l];
  if (lost == 1 && l == 0) {
    MsgRecoverRecordXor order{.dbEntities = "x", .bucket = r.bucket, .key = r.key, .port = r.port};
    SetWord(order.dbFlags, dbWord);
    SetWord(order.address, r.ip);
    SendToEntity(pb.ip, pb.entity, order);
  } else {
    MsgRecoverRecordRS order{.parityCount = ParityCountOf(g), .dbEntities = "x", .pbEntities = "x",
                             .bucket = r.bucket, .key = r.key, .port = r.port};
    SetWord(order.dbFlags, dbWord);
    SetWord(order.pbFlags, pbWord);
    SetWord(order.address, r.ip);
    SendToEntity(pb.ip, pb.entity, order);
  }
  ConsolePrintf("\n Degraded read of key %d (bucket %d) ordered from parity bucket %d by %s", r.key, r.bucket,
                pb.entity, lost == 1 && l == 0 ? "XOR" : "RS");
  pb.busyUntil = now + kReadPaceMs;
  Paced[g][l].until = pb.busyUntil;
  Paced[g][l].port = r.port;
  CopyIp(Paced[g][l].ip, r.ip);
  return true;
}

void QueueRead(int g, const PendingRead& r) {
  Group& G = File.groups[g];
  if (G.readCount == kMaxPendingReads) {
    ConsolePrintf("\n Degraded read of key %d dropped: %d reads already wait for group %d", r.key, kMaxPendingReads, g);
    return;
  }
  G.reads[G.readCount++] = r;
}

// A search (4) for the key, as the client writes it, to the bucket that holds the key; the
// bucket answers the client (12) at the alert's reply place.
void ForwardSearch(int bucket, const PendingRead& r) {
  const Member& m = File.db[bucket];
  MsgClientSearch search{
      .forwards = 0, .seen = -1, .addressed = bucket, .reserved = kLastClientEntity + 1, .key = r.key, .port = r.port};
  SetWord(search.address, r.ip);
  SendToEntity(m.ip, m.entity, search);
  ConsolePrintf("\n Search of key %d passed on to bucket %d (entity %d), which holds it", r.key, bucket, m.entity);
}

// Group, bucket and the client's reply port and address (6, 57).
template <class M>
bool ReadGroupBucket(const M& f, int id, int* g, int* bucket) {
  *g = f.group;
  *bucket = f.bucket;
  if (*bucket < 0 || *bucket >= File.bucketCount || GroupOf(*bucket) != *g) {
    ConsolePrintf("\n Message %d ignored: bucket %d of group %d is not in the file (%d buckets)", id, *bucket, *g,
                  File.bucketCount);
    return false;
  }
  if (const char* why = ReplyFault(f.port, f.address)) {
    ConsolePrintf("\n Message %d ignored: %s (%.15s:%d)", id, why, f.address, f.port);
    return false;
  }
  return true;
}
}  // namespace

void FlushReads(int g, int64_t now) {
  Group& G = File.groups[g];
  int kept = 0;
  for (int i = 0; i < G.readCount; i++)
    if (G.reads[i].untilChecked || !OrderRead(g, G.reads[i], now)) G.reads[kept++] = G.reads[i];
  G.readCount = kept;
}

// The check has ended: a read that waited for it goes out if its bucket is now lost; a bucket
// that answered the check has had the search.
void SettleCheckedReads(int g) {
  Group& G = File.groups[g];
  int kept = 0;
  for (int i = 0; i < G.readCount; i++) {
    PendingRead& r = G.reads[i];
    if (r.untilChecked && File.db[r.bucket].state == kLive) {
      ConsolePrintf("\n Key %d: bucket %d answers, no degraded read", r.key, r.bucket);
      continue;
    }
    r.untilChecked = false;
    G.reads[kept++] = r;
  }
  G.readCount = kept;
}

// The alert names the bucket the client's image gave, which may be stale: the key may be held by
// another bucket, to which the named one forwarded the search. What counts is the bucket that
// holds the key now. When it is lost, or is the bucket named (no answer came from it), its
// record is read through its group's parity at once. A holder still counted as serving gets
// the search itself, and its group is checked: the degraded read follows only if the check
// finds it lost. A client whose table marks the bucket lost alerts instead of searching (the
// alert carries the mark); a bucket rebuilt meanwhile gets the search.
void HandleAlert(const char* msg, const MsgPossibleFailure& alert) {
  int g, named;
  if (!ReadGroupBucket(alert, kMsgPossibleFailure, &g, &named)) return;
  if (alert.key == kNoKey) {
    ConsolePrintf("\n Message 6 ignored: no record has key %d", kNoKey);
    return;
  }
  PendingRead r;
  r.key = alert.key;
  r.port = alert.port;
  CopyIp(r.ip, alert.address);
  r.bucket = BucketOfKey(r.key);
  r.untilChecked = false;
  int hg = GroupOf(r.bucket);
  Group& H = File.groups[hg];
  ConsolePrintf("\n Possible failure of data bucket %d (key %d, held by bucket %d) reported by %s:%d", named, r.key,
                r.bucket, r.ip, r.port);
  AddReporter(g, r.port, r.ip);
  bool lost = File.db[r.bucket].state != kLive || H.lostDb[PositionInGroup(r.bucket)];
  // The lost mark: the client's table said the bucket was lost and it sent no search. Either
  // table is then out of date or the client did not have it (a table may be lost on its way):
  // the client gets it again.
  MsgKnownLossAlert mark;
  bool knownLoss = Parse(msg, &mark) && strcmp(mark.mark, kLostMark) == 0;
  if (knownLoss != lost) SendAddressingTable(r.ip, r.port);
  if (knownLoss && !lost) {
    ForwardSearch(r.bucket, r);  // rebuilt meanwhile: the bucket answers the client itself
    return;
  }
  if (r.bucket != named && !lost) {
    ForwardSearch(r.bucket, r);
    // A check that runs or starts now settles the read; a group busy with a rebuild runs none.
    if (H.phase == kQuiet || H.phase == kChecking) {
      r.untilChecked = true;
      QueueRead(hg, r);
    }
  } else if (LiveParityCount(hg) == 0) {
    ConsolePrintf("\n Key %d cannot be rebuilt: group %d has no parity bucket serving", r.key, hg);
  } else if (!OrderRead(hg, r, ClockMs())) {
    QueueRead(hg, r);
  }
  if (hg != g) AddReporter(hg, r.port, r.ip);
  StartCheck(hg);
  StartCheck(g);
}

void OrderRefusedRead(int g, int l, int entity, const MsgOrderRefused& refusal, int64_t now, int pauseMs) {
  PendingRead r;
  r.bucket = refusal.bucket;
  r.key = refusal.key;
  r.port = refusal.port;
  r.untilChecked = false;
  if (r.bucket < 0 || r.bucket >= File.bucketCount || GroupOf(r.bucket) != g || r.key == kNoKey ||
      ReplyFault(r.port, refusal.address) != nullptr) {
    ConsolePrintf("\n Refusal of a degraded read ignored: bucket %d, key %d, client %.15s:%d is not a read of group %d",
                  r.bucket, r.key, refusal.address, r.port, g);
    return;
  }
  CopyIp(r.ip, refusal.address);
  ConsolePrintf("\n Degraded read of key %d refused by parity bucket %d: ordered again", r.key, entity);
  File.groups[g].pb[l].busyUntil = now + pauseMs;
  if (!OrderRead(g, r, now)) QueueRead(g, r);
}

void HandleTimingRecovery(const char*, const MsgTimingRecovery& run) {
  int g, bucket;
  if (!ReadGroupBucket(run, kMsgTimingRecovery, &g, &bucket)) return;
  // The run reads the keys bucket, bucket + kGroupSize, ...: n of them, all within the int32 keys.
  int n = run.records;
  if (n < 1 || (int64_t)bucket + kGroupSize * ((int64_t)n - 1) > INT32_MAX) {
    ConsolePrintf("\n Timed recovery of bucket %d refused: %d records is not a run of keys", bucket, n);
    return;
  }
  int64_t now = ClockMs();
  int l = ReadServer(g, now);
  if (l < 0) {
    ConsolePrintf("\n Timed recovery of bucket %d refused: no parity bucket of group %d is free", bucket, g);
    return;
  }
  Member& pb = File.groups[g].pb[l];
  char dbWord[8], pbWord[8];
  DataBucketWord(g, dbWord, true);
  dbWord[PositionInGroup(bucket)] = '0';
  ParityBucketWord(g, pbWord);
  if (l == 0 && LostDataCount(g) <= (File.db[bucket].state == kLive ? 0 : 1)) {
    MsgTimedRecoverXor order{.dbEntities = "x", .first = bucket, .count = run.records, .port = run.port};
    SetWord(order.dbFlags, dbWord);
    SetWord(order.address, run.address);
    SendToEntity(pb.ip, pb.entity, order);
  } else {
    MsgTimedRecoverRS order{.parityCount = ParityCountOf(g), .dbEntities = "x", .pbEntities = "x",
                            .first = bucket, .count = run.records, .port = run.port};
    SetWord(order.dbFlags, dbWord);
    SetWord(order.pbFlags, pbWord);
    SetWord(order.address, run.address);
    SendToEntity(pb.ip, pb.entity, order);
  }
  // A run of n recoveries keeps the parity bucket's collection for up to n seconds.
  pb.busyUntil = now + (int64_t)n * 1000 + kReadPaceMs;
}
